// Placeholder until the liveness update lands.
#include "stores/account_liveness.h"

namespace lumora::stores {

Status apply_account_liveness(db::DbConnection&, std::string_view, std::string_view, const LoginObservation&) {
  return {};
}

}  // namespace lumora::stores
