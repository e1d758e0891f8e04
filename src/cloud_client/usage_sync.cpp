#include "cloud_client/usage_sync.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cloud_client/report_queue.h"
#include "cloud_client/usage_reports.h"
#include "command/app_state.h"
#include "db/connection.h"

namespace lumora::cloud_client {
namespace {

// The calls after the position, in the order they were written. A call's
// rowid is its place in that order: rows are only inserted and never
// vacuumed, and one writer at a time gives each the next number, so a run
// sees every call before the last one it sees. created_at is no such order:
// a connection test stamps the moment it began, and two calls of one
// millisecond carry random ids.
constexpr std::string_view kCallColumns =
    "SELECT rowid, id, provider, model, operation, status, error_kind, prompt_tokens, completion_tokens, "
    "total_tokens, created_at FROM ai_model_call_records ";
constexpr std::string_view kCallsAfterRow = "WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
// A position whose call is not in the table (an identity from before the
// position named its call, or a database put back from a copy): the calls
// after its time, still in written order from there on.
constexpr std::string_view kCallsAfterTime =
    "WHERE created_at > ?1 OR (created_at = ?1 AND id > ?2) ORDER BY rowid LIMIT ?3";
constexpr std::string_view kRowOfCall = "SELECT rowid FROM ai_model_call_records WHERE id = ?1";

struct Position {
  std::string at;
  std::string id;
  auto operator<=>(const Position&) const = default;
};

Position stored_position(const CloudIdentity& identity) {
  return {identity.last_usage_sync_at.value_or(std::string(kUsageSyncStart)),
          identity.last_usage_sync_id.value_or("")};
}

// The rowid of the position's call; none without a position, or when its
// call is not in the table.
Result<std::optional<std::int64_t>> row_of_position(db::DbConnection& connection, const Position& position) {
  if (position.id.empty()) return std::optional<std::int64_t>();
  auto row = db::query_single_row(connection, kRowOfCall, {position.id}, db::int_column0);
  if (!row) {
    if (row.error().kind == db::DbError::Kind::kNoRows) return std::optional<std::int64_t>();
    return fail(db::db_error_text(row.error()));
  }
  return std::optional<std::int64_t>(*row);
}

db::DbResult<StoredModelCall> read_call(const db::Row& row) {
  StoredModelCall call;
  auto take_text = [&](int column, std::string& into) -> db::DbResult<void> {
    auto text = row.column_text(column);
    if (!text) return std::unexpected(text.error());
    into = std::move(*text);
    return {};
  };
  auto take_int = [&](int column, std::int64_t& into) -> db::DbResult<void> {
    auto number = row.column_int(column);
    if (!number) return std::unexpected(number.error());
    into = *number;
    return {};
  };
  for (auto step : {take_text(1, call.id), take_text(2, call.provider), take_text(3, call.model),
                    take_text(4, call.operation), take_text(5, call.status), take_int(7, call.prompt_tokens),
                    take_int(8, call.completion_tokens), take_int(9, call.total_tokens),
                    take_text(10, call.created_at)}) {
    if (!step) return std::unexpected(step.error());
  }
  auto error_kind = row.column_optional_text(6);
  if (!error_kind) return std::unexpected(error_kind.error());
  call.error_kind = std::move(*error_kind);
  return call;
}

// One row read after the position: its place, and the call when every
// column read as its type (a row that does not is passed over unreported).
struct ReadRow {
  std::int64_t row = 0;
  Position position;
  std::optional<StoredModelCall> call;
};

// Reads up to one batch. A failure of the database while stepping (a busy
// file, say) ends the read as if no further rows existed, so the pass still
// flushes; a statement that cannot be prepared is an error.
Result<std::vector<ReadRow>> read_calls_after(db::DbConnection& connection, const Position& from) {
  const std::optional<std::int64_t> from_row = LUMORA_TRY(row_of_position(connection, from));
  const auto limit = static_cast<std::int64_t>(kUsageSyncBatch);
  std::string sql(kCallColumns);
  std::vector<db::SqlValue> params;
  if (from_row) {
    sql += kCallsAfterRow;
    params = {*from_row, limit};
  } else {
    sql += kCallsAfterTime;
    params = {from.at, from.id, limit};
  }
  auto statement = db::prepare_statement(connection, sql);
  if (!statement) return fail(db::db_error_text(statement.error()));
  if (auto bound = statement->bind(params); !bound) return fail(db::db_error_text(bound.error()));
  std::vector<ReadRow> rows;
  while (true) {
    auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    auto row = statement->column_int(0);
    auto id = statement->column_text(1);
    auto at = statement->column_text(10);
    if (!row || !id || !at) continue;  // no place to move past: read again next run, and passed over again
    auto call = read_call(*statement);
    rows.push_back({*row, {std::move(*at), std::move(*id)},
                    call ? std::optional<StoredModelCall>(std::move(*call)) : std::nullopt});
  }
  return rows;
}

// Whether `reached` lies after `stored` in written order (in time order
// when the stored position's call is not in the table).
Result<bool> lies_after(db::DbConnection& connection, const ReadRow& reached, const Position& stored) {
  const std::optional<std::int64_t> stored_row = LUMORA_TRY(row_of_position(connection, stored));
  if (stored_row) return reached.row > *stored_row;
  return reached.position > stored;
}

std::uint64_t token_count(std::int64_t stored) { return stored < 0 ? 0 : static_cast<std::uint64_t>(stored); }

}  // namespace

std::string_view usage_feature_of_operation(std::string_view operation) {
  return operation.find("approval") != std::string_view::npos ? "auto_approval" : "customer_service";
}

std::string usage_sync_key(std::string_view customer_id, std::string_view record_id) {
  std::string key = "local:";
  key.append(customer_id).append(":").append(record_id);
  return key;
}

json::Value usage_sync_payload(const CloudIdentity& identity, const StoredModelCall& call) {
  UsageReport report;
  report.provider = call.provider;
  report.model = call.model;
  report.feature = std::string(usage_feature_of_operation(call.operation));
  report.prompt_tokens = token_count(call.prompt_tokens);
  report.completion_tokens = token_count(call.completion_tokens);
  report.total_tokens = token_count(call.total_tokens);
  report.status = call.status;
  report.timestamp = call.created_at;
  report.idempotency_key = usage_sync_key(identity.customer_id.value_or(""), call.id);
  json::Value payload = usage_report_payload(identity, report);
  // A stored call has no price: a whole 0. Its failure, when it failed, is
  // the kind the gateway classified; a success carries no reason at all.
  payload["cost"] = 0;
  if (call.status != "success" && call.error_kind) {
    payload["errorReason"] = *call.error_kind;
  } else {
    payload.as_object().erase("errorReason");
  }
  return payload;
}

Result<UsageSyncOutcome> sync_usage_records(const command::AppState& state, CloudIdentity& identity) {
  if (!identity.customer_id) return UsageSyncOutcome{};
  auto connection = LUMORA_TRY(db::open_database(state.paths().database_path));
  const Position from = stored_position(identity);
  const std::vector<ReadRow> rows = LUMORA_TRY(read_calls_after(connection, from));
  UsageSyncOutcome outcome{.read = rows.size()};
  if (rows.empty()) return outcome;

  std::vector<CloudQueueEntry> entries;
  for (const ReadRow& row : rows) {
    if (!row.call) continue;
    entries.push_back(new_cloud_queue_entry(std::string(kUsageQueueKind),
                                            usage_sync_key(*identity.customer_id, row.call->id),
                                            usage_sync_payload(identity, *row.call)));
  }
  // The rows up to the first call the queue could not take are passed.
  std::size_t passed = rows.size();
  if (!entries.empty()) {
    const std::size_t offered = entries.size();
    const CloudEnqueueOutcome enqueued = LUMORA_TRY(enqueue_cloud_reports(state, std::move(entries)));
    outcome.queued = enqueued.held;
    if (enqueued.held < offered) {
      outcome.queue_full = true;
      std::size_t calls_seen = 0;
      for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].call && calls_seen++ == enqueued.held) {
          passed = index;
          break;
        }
      }
    }
  }
  if (passed == 0) return outcome;

  const ReadRow& reached = rows[passed - 1];
  auto saved = LUMORA_TRY(change_cloud_identity(state, [&](std::optional<CloudIdentity>& stored) -> Status {
    if (!stored) return {};
    // Another pass may have gone further meanwhile: never back.
    if (!LUMORA_TRY(lies_after(connection, reached, stored_position(*stored)))) return {};
    stored->last_usage_sync_at = reached.position.at;
    stored->last_usage_sync_id = reached.position.id;
    return {};
  }));
  identity.last_usage_sync_at = saved.last_usage_sync_at;
  identity.last_usage_sync_id = saved.last_usage_sync_id;
  return outcome;
}

}  // namespace lumora::cloud_client
