// The command dispatcher: the one entry through which the front end's named
// commands reach the back end.
//
// A call carries a name and one JSON argument object and is answered exactly
// once: success with the result as compact JSON text, failure with the error
// text as a JSON string. Names match exactly (no trimming, no case folding);
// a name not in the table is not a command and the caller answers it with
// not_found_text(). A command's run reads its arguments first, then checks
// for the shared state and the application handle (command_registration.h),
// then runs the work. A body that throws is answered with the "task N
// panicked" text; nothing a command does ends the process or leaves a call
// pending. Commands overlap and keep correct through the database's
// transactions and the explicit locks of their subsystems.
//
// Lanes. No command body runs on the thread that delivers calls; each runs
// on one of three lanes, so that a slow kind of work never holds up a quick
// one:
//
//   lane         threads                          carries
//   interactive  small fixed pool (2)             window operations and the
//                                                 delivery of every answer
//   short        fixed pool (8)                   mode sync commands: work on
//                                                 the database and the state
//   outside      elastic: a thread per call, up   mode async pool and async
//                to a cap (64), queued beyond     task commands, mode sync
//                                                 commands flagged
//                                                 waits_outside, the file
//                                                 dialog
//
// A mode sync command that calls a service, a page, another program or waits
// for a person carries `waits_outside = true` in the command table (for
// example "test_ai_model_connection", "auto_configure_ai_key"). Every wait on
// the outside lane has its own time limit (HTTP time-outs, page-script
// time-outs, the dialog's limit), so the lanes always drain. The reply of a
// call is handed to the interactive lane: an answer never waits behind
// command bodies, and a reply handle should itself only wait on bounded
// things (evaluating the answer in the page).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "common/json/value.h"
#include "common/result.h"
#include "platform/paths.h"

namespace lumora::app {

class AppState;
class ApplicationHandle;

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
  CommandContext(const platform::AppPaths& paths, AppState* state, ApplicationHandle* handle)
      : paths_(paths), state_(state), handle_(handle) {}
  // The application's folders; always present, also without the state.
  const platform::AppPaths& paths() const { return paths_; }
  bool has_state() const { return state_ != nullptr; }
  // The shared state; only for commands whose entry needs it (their run
  // answers the missing-state failure before the work).
  AppState& state() const { return *state_; }
  bool has_handle() const { return handle_ != nullptr; }
  // The desktop's windows; only for commands whose entry needs it.
  ApplicationHandle& handle() const { return *handle_; }

 private:
  const platform::AppPaths& paths_;
  AppState* state_;
  ApplicationHandle* handle_;
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::kSync;
  bool needs_state = true;
  bool needs_app_handle = false;
  // A mode sync command whose work waits on a service, a page, another
  // program or a person: it runs on the outside lane.
  bool waits_outside = false;
  // Reads the arguments, checks the state and the handle, runs the work,
  // writes the result as JSON text.
  std::function<Result<std::string>(CommandContext&, const CommandCall&)> run;
};

// The lane a command's body runs on (see the header comment).
Lane lane_of(const CommandSpec& spec);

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

struct LaneSizes {
  unsigned interactive = 2;
  unsigned short_commands = 8;
  unsigned outside_cap = 64;
};

class CommandDispatcher {
 public:
  // `state` may be null until set-up has registered it; the handle is
  // attached once the window shell exists (never without a window).
  CommandDispatcher(std::span<const CommandSpec> table, platform::AppPaths paths, AppState* state,
                    LaneSizes sizes = {});
  // Drains the lanes, then joins their threads.
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Registers the shared state once set-up has built it.
  void manage(AppState* state);
  // Registers the desktop's handle; it must outlive the dispatcher's work
  // (drain() before it goes).
  void attach(ApplicationHandle* handle);

  // Finds the command and hands it the call; false when the name is not a
  // command (the call is then not answered here). The body runs on its
  // lane, the reply on the interactive lane.
  bool invoke(std::string_view name, json::Value arguments, ReplyHandle reply);

  // Runs one call to its answer, the not-found answer included.
  CommandAnswer invoke_and_wait(std::string_view name, json::Value arguments);

  // Runs other work (window operations, answers, the file dialog) on a lane.
  void post(Lane lane, std::function<void()> work);

  // Waits until every call and work handed over so far has finished.
  void wait_idle();

  const CommandSpec* find(std::string_view name) const;
  const platform::AppPaths& paths() const { return paths_; }

 private:
  class Pool;
  struct Pending;
  void run_on(Lane lane, std::function<void()> work);

  std::span<const CommandSpec> table_;
  const platform::AppPaths paths_;
  std::atomic<AppState*> state_;
  std::atomic<ApplicationHandle*> handle_{nullptr};
  std::atomic<std::uint64_t> next_task_id_{1};
  std::unique_ptr<Pending> pending_;
  std::unique_ptr<Pool> interactive_;
  std::unique_ptr<Pool> short_;
  std::unique_ptr<Pool> outside_;
};

}  // namespace lumora::app
