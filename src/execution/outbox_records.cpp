/*
 * Builds outbox commands and execution receipts in memory and writes them, with the worker's log,
 * to the database. A command starts as pending in new_outbox_command, is stored by
 * insert_outbox_command and then moves through guarded updates, transition_outbox_status and
 * reclaim_outbox_command, whose changed-row count tells the caller whether it won. Each writer
 * runs one statement, so a caller that needs a status move, a receipt and a log entry to stand or
 * fall together must open the transaction itself.
 */
#include "execution/outbox_records.h"

#include <array>
#include <utility>

#include "common/ids.h"
#include "common/json/json.h"
#include "common/time_text.h"

namespace lumora::execution {
namespace {

// OR IGNORE turns a constraint conflict, such as a repeated id, into zero changed rows instead of
// an error, so the insert reports success whether or not it stored a row.
constexpr std::string_view kInsertOutboxCommand =
    "INSERT OR IGNORE INTO outbox_commands (id, task_id, command_type, payload_json, platform_id, adapter_name, "
    "status, retry_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kInsertReceipt =
    "INSERT OR IGNORE INTO execution_receipts (id, task_id, command_id, platform, account_id, platform_id, "
    "adapter_name, executor, status, message, external_id, platform_reference, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// Stored statuses are lower case (the schema's triggers keep them so), so
// only the expected text is lower-cased.
constexpr std::string_view kTransitionStatus =
    "UPDATE outbox_commands SET status = ?1, updated_at = ?2 WHERE id = ?3 AND status = lower(?4)";
// updated_at doubles as a version mark. If two workers both read T1, the first writes T2, and the
// second then finds T2 where it expects T1 and changes nothing. This needs the new time to differ
// from the one read; with equal texts the second update would match too.
constexpr std::string_view kReclaim =
    "UPDATE outbox_commands SET status = 'claimed', retry_count = retry_count + 1, updated_at = ?1 "
    "WHERE id = ?2 AND status = 'claimed' AND CAST(updated_at AS TEXT) = ?3";
constexpr std::string_view kInsertLog =
    "INSERT INTO outbox_execution_logs (id, command_id, task_id, owner, status, message, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Indexed by the numeric value of ExecutionStatus, so the order must follow the enum: kExecuting
// is 3 and reads "EXECUTING". A new status needs its text at the same position and a larger array
// size.
constexpr std::array<std::string_view, 9> kExecutionStatusTexts{
    "READY", "LOGIN_REQUIRED", "RUNNING", "EXECUTING", "CONFIRMED", "UNKNOWN", "FAILED", "BLOCKED", "PAUSED"};

// The payload member as text; empty when absent or not a text.
std::string payload_text(const json::Value& payload, std::string_view name) {
  const json::Value* member = payload.find(name);
  if (member == nullptr) return {};
  return std::string(member->string_if().value_or(""));
}

// The business id an execution refers to: the first of these members that
// is present decides, and counts only when it is a text.
std::optional<std::string> external_id_of(const json::Value& payload) {
  for (std::string_view name : {"external_id", "message_id", "workflow_task_id"}) {
    const json::Value* member = payload.find(name);
    if (member == nullptr) continue;
    // A present member of another type ends the search: with message_id 42 and workflow_task_id
    // "w1" the result is none, not "w1".
    if (!member->is_string()) return std::nullopt;
    return member->as_string();
  }
  return std::nullopt;
}

}  // namespace

std::string_view execution_status_text(ExecutionStatus status) {
  return kExecutionStatusTexts[static_cast<std::size_t>(status)];
}

OutboxCommand new_outbox_command(std::string id, std::string task_id, std::string command_type,
                                 json::Value payload) {
  const json::Value* named = payload.find("platform_id");
  // The fallback depends on presence, not type: platform_id 7 beside platform "jd" leaves the
  // command's platform_id empty, and receipt_for_command later fills the receipt's from "jd".
  if (named == nullptr) named = payload.find("platform");
  std::string platform_id = named == nullptr ? std::string() : std::string(named->string_if().value_or(""));
  const json::Value* adapter = payload.find("adapter_name");
  std::string adapter_name =
      adapter != nullptr && adapter->is_string() ? adapter->as_string() : std::string(kSimulatedAdapter);
  std::string now = now_offset_text();
  // named and adapter point into payload, so their texts are copied out above before payload is
  // moved here. Both times come from one clock reading and start equal.
  return OutboxCommand{
      .id = std::move(id),
      .task_id = std::move(task_id),
      .command_type = std::move(command_type),
      .platform_id = std::move(platform_id),
      .adapter_name = std::move(adapter_name),
      .status = std::string(kOutboxPending),
      .created_at = now,
      .updated_at = now,
      .payload = std::move(payload),
      .retry_count = 0,
  };
}

ExecutionReceipt receipt_for_command(std::string id, const OutboxCommand& command, std::string executor,
                                     ExecutionStatus status, std::string message) {
  std::string platform = payload_text(command.payload, "platform");
  // Copied before platform is moved into the receipt below. Only an empty platform_id falls back;
  // one made of blanks is kept.
  std::string platform_id = command.platform_id.empty() ? platform : command.platform_id;
  return ExecutionReceipt{
      .id = std::move(id),
      .task_id = command.task_id,
      .command_id = command.id,
      .platform = std::move(platform),
      .account_id = payload_text(command.payload, "account_id"),
      .platform_id = std::move(platform_id),
      .adapter_name = command.adapter_name,
      .executor = std::move(executor),
      .message = std::move(message),
      .created_at = now_offset_text(),
      .external_id = external_id_of(command.payload),
      .platform_reference = std::nullopt,
      .status = status,
  };
}

ExecutionReceipt receipt_for_task(std::string id, std::string task_id, std::string executor, ExecutionStatus status,
                                  std::string message, std::optional<std::string> platform_reference) {
  return ExecutionReceipt{
      .id = std::move(id),
      .task_id = std::move(task_id),
      .command_id = {},
      .platform = {},
      .account_id = {},
      .platform_id = {},
      .adapter_name = std::string(kSimulatedAdapter),
      .executor = std::move(executor),
      .message = std::move(message),
      .created_at = now_offset_text(),
      .external_id = std::nullopt,
      .platform_reference = std::move(platform_reference),
      .status = status,
  };
}

Status insert_outbox_command(db::DbConnection& connection, const OutboxCommand& command) {
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertOutboxCommand,
      {command.id, command.task_id, command.command_type, json::to_text(command.payload), command.platform_id,
       command.adapter_name, command.status, command.retry_count, command.created_at, command.updated_at})));
  return {};
}

Status insert_execution_receipt(db::DbConnection& connection, const ExecutionReceipt& receipt) {
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertReceipt,
      {receipt.id, receipt.task_id, receipt.command_id, receipt.platform, receipt.account_id, receipt.platform_id,
       receipt.adapter_name, receipt.executor, execution_status_text(receipt.status), receipt.message,
       receipt.external_id, receipt.platform_reference, receipt.created_at})));
  return {};
}

Result<bool> transition_outbox_status(db::DbConnection& connection, std::string_view command_id,
                                      std::string_view new_status, std::string_view updated_at,
                                      std::string_view expected_status) {
  // The status is tested and set in one statement, so no other writer can slip in between. False
  // covers both an unknown id and a command already in another status.
  auto changed = LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kTransitionStatus, {new_status, updated_at, command_id, expected_status})));
  return changed == 1;
}

Result<bool> reclaim_outbox_command(db::DbConnection& connection, std::string_view command_id,
                                    std::string_view seen_updated_at, std::string_view updated_at) {
  // The new time is bound first and the seen one last; both are text views, so swapping them would
  // still compile.
  auto changed = LUMORA_TRY(
      db::with_error_text(db::execute_sql(connection, kReclaim, {updated_at, command_id, seen_updated_at})));
  return changed == 1;
}

Status insert_outbox_execution_log(db::DbConnection& connection, std::string_view command_id,
                                   std::string_view task_id, std::string_view owner, std::string_view status,
                                   std::string_view message) {
  // The id is new on each call and the INSERT has no OR IGNORE, so a repeated event adds a second
  // entry and a conflict comes back as an error.
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertLog,
      {new_row_id("execution-log-"), command_id, task_id, owner, status, message, now_offset_text()})));
  return {};
}

}  // namespace lumora::execution
