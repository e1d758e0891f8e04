// The background session cycle as the desktop program runs it. The poll
// thread starts before the program has its application handle (the
// windows), so the job holds the handle once the program publishes it and
// runs nothing until then; the program withdraws it before the handle goes,
// after the cycle's thread has been waited for.
//
// Thread-safety: attach() from the program's thread, run() from the cycle's
// thread (one at a time).
#pragma once

#include <atomic>
#include <utility>

#include "command/app_state.h"
#include "common/pause.h"
#include "db/connection.h"
#include "desktop/desktop_access.h"
#include "sessions/session_cycle.h"

namespace lumora::sessions {

class SessionCycleJob {
 public:
  // `stop` ends the cycle's page waits at once when the program closes; it
  // must outlive the job. `approval_page_work`: the approval watch's page
  // work (test builds add their after-click hook to the program's own).
  explicit SessionCycleJob(const StopSignal& stop,
                           approvals::ApprovalPageWork approval_page_work = approvals::real_approval_page_work())
      : stop_(stop), approval_page_work_(std::move(approval_page_work)) {}

  // Publishes the handle (or withdraws it with null).
  void attach(desktop::DesktopAccess* handle) { handle_.store(handle, std::memory_order_release); }

  // One cycle with the handle's shell, window locks, desktop clients and
  // page sending; nothing while no handle is attached.
  void run(command::AppState& state, db::DbConnection& connection);

  // Ends the browsers of accounts another process removed
  // (stores::end_profiles_removed_elsewhere); nothing while no handle is
  // attached. Run on every pass, whether or not reception is ready: a
  // program without its model key still holds the removed account's login
  // window.
  void end_removed_elsewhere(const command::AppState& state, db::DbConnection& connection);

  // The cycle's hand-over of what the program's last run left half sent
  // (BackgroundSessionCycle::hand_over_last_run). Needs no handle: run
  // on every pass, whether or not reception is ready.
  void hand_over_last_run(db::DbConnection& connection) { cycle_.hand_over_last_run(connection); }

  const BackgroundSessionCycle& cycle() const { return cycle_; }

 private:
  const StopSignal& stop_;
  std::atomic<desktop::DesktopAccess*> handle_{nullptr};
  const approvals::ApprovalPageWork approval_page_work_;
  BackgroundSessionCycle cycle_;
};

}  // namespace lumora::sessions
