/*
 * Runs the session cycle and the removed-store cleanup against the attached desktop handle. Each
 * call loads the handle once and uses that pointer to its end, so withdrawing the handle midway
 * doesn't stop a running call, and the handle must outlive it.
 */
#include "sessions/session_cycle_job.h"

#include "sessions/page_send_roads.h"
#include "stores/profile_cleanup.h"

namespace lumora::sessions {

void SessionCycleJob::end_removed_elsewhere(const command::AppState& state, db::DbConnection& connection) {
  // The acquire load pairs with the release store in attach(), so whatever was set up before the
  // handle was published is visible here.
  desktop::DesktopAccess* handle = handle_.load(std::memory_order_acquire);
  if (handle == nullptr) return;
  // A store removed by another process leaves its account's browser to us.
  stores::end_profiles_removed_elsewhere(connection, state.paths(), handle->shell());
}

void SessionCycleJob::run(command::AppState& state, db::DbConnection& connection) {
  desktop::DesktopAccess* handle = handle_.load(std::memory_order_acquire);
  if (handle == nullptr) return;
  sessions::HandlePageReplySender sender(handle, state.db_path());
  // The surfaces refer to the local sender and to the handle's own objects, so they are valid only
  // during this call.
  const SessionCycleSurfaces surfaces{
      .shell = handle->shell(),
      .locks = handle->window_locks(),
      .login = desktop::LoginSurfaces{.shell = &handle->shell(),
                                      .clients = &handle->desktop_clients(),
                                      .window_gate = handle->account_window_gate()},
      .sender = sender,
      .local_data_dir = state.app_local_data_dir(),
      .pause = stoppable_pause(stop_),
      .approval_page_work = approval_page_work_,
      .stop = &stop_,
  };
  cycle_.run(state, connection, surfaces);
}

}  // namespace lumora::sessions
