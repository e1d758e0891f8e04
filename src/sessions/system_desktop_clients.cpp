// Placeholder until the process listing lands.
#include "sessions/desktop_clients.h"

namespace lumora::sessions {

std::string_view jd_client_name(JdClientKind kind) { return kind == JdClientKind::kDongdong ? "商家咚咚" : "京麦"; }

std::string_view jd_client_executable(JdClientKind kind) {
  return kind == JdClientKind::kDongdong ? "pop_dd_workbench.exe" : "JMWorkStation.exe";
}

namespace {

class NoDesktopClients final : public DesktopClients {
 public:
  std::vector<int> find_qianniu_workbench_pids() override { return {}; }
  Result<QianniuOpenOutcome> open_qianniu_workbench() override {
    return fail("未找到千牛桌面工作台（AliWorkbench.exe）。请先安装并登录千牛桌面端，再从软件打开客服。");
  }
  std::vector<JdClientInfo> discover_jd_clients() override {
    std::vector<JdClientInfo> clients(2);
    clients[1].kind = JdClientKind::kJingmai;
    return clients;
  }
  Result<JdBridgeOutcome> ensure_jd_message_bridge() override { return fail("未检测到正在运行的京麦或商家咚咚"); }
  bool show_jd_workbench_window(int) override { return false; }
  Result<jd_client::JdSessionProbe> probe_jd_sessions() override { return fail("京东本机消息通道不可用"); }
};

}  // namespace

DesktopClients& system_desktop_clients() {
  static NoDesktopClients clients;
  return clients;
}

}  // namespace lumora::sessions
