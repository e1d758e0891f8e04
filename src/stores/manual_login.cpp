// Placeholder until the account commands land.
#include "stores/manual_login.h"

namespace lumora::stores {

Status mark_manual_login(db::DbConnection&, std::string_view, std::string_view) { return {}; }

}  // namespace lumora::stores
