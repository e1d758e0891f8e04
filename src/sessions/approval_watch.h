// The approval watch, the last pass of every background session cycle: for
// each monitored approval channel of an enabled account it keeps the
// channel's hidden approval window on the platform's review list, reads the
// list, writes the channel's state and message for the operations view, and
// hands every pending row to the approval monitor, which turns it into a
// workflow task and, with the channel's automatic approval on, approves it
// on the page.
//
// Per channel and cycle at most one row is acted on through the page, and
// an empty list (or a blank JD page) is reloaded at most once per 25 s.
//
// Thread-safety: runs on the cycle's thread; each channel's turn holds its
// approval window's lock, so a review from a command waits for it (and the
// other way round). The refresh stamps may be used from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "approvals/approval_channel_monitor.h"
#include "approvals/approval_window.h"
#include "common/clock.h"
#include "common/mutex.h"
#include "common/pause.h"
#include "db/connection.h"
#include "desktop/window_locks.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::chrono::seconds kApprovalRefreshInterval{25};
inline constexpr std::chrono::seconds kApprovalRouteProgressTimeout{3};

// When each channel's list was last refreshed, its blank page reloaded or
// one of its rows acted on; kept in memory for the process's life (after a
// restart every channel may refresh at once). Times come from
// lumora::clock().
class ApprovalRefreshStamps {
 public:
  // True, stamping now, when the channel has no stamp or one at least 25
  // whole seconds old; false, leaving the stamp, otherwise.
  bool claim_refresh_slot(std::string_view channel_id) EXCLUDES(mutex_);
  // Stamps now.
  void stamp_refresh_slot(std::string_view channel_id) EXCLUDES(mutex_);
  // Forgets the channel's stamp, so its next empty list refreshes at once.
  void clear(std::string_view channel_id) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::map<std::string, TimePoint, std::less<>> stamps_ GUARDED_BY(mutex_);
};

// What the watch reaches outside the database. Tests pass pauses that do
// not wait and scripted page work.
struct ApprovalWatchSurfaces {
  shell::WindowShell& shell;
  desktop::WindowLocks& locks;
  ApprovalRefreshStamps& stamps;
  // The local data folder the approval profiles live under.
  std::filesystem::path local_data_dir;
  Pause route_pause = sleep_pause;
  approvals::ApprovalPageWork page_work = approvals::real_approval_page_work();
  // Requested when the program closes: no further channel is taken in hand.
  const StopSignal* stop = nullptr;
};

// One pass over the monitored channels, after handing to a person every
// automatic approval whose earlier run stopped mid-action. Never fails:
// every failure is written into the channel's own state row, except a
// failed channel query, which ends the pass silently.
void watch_approval_channels(const ApprovalWatchSurfaces& surfaces, db::DbConnection& connection);

}  // namespace lumora::sessions
