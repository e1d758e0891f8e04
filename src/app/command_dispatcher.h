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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/value.h"
#include "common/result.h"
#include "platform/paths.h"

namespace lumora::app {

using ReplyHandle = std::function<void(command::CommandAnswer)>;

struct LaneSizes {
  unsigned interactive = 2;
  unsigned short_commands = 8;
  unsigned outside_cap = 64;
};

class CommandDispatcher {
 public:
  // `state` may be null until set-up has registered it; the handle is
  // attached once the window shell exists (never without a window).
  CommandDispatcher(std::span<const command::CommandEntry> table, platform::AppPaths paths, command::AppState* state,
                    LaneSizes sizes = {});
  // Drains the lanes, then joins their threads.
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Registers the shared state once set-up has built it; calls held until
  // now (hold_until_managed) go to their lanes in the order they came.
  void manage(command::AppState* state);
  // The program starts its window while it opens its data: from now until
  // manage(), a call waits for the state instead of answering that it is
  // missing. Names that are not commands are still refused at once.
  void hold_until_managed();
  // Registers the desktop's handle; it must outlive the dispatcher's work
  // (drain() before it goes).
  void attach(desktop::DesktopAccess* handle);

  // Reads the regular poll's sections once, on the outside lane, so that
  // the window's first poll, which comes as its page starts, answers from
  // them and reads again only what changed since (a poll that comes while
  // the read runs waits for it, as for any poll). For the time the program
  // waits for its browser: it may run before manage(), and `state` must
  // outlive the dispatcher's work (wait_idle). A failure is left to that
  // poll, which reads everything again.
  void prepare_first_poll(command::AppState& state);
  // Says that prepare_first_poll() will be called (the program opens its
  // data while its browser starts), so that take_first_load() may wait for
  // that read; give_up_first_poll() when it will not be after all.
  void expect_first_poll();
  void give_up_first_poll();

  // The window's first full load ("poll_platform_sessions" without
  // arguments), run at once on the caller's thread, so that it can go out
  // with the window's first document: the answer's text once the read
  // prepare_first_poll began has been done, nullopt while it runs, when it
  // failed, when there was none, and after the first taking. With `wait`,
  // a read expected or under way is waited for up to that long: on a home a
  // year in it may outlast the browser's start, and the answer the page
  // would otherwise call for (tens of megabytes) is then copied into a
  // script and kept by the page. The command's
  // request for a background cycle, made before the program has its poll
  // loop, is the caller's to make again once there is one.
  std::optional<std::string> take_first_load(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // Finds the command and hands it the call; false when the name is not a
  // command (the call is then not answered here). The body runs on its
  // lane, the reply on the interactive lane. `held_app_revision`: the
  // revision of the application snapshot the caller holds, if it named one
  // (command::CommandContext::held_app_revision).
  bool invoke(std::string_view name, json::Value arguments, ReplyHandle reply,
              std::optional<std::string> held_app_revision = std::nullopt);

  // Runs one call to its answer, the not-found answer included.
  command::CommandAnswer invoke_and_wait(std::string_view name, json::Value arguments);

  // Runs other work (window operations, answers, the file dialog) on a lane.
  void post(command::Lane lane, std::function<void()> work);

  // Waits until every call and work handed over so far has finished.
  void wait_idle();

  // For a process that ends with this dispatcher: what the answers keep
  // between calls (the poll's sections, megabytes on a home a year in) is
  // left to the end of the process instead of being freed piece by piece.
  void leave_answers_to_exit() { leave_answers_ = true; }

  const command::CommandEntry* find(std::string_view name) const;
  const platform::AppPaths& paths() const { return paths_; }

 private:
  class Pool;
  struct Pending;
  void run_on(command::Lane lane, std::function<void()> work);

  std::span<const command::CommandEntry> table_;
  const platform::AppPaths paths_;
  std::atomic<command::AppState*> state_;
  std::atomic<desktop::DesktopAccess*> handle_{nullptr};
  // Builds the snapshot answers and keeps the regular poll's sections.
  std::unique_ptr<command::ProgramAnswers> answers_;
  bool leave_answers_ = false;
  std::atomic<std::uint64_t> next_task_id_{1};
  // The first poll's read: expected, under way, or the state it was read
  // for, until take_first_load().
  struct FirstPoll;
  std::unique_ptr<FirstPoll> first_poll_;
  struct Held;
  std::unique_ptr<Held> held_;
  std::unique_ptr<Pending> pending_;
  std::unique_ptr<Pool> interactive_;
  std::unique_ptr<Pool> short_;
  std::unique_ptr<Pool> outside_;
};

}  // namespace lumora::app
