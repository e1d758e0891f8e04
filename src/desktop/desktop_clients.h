// The sellers' own desktop clients on this computer: the Qianniu workbench
// (Taobao and Tmall) and JD's two merchant clients (商家咚咚 and 京麦). Login
// checks and login commands reach them only through this interface, so tests
// script their states.
//
// Thread-safety: implementations may be called from any thread at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/jd_page_records.h"

namespace lumora::desktop {

// JD's two merchant clients, in the order they are discovered.
enum class JdClientKind { kDongdong, kJingmai };

// "商家咚咚" / "京麦".
std::string_view jd_client_name(JdClientKind kind);
// "pop_dd_workbench.exe" / "JMWorkStation.exe".
std::string_view jd_client_executable(JdClientKind kind);

inline constexpr std::string_view kQianniuExecutable = "AliWorkbench.exe";

struct JdClientInfo {
  JdClientKind kind = JdClientKind::kDongdong;
  std::optional<int> process_id;  // set while a process of the client runs
  std::optional<std::string> executable_path;
  std::vector<std::string> window_titles;  // visible windows, in order

  bool running() const { return process_id.has_value(); }
};

struct JdBridgeOutcome {
  std::optional<int> process_id;
  std::optional<std::string> executable_path;
  bool started = false;  // the program started the client
  JdClientKind kind = JdClientKind::kDongdong;
};

struct QianniuOpenOutcome {
  std::optional<int> process_id;
  std::optional<std::string> executable_path;
  bool started = false;  // the program started the workbench
  bool shown = false;    // windows of a running workbench were shown
};

class DesktopClients {
 public:
  virtual ~DesktopClients() = default;

  // Ids of the running Qianniu workbench processes; possibly none.
  virtual std::vector<int> find_qianniu_workbench_pids() = 0;
  // Shows a running workbench or starts it.
  virtual Result<QianniuOpenOutcome> open_qianniu_workbench() = 0;
  // One record per JD client: 商家咚咚 first, then 京麦. Never fails.
  virtual std::vector<JdClientInfo> discover_jd_clients() = 0;
  // Makes the JD client listen on its local debugging channel.
  virtual Result<JdBridgeOutcome> ensure_jd_message_bridge() = 0;
  // Brings the client's workbench window forward; false when none was found.
  virtual bool show_jd_workbench_window(int process_id) = 0;
  // Reads the JD client's chat state over its local debugging channel.
  virtual Result<JdSessionProbe> probe_jd_sessions() = 0;
};

}  // namespace lumora::desktop
