#include "sessions/reception_jobs.h"

#include <string>

#include "ai_model_center/customer_reply_route.h"
#include "ai_model_center/settings.h"
#include "common/time_text.h"
#include "conversations/reply_withdrawal.h"
#include "conversations/send_health.h"
#include "conversations/session_cycle_rows.h"
#include "db/row_list.h"
#include "db/transaction_writes.h"
#include "jd_client/jd_watch.h"
#include "sessions/system_desktop_clients.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kStoresToStopSql =
    "SELECT id FROM stores WHERE integration_kind <> 'DEMO' AND running <> 0 ORDER BY id";
constexpr std::string_view kStopStoresSql =
    "UPDATE stores SET running = 0, runtime_state = 'BLOCKED', health_message = ?1, runtime_updated_at = ?2, "
    "last_heartbeat = ?2, updated_at = ?2 WHERE integration_kind <> 'DEMO' AND running <> 0";

// ?1 the health text, ?2 now, ?3 the text of unconfirmed sends, kept. The
// account is one the account pass verifies again.
const std::string kMarkRecheckingSql =
    "UPDATE stores SET runtime_state = 'STARTING', "
    "health_message = CASE WHEN health_message = ?3 THEN ?3 ELSE ?1 END, runtime_updated_at = ?2, updated_at = ?2 "
    "WHERE integration_kind = 'REAL' AND running = 1 "
    "AND runtime_state IN ('RUNNING_SEND', 'RUNNING_DRAFT', 'RUNNING_READ_ONLY') "
    "AND EXISTS (SELECT 1 FROM platform_accounts a WHERE a.id = stores.primary_account_id AND " +
    std::string(conversations::kReconnectCandidateCondition) + ")";

}  // namespace

Result<std::int64_t> mark_stores_rechecking_after_start(db::DbConnection& connection, std::string_view now) {
  return db::with_error_text(db::execute_sql(
      connection, kMarkRecheckingSql, {kRecheckingAfterStartHealth, now, conversations::kUnconfirmedSendsHealth}));
}

bool automatic_reception_ready(AiProvider provider, bool model_key_held) {
  const bool own_model_service = provider == AiProvider::kDeepseek || provider == AiProvider::kOpenaiCompatible;
  return own_model_service && model_key_held;
}

Result<bool> automatic_reception_ready(db::DbConnection& connection, const command::AppState& state) {
  const auto settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  const auto key = command::model_api_key(state);
  if (automatic_reception_ready(settings.ai_provider, key && key->has_value())) return true;
  // Every buyer message asks the model centre first and answers through its
  // route whatever the settings name, so a model the seller set up and
  // tested there (a relay's included) serves reception as well as the
  // settings' own key does. A route that cannot be resolved leaves the
  // intake on the settings, which are not ready.
  const auto route = ai_model_center::resolve_customer_reply_route(state, connection);
  return route && route->has_value();
}

Result<std::int64_t> stop_stores_without_model_key(db::DbConnection& connection, std::string_view now) {
  // Read first without the write lock: a program without a key asks at
  // every pass, and once its stores are stopped there is nothing to write.
  if (LUMORA_TRY(db::query_rows(connection, kStoresToStopSql, db::text_column0)).empty()) return 0;
  std::int64_t stopped = 0;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // A stopped store sends nothing: its queued replies are withdrawn with
    // it, as when the seller stops it, instead of reading as being sent
    // until a key comes back.
    for (const std::string& store_id : LUMORA_TRY(db::query_rows(connection, kStoresToStopSql, db::text_column0))) {
      LUMORA_TRY(conversations::withdraw_store_replies(connection, store_id,
                                                       conversations::WithdrawalReason::kStoreStopped));
    }
    stopped = LUMORA_TRY(
        db::with_error_text(db::execute_sql(connection, kStopStoresSql, {kModelKeyRequiredMessage, now})));
    return {};
  }));
  return stopped;
}

void run_background_cycle_task(const command::AppState& state, const SessionPass& cycle,
                               const SessionPass& every_pass) {
  auto connection = db::open_database(state.db_path());
  if (!connection) return;
  if (every_pass) every_pass(*connection);
  const auto ready = automatic_reception_ready(*connection, state);
  if (!ready) return;
  if (!*ready) {
    (void)stop_stores_without_model_key(*connection, now_text());
    return;
  }
  cycle(*connection);
}

void run_jd_watch_task(const command::AppState& state, const SessionPass& watch) {
  auto connection = db::open_database(state.db_path());
  if (!connection) return;
  const auto ready = automatic_reception_ready(*connection, state);
  if (!ready || !*ready) return;
  watch(*connection);
}

void run_jd_watch_job(command::AppState& state, const Pause& pause) {
  run_jd_watch_task(state, [&state, &pause](db::DbConnection& connection) {
    jd_client::watch_jd_accounts(connection, state, system_desktop_clients(), pause);
  });
}

}  // namespace lumora::sessions
