/*
 * Writes task rows, task events, inbox rows, outbox commands and execution receipts for the
 * producers of work. The public record functions build a task and its payload text and pass both
 * down to two row writers, which own the column order of the task and event inserts. Task ids are
 * computed from business ids, so a repeated recording meets its earlier row, while event ids are
 * drawn anew and add to the trail. Within a recording the task row is written first, then what
 * refers to it, and the first failing statement ends the sequence.
 */
#include "runtime/foundation_records.h"

#include <array>
#include <utility>

#include "common/hashing.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/execute.h"

namespace lumora::runtime {
namespace {

// OR IGNORE skips a row that breaks a uniqueness rule, and in SQLite also one that breaks a NOT
// NULL or CHECK constraint. The writers of tasks and events return only a Status, so a caller
// cannot tell a skipped row from a written one.
constexpr std::string_view kInsertTask =
    "INSERT OR IGNORE INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, "
    "payload_json, status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kInsertTaskEvent =
    "INSERT OR IGNORE INTO task_events (id, task_id, event_type, message, payload_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertInboxMessage =
    "INSERT OR IGNORE INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, status, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kPendingStatus = "pending";
constexpr std::string_view kReceivedStatus = "received";
constexpr std::string_view kCustomerEngineSource = "customer_engine";
constexpr std::string_view kPlatformApprovalSource = "platform_approval";
constexpr std::string_view kCreativeSource = "product_engine_v5";
constexpr std::string_view kCreativeExecutor = "product_engine_v5.legacy_listing";
constexpr std::string_view kCreativeEvent = "product.execution_receipt";

// Indexed by the enum's numeric value, so the order must follow FoundationTaskType: kProductTask
// is 3 and gives "product_task". A new enumerator needs its text at the same position.
constexpr std::array<std::string_view, 6> kTaskTypeTexts{
    "customer_message", "customer_reply", "approval_task", "product_task", "ai_task", "system_task"};

Status queue_platform_reply(db::DbConnection& connection, std::string_view task_id, const CustomerMessageTask& task) {
  // The command id comes from the task id, so one task maps to one platform reply: message "m7"
  // gives task "task-customer-m7" and command "outbox-task-customer-m7".
  return execution::insert_outbox_command(
      connection, execution::new_outbox_command(outbox_command_id(task_id), std::string(task_id),
                                                std::string(kPlatformReplyCommand),
                                                json::Value::object({
                                                    {"conversation_id", task.conversation_id},
                                                    {"message_id", task.message_id},
                                                })));
}

// Stores the payload_json argument and does not look at task.payload, which lets callers on a busy
// path skip building a json::Value. The status is bound here as "pending" because FoundationTask
// has no field for it.
Status insert_task_row(db::DbConnection& connection, const FoundationTask& task, std::string payload_json) {
  return db::execute(connection, kInsertTask,
                     {task.id, task.tenant_id, task.device_id, task.store_id, task.account_id,
                      task_type_text(task.task_type), task.source, std::move(payload_json), kPendingStatus,
                      task.created_at, task.updated_at});
}

Status insert_event_row(db::DbConnection& connection, std::string_view id, std::string_view task_id,
                        std::string_view event_type, std::string_view message, std::string payload_json,
                        std::string_view created_at) {
  return db::execute(connection, kInsertTaskEvent,
                     {id, task_id, event_type, message, std::move(payload_json), created_at});
}

// The task's row with its payload as written, then its "task.created" event
// {"source": task.source}, stamped with the task's own time and written also
// when the row stood already: each recording leaves its trace with its source.
Status record_task_row(db::DbConnection& connection, const FoundationTask& task, std::string payload_json) {
  LUMORA_TRY(insert_task_row(connection, task, std::move(payload_json)));
  std::string event_payload;
  json::ObjectWriter(event_payload).text("source", task.source).finish();
  // The fresh event id is what lets a repeated recording add its event; an id derived from the
  // task would be dropped by OR IGNORE the second time.
  return insert_event_row(connection, new_row_id("event-"), task.id, kTaskCreatedEvent, kTaskCreatedMessage,
                          std::move(event_payload), task.created_at);
}

}  // namespace

// The value must be one of the enumerators, as the array access does not check its range.
std::string_view task_type_text(FoundationTaskType type) { return kTaskTypeTexts[static_cast<std::size_t>(type)]; }

FoundationTask new_foundation_task(std::string id, std::optional<std::string> store_id,
                                   std::optional<std::string> account_id, FoundationTaskType task_type,
                                   std::string source, json::Value payload) {
  std::string now = now_offset_text();
  // Designated initializers must follow the order in which FoundationTask declares its members, so
  // a member moved there has to move here too.
  return FoundationTask{
      .id = std::move(id),
      .tenant_id = std::string(kTenantId),
      .device_id = std::string(kDeviceId),
      .source = std::move(source),
      .created_at = now,
      .updated_at = now,
      .store_id = std::move(store_id),
      .account_id = std::move(account_id),
      .payload = std::move(payload),
      .task_type = task_type,
  };
}

Status insert_task(db::DbConnection& connection, const FoundationTask& task) {
  return insert_task_row(connection, task, json::to_text(task.payload));
}

Status record_task(db::DbConnection& connection, const FoundationTask& task) {
  return record_task_row(connection, task, json::to_text(task.payload));
}

// Keeps the caller's id and time, so writing the same TaskEvent twice leaves one row. The append
// functions below draw both themselves, and calling them twice leaves two.
Status insert_task_event(db::DbConnection& connection, const TaskEvent& event) {
  return insert_event_row(connection, event.id, event.task_id, event.event_type, event.message,
                          json::to_text(event.payload), event.created_at);
}

Status append_task_event(db::DbConnection& connection, std::string_view task_id, std::string_view event_type,
                         std::string_view message, json::Value payload) {
  return append_task_event_text(connection, task_id, event_type, message, json::to_text(payload));
}

Status append_task_event_text(db::DbConnection& connection, std::string_view task_id, std::string_view event_type,
                              std::string_view message, std::string payload_json) {
  return insert_event_row(connection, new_row_id("event-"), task_id, event_type, message, std::move(payload_json),
                          now_offset_text());
}

Result<bool> record_inbox_message(db::DbConnection& connection, std::string_view platform,
                                  std::string_view external_message_id, std::string_view account_id,
                                  std::string_view text) {
  // Only a hash of the message text goes into the row, not the text itself. The row id is new on
  // each call, so a repeat is recognised by the message's own key and not by this id; the ignored
  // insert then changes 0 rows and the result is false.
  auto inserted = LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kInsertInboxMessage,
                      {new_row_id("inbox-"), platform, external_message_id, account_id, sha256_hex(text),
                       kReceivedStatus, now_offset_text()})));
  return inserted > 0;
}

std::string customer_message_task_id(std::string_view message_id) {
  return "task-customer-" + std::string(message_id);
}

std::string outbox_command_id(std::string_view task_id) { return "outbox-" + std::string(task_id); }

Status record_customer_message_task(db::DbConnection& connection, const CustomerMessageTask& task) {
  const std::string task_id = customer_message_task_id(task.message_id);
  // Written with every buyer message: the payload goes straight to its text.
  std::string payload;
  // The members are written by hand in ascending byte order, the order the header promises for
  // payloads; a new member belongs at its sorted place.
  json::ObjectWriter(payload)
      .text("conversation_id", task.conversation_id)
      .text("decision", task.decision)
      .text("message_id", task.message_id)
      .finish();
  // The empty json::Value only fills the task's payload member; the text moved in as the last
  // argument is what gets stored.
  LUMORA_TRY(record_task_row(connection,
                             new_foundation_task(task_id, task.store_id, task.account_id,
                                                 FoundationTaskType::kCustomerMessage, task.source, json::Value()),
                             std::move(payload)));
  // By now the task and its event are written. If queueing the reply fails, they remain unless the
  // caller's transaction rolls them back.
  if (!task.queue_platform_reply) return {};
  return queue_platform_reply(connection, task_id, task);
}

// Unlike the other producers here, this one takes the finished task id from its caller and uses it
// as it stands. The source is fixed, and the payload is written straight to text as for customer
// messages.
Status record_customer_engine_task(db::DbConnection& connection, const CustomerEngineTask& task) {
  std::string payload;
  json::ObjectWriter(payload)
      .text("conversation_id", task.conversation_id)
      .text("decision", task.decision)
      .text("message_id", task.message_id)
      .text("question", task.question)
      .text("reply_plan_id", task.reply_plan_id)
      .finish();
  return record_task_row(connection,
                         new_foundation_task(task.task_id, task.store_id, task.account_id,
                                             FoundationTaskType::kCustomerReply, std::string(kCustomerEngineSource),
                                             json::Value()),
                         std::move(payload));
}

// Listing steps and creative steps both use this id, so all work on one draft gathers under a
// single task row: draft "d1" gives "task-product-d1".
std::string product_task_id(std::string_view draft_id) { return "task-product-" + std::string(draft_id); }

std::string platform_approval_task_id(std::string_view workflow_task_id) {
  return "task-approval-" + std::string(workflow_task_id);
}

// Several steps of one draft meet the same row, and the first one written keeps its source. If
// "d1" is recorded with source "a" and then "b", the row still says "a", while its two
// "task.created" events carry "a" and "b".
Status record_listing_task(db::DbConnection& connection, std::string_view draft_id,
                           const std::optional<std::string>& store_id, std::string_view source) {
  return record_task(connection, new_foundation_task(product_task_id(draft_id), store_id, std::nullopt,
                                                     FoundationTaskType::kProductTask, std::string(source),
                                                     json::Value::object({{"draft_id", draft_id}})));
}

Status record_platform_approval_task(db::DbConnection& connection, std::string_view workflow_task_id,
                                     std::string_view platform, const std::optional<std::string>& store_id,
                                     const std::optional<std::string>& account_id, std::string_view kind) {
  // A repeated approval with the same workflow task id leaves the first row's kind, platform and
  // payload in place and adds one more event, whose payload holds just the source.
  return record_task(connection, new_foundation_task(platform_approval_task_id(workflow_task_id), store_id,
                                                     account_id, FoundationTaskType::kApprovalTask,
                                                     std::string(kPlatformApprovalSource),
                                                     json::Value::object({
                                                         {"kind", kind},
                                                         {"platform", platform},
                                                         {"workflow_task_id", workflow_task_id},
                                                     })));
}

// Runs in three steps: the draft's task row, the receipt, then an event that names the receipt.
// Each call draws a new receipt id and event id, so recording a stage again, say with another
// status, adds to the history instead of replacing it.
Result<std::string> record_creative_execution(db::DbConnection& connection, const CreativeExecution& execution) {
  const std::string task_id = product_task_id(execution.draft_id);
  // Only the task row: a creative step adds its receipt event below, not a
  // "task.created" one, and keeps the source of a listing task written first.
  LUMORA_TRY(insert_task(connection, new_foundation_task(task_id, execution.store_id, std::nullopt,
                                                         FoundationTaskType::kProductTask, std::string(kCreativeSource),
                                                         json::Value::object({
                                                             {"creative_task_id", execution.creative_task_id},
                                                             {"draft_id", execution.draft_id},
                                                             {"stage", execution.stage},
                                                         }))));
  // The helper gets the values that vary by step; the assignments after it set the command,
  // platform and adapter fields and must come before the insert, which writes the receipt as it
  // then stands.
  auto receipt = execution::receipt_for_task(new_row_id("receipt-product-"), task_id, std::string(kCreativeExecutor),
                                             execution.status, execution.message, execution.output_path);
  // Lower-casing covers the joined task id and stage: "CT-9" and "SAMPLE" give
  // "creative-command-ct-9-sample". Repeats of one stage share this command_id and differ in their
  // receipt id.
  receipt.command_id = "creative-command-" + ascii_lower(execution.creative_task_id + "-" + execution.stage);
  receipt.platform = "local_listing_studio";
  receipt.platform_id = "local";
  receipt.adapter_name = "legacy_listing_adapter";
  receipt.external_id = execution.creative_task_id;
  LUMORA_TRY(execution::insert_execution_receipt(connection, receipt));
  // Turns a missing text into JSON null, so error_type and output_path are present in every
  // receipt event and a reader can tell "none" from an empty text.
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  // Comes after the receipt insert, so a failed insert leaves no event pointing to a receipt that
  // was not stored.
  LUMORA_TRY(append_task_event(connection, task_id, kCreativeEvent, execution.message,
                               json::Value::object({
                                   {"creative_task_id", execution.creative_task_id},
                                   {"error_type", optional_text(execution.error_type)},
                                   {"output_path", optional_text(execution.output_path)},
                                   {"receipt_id", receipt.id},
                                   {"stage", execution.stage},
                                   {"status", execution::execution_status_text(execution.status)},
                               })));
  return receipt.id;
}

}  // namespace lumora::runtime
