// The execution side's records: the commands waiting in the outbox, the
// receipts of executions and the outbox worker's log. Builders make the
// records in memory (no database); writers store them on the caller's
// connection, statement by statement, with no transaction of their own.
//
// Times are UTC offset texts (now_offset_text); payloads are compact JSON
// objects with their members in ascending byte order. Command statuses are
// stored in lower case (the schema's triggers lower-case any other spelling
// as it is written), so the moves compare them plainly; receipt and log
// statuses are upper case. Errors are the database's own texts. Safe on any thread
// with that thread's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::execution {

inline constexpr std::string_view kOutboxPending = "pending";
inline constexpr std::string_view kOutboxClaimed = "claimed";
inline constexpr std::string_view kOutboxExecuting = "executing";
inline constexpr std::string_view kSimulatedAdapter = "simulated";

enum class ExecutionStatus : std::uint8_t {
  kReady,
  kLoginRequired,
  kRunning,
  kExecuting,
  kConfirmed,
  kUnknown,
  kFailed,
  kBlocked,
  kPaused,
};
std::string_view execution_status_text(ExecutionStatus status);  // "READY", "LOGIN_REQUIRED", ...

// One outbox_commands row. A payload_json that does not parse reads as null.
struct OutboxCommand {
  std::string id;
  std::string task_id;
  std::string command_type;
  std::string platform_id;
  std::string adapter_name;
  std::string status;
  std::string created_at;
  std::string updated_at;
  json::Value payload;
  std::int64_t retry_count = 0;
};

struct ExecutionReceipt {
  std::string id;
  std::string task_id;
  std::string command_id;
  std::string platform;
  std::string account_id;
  std::string platform_id;
  std::string adapter_name;
  std::string executor;
  std::string message;
  std::string created_at;
  std::optional<std::string> external_id;
  std::optional<std::string> platform_reference;
  ExecutionStatus status = ExecutionStatus::kExecuting;
};

// A pending command stamped now, retry_count 0. platform_id is the payload's
// "platform_id" member, else its "platform" member, counted only when the
// member found is a text; adapter_name is the payload's "adapter_name" text
// (an empty text stays empty), else "simulated".
OutboxCommand new_outbox_command(std::string id, std::string task_id, std::string command_type,
                                 json::Value payload);

// The receipt of executing `command`, stamped now: platform and account_id
// from the payload's texts, platform_id the command's when set else that
// platform, external_id the first present of "external_id", "message_id",
// "workflow_task_id" (none when that member is not a text).
ExecutionReceipt receipt_for_command(std::string id, const OutboxCommand& command, std::string executor,
                                     ExecutionStatus status, std::string message);

// A receipt of a task that belongs to no command (adapter "simulated").
ExecutionReceipt receipt_for_task(std::string id, std::string task_id, std::string executor, ExecutionStatus status,
                                  std::string message, std::optional<std::string> platform_reference);

// INSERT OR IGNORE of a queued command (a command with the same id stays).
Status insert_outbox_command(db::DbConnection& connection, const OutboxCommand& command);

// INSERT OR IGNORE of the receipt.
Status insert_execution_receipt(db::DbConnection& connection, const ExecutionReceipt& receipt);

// Moves the command to `new_status` when its status is `expected_status`
// (in any case). True when exactly one row changed; of several
// writers trying the same move, one gets true.
Result<bool> transition_outbox_status(db::DbConnection& connection, std::string_view command_id,
                                      std::string_view new_status, std::string_view updated_at,
                                      std::string_view expected_status);

// Takes over a command left "claimed" by a worker that never moved it on:
// claimed → claimed with a fresh updated_at and one more retry (the worker
// that left it may have begun it), only while the command is still
// "claimed" with the updated_at the caller read. True when it changed; of
// several workers taking over the same command, one gets true.
Result<bool> reclaim_outbox_command(db::DbConnection& connection, std::string_view command_id,
                                    std::string_view seen_updated_at, std::string_view updated_at);

// Appends one worker log entry ("execution-log-" id, stamped now).
Status insert_outbox_execution_log(db::DbConnection& connection, std::string_view command_id,
                                   std::string_view task_id, std::string_view owner, std::string_view status,
                                   std::string_view message);

}  // namespace lumora::execution
