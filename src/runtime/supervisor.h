// The runtime supervisor: the self-check of the task and execution layer.
//
// inspect_runtime reads the task, outbox, receipt, lock, log and account
// profile tables, records each anomaly it finds for the first time as a
// runtime warning in the task's history (a task_runtime_logs row plus a
// task_events row, de-duplicated by task and exact message), decides the
// overall health ("normal" or "needs_action"), stores it in the supervisor's
// runtime_state row and returns the whole picture. It only observes and
// records: nothing is retried, cancelled, merged or repaired.
//
// No thread, timer, lock or memory of its own: it runs when called, on the
// caller's connection. Two inspections may overlap on separate connections;
// a given warning is then recorded by at most one of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "runtime/supervisor_status.h"

namespace lumora::runtime {

inline constexpr std::string_view kRuntimeWarningEventType = "runtime_warning";
// A task whose status is "running" is reported once its updated_at is more
// than this old.
inline constexpr std::chrono::seconds kStaleRunningLimit{300};
inline constexpr std::size_t kRecentTaskLimit = 20;

// Runs one inspection (see above). The reads share one snapshot; the new
// warnings and the health are then written in one transaction. On the first
// database failure returns its text unchanged, and nothing of the inspection
// is written: the supervisor row keeps its previous state and the warnings
// are found again by the next inspection. The connection must not be inside
// a transaction.
//
// `unwritten_services` are this process's service reports that could not be
// written (service_status_report.h): each stands in place of its service's
// row. When the database reads but its writes meet a full disk or a lock held
// past the wait, the picture is answered all the same: no warning recorded,
// the health "needs_action".
Result<RuntimeSupervisorStatus> inspect_runtime(db::DbConnection& connection,
                                                std::vector<RuntimeServiceStatus> unwritten_services = {});

// The body of the command "get_runtime_supervisor": inspect_runtime, then
// the record as compact JSON text.
Result<std::string> get_runtime_supervisor_json(db::DbConnection& connection,
                                                std::vector<RuntimeServiceStatus> unwritten_services = {});

// Records the warning (task, message) unless the same task already has a
// runtime warning with exactly this message. Returns true when both the log
// row and the task event were written, false when the warning was known.
// Both rows are written together or not at all.
Result<bool> record_runtime_warning(db::DbConnection& connection, std::string_view task_id,
                                    std::string_view message);

// Executor and worker status, locks whose expires_at text sorts after the
// current offset text, and the execution log size.
Result<RuntimeExecutionStatus> load_execution_status(db::DbConnection& connection);

// One entry per account profile, ordered by platform, account name, account id.
Result<std::vector<RuntimePlatformStatus>> load_platform_statuses(db::DbConnection& connection);

// The task of the least recently updated failed outbox command (status
// compared without ASCII case), or none when there is no such command.
Result<std::optional<std::string>> find_oldest_failed_outbox_task(db::DbConnection& connection);

// The task of the oldest receipt with status "unknown" / "failed" (without
// ASCII case). Callers know such a receipt exists; none is the "no rows" error.
Result<std::string> find_oldest_unknown_receipt_task(db::DbConnection& connection);
Result<std::string> find_oldest_failed_receipt_task(db::DbConnection& connection);

// Number of rows in task_events.
Result<std::int64_t> count_task_events(db::DbConnection& connection);

}  // namespace lumora::runtime
