// The runtime supervisor's status record: one picture of the task and
// execution layer (counters, executor and worker status, platform profiles,
// newly recorded warnings and the most recently updated tasks), built by
// inspect_runtime and sent to the front end as the reply of
// "get_runtime_supervisor"; and the reading of one account profile that
// fills its platform entries.
//
// Plain values, built once per inspection and never stored. Every member is
// always written, in declaration order, with snake_case keys. Safe to use from
// any thread; instances are not shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "domain/enumerations.h"

namespace lumora::runtime {

// Counters over all tasks. The type counters count exact task_type texts;
// running, unknown and failed compare the status without ASCII letter case
// ("running" also counts "executing").
struct RuntimeTaskCounts {
  std::int64_t total = 0;
  std::int64_t customer_message = 0;
  std::int64_t customer_reply = 0;
  std::int64_t approval_task = 0;
  std::int64_t product_task = 0;
  std::int64_t running = 0;
  std::int64_t unknown = 0;
  std::int64_t failed = 0;

  friend constexpr auto json_record(const RuntimeTaskCounts*) {
    using R = RuntimeTaskCounts;
    return json::record<R>("RuntimeTaskCounts", json::field("total", &R::total),
                           json::field("customer_message", &R::customer_message),
                           json::field("customer_reply", &R::customer_reply),
                           json::field("approval_task", &R::approval_task),
                           json::field("product_task", &R::product_task),
                           json::field("running", &R::running), json::field("unknown", &R::unknown),
                           json::field("failed", &R::failed));
  }
};

// Counters over all outbox commands.
struct RuntimeOutboxCounts {
  std::int64_t total = 0;
  std::int64_t pending = 0;    // "ready", "pending"
  std::int64_t executing = 0;  // "running", "executing", "in_progress"
  std::int64_t failed = 0;

  friend constexpr auto json_record(const RuntimeOutboxCounts*) {
    using R = RuntimeOutboxCounts;
    return json::record<R>("RuntimeOutboxCounts", json::field("total", &R::total),
                           json::field("pending", &R::pending), json::field("executing", &R::executing),
                           json::field("failed", &R::failed));
  }
};

// Counters over all execution receipts.
struct RuntimeReceiptCounts {
  std::int64_t total = 0;
  std::int64_t confirmed = 0;
  std::int64_t unknown = 0;
  std::int64_t failed = 0;

  friend constexpr auto json_record(const RuntimeReceiptCounts*) {
    using R = RuntimeReceiptCounts;
    return json::record<R>("RuntimeReceiptCounts", json::field("total", &R::total),
                           json::field("confirmed", &R::confirmed), json::field("unknown", &R::unknown),
                           json::field("failed", &R::failed));
  }
};

// Executor and outbox worker status as recorded in runtime_state, the locks
// held at the time of the check and the size of the execution log.
struct RuntimeExecutionStatus {
  std::string executor_status;
  std::string worker_status;
  std::int64_t active_locks = 0;
  std::int64_t execution_log_count = 0;

  friend constexpr auto json_record(const RuntimeExecutionStatus*) {
    using R = RuntimeExecutionStatus;
    return json::record<R>("RuntimeExecutionStatus", json::field("executor_status", &R::executor_status),
                           json::field("worker_status", &R::worker_status),
                           json::field("active_locks", &R::active_locks),
                           json::field("execution_log_count", &R::execution_log_count));
  }
};

// What the supervisor concludes about one account profile. Nothing may be
// executed on a platform from here, so can_execute is always false.
struct RuntimePlatformStatus {
  std::string platform_id;
  std::string account_id;
  std::string account_name;
  std::string state;
  bool verified = false;
  bool can_execute = false;
  std::string message;
  std::optional<std::string> last_verified_at;

  friend constexpr auto json_record(const RuntimePlatformStatus*) {
    using R = RuntimePlatformStatus;
    return json::record<R>("RuntimePlatformStatus", json::field("platform_id", &R::platform_id),
                           json::field("account_id", &R::account_id),
                           json::field("account_name", &R::account_name), json::field("state", &R::state),
                           json::field("verified", &R::verified), json::field("can_execute", &R::can_execute),
                           json::field("message", &R::message),
                           json::field("last_verified_at", &R::last_verified_at));
  }
};

// A warning recorded for the first time by the inspection that returns it.
struct RuntimeWarning {
  std::string task_id;
  std::string event_type;
  std::string message;
  std::string created_at;

  friend constexpr auto json_record(const RuntimeWarning*) {
    using R = RuntimeWarning;
    return json::record<R>("RuntimeWarning", json::field("task_id", &R::task_id),
                           json::field("event_type", &R::event_type), json::field("message", &R::message),
                           json::field("created_at", &R::created_at));
  }
};

// One task as stored.
struct RuntimeRecentTask {
  std::string id;
  std::string task_type;
  std::string status;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const RuntimeRecentTask*) {
    using R = RuntimeRecentTask;
    return json::record<R>("RuntimeRecentTask", json::field("id", &R::id),
                           json::field("task_type", &R::task_type), json::field("status", &R::status),
                           json::field("created_at", &R::created_at),
                           json::field("updated_at", &R::updated_at));
  }
};

// A background service of the program that has failed at least once since
// its row was written: "degraded" while it waits to be started again,
// "running" once it was (last_error keeps the failure).
struct RuntimeServiceStatus {
  std::string name;
  std::string status;
  std::optional<std::string> last_error;
  std::string updated_at;

  friend constexpr auto json_record(const RuntimeServiceStatus*) {
    using R = RuntimeServiceStatus;
    return json::record<R>("RuntimeServiceStatus", json::field("name", &R::name), json::field("status", &R::status),
                           json::field("last_error", &R::last_error), json::field("updated_at", &R::updated_at));
  }
};

struct RuntimeSupervisorStatus {
  SystemStatus system_status = SystemStatus::kNormal;
  std::string last_heartbeat;
  // The message of the first warning; none when warnings is empty, also when
  // the health needs action for another reason.
  std::optional<std::string> last_error;
  RuntimeTaskCounts task_counts;
  RuntimeOutboxCounts outbox_counts;
  RuntimeReceiptCounts receipt_counts;
  RuntimeExecutionStatus execution;
  std::vector<RuntimePlatformStatus> platforms;
  std::int64_t task_event_count = 0;
  std::vector<RuntimeWarning> warnings;
  std::vector<RuntimeRecentTask> recent_tasks;  // at most 20, newest updated_at first
  // By name; only services that have reported (a failure, then running
  // again). Last in the answer, after the members the health reads from the
  // tables: a service "degraded" shows as "needs_action", and its last_error
  // says why (the screen shows the reception's).
  std::vector<RuntimeServiceStatus> services;

  friend constexpr auto json_record(const RuntimeSupervisorStatus*) {
    using R = RuntimeSupervisorStatus;
    return json::record<R>("RuntimeSupervisorStatus", json::field("system_status", &R::system_status),
                           json::field("last_heartbeat", &R::last_heartbeat),
                           json::field("last_error", &R::last_error),
                           json::field("task_counts", &R::task_counts),
                           json::field("outbox_counts", &R::outbox_counts),
                           json::field("receipt_counts", &R::receipt_counts),
                           json::field("execution", &R::execution), json::field("platforms", &R::platforms),
                           json::field("task_event_count", &R::task_event_count),
                           json::field("warnings", &R::warnings),
                           json::field("recent_tasks", &R::recent_tasks),
                           json::field("services", &R::services));
  }
};

// One account_profiles row, as platform_status_from_profile reads it.
struct AccountProfileRow {
  std::string platform;
  std::string account_id;
  std::string account_name;
  std::string health_state;
  std::string login_state;
  std::optional<std::string> last_verified_at;
};

// What the supervisor concludes about one profile from its health state
// (ASCII case ignored), its verification time and, for health states it does
// not know, its login state. can_execute is always false.
RuntimePlatformStatus platform_status_from_profile(const AccountProfileRow& profile);

// Returns the record as compact JSON text: members in declaration order, no
// white space, only the quotation mark, the backslash and control characters
// escaped (Chinese stays UTF-8), absent texts as null, empty lists as [].
Result<std::string> serialize_runtime_supervisor_status(RuntimeSupervisorStatus status);

}  // namespace lumora::runtime

// The records' codecs are compiled once, in supervisor_status.cpp.
namespace lumora {
extern template struct json::Codec<runtime::RuntimeTaskCounts>;
extern template struct json::Codec<runtime::RuntimeOutboxCounts>;
extern template struct json::Codec<runtime::RuntimeReceiptCounts>;
extern template struct json::Codec<runtime::RuntimeExecutionStatus>;
extern template struct json::Codec<runtime::RuntimePlatformStatus>;
extern template struct json::Codec<runtime::RuntimeWarning>;
extern template struct json::Codec<runtime::RuntimeRecentTask>;
extern template struct json::Codec<runtime::RuntimeServiceStatus>;
extern template struct json::Codec<runtime::RuntimeSupervisorStatus>;
}  // namespace lumora
