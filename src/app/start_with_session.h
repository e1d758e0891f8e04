// Start with the desktop session: the settings view shows whether the
// program starts in the background when the user logs in, and switches it
// on and off. The state lives only in the session's autostart entry
// (platform/autostart.h).
//
// The user's choice is kept: the start-up refresh brings an existing entry
// up to date with the running program's path (after the program moved) but
// never creates a missing one, so "off" stays off and nothing is switched
// on that the user did not ask for.
//
// Thread-safety: a StartWithSession is as thread-safe as its store; the
// command works may run on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_dispatcher.h"
#include "common/json/record.h"
#include "common/result.h"
#include "platform/autostart.h"

namespace lumora::app {

inline constexpr std::string_view kStartupMessage = "开机启动会在后台恢复店铺监控，不会自动打开主窗口";
inline constexpr std::string_view kExecutablePathUnreadable = "无法读取程序路径";

// What the settings view shows about start with the desktop session.
struct StartupStatus {
  bool supported = true;
  // The entry exists and its command is exactly the running program's
  // autostart command (byte for byte).
  bool enabled = false;
  // The entry's command when there is one (whatever it holds), otherwise
  // the command that switching on would write.
  std::string command;
  std::string message;

  friend constexpr auto json_record(const StartupStatus*) {
    using R = StartupStatus;
    return json::record<R>("StartupStatus", json::field("supported", &R::supported),
                           json::field("enabled", &R::enabled), json::field("command", &R::command),
                           json::field("message", &R::message));
  }
};

// Finds the running program's file; on failure the system's error text.
using ExecutableLocator = std::function<Result<std::filesystem::path>()>;

class StartWithSession {
 public:
  explicit StartWithSession(platform::AutostartStore& store,
                            ExecutableLocator locate_executable = platform::current_executable_path);

  // "\"<program path>\" --background"; when the path cannot be found,
  // "无法读取程序路径: " and the cause.
  Result<std::string> autostart_command() const;

  // The entry's command, or nothing when there is no entry.
  Result<std::optional<std::string>> read_autostart_value() const;

  // Writes the entry for the running program (true) or removes it (false;
  // success when there was none).
  Status set_startup_enabled(bool enabled);

  Result<StartupStatus> get_startup_status() const;

  // The start-up step: an existing entry whose command is not the running
  // program's (moved program, unreadable entry) is rewritten; a missing
  // entry stays missing. Reports nothing and never stops start-up.
  void refresh_autostart();

 private:
  platform::AutostartStore& store_;
  ExecutableLocator locate_executable_;
};

// The command "get_startup_status", on the application's autostart folder.
Result<StartupStatus> get_startup_status_command(command::CommandContext& context);

// The command "set_startup_enabled": switches, then answers a fresh status.
Result<StartupStatus> set_startup_enabled_command(command::CommandContext& context, bool enabled);

}  // namespace lumora::app

// The record's codec is compiled once, in start_with_session.cpp.
namespace lumora {
extern template struct json::Codec<app::StartupStatus>;
}  // namespace lumora
