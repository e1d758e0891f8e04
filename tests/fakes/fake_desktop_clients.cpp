/*
 * Plays the desktop programs by returning what the test has scripted and noting each request.
 * Every override locks calls_mutex_, updates calls_ and answers from its scripted member, and
 * calls() copies the record under the same lock. run_jd_client writes the scripted records without
 * that lock, so it belongs before the code under test starts.
 */
#include "fakes/fake_desktop_clients.h"

#include <algorithm>

namespace lumora::testing {

using desktop::JdClientKind;

FakeDesktopClients::FakeDesktopClients()
    : qianniu_open(fail("没有找到正在运行的千牛桌面工作台。千牛是 Windows 程序，这台 Linux 电脑上通常没有；装好并登录千牛后，再从软件打开客服。")),
      jd_clients(2),
      bridge(fail("未检测到正在运行的京麦或商家咚咚")),
      probe(fail("京东本机消息通道不可用")) {
  // Position decides which client a record is: run_jd_client picks by index and does not search
  // for the kind, so the order must stay.
  jd_clients[1].kind = JdClientKind::kJingmai;
}

void FakeDesktopClients::run_jd_client(JdClientKind kind, int process_id, std::vector<std::string> window_titles,
                                       std::string executable_path) {
  auto& client = jd_clients[kind == JdClientKind::kDongdong ? 0 : 1];
  client.process_id = process_id;
  client.window_titles = std::move(window_titles);
  // An empty path leaves the earlier one in place, whereas the window titles are replaced even by
  // an empty list.
  if (!executable_path.empty()) client.executable_path = std::move(executable_path);
}

FakeDesktopClients::Calls FakeDesktopClients::calls() const {
  std::lock_guard lock(calls_mutex_);
  return calls_;
}

std::vector<int> FakeDesktopClients::find_qianniu_workbench_pids() {
  std::lock_guard lock(calls_mutex_);
  ++calls_.qianniu_lookups;
  return qianniu_pids;
}

Result<desktop::QianniuOpenOutcome> FakeDesktopClients::open_qianniu_workbench() {
  std::lock_guard lock(calls_mutex_);
  ++calls_.qianniu_opens;
  return qianniu_open;
}

std::vector<desktop::JdClientInfo> FakeDesktopClients::discover_jd_clients() {
  std::lock_guard lock(calls_mutex_);
  ++calls_.discoveries;
  return jd_clients;
}

Result<desktop::JdBridgeOutcome> FakeDesktopClients::ensure_jd_message_bridge() {
  std::lock_guard lock(calls_mutex_);
  ++calls_.bridges;
  return bridge;
}

bool FakeDesktopClients::show_jd_workbench_window(int process_id) {
  std::lock_guard lock(calls_mutex_);
  // Recorded before the lookup, so requests for a window that cannot be shown appear as well.
  calls_.shown_windows.push_back(process_id);
  return std::ranges::find(workbench_windows, process_id) != workbench_windows.end();
}

Result<desktop::JdSessionProbe> FakeDesktopClients::probe_jd_sessions() {
  std::lock_guard lock(calls_mutex_);
  ++calls_.probes;
  return probe;
}

}  // namespace lumora::testing
