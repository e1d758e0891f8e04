// The workflow side records every producer keeps beside its own tables: a
// task row per unit of work, the task's events, the commands waiting for the
// outbox worker and the de-duplication inbox of platform messages.
//
// Task and command ids are derived from the producer's business id and
// written with INSERT OR IGNORE, so recording the same work twice leaves one
// row; every recording still adds its own "task.created" event. Times are
// UTC offset texts (now_offset_text); payloads are compact JSON objects with
// their members in ascending byte order.
//
// Every writer runs its statements one by one on the caller's connection and
// opens no transaction of its own: a caller that needs several records to
// stand or fall together wraps them in its transaction (or a savepoint).
// Errors are the database's own texts. Safe on any thread with that thread's
// connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/result.h"
#include "db/connection.h"
#include "execution/outbox_records.h"

namespace lumora::runtime {

inline constexpr std::string_view kTenantId = "local";
inline constexpr std::string_view kDeviceId = "local-device";

enum class FoundationTaskType : std::uint8_t {
  kCustomerMessage,
  kCustomerReply,
  kApprovalTask,
  kProductTask,
  kAiTask,
  kSystemTask,
};
std::string_view task_type_text(FoundationTaskType type);  // "customer_message", ...

inline constexpr std::string_view kTaskCreatedEvent = "task.created";
inline constexpr std::string_view kTaskCreatedMessage = "任务已进入 Foundation Layer 旁路记录";

// One tasks row as built in memory; status is always "pending" when written.
struct FoundationTask {
  std::string id;
  std::string tenant_id;
  std::string device_id;
  std::string source;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> store_id;
  std::optional<std::string> account_id;
  json::Value payload;
  FoundationTaskType task_type = FoundationTaskType::kSystemTask;
};

struct TaskEvent {
  std::string id;  // "event-" + 32 hex digits
  std::string task_id;
  std::string event_type;
  std::string message;
  std::string created_at;
  json::Value payload;
};

// A task of this device with created_at = updated_at = one reading of now.
FoundationTask new_foundation_task(std::string id, std::optional<std::string> store_id,
                                   std::optional<std::string> account_id, FoundationTaskType task_type,
                                   std::string source, json::Value payload);

// INSERT OR IGNORE of the task (a row with the same id stays unchanged).
Status insert_task(db::DbConnection& connection, const FoundationTask& task);
// insert_task, then a "task.created" event {"source": task.source} stamped
// with the task's created_at; the event is added also when the row existed.
Status record_task(db::DbConnection& connection, const FoundationTask& task);
// INSERT OR IGNORE of the event.
Status insert_task_event(db::DbConnection& connection, const TaskEvent& event);
// A new event (fresh id, now) on the task.
Status append_task_event(db::DbConnection& connection, std::string_view task_id, std::string_view event_type,
                         std::string_view message, json::Value payload);
// The same with the payload already written as its compact JSON text
// (json::ObjectWriter), for an event written with every message.
Status append_task_event_text(db::DbConnection& connection, std::string_view task_id, std::string_view event_type,
                              std::string_view message, std::string payload_json);

// INSERT OR IGNORE of one inbox row ("inbox-" id, SHA-256 of the text,
// status "received"). True when inserted, false when the same platform,
// account and message id stood already.
Result<bool> record_inbox_message(db::DbConnection& connection, std::string_view platform,
                                  std::string_view external_message_id, std::string_view account_id,
                                  std::string_view text);

// ---- Producers of the message intake and the customer engine ---------------

inline constexpr std::string_view kPlatformReplyCommand = "platform_reply";

// "task-customer-" + message id / "outbox-" + task id.
std::string customer_message_task_id(std::string_view message_id);
std::string outbox_command_id(std::string_view task_id);

struct CustomerMessageTask {
  std::string store_id;
  std::optional<std::string> account_id;
  std::string conversation_id;
  std::string message_id;
  std::string source;    // "platform_message" or "simulation"
  std::string decision;  // the intake's decision code
  bool queue_platform_reply = false;
};

// The customer_message task (payload conversation_id, decision, message_id)
// with its "task.created" event, and, when queue_platform_reply is set, the
// pending "platform_reply" outbox command (payload conversation_id,
// message_id; platform_id '' and adapter "simulated").
Status record_customer_message_task(db::DbConnection& connection, const CustomerMessageTask& task);

struct CustomerEngineTask {
  std::string task_id;  // "task-reply-" + message id
  std::optional<std::string> store_id;
  std::optional<std::string> account_id;
  std::string conversation_id;
  std::string message_id;
  std::string question;
  std::string decision;
  std::string reply_plan_id;
};

// The customer_reply task of source "customer_engine" (payload
// conversation_id, decision, message_id, question, reply_plan_id) with its
// "task.created" event.
Status record_customer_engine_task(db::DbConnection& connection, const CustomerEngineTask& task);

// ---- Producers of listings, platform approvals and creative work ----------

// "task-product-" + listing draft id / "task-approval-" + workflow task id.
std::string product_task_id(std::string_view draft_id);
std::string platform_approval_task_id(std::string_view workflow_task_id);

// One listing step of a draft: the product_task (payload draft_id) with the
// step's audit action as source, and its "task.created" event.
Status record_listing_task(db::DbConnection& connection, std::string_view draft_id,
                           const std::optional<std::string>& store_id, std::string_view source);

// The approval_task of a stored platform approval event, source
// "platform_approval" (payload kind, platform, workflow_task_id), with its
// "task.created" event. `kind` is the event's approval kind key.
Status record_platform_approval_task(db::DbConnection& connection, std::string_view workflow_task_id,
                                     std::string_view platform, const std::optional<std::string>& store_id,
                                     const std::optional<std::string>& account_id, std::string_view kind);

struct CreativeExecution {
  std::string draft_id;
  std::optional<std::string> store_id;
  std::string creative_task_id;
  std::string stage;  // "SAMPLE", "REMAINING", or a phase text and an image number
  execution::ExecutionStatus status = execution::ExecutionStatus::kExecuting;
  std::string message;
  std::optional<std::string> output_path;
  std::optional<std::string> error_type;
};

// One step of the product creative flow: the draft's product_task row (no
// "task.created" event; a task written earlier keeps its source and
// payload), a "receipt-product-" receipt of the local listing studio whose
// command_id "creative-command-<task>-<stage>" (ASCII lower-cased) names no
// outbox row, and a "product.execution_receipt" event. Returns the receipt
// id; a failing step stops and leaves what was written before it.
Result<std::string> record_creative_execution(db::DbConnection& connection, const CreativeExecution& execution);

}  // namespace lumora::runtime
