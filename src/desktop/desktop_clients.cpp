/*
 * Both lookups test only for kDongdong, so kJingmai gets its name and program from the other
 * branch.
 */
#include "desktop/desktop_clients.h"

namespace lumora::desktop {

std::string_view jd_client_name(JdClientKind kind) { return kind == JdClientKind::kDongdong ? "商家咚咚" : "京麦"; }

std::string_view jd_client_executable(JdClientKind kind) {
  return kind == JdClientKind::kDongdong ? "pop_dd_workbench.exe" : "JMWorkStation.exe";
}

}  // namespace lumora::desktop
