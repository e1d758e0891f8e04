/*
 * Keeps the status rows of runtime_state through single SQL statements on the caller's connection.
 * The outbox worker, the background services and the supervisor's health all write through one
 * shared upsert, keyed by row id; only the supervisor's registration has its own statement.
 * Readers go by component instead, so a row is found by the component stored when it was inserted
 * or last registered. Nothing here opens a transaction, so a write joins the one the caller has
 * open, and is undone with it.
 */
#include "runtime/runtime_state.h"

#include "common/time_text.h"
#include "db/execute.h"
#include "db/row_list.h"

namespace lumora::runtime {
namespace {

// Unlike the shared upsert below, a conflict here also rewrites the component and drops the old
// error, so the supervisor starts from "ready" whatever an earlier run left in its row.
constexpr std::string_view kRegisterSupervisor =
    "INSERT INTO runtime_state (id, component, status, last_heartbeat, last_error, updated_at) "
    "VALUES (?1, ?2, 'ready', ?3, NULL, ?3) "
    "ON CONFLICT(id) DO UPDATE SET component = excluded.component, status = excluded.status, "
    "last_heartbeat = excluded.last_heartbeat, last_error = NULL, updated_at = excluded.updated_at";

// The component of an existing row is left as it is: only the owner's id
// identifies the row.
constexpr std::string_view kUpsertComponentStatus =
    "INSERT INTO runtime_state (id, component, status, last_heartbeat, last_error, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?4) "
    "ON CONFLICT(id) DO UPDATE SET status = excluded.status, last_heartbeat = excluded.last_heartbeat, "
    "last_error = excluded.last_error, updated_at = excluded.updated_at";

// Several rows may share a component; the newest wins. The times compare as text, which holds for
// UTC offset texts of differing fraction length: "05+00:00" sorts before "05.123+00:00" because
// '+' precedes '.'.
constexpr std::string_view kLoadComponentStatus =
    "SELECT status FROM runtime_state WHERE component = ?1 ORDER BY updated_at DESC LIMIT 1";

// substr counts from 1 and "service:" has 8 characters, so the name starts at 9: "service:poll"
// reads as "poll". A change of the prefix must change this number and both LIKE patterns.
constexpr std::string_view kLoadServiceStatuses =
    "SELECT substr(id, 9), status, last_error, updated_at FROM runtime_state "
    "WHERE component = 'background_service' AND id LIKE 'service:%' ORDER BY id";
constexpr std::string_view kServiceRowPrefix = "service:";
constexpr std::string_view kForgetServiceStatuses =
    "DELETE FROM runtime_state WHERE component = 'background_service' AND id LIKE 'service:%'";

constexpr std::string_view kSupervisorRowId = "runtime-supervisor";
constexpr std::string_view kOutboxWorkerRowId = "outbox-worker";

// An absent last_error is bound as NULL and overwrites the stored text, so each write replaces the
// whole state of the row except its component.
Status upsert_component_status(db::DbConnection& connection, std::string_view row_id,
                               std::string_view component, std::string_view status, std::string_view now,
                               std::optional<std::string_view> last_error) {
  auto written = db::execute_sql(connection, kUpsertComponentStatus,
                                 {row_id, component, status, now, db::SqlValue(last_error)});
  if (!written) return fail(db::db_error_text(written.error()));
  return {};
}

}  // namespace

Status register_runtime_supervisor(db::DbConnection& connection) {
  const std::string now = now_offset_text();
  auto written =
      db::execute_sql(connection, kRegisterSupervisor, {kSupervisorRowId, kRuntimeSupervisorComponent, now});
  if (!written) return fail(db::db_error_text(written.error()));
  return {};
}

Status record_outbox_worker_status(db::DbConnection& connection, std::string_view status,
                                   std::optional<std::string_view> last_error) {
  return upsert_component_status(connection, kOutboxWorkerRowId, kOutboxWorkerComponent, status,
                                 now_offset_text(), last_error);
}

// To keep a failure's text beside a later "running", the caller has to pass that text again;
// std::nullopt erases it.
Status record_service_status(db::DbConnection& connection, std::string_view service, std::string_view status,
                             std::optional<std::string_view> last_error) {
  const std::string row_id = std::string(kServiceRowPrefix) + std::string(service);
  return upsert_component_status(connection, row_id, kBackgroundServiceComponent, status, now_offset_text(),
                                 last_error);
}

Status forget_service_statuses(db::DbConnection& connection) {
  return db::execute(connection, kForgetServiceStatuses, {});
}

Result<std::vector<RuntimeServiceStatus>> load_service_statuses(db::DbConnection& connection) {
  return db::query_rows(connection, kLoadServiceStatuses, [](const db::Row& row) -> db::DbResult<RuntimeServiceStatus> {
    RuntimeServiceStatus service;
    // The indexes follow the column order of kLoadServiceStatuses; last_error is read as optional
    // because healthy rows may hold NULL there.
    service.name = LUMORA_TRY(row.column_text(0));
    service.status = LUMORA_TRY(row.column_text(1));
    service.last_error = LUMORA_TRY(row.column_optional_text(2));
    service.updated_at = LUMORA_TRY(row.column_text(3));
    return service;
  });
}

Status store_supervisor_health(db::DbConnection& connection, std::string_view status, std::string_view now,
                               const std::optional<std::string>& last_error) {
  std::optional<std::string_view> error_text;
  if (last_error) error_text = *last_error;
  return upsert_component_status(connection, kSupervisorRowId, kRuntimeSupervisorComponent, status, now,
                                 error_text);
}

Result<std::string> load_component_status(db::DbConnection& connection, std::string_view component) {
  auto status = db::query_single_row(connection, kLoadComponentStatus, {component},
                                     [](const db::Row& row) { return row.column_optional_text(0); });
  if (!status) {
    // Having no row is an answer, not a failure; other errors are passed on as text.
    if (status.error().is_no_rows()) return std::string(kNotInitialized);
    return fail(db::db_error_text(status.error()));
  }
  if (!status->has_value()) return std::string(kNotInitialized);
  return std::move(**status);
}

}  // namespace lumora::runtime
