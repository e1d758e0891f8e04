// The command dispatcher: the one entry through which the front end's named
// commands reach the back end.
//
// A call carries a name and one JSON argument object and is answered exactly
// once: success with the result as compact JSON text, failure with the error
// text as a JSON string. Names match exactly (no trimming, no case folding);
// a name not in the table is not a command and the caller answers it with
// not_found_text(). Every command body runs on the dispatcher's worker pool,
// never on the thread that delivers calls, so a slow command never holds up
// the next call; commands overlap and keep correct through the database's
// transactions. A body that throws is answered with the "task N panicked"
// text; nothing a command does ends the process or leaves a call pending.
// Thread-safe: invoke() may be called from any thread.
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

namespace lumora::app {

class AppState;
class ApplicationHandle;

enum class CommandMode {
  kSync,       // one after another in the original design; here on the pool
  kAsyncPool,  // a blocking job on its own connection
  kAsyncTask,  // awaits page scripts or windows
};

// What a command's work runs with.
class CommandContext {
 public:
  CommandContext(AppState* state, ApplicationHandle* handle) : state_(state), handle_(handle) {}
  // The shared state; present for every command that needs it (the
  // dispatcher answers before the work runs when it is missing).
  AppState& state() const { return *state_; }
  // The desktop shell; nullptr where there is no window (lumora-invoke).
  ApplicationHandle* handle() const { return handle_; }

 private:
  AppState* state_;
  ApplicationHandle* handle_;
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::kSync;
  bool needs_state = true;
  bool needs_app_handle = false;
  // Reads the arguments, runs the work, writes the result as JSON text.
  std::function<Result<std::string>(CommandContext&, const CommandCall&)> run;
};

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
// The failure answer for an error text.
CommandAnswer failure_answer(std::string_view text);

class CommandDispatcher {
 public:
  // `state` may be null until set-up has registered it; `handle` is null
  // without a window. `workers` threads run the command bodies.
  CommandDispatcher(std::span<const CommandSpec> table, AppState* state, ApplicationHandle* handle,
                    unsigned workers = 8);
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Registers the shared state once set-up has built it.
  void manage(AppState* state);

  // Finds the command and hands it the call; false when the name is not a
  // command (the call is then not answered here). The reply runs on a
  // worker thread.
  bool invoke(std::string_view name, json::Value arguments, ReplyHandle reply);

  // Runs one call to its answer, the not-found answer included.
  CommandAnswer invoke_and_wait(std::string_view name, json::Value arguments);

  // Runs other work (window operations, answers) on the same worker pool.
  void post(std::function<void()> work);

  // Waits until every call handed over so far has been answered.
  void wait_idle();

  const CommandSpec* find(std::string_view name) const;

 private:
  struct Pool;
  std::span<const CommandSpec> table_;
  std::atomic<AppState*> state_;
  ApplicationHandle* handle_;
  std::atomic<std::uint64_t> next_task_id_{1};
  std::unique_ptr<Pool> pool_;
};

}  // namespace lumora::app
