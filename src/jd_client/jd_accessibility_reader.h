// The fallback for a JD account whose DevTools reception round failed: read
// the 商家咚咚 window's texts through the desktop's accessibility interface,
// take the buyer's name and messages from them and hand each message to the
// incoming-message processor, which drops the ones it has seen. It reads
// only: nothing is sent, and the client's window is neither restored nor
// activated.
//
// The reading itself is a separate program (PowerShell with UI Automation
// on a Windows desktop) run behind the AccessibilityReader interface, with
// a time limit past which it is killed, so a reader that hangs cannot hold
// up the JD watch. This computer's desktop has no such interface: its
// reader reports itself unavailable, which is written as a failed read.
//
// Thread-safety: readers keep no state between reads; a read blocks the
// calling thread (at most the time limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/app_state.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::jd_client {

// How a reader program ended: its exit code and both outputs as bytes.
struct AccessibilityRun {
  std::uint32_t exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

class AccessibilityReader {
 public:
  virtual ~AccessibilityReader() = default;
  // Reads the texts of the process's windows; the error is the text of why
  // the reader could not run or did not finish.
  virtual Result<AccessibilityRun> read(std::uint32_t process_id) = 0;
};

// A program with its arguments (argv[0] not included).
struct AccessibilityCommand {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> arguments;
};

// The Windows reader command for the process: "powershell.exe" with
// -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command and the
// reading script for that process id, as one argument.
AccessibilityCommand jd_accessibility_command(std::uint32_t process_id);

// Runs the command with both outputs captured and waits for it, at most
// `limit`: past it the program (with what it started) is killed and the
// error reads "UI Automation did not finish within <limit>". A program that
// cannot be started gives the system's error text. A program killed by a
// signal reports 128 plus the signal's number as its exit code.
Result<AccessibilityRun> run_accessibility_command(const AccessibilityCommand& command,
                                                   std::chrono::milliseconds limit);

// A reader that runs `command_for(process_id)` through
// run_accessibility_command with `limit`.
std::unique_ptr<AccessibilityReader> command_accessibility_reader(
    std::function<AccessibilityCommand(std::uint32_t)> command_for, std::chrono::milliseconds limit);

// This computer's reader: it has no accessibility interface to read
// another program's windows through, and says so on every read.
std::unique_ptr<AccessibilityReader> system_accessibility_reader();

// The configured time limit ("jd.accessibility_limit_ms", one minute
// unless configured).
std::chrono::milliseconds accessibility_time_limit();

struct JdAccessibilityTarget {
  std::string account_id;
  std::string store_id;
  std::string account_label;
  std::string store_name;
  std::uint32_t process_id = 0;
};

// Reads the client's window once and hands every buyer message found to
// the processor (platform flag set), then writes "platform.desktop_work_probed";
// a failed read writes "platform.desktop_adapter_blocked" instead, and a
// message the processor refuses "platform.message_ingest_failed". Audit
// writes that fail are ignored; the account and store keep their state.
void read_jd_client_by_accessibility(db::DbConnection& connection, command::AppState& state,
                                     const JdAccessibilityTarget& target, AccessibilityReader& reader);

}  // namespace lumora::jd_client
