#include "runtime/foundation_records.h"

#include <array>
#include <utility>

#include "common/hashing.h"
#include "common/ids.h"
#include "common/time_text.h"

namespace lumora::runtime {
namespace {

constexpr std::string_view kInsertTask =
    "INSERT OR IGNORE INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, "
    "payload_json, status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kInsertTaskEvent =
    "INSERT OR IGNORE INTO task_events (id, task_id, event_type, message, payload_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertInboxMessage =
    "INSERT OR IGNORE INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, status, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kInsertOutboxCommand =
    "INSERT OR IGNORE INTO outbox_commands (id, task_id, command_type, payload_json, platform_id, adapter_name, "
    "status, retry_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

constexpr std::string_view kPendingStatus = "pending";
constexpr std::string_view kReceivedStatus = "received";
constexpr std::string_view kDefaultAdapter = "simulated";
constexpr std::string_view kCustomerEngineSource = "customer_engine";

constexpr std::array<std::string_view, 6> kTaskTypeTexts{
    "customer_message", "customer_reply", "approval_task", "product_task", "ai_task", "system_task"};

Status run(db::DbConnection& connection, std::string_view sql, std::initializer_list<db::SqlValue> params) {
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, sql, params)));
  return {};
}

// The platform a command targets, as its payload names it: "platform_id",
// else "platform"; the member found counts only when it is a text.
std::string command_platform_id(const json::Value& payload) {
  const json::Value* named = payload.find("platform_id");
  if (named == nullptr) named = payload.find("platform");
  if (named == nullptr) return {};
  return std::string(named->string_if().value_or(""));
}

// The adapter a command is meant for: the payload's "adapter_name" text (an
// empty text stays empty), else the simulated adapter.
std::string command_adapter_name(const json::Value& payload) {
  const json::Value* named = payload.find("adapter_name");
  if (named != nullptr && named->is_string()) return named->as_string();
  return std::string(kDefaultAdapter);
}

Status queue_platform_reply(db::DbConnection& connection, std::string_view task_id, const CustomerMessageTask& task) {
  const json::Value payload = json::Value::object({
      {"conversation_id", task.conversation_id},
      {"message_id", task.message_id},
  });
  const std::string now = now_offset_text();
  return run(connection, kInsertOutboxCommand,
             {outbox_command_id(task_id), task_id, kPlatformReplyCommand, json::to_text(payload),
              command_platform_id(payload), command_adapter_name(payload), kPendingStatus, 0, now, now});
}

}  // namespace

std::string_view task_type_text(FoundationTaskType type) { return kTaskTypeTexts[static_cast<std::size_t>(type)]; }

FoundationTask new_foundation_task(std::string id, std::optional<std::string> store_id,
                                   std::optional<std::string> account_id, FoundationTaskType task_type,
                                   std::string source, json::Value payload) {
  std::string now = now_offset_text();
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
  return run(connection, kInsertTask,
             {task.id, task.tenant_id, task.device_id, task.store_id, task.account_id, task_type_text(task.task_type),
              task.source, json::to_text(task.payload), kPendingStatus, task.created_at, task.updated_at});
}

Status record_task(db::DbConnection& connection, const FoundationTask& task) {
  LUMORA_TRY(insert_task(connection, task));
  // Stamped with the task's own time, and written also when the row stood
  // already: each recording leaves its trace with its source.
  return insert_task_event(connection, TaskEvent{
                                           .id = new_row_id("event-"),
                                           .task_id = task.id,
                                           .event_type = std::string(kTaskCreatedEvent),
                                           .message = std::string(kTaskCreatedMessage),
                                           .created_at = task.created_at,
                                           .payload = json::Value::object({{"source", task.source}}),
                                       });
}

Status insert_task_event(db::DbConnection& connection, const TaskEvent& event) {
  return run(connection, kInsertTaskEvent,
             {event.id, event.task_id, event.event_type, event.message, json::to_text(event.payload), event.created_at});
}

Status append_task_event(db::DbConnection& connection, std::string_view task_id, std::string_view event_type,
                         std::string_view message, json::Value payload) {
  return insert_task_event(connection, TaskEvent{
                                           .id = new_row_id("event-"),
                                           .task_id = std::string(task_id),
                                           .event_type = std::string(event_type),
                                           .message = std::string(message),
                                           .created_at = now_offset_text(),
                                           .payload = std::move(payload),
                                       });
}

Result<bool> record_inbox_message(db::DbConnection& connection, std::string_view platform,
                                  std::string_view external_message_id, std::string_view account_id,
                                  std::string_view text) {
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
  LUMORA_TRY(record_task(connection, new_foundation_task(task_id, task.store_id, task.account_id,
                                                         FoundationTaskType::kCustomerMessage, task.source,
                                                         json::Value::object({
                                                             {"conversation_id", task.conversation_id},
                                                             {"decision", task.decision},
                                                             {"message_id", task.message_id},
                                                         }))));
  if (!task.queue_platform_reply) return {};
  return queue_platform_reply(connection, task_id, task);
}

Status record_customer_engine_task(db::DbConnection& connection, const CustomerEngineTask& task) {
  return record_task(connection, new_foundation_task(task.task_id, task.store_id, task.account_id,
                                                     FoundationTaskType::kCustomerReply,
                                                     std::string(kCustomerEngineSource),
                                                     json::Value::object({
                                                         {"conversation_id", task.conversation_id},
                                                         {"decision", task.decision},
                                                         {"message_id", task.message_id},
                                                         {"question", task.question},
                                                         {"reply_plan_id", task.reply_plan_id},
                                                     })));
}

}  // namespace lumora::runtime
