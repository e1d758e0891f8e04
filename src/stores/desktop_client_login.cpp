// Placeholder until the desktop-client checks land.
#include "stores/desktop_client_login.h"

namespace lumora::stores {

LoginObservation check_qianniu_login(sessions::DesktopClients&) {
  LoginObservation observation;
  observation.message = "未检测到千牛桌面工作台；请先在官方客户端登录";
  observation.detail["mode"] = json::Value("QIANNIU_DESKTOP_CLIENT");
  return observation;
}

LoginObservation check_jd_login(sessions::DesktopClients&, db::DbConnection&, std::string_view, std::string_view,
                                std::string_view, std::string_view) {
  LoginObservation observation;
  observation.message = "未检测到正在运行的商家咚咚；请先登录商家咚咚";
  observation.detail["mode"] = json::Value("LOCAL_OBSERVER");
  return observation;
}

}  // namespace lumora::stores
