// The rows of runtime_state: one status row per runtime component (the
// execution engine, the outbox worker, the runtime supervisor), each with its
// last heartbeat and error. Components write their own row; the supervisor
// reads the others.
//
// Times written here are offset texts (UTC, "+00:00", 0/3/6/9 fraction
// digits). Every function runs on the caller's connection and keeps no state,
// so it may be called from any thread that owns its connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "runtime/supervisor_status.h"

namespace lumora::runtime {

inline constexpr std::string_view kExecutionEngineComponent = "execution_engine";
inline constexpr std::string_view kOutboxWorkerComponent = "outbox_worker";
inline constexpr std::string_view kRuntimeSupervisorComponent = "runtime_supervisor";
// The program's background services (outbox worker, platform poll, recovery
// timer, ...) get a row of this component, id "service:" + the service's
// name, once one of them has failed: "degraded" with the failure's text
// while it waits to be started again, then "running" (the text kept).
inline constexpr std::string_view kBackgroundServiceComponent = "background_service";
inline constexpr std::string_view kServiceDegraded = "degraded";
inline constexpr std::string_view kServiceRunning = "running";
// The status a component reads as when it has no row or a NULL status.
inline constexpr std::string_view kNotInitialized = "not_initialized";

// Marks the supervisor's row "ready" with a fresh heartbeat and no error,
// creating the row when it is missing. Returns SQLite's error text on failure.
Status register_runtime_supervisor(db::DbConnection& connection);

// Writes the outbox worker's row: status, last_error (NULL when absent), a
// fresh heartbeat and updated_at. Returns SQLite's error text on failure.
Status record_outbox_worker_status(db::DbConnection& connection, std::string_view status,
                                   std::optional<std::string_view> last_error);

// Writes a background service's row (see kBackgroundServiceComponent) with a
// fresh heartbeat. Returns SQLite's error text on failure.
Status record_service_status(db::DbConnection& connection, std::string_view service, std::string_view status,
                             std::optional<std::string_view> last_error);

// Deletes every background service's row. A program's start calls it
// before its services start: a row left by an earlier process (one killed
// while a service waited to run again, say) speaks of threads that no longer
// run, and would keep the health at "needs_action" for a failure this run
// never had. Returns SQLite's error text on failure.
Status forget_service_statuses(db::DbConnection& connection);

// The rows of every background service that has one, by name.
Result<std::vector<RuntimeServiceStatus>> load_service_statuses(db::DbConnection& connection);

// Writes the supervisor's row after an inspection: status ("normal" or
// "needs_action"), heartbeat and updated_at = `now`, last_error (NULL when
// absent). The component of an existing row is not rewritten.
Status store_supervisor_health(db::DbConnection& connection, std::string_view status,
                               std::string_view now, const std::optional<std::string>& last_error);

// Returns the status of the most recently updated row of the component, or
// "not_initialized" when it has none or its status is NULL.
Result<std::string> load_component_status(db::DbConnection& connection, std::string_view component);

}  // namespace lumora::runtime
