// Keeping a session window on its workbench. When a platform moves a
// hidden session window away (a landing page, a notice, a page of its own
// choosing), the background cycle steers it back, but not without end: a
// page that keeps jumping away usually means a lost login or a missing
// permission, which only the seller can mend. The limits are counted from
// the account's audit events, so they hold across restarts:
//   - at most 5 route recoveries per account in any 600 s;
//   - beyond that the window is left alone, and one "deferred" event per
//     600 s tells the seller why.
// A sign-in page is never navigated away from: the account waits for the
// seller and for the next login verification.
//
// Thread-safety: runs on the caller's thread; the connection's one-thread
// rule applies. The caller holds the window's lock (window_locks.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "db/connection.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::string_view kRouteRecoveredAction = "platform.workbench_route_recovered";
inline constexpr std::string_view kRouteRecoveryFailedAction = "platform.workbench_route_recovery_failed";
inline constexpr std::string_view kRouteRecoveryDeferredAction = "platform.workbench_route_recovery_deferred";
inline constexpr std::string_view kRouteNotStickingReason = "ROUTE_NOT_STICKING";
inline constexpr std::string_view kRouteNotStickingAdvice =
    "平台页面会自动跳回原页面，通常是登录失效或权限不足，请人工登录后重试";

inline constexpr std::int64_t kMaxRouteRecoveries = 5;
inline constexpr std::chrono::seconds kRouteRecoveryWindow{600};

enum class WorkbenchRouteOutcome {
  kOnWorkbench,       // nothing to do: the account's work goes on
  kLoginPage,         // a sign-in page: left alone, nothing recorded
  kRecovered,         // navigated back to the workbench
  kRecoveryFailed,    // the navigation failed (recorded with its error)
  kDeferred,          // over the limit: a deferral was recorded
  kDeferralStanding,  // over the limit and already deferred within 600 s
};

// Checks the window's current address (read by the caller) against the
// workbench and acts as above, recording "platform.workbench_route_recovered",
// "…_recovery_failed" or "…_recovery_deferred" for the account. A failed
// count counts as below the limit (recoveries) or as no deferral yet;
// failed audit writes are ignored. For any outcome but kOnWorkbench the
// account's page work waits for the next cycle.
WorkbenchRouteOutcome check_workbench_route(shell::WindowShell& shell, std::string_view label,
                                            std::string_view current_url, std::string_view workbench_url,
                                            std::string_view account_id, std::string_view platform,
                                            db::DbConnection& connection);

}  // namespace lumora::sessions
