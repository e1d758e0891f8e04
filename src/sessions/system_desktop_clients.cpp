// The sellers' desktop clients as this computer's process table shows them.
// They are Windows programs: here they can only run under a compatibility
// layer, which keeps their program names. What needs the Windows desktop
// itself answers so plainly: window titles cannot be read (every client
// reports none), windows cannot be shown, and the Qianniu workbench is
// found and opened through the desktop seam, whose form here lists no
// windows and starts no program.
#include <algorithm>

#include <fmt/format.h>

#include "jd_client/jd_page_reads.h"
#include "platform/desktop_windows.h"
#include "platform/process_table.h"
#include "sessions/desktop_clients.h"
#include "sessions/qianniu_workbench.h"

namespace lumora::sessions {

std::string_view jd_client_name(JdClientKind kind) { return kind == JdClientKind::kDongdong ? "商家咚咚" : "京麦"; }

std::string_view jd_client_executable(JdClientKind kind) {
  return kind == JdClientKind::kDongdong ? "pop_dd_workbench.exe" : "JMWorkStation.exe";
}

namespace {

constexpr std::string_view kNoJdClientText = "未检测到正在运行的京麦或商家咚咚";

class ProcessTableDesktopClients final : public DesktopClients {
 public:
  explicit ProcessTableDesktopClients(std::filesystem::path proc_root)
      : proc_root_(proc_root), desktop_(platform::linux_desktop_system(std::move(proc_root))) {}

  std::vector<int> find_qianniu_workbench_pids() override { return sessions::find_qianniu_workbench_pids(*desktop_); }

  Result<QianniuOpenOutcome> open_qianniu_workbench() override {
    return sessions::open_qianniu_workbench(*desktop_);
  }

  // One pass over the process table for both clients; the lowest process
  // id of a client stands for it.
  std::vector<JdClientInfo> discover_jd_clients() override {
    const auto processes = platform::list_processes(proc_root_);
    std::vector<JdClientInfo> clients;
    for (JdClientKind kind : {JdClientKind::kDongdong, JdClientKind::kJingmai}) {
      JdClientInfo client{.kind = kind, .process_id = std::nullopt, .executable_path = std::nullopt,
                          .window_titles = {}};
      auto running = std::ranges::find_if(processes, [&](const platform::ProcessEntry& process) {
        return platform::process_is_named(process, jd_client_executable(kind));
      });
      if (running != processes.end()) {
        client.process_id = running->pid;
        client.executable_path = running->executable_path;
      }
      clients.push_back(std::move(client));
    }
    return clients;
  }

  Result<JdBridgeOutcome> ensure_jd_message_bridge() override {
    for (const JdClientInfo& client : discover_jd_clients()) {
      if (client.running()) {
        return fail(fmt::format("京东本机消息通道尚未接入：无法让{}在本机调试端口 6799 上监听",
                                jd_client_name(client.kind)));
      }
    }
    return fail(std::string(kNoJdClientText));
  }

  bool show_jd_workbench_window(int) override { return false; }

  Result<jd_client::JdSessionProbe> probe_jd_sessions() override { return jd_client::probe_jd_sessions(); }

 private:
  const std::filesystem::path proc_root_;
  const std::unique_ptr<platform::DesktopSystem> desktop_;
};

}  // namespace

DesktopClients& system_desktop_clients() {
  static ProcessTableDesktopClients clients("/proc");
  return clients;
}

std::unique_ptr<DesktopClients> process_table_desktop_clients(std::filesystem::path proc_root) {
  return std::make_unique<ProcessTableDesktopClients>(std::move(proc_root));
}

}  // namespace lumora::sessions
