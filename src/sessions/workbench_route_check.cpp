#include "sessions/workbench_route_check.h"

#include "common/clock.h"
#include "common/json/value.h"
#include "common/time_text.h"
#include "conversations/session_cycle_rows.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "net/secret_query.h"
#include "sessions/workbench_route.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kEntityType = "platform_account";

std::string window_start() { return format_now_text(clock().now() - kRouteRecoveryWindow); }

constexpr std::string_view kHeldOffAccountSql =
    "UPDATE platform_accounts SET status_message = ?2, updated_at = ?3 WHERE id = ?1 AND status_message IS NOT ?2";

// A store the seller stopped stays as it shows, and so does one whose login
// the account pass could not verify: that pass shows it blocked for its own
// reason. A verified login's store is written whatever a look at the page
// in the middle of its jump away showed before; demo stores are never
// touched.
constexpr std::string_view kHeldOffStoreSql =
    "UPDATE stores SET runtime_state = 'RUNNING_READ_ONLY', health_message = ?3, runtime_updated_at = ?4, "
    "updated_at = ?4 WHERE id = ?1 AND primary_account_id = ?2 AND integration_kind = 'REAL' AND running = 1 "
    "AND EXISTS (SELECT 1 FROM platform_accounts WHERE id = ?2 AND verification_state = 'VERIFIED') "
    "AND (runtime_state, health_message) IS NOT ('RUNNING_READ_ONLY', ?3)";

}  // namespace

WorkbenchRouteOutcome check_workbench_route(shell::WindowShell& shell, std::string_view label,
                                            std::string_view current_url, std::string_view workbench_url,
                                            std::string_view account_id, std::string_view platform,
                                            db::DbConnection& connection) {
  if (url_matches_workbench(current_url, workbench_url)) return WorkbenchRouteOutcome::kOnWorkbench;
  if (shows_login_page(current_url, workbench_url)) return WorkbenchRouteOutcome::kLoginPage;

  // The page the window strayed to may carry the session's token or a
  // sign-in ticket in its address; the records keep the route, not those.
  const std::string from = net::hide_secret_query_values(current_url);
  auto recoveries = conversations::count_route_recoveries_since(connection, account_id, window_start());
  if (!recoveries || *recoveries < kMaxRouteRecoveries) {
    if (auto navigated = shell.navigate(label, workbench_url); !navigated) {
      (void)db::write_audit_event(connection, kRouteRecoveryFailedAction, kEntityType, account_id,
                                  json::Object{{"from", from},
                                               {"to", std::string(workbench_url)},
                                               {"platform", std::string(platform)},
                                               {"error", navigated.error()}});
      return WorkbenchRouteOutcome::kRecoveryFailed;
    }
    (void)db::write_audit_event(connection, kRouteRecoveredAction, kEntityType, account_id,
                                json::Object{{"from", from},
                                             {"to", std::string(workbench_url)},
                                             {"platform", std::string(platform)}});
    return WorkbenchRouteOutcome::kRecovered;
  }

  auto deferrals = conversations::count_route_deferrals_since(connection, account_id, window_start());
  if (deferrals && *deferrals > 0) return WorkbenchRouteOutcome::kDeferralStanding;
  (void)db::write_audit_event(connection, kRouteRecoveryDeferredAction, kEntityType, account_id,
                              json::Object{{"platform", std::string(platform)},
                                           {"from", from},
                                           {"to", std::string(workbench_url)},
                                           {"reason", std::string(kRouteNotStickingReason)},
                                           {"advice", std::string(kRouteNotStickingAdvice)}});
  return WorkbenchRouteOutcome::kDeferred;
}

bool route_held_off(WorkbenchRouteOutcome outcome) {
  return outcome == WorkbenchRouteOutcome::kDeferred || outcome == WorkbenchRouteOutcome::kDeferralStanding;
}

Status mark_page_unserved(db::DbConnection& connection, std::string_view account_id, std::string_view store_id,
                          std::string_view now, const PageUnserved& why) {
  LUMORA_TRY(db::execute(connection, kHeldOffAccountSql, {account_id, why.account_status, now}));
  return db::execute(connection, kHeldOffStoreSql, {store_id, account_id, why.store_health, now});
}

}  // namespace lumora::sessions
