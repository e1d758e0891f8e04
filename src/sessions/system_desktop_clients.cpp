// The sellers' desktop clients as this computer's process table shows them.
// They are Windows programs: here they can only run under a compatibility
// layer, which keeps their program names. Both the Qianniu workbench and
// the JD clients are found, shown and started through the desktop seam,
// whose form here lists no windows and starts no program: window titles
// cannot be read (every client reports none), windows cannot be shown, and
// a JD client without its bridge can be neither closed nor started.
#include "sessions/system_desktop_clients.h"

#include "jd_client/jd_client_discovery.h"
#include "jd_client/jd_message_bridge.h"
#include "jd_client/jd_page_reads.h"
#include "platform/desktop_windows.h"
#include "sessions/qianniu_workbench.h"

namespace lumora::sessions {

namespace {

desktop::JdClientInfo client_info(const jd_client::JdDesktopClient& client) {
  return {.kind = client.is_jingmai ? desktop::JdClientKind::kJingmai : desktop::JdClientKind::kDongdong,
          .process_id = client.running ? std::optional<int>(static_cast<int>(client.process_id)) : std::nullopt,
          .executable_path = client.executable_path,
          .window_titles = client.window_titles};
}

class ProcessTableDesktopClients final : public desktop::DesktopClients {
 public:
  explicit ProcessTableDesktopClients(std::filesystem::path proc_root)
      : desktop_(platform::linux_desktop_system(std::move(proc_root))) {}

  std::vector<int> find_qianniu_workbench_pids() override { return sessions::find_qianniu_workbench_pids(*desktop_); }

  Result<desktop::QianniuOpenOutcome> open_qianniu_workbench() override {
    return sessions::open_qianniu_workbench(*desktop_);
  }

  std::vector<desktop::JdClientInfo> discover_jd_clients() override {
    std::vector<desktop::JdClientInfo> clients;
    for (const jd_client::JdDesktopClient& client :
         jd_client::discover_jd_clients(*desktop_, jd_client::JdInstallSettings::from_config())) {
      clients.push_back(client_info(client));
    }
    return clients;
  }

  Result<desktop::JdBridgeOutcome> ensure_jd_message_bridge() override {
    auto bridge = LUMORA_TRY(jd_client::ensure_jd_message_bridge(*desktop_, jd_client::JdBridgeSettings::from_config()));
    const desktop::JdClientInfo client = client_info(bridge.client);
    return desktop::JdBridgeOutcome{.process_id = client.process_id,
                           .executable_path = client.executable_path,
                           .started = bridge.started,
                           .kind = client.kind};
  }

  bool show_jd_workbench_window(int process_id) override {
    return process_id > 0 && jd_client::show_jd_workbench_window(*desktop_, static_cast<std::uint32_t>(process_id));
  }

  Result<desktop::JdSessionProbe> probe_jd_sessions() override { return jd_client::probe_jd_sessions(); }

 private:
  const std::unique_ptr<platform::DesktopSystem> desktop_;
};

}  // namespace

desktop::DesktopClients& system_desktop_clients() {
  static ProcessTableDesktopClients clients("/proc");
  return clients;
}

std::unique_ptr<desktop::DesktopClients> process_table_desktop_clients(std::filesystem::path proc_root) {
  return std::make_unique<ProcessTableDesktopClients>(std::move(proc_root));
}

}  // namespace lumora::sessions
