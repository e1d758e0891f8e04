// Scripted desktop clients for tests: the Qianniu workbench and JD's two
// merchant clients in whatever state a test sets, and a record of what was
// asked of them. Usage:
//
//   testing::FakeDesktopClients clients;
//   clients.run_jd_client(desktop::JdClientKind::kDongdong, 4242, {"咚咚工作台 - 小店"});
//   clients.probe = desktop::JdSessionProbe{.ready = true, ...};
//   clients.bridge = desktop::JdBridgeOutcome{.process_id = 4242};
//   desktop::LoginSurfaces surfaces{.shell = nullptr, .clients = &clients};
//   ... run the check or command ..., then read clients.calls().probes
//
// By default nothing runs: no workbench pids, both JD clients stopped, and
// opening, the bridge and the probe answer errors.
//
// Thread-safety: the scripted members are set by the test before the code
// under test runs; the calls may then come from any thread and are counted
// under a lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "desktop/desktop_clients.h"

namespace lumora::testing {

class FakeDesktopClients final : public desktop::DesktopClients {
 public:
  // What the code under test asked for, in order of kind.
  struct Calls {
    int qianniu_lookups = 0;
    int qianniu_opens = 0;
    int discoveries = 0;
    int bridges = 0;
    int probes = 0;
    std::vector<int> shown_windows;  // process ids given to show_jd_workbench_window
  };

  FakeDesktopClients();

  // Marks one JD client as running with these window titles.
  void run_jd_client(desktop::JdClientKind kind, int process_id, std::vector<std::string> window_titles = {},
                     std::string executable_path = {});

  std::vector<int> qianniu_pids;
  Result<desktop::QianniuOpenOutcome> qianniu_open;
  // Always two records: 商家咚咚, then 京麦.
  std::vector<desktop::JdClientInfo> jd_clients;
  Result<desktop::JdBridgeOutcome> bridge;
  Result<desktop::JdSessionProbe> probe;
  // Process ids whose workbench window can be shown.
  std::vector<int> workbench_windows;

  Calls calls() const;

  std::vector<int> find_qianniu_workbench_pids() override;
  Result<desktop::QianniuOpenOutcome> open_qianniu_workbench() override;
  std::vector<desktop::JdClientInfo> discover_jd_clients() override;
  Result<desktop::JdBridgeOutcome> ensure_jd_message_bridge() override;
  bool show_jd_workbench_window(int process_id) override;
  Result<desktop::JdSessionProbe> probe_jd_sessions() override;

 private:
  mutable std::mutex calls_mutex_;  // guards calls_
  Calls calls_;
};

}  // namespace lumora::testing
