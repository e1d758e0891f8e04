// Placeholder until the page checks land.
#include "stores/login_verification.h"

#include <fmt/format.h>

namespace lumora::stores {

LoginObservation verify_platform_login(const LoginSurfaces&, db::DbConnection&, std::string_view,
                                       std::string_view platform, std::string_view, std::string_view,
                                       std::string_view) {
  LoginObservation observation;
  observation.message = fmt::format("平台 {} 暂无本机观察适配器", platform);
  observation.detail["mode"] = json::Value("LOCAL_OBSERVER");
  observation.detail["adapter"] = json::Value("UNAVAILABLE");
  return observation;
}

}  // namespace lumora::stores
