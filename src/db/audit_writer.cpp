#include "db/audit_writer.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/audit_repeats.h"
#include "db/execute.h"
#include "db/write_scope.h"

namespace lumora::db {
namespace {

constexpr std::string_view kInsertAuditEvent =
    "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view kAuditSavepoint = "audit_event";

constexpr std::string_view kOutsideTransactionText = "audit event written outside a transaction";

// Emitted every few seconds per account while sessions are polled; storing
// them would bury every other event of the activity list.
constexpr std::array<std::string_view, 4> kUnrecordedProbeActions = {
    "platform.work_probed",
    "platform.work_probe_standby",
    "platform.surface_probed",
    "platform.jd_cdp_probed",
};

// Appends one row; returns its id.
Result<std::int64_t> append_row(DbConnection& connection, const AuditEventKey& key, std::string detail_json,
                                std::string_view at) {
  LUMORA_TRY(execute(connection, kInsertAuditEvent,
                     {key.action, key.entity_type, key.entity_id, std::move(detail_json), at}));
  return connection.last_insert_rowid();
}

Status write_repeat_count(DbConnection& connection, const RepeatRun& run, std::string_view at) {
  const json::Value detail = LUMORA_TRY(repeat_count_detail(connection, run));
  LUMORA_TRY(append_row(connection, run.key(), json::to_text(detail), at));
  return {};
}

// Counts whose window passed without a repeat are written now, whichever
// event comes, and the runs seen before the window are dropped: the next
// occurrence of their event is written afresh.
Status write_lapsed_counts(DbConnection& connection, std::string_view cutoff, std::string_view at) {
  for (const RepeatRun& run : LUMORA_TRY(take_runs_seen_before(connection, cutoff))) {
    LUMORA_TRY(write_repeat_count(connection, run, at));
  }
  return {};
}

bool held_too_long(std::string_view first_repeat_at, TimePoint now) {
  const std::optional<TimePoint> first = parse_rfc3339(first_repeat_at);
  return first && now - *first >= kLongestUnwrittenRepeats;
}

// Counts the event when it repeats its run (lapsed runs are gone by now, so
// the run was seen within the window); else writes the run's count, then the
// event, which starts the run of its key.
Status write_or_count(DbConnection& connection, const AuditEventKey& key, std::string detail_json, TimePoint now,
                      std::string_view at) {
  const std::string detail_sha256 = sha256_hex(detail_json);
  const std::optional<RepeatRun> run = LUMORA_TRY(find_repeat_run(connection, key));
  if (run && run->detail_sha256 == detail_sha256) {
    LUMORA_TRY(count_repeat(connection, key, at));
    RepeatRun counted = *run;
    counted.repeat_count += 1;
    counted.seen_at = at;
    if (!counted.first_repeat_at) counted.first_repeat_at = at;
    if (!held_too_long(*counted.first_repeat_at, now)) return {};
    LUMORA_TRY(write_repeat_count(connection, counted, at));
    return clear_repeat_count(connection, key);
  }
  if (run && run->repeat_count > 0) LUMORA_TRY(write_repeat_count(connection, *run, at));
  const std::int64_t event_id = LUMORA_TRY(append_row(connection, key, std::move(detail_json), at));
  return start_repeat_run(connection, key, event_id, detail_sha256, at);
}

// The moment events are written at, with the repeat window read then and
// the counts lapsed by then written.
Result<AuditEventBatch::Moment> begin_moment(DbConnection& connection) {
  const TimePoint now = clock().now();
  std::string at = format_now_text(now);
  const std::chrono::minutes window = LUMORA_TRY(read_audit_repeat_window(connection));
  LUMORA_TRY(write_lapsed_counts(connection, format_now_text(now - window), at));
  return AuditEventBatch::Moment{.now = now, .at = std::move(at), .window = window};
}

// One event at `moment`, on a connection already inside a transaction or
// savepoint that stands or falls with it.
Status write_event_at(DbConnection& connection, const AuditEventBatch::Moment& moment, std::string_view action,
                      std::string_view entity_type, std::string_view entity_id, DetailText detail) {
  const AuditEventKey key{action, entity_type, entity_id};
  if (moment.window > std::chrono::minutes(0) && may_count_repeats(action, detail.model_usage)) {
    return write_or_count(connection, key, std::move(detail.json), moment.now, moment.at);
  }
  LUMORA_TRY(append_row(connection, key, std::move(detail.json), moment.at));
  return {};
}

// json::Value objects keep their members in byte order of the keys, so the
// text comes out sorted at every level, and identical details give
// identical texts.
DetailText detail_text(const json::Value& detail) {
  return DetailText{.json = json::to_text(detail), .model_usage = carries_model_usage(detail)};
}

Status write_event(DbConnection& connection, std::string_view action, std::string_view entity_type,
                   std::string_view entity_id, const json::Value& detail) {
  const AuditEventBatch::Moment moment = LUMORA_TRY(begin_moment(connection));
  return write_event_at(connection, moment, action, entity_type, entity_id, detail_text(detail));
}

}  // namespace

bool is_unrecorded_probe_action(std::string_view action) {
  for (std::string_view probe : kUnrecordedProbeActions) {
    if (action == probe) return true;
  }
  return false;
}

Status write_audit_event(DbConnection& connection, std::string_view action,
                         std::string_view entity_type, std::string_view entity_id,
                         const json::Value& detail) {
  if (is_unrecorded_probe_action(action)) return {};
  auto scope = LUMORA_TRY(WriteScope::begin(connection, kAuditSavepoint));
  LUMORA_TRY(write_event(connection, action, entity_type, entity_id, detail));
  return scope.commit();
}

Status write_audit_event_in_transaction(DbConnection& connection, std::string_view action,
                                        std::string_view entity_type, std::string_view entity_id,
                                        const json::Value& detail) {
  if (is_unrecorded_probe_action(action)) return {};
  if (sqlite3_get_autocommit(connection.handle()) != 0) {
    return std::unexpected(std::string(kOutsideTransactionText));
  }
  return write_event(connection, action, entity_type, entity_id, detail);
}

Status AuditEventBatch::write(std::string_view action, std::string_view entity_type, std::string_view entity_id,
                              const json::Value& detail) {
  if (is_unrecorded_probe_action(action)) return {};
  return write(action, entity_type, entity_id, detail_text(detail));
}

Status AuditEventBatch::write(std::string_view action, std::string_view entity_type, std::string_view entity_id,
                              DetailText detail) {
  if (is_unrecorded_probe_action(action)) return {};
  if (sqlite3_get_autocommit(connection_.handle()) != 0) {
    return std::unexpected(std::string(kOutsideTransactionText));
  }
  // Every run the window lapsed by this moment went at the first event: the
  // runs the batch's events start or count are seen at this very moment.
  if (!moment_) moment_ = LUMORA_TRY(begin_moment(connection_));
  return write_event_at(connection_, *moment_, action, entity_type, entity_id, std::move(detail));
}

}  // namespace lumora::db
