// What a command's work runs with and how a command is described: the
// context (folders, shared state, the desktop where there is one), the
// command's entry in the table, the lane it runs on and the form of its
// answer. The dispatcher that runs commands is the desktop layer's
// (app/command_dispatcher.h); subsystems see only this.
//
// Lanes. No command body runs on the thread that delivers calls; each runs
// on one of three lanes: interactive (window operations and the delivery of
// every answer), short (mode sync commands: work on the database and the
// state) and outside (mode async commands, mode sync commands flagged
// waits_outside, the file dialog). A mode sync command that calls a service,
// a page, another program or waits for a person carries
// `waits_outside = true`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command_args.h"
#include "common/result.h"
#include "desktop/desktop_access.h"
#include "desktop/login_surfaces.h"
#include "platform/paths.h"

namespace lumora::command {

class AppState;
class ProgramAnswers;

enum class CommandMode {
  kSync,       // one after another in the original design; here on the short lane
  kAsyncPool,  // a blocking job on its own connection
  kAsyncTask,  // awaits page scripts or windows
};

enum class Lane {
  kInteractive,
  kShort,
  kOutside,
};

// What a command's work runs with.
class CommandContext {
 public:
  // `clients` stands in for the desktop's clients where there is no desktop
  // (lumora-invoke: this computer's clients); `answers` builds the snapshot
  // answers (none: a command answering a snapshot fails).
  CommandContext(const platform::AppPaths& paths, AppState* state, desktop::DesktopAccess* handle,
                 ProgramAnswers* answers = nullptr, desktop::DesktopClients* clients = nullptr)
      : paths_(paths), state_(state), handle_(handle), answers_(answers), clients_(clients) {}
  // The application's folders; always present, also without the state.
  const platform::AppPaths& paths() const { return paths_; }
  bool has_state() const { return state_ != nullptr; }
  // The shared state; only for commands whose entry needs it (their run
  // answers the missing-state failure before the work).
  AppState& state() const { return *state_; }
  bool has_handle() const { return handle_ != nullptr; }
  // The desktop's windows; only for commands whose entry needs it.
  desktop::DesktopAccess& handle() const { return *handle_; }
  // The desktop layer's answers (snapshots, the regular poll); may be null.
  ProgramAnswers* answers() const { return answers_; }
  // The revision of the snapshots the caller already holds (the regular
  // poll's), when it named one: an answer with either snapshot may then say
  // only what changed since (ProgramAnswers::snapshot_since).
  const std::optional<std::string>& held_app_revision() const { return held_app_revision_; }
  void set_held_app_revision(std::optional<std::string> revision) { held_app_revision_ = std::move(revision); }
  // The login surfaces a command reaches: the desktop's shell and clients in
  // the desktop program; no shell and this computer's clients without it,
  // where every window step sees no window.
  desktop::LoginSurfaces login_surfaces() const;

 private:
  const platform::AppPaths& paths_;
  AppState* state_;
  desktop::DesktopAccess* handle_;
  ProgramAnswers* answers_;
  desktop::DesktopClients* clients_;
  std::optional<std::string> held_app_revision_;
};

// Who calls a command: a view of the front end, only tools (lumora-invoke,
// the tests), the program itself in the background; one or more of them. A
// command no view calls says why in `reason`.
struct CommandCallers {
  bool view = false;
  bool tool = false;
  bool background = false;
  std::string_view reason;
};

struct CommandEntry {
  std::string_view name;
  CommandCallers callers;
  CommandMode mode = CommandMode::kSync;
  bool needs_state = true;
  bool needs_app_handle = false;
  // A mode sync command whose work waits on a service, a page, another
  // program or a person: it runs on the outside lane.
  bool waits_outside = false;
  // The keys of its arguments, in reading order (for a tool's help text).
  std::vector<std::string_view> argument_keys;
  // Reads the arguments, checks the state and the handle, runs the work,
  // writes the result as JSON text.
  std::function<Result<std::string>(CommandContext&, const CommandCall&)> run;
};

// The lane a command's body runs on (see the header comment).
Lane lane_of(const CommandEntry& spec);

// A command result that is already compact JSON text.
struct RawJson {
  std::string text;
};

struct CommandAnswer {
  bool ok = false;
  std::string body;  // the result's JSON text, or the error text as a JSON string
};

using ReplyHandle = std::function<void(CommandAnswer)>;

// "Command NAME not found", the answer to a name that is not a command.
std::string not_found_text(std::string_view name);
// The answer of a command that needs the state before it is registered.
std::string state_not_managed_text(std::string_view name);
// The answer of a command that needs the desktop's windows where there are
// none (lumora-invoke).
inline constexpr std::string_view kNoDesktopText = "此命令需要桌面程序窗口，当前环境不可用";
// The failure answer for an error text.
CommandAnswer failure_answer(std::string_view text);

}  // namespace lumora::command
