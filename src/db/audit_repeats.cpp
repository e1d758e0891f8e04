/*
 * Runs the SQL that keeps one audit_repeats row per action, entity type and entity id, with
 * nothing held in memory between calls. An audit write reads the window, takes the runs older than
 * it, then looks up its key's run and either counts on it or starts a new one. When a count is
 * due, repeat_count_detail reads the repeated row back from audit_events to build the detail, and
 * the count must then be cleared or its run replaced, or it would be written twice.
 */
#include "db/audit_repeats.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/json/text_reader.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::db {
namespace {

constexpr std::string_view kWindowMinutesSql = "SELECT audit_repeat_window_minutes FROM settings WHERE id = 1";

// The column order here and in kRunsBeforeSql must stay that of the indexes in read_run.
constexpr std::string_view kFindRunSql =
    "SELECT action, entity_type, entity_id, event_id, detail_sha256, seen_at, repeat_count, first_repeat_at "
    "FROM audit_repeats WHERE action = ?1 AND entity_type = ?2 AND entity_id = ?3";
// Times are compared as text, so seen_at and the cutoff must share one format whose text order is
// time order. The comparison is strict: with a cutoff of 11:50, a run seen at exactly 11:50 stays.
constexpr std::string_view kRunsBeforeSql =
    "SELECT action, entity_type, entity_id, event_id, detail_sha256, seen_at, repeat_count, first_repeat_at "
    "FROM audit_repeats WHERE seen_at < ?1 ORDER BY seen_at, action, entity_type, entity_id";
// Must keep the same condition as kRunsBeforeSql; a wider one would drop runs whose counts nobody
// was handed.
constexpr std::string_view kForgetRunsBeforeSql = "DELETE FROM audit_repeats WHERE seen_at < ?1";
// Replacing discards the key's old run together with its count, so a pending count has to be
// written before this runs.
constexpr std::string_view kStartRunSql =
    "INSERT OR REPLACE INTO audit_repeats "
    "(action, entity_type, entity_id, event_id, detail_sha256, seen_at, repeat_count, first_repeat_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, NULL)";
// COALESCE sets the first repeat time once and keeps it afterwards. From a count of 0, repeats at
// 10:01 and 10:03 give a count of 2, first 10:01 and seen 10:03.
constexpr std::string_view kCountRepeatSql =
    "UPDATE audit_repeats SET repeat_count = repeat_count + 1, seen_at = ?4, "
    "first_repeat_at = COALESCE(first_repeat_at, ?4) WHERE action = ?1 AND entity_type = ?2 AND entity_id = ?3";
// Leaves event_id, detail_sha256 and seen_at alone, so the run goes on and the next identical
// event is still a repeat of the same row.
constexpr std::string_view kClearCountSql =
    "UPDATE audit_repeats SET repeat_count = 0, first_repeat_at = NULL "
    "WHERE action = ?1 AND entity_type = ?2 AND entity_id = ?3";
constexpr std::string_view kRepeatedDetailSql = "SELECT detail_json FROM audit_events WHERE id = ?1";

// Rows that code reads one by one, so a count in their place would change
// what it decides: the reply veto compares the seller's mode changes with
// the reply's time, the dispatch back-off counts failures and takes the
// newest, and the workbench route recovery is limited by the recoveries and
// deferrals within a span of time.
constexpr std::array<std::string_view, 5> kEveryRowActions = {
    "conversation.mode_changed",
    "store.reply_mode_changed",
    "platform.reply_dispatch_failed",
    "platform.workbench_route_recovered",
    "platform.workbench_route_recovery_deferred",
};

// The usage totals count every row whose detail has this member as one
// model call.
constexpr std::string_view kModelUsageMember = "modelUsage";

DbResult<RepeatRun> read_run(const Row& row) {
  RepeatRun run;
  run.action = LUMORA_TRY(row.column_text(0));
  run.entity_type = LUMORA_TRY(row.column_text(1));
  run.entity_id = LUMORA_TRY(row.column_text(2));
  run.event_id = LUMORA_TRY(row.column_int(3));
  run.detail_sha256 = LUMORA_TRY(row.column_text(4));
  run.seen_at = LUMORA_TRY(row.column_text(5));
  run.repeat_count = LUMORA_TRY(row.column_int(6));
  run.first_repeat_at = LUMORA_TRY(row.column_optional_text(7));
  return run;
}

}  // namespace

Result<std::chrono::minutes> read_audit_repeat_window(DbConnection& connection) {
  const auto minutes = LUMORA_TRY(query_optional_row(connection, kWindowMinutesSql, {}, int_column0));
  if (!minutes) return kDefaultAuditRepeatWindow;
  // A stored -5 becomes 0 and 50000 becomes 43200, the minutes in 30 days.
  return std::clamp(std::chrono::minutes(*minutes), std::chrono::minutes(0), kLongestAuditRepeatWindow);
}

bool carries_model_usage(const json::Value& detail) { return detail.find(kModelUsageMember) != nullptr; }

bool may_count_repeats(std::string_view action, bool carries_model_usage) {
  if (std::ranges::find(kEveryRowActions, action) != kEveryRowActions.end()) return false;
  return !carries_model_usage;
}

Result<std::optional<RepeatRun>> find_repeat_run(DbConnection& connection, const AuditEventKey& key) {
  return query_optional_row(connection, kFindRunSql, {key.action, key.entity_type, key.entity_id}, read_run);
}

// Reads before deleting, since the deleted rows are the only record of the counts; the caller must
// write what it gets back in the same transaction.
Result<std::vector<RepeatRun>> take_runs_seen_before(DbConnection& connection, std::string_view cutoff) {
  std::vector<RepeatRun> runs = LUMORA_TRY(query_rows(connection, kRunsBeforeSql, {cutoff}, read_run));
  // An audit write that finds nothing lapsed deletes nothing.
  if (runs.empty()) return runs;
  LUMORA_TRY(execute(connection, kForgetRunsBeforeSql, {cutoff}));
  // Runs without a repeat are deleted too but not returned: their event already has its row, so
  // there is nothing left to write.
  std::erase_if(runs, [](const RepeatRun& run) { return run.repeat_count <= 0; });
  return runs;
}

Status start_repeat_run(DbConnection& connection, const AuditEventKey& key, std::int64_t event_id,
                        std::string_view detail_sha256, std::string_view at) {
  return execute(connection, kStartRunSql,
                 {key.action, key.entity_type, key.entity_id, event_id, detail_sha256, at});
}

Status count_repeat(DbConnection& connection, const AuditEventKey& key, std::string_view at) {
  return execute(connection, kCountRepeatSql, {key.action, key.entity_type, key.entity_id, at});
}

Status clear_repeat_count(DbConnection& connection, const AuditEventKey& key) {
  return execute(connection, kClearCountSql, {key.action, key.entity_type, key.entity_id});
}

Result<json::Value> repeat_count_detail(DbConnection& connection, const RepeatRun& run) {
  const auto stored = LUMORA_TRY(query_optional_row(connection, kRepeatedDetailSql, {run.event_id}, text_column0));
  // The writer stored the text, so it parses; should it not, the count
  // still stands on its own.
  json::Value repeated = json::Value::object();
  if (stored) {
    if (auto parsed = json::parse(*stored)) repeated = std::move(*parsed);
  }
  // A stored array [1,2] becomes {"detail":[1,2]}, because the count members need an object to go
  // into. A missing row leaves the empty object, and the result then holds the four members alone.
  json::Value detail = repeated.is_object() ? std::move(repeated) : json::Value::object({{"detail", std::move(repeated)}});
  detail[kRepeatCountMember] = run.repeat_count;
  // Falls back to the last time seen for a run that has no first repeat time, so the member is
  // present in every count row.
  detail[kFirstRepeatAtMember] = run.first_repeat_at.value_or(run.seen_at);
  detail[kLastRepeatAtMember] = run.seen_at;
  detail[kRepeatOfMember] = run.event_id;
  return detail;
}

}  // namespace lumora::db
