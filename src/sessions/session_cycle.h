// The background session cycle: one pass of page-based customer service
// over the store accounts served through a platform web page (Meituan,
// Pinduoduo, Xianyu, the Douyin shop; JD accounts are served elsewhere).
// First the queued replies of running stores older than the age limit are
// cancelled, in whichever conversation they wait and whether or not their
// account is ready (reply_attempt.h). Then three passes, always in this
// order:
//   1. the account pass: every reconnect candidate's login is verified and
//      its liveness stored; once per process (until it succeeds) the
//      accounts' hidden session windows are restored first. What a
//      confirmed workbench or, for a JD account the JD watch serves, its
//      rounds wrote on the account and store is left to them;
//   2. the work pass: per ready account with a session window, the route
//      check, conversation activation, the page reading, the workbench
//      confirmation, the message-sequence check, the intake, the reply
//      step and the work-probe event;
//   3. the approval watch (approval_watch.h).
// The cycle never fails: every failure is written to the audit log or a
// state column, or passed over, and the next account or pass goes on.
//
// Each account's page work holds its window's lock (window_locks.h), so a
// manual reply or a probe on the same window never interleaves with it.
//
// Thread-safety: run() is called by one cycle at a time (the poll loop's
// busy flag); it blocks its thread for the page scripts and pauses. The
// restore flag may be read from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "approvals/approval_channel_monitor.h"
#include "command/app_state.h"
#include "common/pause.h"
#include "common/time_text.h"
#include "conversations/page_send.h"
#include "db/connection.h"
#include "desktop/login_surfaces.h"
#include "desktop/window_locks.h"
#include "sessions/approval_watch.h"
#include "sessions/conversation_activation.h"
#include "sessions/reply_dispatch.h"
#include "sessions/session_window.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::string_view kSessionsRestoreFailedAction = "platform.background_sessions_restore_failed";
inline constexpr std::string_view kSessionsSyncFailedAction = "platform.background_sessions_sync_failed";
inline constexpr std::string_view kWorkProbeFailedAction = "platform.work_probe_failed";

// What the cycle reaches outside the database. Tests pass a pause that does
// not wait; the program's returns at once when it shuts down.
struct SessionCycleSurfaces {
  shell::WindowShell& shell;
  desktop::WindowLocks& locks;
  desktop::LoginSurfaces login;
  conversations::PageReplySender& sender;
  // The folder the accounts' profile folders live under (the local data
  // folder; see account_profile_dir).
  std::filesystem::path local_data_dir;
  // Every wait of the cycle's page work: the workbench settling, the
  // conversation activation, the reply delay and the approval watch's list
  // route attempts.
  Pause pause = sleep_pause;
  approvals::ApprovalPageWork approval_page_work = approvals::real_approval_page_work();
  // Requested when the program closes: the cycle takes no further account
  // or approval channel in hand (the close waits for the cycle, and each
  // turn may start a browser). None: the cycle runs to its end.
  const StopSignal* stop = nullptr;
};

class BackgroundSessionCycle {
 public:
  // One cycle on the given connection (outside any transaction).
  void run(command::AppState& state, db::DbConnection& connection, const SessionCycleSurfaces& surfaces);

  // Once per cycle object (the program's run), before anything of this run
  // can send or approve: a reply whose send the last run of the program
  // started and never ended stays unconfirmed and goes to a person, whether
  // or not its conversation is shown again (hand_over_sends_interrupted_before
  // with the time the cycle was made), and so does a channel approval
  // clicked without a recorded outcome (hand_over_interrupted_approvals).
  // run() does it first; the program also calls it on every pass of its
  // poll thread, so a run that serves no store (no model key, say) hands
  // them over too instead of leaving them "正在发送" or "平台提交中" for as
  // long as it runs. Same thread as run().
  void hand_over_last_run(db::DbConnection& connection);

  // True once an account pass that restored the session windows succeeded
  // (or while one is restoring).
  bool sessions_restored() const { return sessions_restored_.load(std::memory_order_acquire); }

 private:
  // Set by the cycle that restores (compare-and-swap from false), cleared
  // again when its account pass fails, so the next cycle restores again.
  std::atomic<bool> sessions_restored_{false};
  // When each approval channel's list was last refreshed (the watch's 25 s
  // throttle), for the process's life.
  ApprovalRefreshStamps approval_stamps_;
  // The accounts whose store the last work pass wrote, their workbench
  // confirmed or their window found held away from it: the next account
  // pass leaves the store as that pass showed it, so an idle cycle does not
  // write the account twice over nor show a held-off store serving again
  // for one cycle. Only run() touches it, one cycle at a time.
  std::set<std::string> workbench_pass_wrote_;
  // When the cycle was made, at the program's start: hand_over_last_run
  // hands over the replies whose send started before it and never ended.
  // Only hand_over_last_run touches the flag.
  const std::string created_at_ = now_text();
  bool interrupted_sends_handed_over_ = false;
};

}  // namespace lumora::sessions
