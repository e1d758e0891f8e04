#include "runtime/supervisor.h"

#include "db/row_readers.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/disk_error_texts.h"
#include "db/transaction_writes.h"
#include "runtime/foundation_records.h"
#include "runtime/runtime_state.h"

namespace lumora::runtime {
namespace {

// --- statements ------------------------------------------------------------

// The scope columns come as text whatever their stored type, for hashing
// only: the exact grouping is left to kDuplicateTaskGroups.
constexpr std::string_view kScanTasks =
    "SELECT id, task_type, status, created_at, updated_at, rowid, CAST(COALESCE(store_id, '') AS TEXT), "
    "CAST(COALESCE(account_id, '') AS TEXT), CAST(payload_json AS TEXT) FROM tasks";
constexpr std::string_view kTaskRowByRowid =
    "SELECT id, task_type, status, created_at, updated_at FROM tasks WHERE rowid = ?1";
constexpr std::string_view kOutboxStatusGroups = "SELECT status, COUNT(*) FROM outbox_commands GROUP BY status";
// Outbox statuses are stored lower-case (the schema's triggers see to it), so
// the plain comparison can use the status index.
constexpr std::string_view kOldestFailedOutboxTask =
    "SELECT task_id FROM outbox_commands WHERE status = 'failed' ORDER BY updated_at ASC LIMIT 1";
constexpr std::string_view kCountTaskEvents = "SELECT COUNT(*) FROM task_events";
constexpr std::string_view kReceiptStatusGroups =
    "SELECT lower(status), COUNT(*) FROM execution_receipts GROUP BY lower(status)";
constexpr std::string_view kOldestUnknownReceiptTask =
    "SELECT task_id FROM execution_receipts WHERE lower(status) = 'unknown' ORDER BY created_at ASC LIMIT 1";
constexpr std::string_view kOldestFailedReceiptTask =
    "SELECT task_id FROM execution_receipts WHERE lower(status) = 'failed' ORDER BY created_at ASC LIMIT 1";
constexpr std::string_view kCountActiveLocks = "SELECT COUNT(*) FROM execution_locks WHERE expires_at > ?1";
constexpr std::string_view kCountExecutionLogs = "SELECT COUNT(*) FROM outbox_execution_logs";
constexpr std::string_view kSelectProfiles =
    "SELECT platform, account_id, account_name, health_state, login_state, last_verified_at "
    "FROM account_profiles ORDER BY platform ASC, account_name ASC, account_id ASC";
// NULL and '' scopes are the same scope. ?1 is a JSON array of the row ids
// that may belong to a group; the groups come in key order.
constexpr std::string_view kDuplicateTaskGroups =
    "SELECT MIN(id), task_type, COUNT(*) FROM tasks "
    "WHERE rowid IN (SELECT value FROM json_each(?1)) "
    "GROUP BY task_type, COALESCE(store_id, ''), COALESCE(account_id, ''), payload_json "
    "HAVING COUNT(*) > 1 "
    "ORDER BY task_type, COALESCE(store_id, ''), COALESCE(account_id, ''), payload_json";

// The existence test and the insert are one statement, so two overlapping
// inspections cannot both record the same warning. The unary plus keeps
// SQLite on the task_id index; the event_type index would walk every warning
// ever recorded.
constexpr std::string_view kInsertRuntimeLogIfNew =
    "INSERT INTO task_runtime_logs (id, task_id, event_type, message, created_at) "
    "SELECT ?1, ?2, 'runtime_warning', ?3, ?4 "
    "WHERE NOT EXISTS (SELECT 1 FROM task_runtime_logs "
    "WHERE task_id = ?2 AND +event_type = 'runtime_warning' AND message = ?3)";
constexpr std::string_view kWarningRecorded =
    "SELECT 1 FROM task_runtime_logs WHERE task_id = ?1 AND +event_type = 'runtime_warning' AND message = ?2 "
    "LIMIT 1";

// --- texts -------------------------------------------------------------------

constexpr std::string_view kStaleRunningMessage = "任务长时间处于 RUNNING，未观察到后续状态";
constexpr std::string_view kUnknownTaskMessage = "任务处于 UNKNOWN，平台结果尚未确认";
constexpr std::string_view kFailedTaskMessage = "任务处于 FAILED，需要人工检查失败原因";
constexpr std::string_view kFailedOutboxMessage = "Outbox 中有 {} 个失败命令，当前仅记录未自动重试";
constexpr std::string_view kUnknownReceiptMessage = "检测到 {} 个 UNKNOWN 执行回执，平台结果仍未确认";
constexpr std::string_view kFailedReceiptMessage = "检测到 {} 个 FAILED 执行回执，需要人工检查";
constexpr std::string_view kDuplicateMessage = "检测到 {} 可能重复记录，共 {} 条；当前未执行任何动作";

// --- helpers -----------------------------------------------------------------

// True when the text ends in "Z"/"z" or a numeric offset: SQLite's
// "YYYY-MM-DD HH:MM:SS" form names no zone, so its instant is not known.
bool names_its_zone(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == 'Z' || text.back() == 'z') return true;
  return text.size() >= 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
         text[text.size() - 3] == ':';
}

bool is_stale_running(std::string_view updated_at, TimePoint now) {
  if (!names_its_zone(updated_at)) return false;
  auto updated = parse_rfc3339(updated_at);
  return updated && now - *updated > kStaleRunningLimit;
}

// A warning found by this inspection, before it is recorded.
struct Candidate {
  std::string task_id;
  std::string message;
};

// A task row's place in the scan, for the newest-first orders.
struct TaskCandidate {
  std::string updated_at;
  Candidate candidate;
};

// Where a task's duplicate scope (type, store, account, payload) hashes to.
struct ScopeHash {
  std::size_t hash;
  std::int64_t rowid;
};

struct TaskScan {
  RuntimeTaskCounts counts;
  std::vector<TaskCandidate> candidates;  // in scan order
  std::vector<RuntimeRecentTask> recent;  // newest updated_at first, at most kRecentTaskLimit
  std::vector<ScopeHash> scopes;
};

std::size_t scope_hash(std::string_view type, std::string_view store, std::string_view account,
                       std::string_view payload) {
  std::size_t seed = 0;
  for (std::string_view part : {type, store, account, payload}) {
    seed ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

// Whether a task updated at `updated_at` belongs among the most recently
// updated ones kept so far. A task updated at the same time as the last one
// kept does not: the row read first wins a tie.
bool is_recent(const std::vector<RuntimeRecentTask>& recent, std::string_view updated_at) {
  return recent.size() < kRecentTaskLimit || updated_at > recent.back().updated_at;
}

void keep_recent(std::vector<RuntimeRecentTask>& recent, RuntimeRecentTask task) {
  auto at = std::upper_bound(recent.begin(), recent.end(), task.updated_at,
                             [](const std::string& updated_at, const RuntimeRecentTask& kept) {
                               return updated_at > kept.updated_at;
                             });
  recent.insert(at, std::move(task));
  if (recent.size() > kRecentTaskLimit) recent.pop_back();
}

// A forward-only cursor over kScanTasks that lends SQLite's own column
// buffers (valid until the next row). Copying every column of every row into
// strings cost more than reading the table itself, and the inspection reads
// the whole table each time it is asked.
class TaskCursor {
 public:
  explicit TaskCursor(db::DbConnection& connection) : connection_(connection) {}
  ~TaskCursor() { sqlite3_finalize(statement_); }
  TaskCursor(const TaskCursor&) = delete;
  TaskCursor& operator=(const TaskCursor&) = delete;

  Status open() {
    const int rc = sqlite3_prepare_v2(connection_.handle(), kScanTasks.data(),
                                      static_cast<int>(kScanTasks.size()), &statement_, nullptr);
    if (rc != SQLITE_OK) return fail(error_text(rc));
    return {};
  }

  Result<bool> next() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_text(rc));
  }

  bool is_text(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }

  std::string_view text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (bytes == nullptr) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  std::string error_text(int code) const {
    return db::db_error_text(db::sqlite_failure(connection_.handle(), code));
  }

  db::DbConnection& connection_;
  sqlite3_stmt* statement_ = nullptr;
};

// The failure a strict text read of the task's five columns gives, read
// again through the shared statement helpers so that its text is theirs.
std::string task_column_type_error(db::DbConnection& connection, std::int64_t rowid) {
  auto read = db::query_single_row(connection, kTaskRowByRowid, {rowid},
                                   [](const db::Row& row) -> db::DbResult<void> {
                                     for (int column = 0; column < 5; ++column) {
                                       auto text = row.column_text(column);
                                       if (!text) return std::unexpected(text.error());
                                     }
                                     return {};
                                   });
  return read ? std::string("task row changed while it was read") : db::db_error_text(read.error());
}

// One pass over every task, in storage order: counts, the status and stale
// candidates, the most recently updated tasks and the scope hashes that
// narrow the duplicate search. Reading in storage order and ordering only
// what is kept spares sorting the whole table by updated_at.
Status scan_tasks(db::DbConnection& connection, TimePoint now, TaskScan& scan) {
  TaskCursor cursor(connection);
  LUMORA_TRY(cursor.open());
  while (LUMORA_TRY(cursor.next())) {
    for (int column = 0; column < 5; ++column) {
      if (!cursor.is_text(column)) return fail(task_column_type_error(connection, cursor.integer(5)));
    }
    const std::string_view id = cursor.text(0);
    const std::string_view type = cursor.text(1);
    const std::string_view status = cursor.text(2);
    const std::string_view updated_at = cursor.text(4);
    scan.scopes.push_back({scope_hash(type, cursor.text(6), cursor.text(7), cursor.text(8)), cursor.integer(5)});

    RuntimeTaskCounts& counts = scan.counts;
    ++counts.total;
    if (type == "customer_message") ++counts.customer_message;
    else if (type == "customer_reply") ++counts.customer_reply;
    else if (type == "approval_task") ++counts.approval_task;
    else if (type == "product_task") ++counts.product_task;

    std::string_view message;
    const bool running = equals_ignoring_ascii_case(status, "running");
    if (running || equals_ignoring_ascii_case(status, "executing")) {
      ++counts.running;
      if (running && is_stale_running(updated_at, now)) message = kStaleRunningMessage;
    } else if (equals_ignoring_ascii_case(status, "unknown")) {
      ++counts.unknown;
      message = kUnknownTaskMessage;
    } else if (equals_ignoring_ascii_case(status, "failed")) {
      ++counts.failed;
      message = kFailedTaskMessage;
    }
    if (!message.empty()) {
      scan.candidates.push_back({std::string(updated_at), {std::string(id), std::string(message)}});
    }
    if (is_recent(scan.recent, updated_at)) {
      keep_recent(scan.recent, {std::string(id), std::string(type), std::string(status),
                                std::string(cursor.text(3)), std::string(updated_at)});
    }
  }
  // Newest first; tasks updated at the same time keep their storage order.
  std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                   [](const TaskCandidate& a, const TaskCandidate& b) { return a.updated_at > b.updated_at; });
  return {};
}

// The rows whose scope hash is shared with another row: every member of a
// duplicate group is among them (equal scopes hash alike), usually nothing
// else. Returned as a JSON array of row ids.
std::string rows_sharing_a_scope_hash(std::vector<ScopeHash>& scopes) {
  std::sort(scopes.begin(), scopes.end(),
            [](const ScopeHash& a, const ScopeHash& b) { return a.hash < b.hash; });
  std::string rowids;
  for (std::size_t begin = 0; begin < scopes.size();) {
    std::size_t end = begin + 1;
    while (end < scopes.size() && scopes[end].hash == scopes[begin].hash) ++end;
    if (end - begin > 1) {
      for (std::size_t i = begin; i < end; ++i) {
        rowids += rowids.empty() ? '[' : ',';
        rowids += std::to_string(scopes[i].rowid);
      }
    }
    begin = end;
  }
  if (!rowids.empty()) rowids += ']';
  return rowids;
}

Status count_outbox(db::DbConnection& connection, RuntimeOutboxCounts& counts) {
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kOutboxStatusGroups)));
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    const std::string status = LUMORA_TRY(db::with_error_text(statement.column_text(0)));
    const std::int64_t count = LUMORA_TRY(db::with_error_text(statement.column_int(1)));
    counts.total += count;
    if (equals_ignoring_ascii_case(status, "ready") || equals_ignoring_ascii_case(status, "pending")) {
      counts.pending += count;
    } else if (equals_ignoring_ascii_case(status, "running") || equals_ignoring_ascii_case(status, "executing") ||
               equals_ignoring_ascii_case(status, "in_progress")) {
      counts.executing += count;
    } else if (equals_ignoring_ascii_case(status, "failed")) {
      counts.failed += count;
    }
  }
  return {};
}

Status count_receipts(db::DbConnection& connection, RuntimeReceiptCounts& counts) {
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kReceiptStatusGroups)));
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    const std::string status = LUMORA_TRY(db::with_error_text(statement.column_text(0)));
    const std::int64_t count = LUMORA_TRY(db::with_error_text(statement.column_int(1)));
    counts.total += count;
    if (status == "confirmed") counts.confirmed += count;
    else if (status == "unknown") counts.unknown += count;
    else if (status == "failed") counts.failed += count;
  }
  return {};
}

// Tasks of the same type, store, account and payload (a missing store or
// account is the same as an empty one), grouped exactly by SQLite among the
// rows that share a scope hash, in the order of their keys.
Status find_duplicate_groups(db::DbConnection& connection, std::vector<ScopeHash>& scopes,
                             std::vector<Candidate>& candidates) {
  const std::string rowids = rows_sharing_a_scope_hash(scopes);
  if (rowids.empty()) return {};
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kDuplicateTaskGroups)));
  const db::SqlValue params[] = {rowids};
  LUMORA_TRY(db::with_error_text(statement.bind(params)));
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    std::string first_id = LUMORA_TRY(db::with_error_text(statement.column_text(0)));
    const std::string task_type = LUMORA_TRY(db::with_error_text(statement.column_text(1)));
    const std::int64_t count = LUMORA_TRY(db::with_error_text(statement.column_int(2)));
    candidates.push_back({std::move(first_id), fmt::format(fmt::runtime(kDuplicateMessage), task_type, count)});
  }
  return {};
}

// Health: any newly recorded warning or any counted failure or unknown
// outcome needs action; so does a degraded or failed outbox worker, and a
// background service waiting to be started again after a failure.
void decide_health(RuntimeSupervisorStatus& status) {
  const bool counted_problem = !status.warnings.empty() || status.task_counts.failed > 0 ||
                               status.task_counts.unknown > 0 || status.outbox_counts.failed > 0 ||
                               status.receipt_counts.unknown > 0 || status.receipt_counts.failed > 0;
  status.last_error.reset();
  if (counted_problem) {
    status.system_status = SystemStatus::kNeedsAction;
    if (!status.warnings.empty()) status.last_error = status.warnings.front().message;
    return;
  }
  const std::string_view worker = status.execution.worker_status;
  const bool service_degraded = std::ranges::any_of(
      status.services, [](const RuntimeServiceStatus& service) { return service.status == kServiceDegraded; });
  status.system_status =
      equals_ignoring_ascii_case(worker, "degraded") || equals_ignoring_ascii_case(worker, "failed") || service_degraded
          ? SystemStatus::kNeedsAction
          : SystemStatus::kNormal;
}

// Steps that only read. They run in one read transaction, so the counts
// agree with each other and a receipt counted as unknown or failed is still
// there when its oldest task is looked up.
Status read_runtime_tables(db::DbConnection& connection, TimePoint now, RuntimeSupervisorStatus& status,
                           std::vector<Candidate>& candidates) {
  auto snapshot = LUMORA_TRY(db::with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kDeferred)));

  TaskScan tasks;
  LUMORA_TRY(scan_tasks(connection, now, tasks));
  status.task_counts = tasks.counts;
  status.recent_tasks = std::move(tasks.recent);
  for (auto& task : tasks.candidates) candidates.push_back(std::move(task.candidate));

  LUMORA_TRY(count_outbox(connection, status.outbox_counts));
  if (status.outbox_counts.failed >= 1) {
    auto task_id = LUMORA_TRY(find_oldest_failed_outbox_task(connection));
    if (task_id) {
      candidates.push_back(
          {std::move(*task_id), fmt::format(fmt::runtime(kFailedOutboxMessage), status.outbox_counts.failed)});
    }
  }

  status.task_event_count = LUMORA_TRY(count_task_events(connection));

  LUMORA_TRY(count_receipts(connection, status.receipt_counts));
  if (status.receipt_counts.unknown > 0) {
    candidates.push_back({LUMORA_TRY(find_oldest_unknown_receipt_task(connection)),
                          fmt::format(fmt::runtime(kUnknownReceiptMessage), status.receipt_counts.unknown)});
  }
  if (status.receipt_counts.failed > 0) {
    candidates.push_back({LUMORA_TRY(find_oldest_failed_receipt_task(connection)),
                          fmt::format(fmt::runtime(kFailedReceiptMessage), status.receipt_counts.failed)});
  }

  status.execution = LUMORA_TRY(load_execution_status(connection));
  status.platforms = LUMORA_TRY(load_platform_statuses(connection));
  status.services = LUMORA_TRY(load_service_statuses(connection));
  LUMORA_TRY(find_duplicate_groups(connection, tasks.scopes, candidates));

  return db::with_error_text(snapshot.commit());
}

// Steps a statement that yields no row and makes it ready for the next run.
Status run_prepared(db::Statement& statement) {
  auto stepped = statement.step();
  auto reset = statement.reset();
  if (!stepped) return fail(db::db_error_text(stepped.error()));
  if (!reset) return fail(db::db_error_text(reset.error()));
  return {};
}

// The statements of record_runtime_warning, prepared once for a run of
// warnings: an inspection may settle thousands of candidates.
class WarningRecorder {
 public:
  static Result<WarningRecorder> prepare(db::DbConnection& connection) {
    WarningRecorder recorder(connection);
    recorder.known_ = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kWarningRecorded)));
    recorder.savepoint_ = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, "SAVEPOINT runtime_warning")));
    recorder.insert_log_ = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kInsertRuntimeLogIfNew)));
    recorder.release_ = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, "RELEASE runtime_warning")));
    recorder.undo_ = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, "ROLLBACK TO runtime_warning")));
    return recorder;
  }

  Result<bool> record(std::string_view task_id, std::string_view message) {
    const std::string created_at = now_offset_text();
    // Most warnings persist from earlier inspections: a read settles them
    // without taking a savepoint. The insert below still tests again, in the
    // same statement, for a writer that came in between.
    const db::SqlValue key[] = {task_id, message};
    LUMORA_TRY(db::with_error_text(known_.bind(key)));
    auto known = known_.step();
    auto reset = known_.reset();
    if (!known) return fail(db::db_error_text(known.error()));
    if (!reset) return fail(db::db_error_text(reset.error()));
    if (*known) return false;

    // The log row and its task event are written together: a log row alone
    // would count the warning as recorded while its history entry is
    // missing for good.
    LUMORA_TRY(run_prepared(savepoint_));
    auto written = write_rows(task_id, message, created_at);
    if (!written) {
      (void)run_prepared(undo_);
      (void)run_prepared(release_);
      return written;
    }
    LUMORA_TRY(run_prepared(release_));
    return written;
  }

 private:
  explicit WarningRecorder(db::DbConnection& connection) : connection_(&connection) {}

  Result<bool> write_rows(std::string_view task_id, std::string_view message, const std::string& created_at) {
    const db::SqlValue log[] = {new_row_id("runtime-log-"), task_id, message, created_at};
    LUMORA_TRY(db::with_error_text(insert_log_.bind(log)));
    LUMORA_TRY(run_prepared(insert_log_));
    if (sqlite3_changes64(connection_->handle()) == 0) return false;
    const TaskEvent event{
        .id = new_row_id("event-"),
        .task_id = std::string(task_id),
        .event_type = std::string(kRuntimeWarningEventType),
        .message = std::string(message),
        .created_at = created_at,
        .payload = json::Value::object({{"source", kRuntimeSupervisorComponent}}),
    };
    LUMORA_TRY(insert_task_event(*connection_, event));
    return true;
  }

  db::DbConnection* connection_;
  db::Statement known_, savepoint_, insert_log_, release_, undo_;
};

Result<std::optional<std::string>> optional_task_id(db::DbConnection& connection, std::string_view sql) {
  return db::query_optional_row(connection, sql, {}, db::text_column0);
}

Result<std::string> single_task_id(db::DbConnection& connection, std::string_view sql) {
  return db::with_error_text(db::query_single_row(connection, sql, {}, db::text_column0));
}

// A report kept in memory because its row could not be written is newer
// than the row of the same name.
void overlay_unwritten(std::vector<RuntimeServiceStatus>& services, std::vector<RuntimeServiceStatus> unwritten) {
  for (auto& report : unwritten) {
    auto row = std::ranges::find(services, report.name, &RuntimeServiceStatus::name);
    if (row != services.end()) *row = std::move(report);
    else services.push_back(std::move(report));
  }
  std::ranges::sort(services, {}, &RuntimeServiceStatus::name);
}

// The warnings and the health they lead to, stored together.
Status record_findings(db::DbConnection& connection, const std::string& now, std::vector<Candidate>& candidates,
                       RuntimeSupervisorStatus& status) {
  auto writes = LUMORA_TRY(db::begin_immediate(connection));
  auto recorder = LUMORA_TRY(WarningRecorder::prepare(connection));
  for (auto& candidate : candidates) {
    if (!LUMORA_TRY(recorder.record(candidate.task_id, candidate.message))) continue;
    status.warnings.push_back({std::move(candidate.task_id), std::string(kRuntimeWarningEventType),
                               std::move(candidate.message), now});
  }
  decide_health(status);
  LUMORA_TRY(store_supervisor_health(connection, json::enum_text(status.system_status), now, status.last_error));
  return db::with_error_text(writes.commit());
}

}  // namespace

Result<RuntimeSupervisorStatus> inspect_runtime(db::DbConnection& connection,
                                                std::vector<RuntimeServiceStatus> unwritten_services) {
  const TimePoint instant = clock().now();
  const std::string now = format_offset_text(instant);

  RuntimeSupervisorStatus status;
  status.last_heartbeat = now;
  std::vector<Candidate> candidates;
  LUMORA_TRY(read_runtime_tables(connection, instant, status, candidates));
  overlay_unwritten(status.services, std::move(unwritten_services));

  auto recorded = record_findings(connection, now, candidates, status);
  if (recorded) return status;
  // A database that can be read but not written to (a full disk, a lock held
  // past the wait) is the moment the health matters most: the picture read
  // is answered, with nothing of this inspection recorded, and it needs
  // action, since nothing the program reads can be stored either.
  if (!db::is_storage_failure_text(recorded.error())) return fail(recorded.error());
  status.warnings.clear();
  decide_health(status);
  status.system_status = SystemStatus::kNeedsAction;
  return status;
}

Result<std::string> get_runtime_supervisor_json(db::DbConnection& connection,
                                                std::vector<RuntimeServiceStatus> unwritten_services) {
  auto status = LUMORA_TRY(inspect_runtime(connection, std::move(unwritten_services)));
  return serialize_runtime_supervisor_status(std::move(status));
}

Result<bool> record_runtime_warning(db::DbConnection& connection, std::string_view task_id,
                                    std::string_view message) {
  auto recorder = LUMORA_TRY(WarningRecorder::prepare(connection));
  return recorder.record(task_id, message);
}

Result<RuntimeExecutionStatus> load_execution_status(db::DbConnection& connection) {
  const std::string now = now_offset_text();
  RuntimeExecutionStatus execution;
  execution.active_locks =
      LUMORA_TRY(db::with_error_text(db::query_single_row(connection, kCountActiveLocks, {now}, db::int_column0)));
  execution.execution_log_count = LUMORA_TRY(db::query_count(connection, kCountExecutionLogs));
  execution.executor_status = LUMORA_TRY(load_component_status(connection, kExecutionEngineComponent));
  execution.worker_status = LUMORA_TRY(load_component_status(connection, kOutboxWorkerComponent));
  return execution;
}

Result<std::vector<RuntimePlatformStatus>> load_platform_statuses(db::DbConnection& connection) {
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kSelectProfiles)));
  std::vector<RuntimePlatformStatus> platforms;
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    AccountProfileRow profile;
    profile.platform = LUMORA_TRY(db::with_error_text(statement.column_text(0)));
    profile.account_id = LUMORA_TRY(db::with_error_text(statement.column_text(1)));
    profile.account_name = LUMORA_TRY(db::with_error_text(statement.column_text(2)));
    profile.health_state = LUMORA_TRY(db::with_error_text(statement.column_text(3)));
    profile.login_state = LUMORA_TRY(db::with_error_text(statement.column_text(4)));
    profile.last_verified_at = LUMORA_TRY(db::with_error_text(statement.column_optional_text(5)));
    platforms.push_back(platform_status_from_profile(profile));
  }
  return platforms;
}

Result<std::optional<std::string>> find_oldest_failed_outbox_task(db::DbConnection& connection) {
  return optional_task_id(connection, kOldestFailedOutboxTask);
}

Result<std::string> find_oldest_unknown_receipt_task(db::DbConnection& connection) {
  return single_task_id(connection, kOldestUnknownReceiptTask);
}

Result<std::string> find_oldest_failed_receipt_task(db::DbConnection& connection) {
  return single_task_id(connection, kOldestFailedReceiptTask);
}

Result<std::int64_t> count_task_events(db::DbConnection& connection) {
  return db::query_count(connection, kCountTaskEvents);
}

}  // namespace lumora::runtime
