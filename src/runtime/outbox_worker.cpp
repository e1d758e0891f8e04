#include "runtime/outbox_worker.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/row_list.h"
#include "db/transaction_writes.h"
#include "execution/execution_locks.h"
#include "execution/execution_simulator.h"
#include "runtime/runtime_state.h"

namespace lumora::runtime {
namespace {

// Pending commands and claimed ones, oldest first; a claimed command is
// taken only when none of its leases is live (checked per command).
constexpr std::string_view kSelectWaiting =
    "SELECT id, task_id, command_type, payload_json, platform_id, adapter_name, status, retry_count, created_at, "
    "updated_at FROM outbox_commands WHERE lower(status) IN ('pending', 'claimed') ORDER BY created_at ASC, id ASC";

constexpr std::string_view kRunning = "running";
constexpr std::string_view kDegraded = "degraded";
constexpr std::string_view kIdle = "idle";
constexpr std::string_view kClaimedLogStatus = "CLAIMED";
constexpr std::string_view kExecutingLogStatus = "EXECUTING";

db::DbResult<execution::OutboxCommand> read_command(const db::Row& row) {
  execution::OutboxCommand command;
  auto text = [&](int index, std::string& into) -> db::DbResult<void> {
    auto value = row.column_text(index);
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  for (auto [index, field] : {std::pair{0, &command.id}, {1, &command.task_id}, {2, &command.command_type},
                              {4, &command.platform_id}, {5, &command.adapter_name}, {6, &command.status},
                              {8, &command.created_at}, {9, &command.updated_at}}) {
    if (auto read = text(index, *field); !read) return std::unexpected(read.error());
  }
  auto payload_text = row.column_text(3);
  if (!payload_text) return std::unexpected(payload_text.error());
  // A payload that does not parse reads as null: the command still runs,
  // with only its task leased and nothing taken from the payload.
  command.payload = json::parse(*payload_text).value_or(json::Value());
  auto retries = row.column_int(7);
  if (!retries) return std::unexpected(retries.error());
  command.retry_count = *retries;
  return command;
}

bool is_claimed(const execution::OutboxCommand& command) {
  return ascii_lower(command.status) == execution::kOutboxClaimed;
}

enum class ClaimOutcome { kSkipped, kLost, kClaimed };

// One transaction: the command's leases, its move to "claimed" (a
// take-over for a command left claimed) and the CLAIMED log entry.
Result<ClaimOutcome> claim_command(db::DbConnection& connection, const OutboxWorkerConfig& config,
                                   const execution::OutboxCommand& command) {
  const auto keys = execution::outbox_lock_keys(command);
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const bool leased =
      LUMORA_TRY(execution::acquire_execution_locks(connection, config.owner, keys, config.lease_seconds));
  if (!leased) {
    LUMORA_TRY(db::with_error_text(transaction.commit()));
    return ClaimOutcome::kSkipped;
  }
  const std::string now = now_offset_text();
  const bool moved =
      is_claimed(command)
          ? LUMORA_TRY(execution::reclaim_outbox_command(connection, command.id, command.updated_at, now))
          : LUMORA_TRY(execution::transition_outbox_status(connection, command.id, execution::kOutboxClaimed, now,
                                                           execution::kOutboxPending));
  if (!moved) {
    // Another worker moved the command since it was read.
    for (const std::string& key : keys) LUMORA_TRY(execution::release_execution_lock(connection, config.owner, key));
    LUMORA_TRY(db::with_error_text(transaction.commit()));
    return ClaimOutcome::kLost;
  }
  LUMORA_TRY(execution::insert_outbox_execution_log(connection, command.id, command.task_id, config.owner,
                                                    kClaimedLogStatus, kOutboxClaimedLog));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return ClaimOutcome::kClaimed;
}

// One transaction: the move to "executing", its log entry and the receipt.
// False when the move changed no row; the worker then reads "degraded" and
// the command stays "claimed" with its leases until they expire.
Result<bool> execute_command(db::DbConnection& connection, const OutboxWorkerConfig& config,
                             const execution::OutboxCommand& command) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const bool moved =
      LUMORA_TRY(execution::transition_outbox_status(connection, command.id, execution::kOutboxExecuting,
                                                            now_offset_text(), execution::kOutboxClaimed));
  if (!moved) {
    LUMORA_TRY(record_outbox_worker_status(connection, kDegraded, kOutboxTransitionMissed));
  } else {
    LUMORA_TRY(execution::insert_outbox_execution_log(connection, command.id, command.task_id, config.owner,
                                                      kExecutingLogStatus, kOutboxExecutingLog));
    LUMORA_TRY(execution::insert_execution_receipt(connection, execution::simulate_execution(config.owner, command)));
  }
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return moved;
}

// The commands of this pass: every pending one, and every claimed one none
// of whose leases is live (its worker is gone or missed its second move).
Result<std::vector<execution::OutboxCommand>> waiting_commands(db::DbConnection& connection) {
  auto rows = LUMORA_TRY(db::query_rows(connection, kSelectWaiting, read_command));
  std::vector<execution::OutboxCommand> commands;
  commands.reserve(rows.size());
  for (execution::OutboxCommand& command : rows) {
    if (is_claimed(command) &&
        LUMORA_TRY(execution::any_lock_live(connection, execution::outbox_lock_keys(command)))) {
      continue;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace

std::string outbox_worker_owner() { return "outbox-worker-" + std::to_string(::getpid()); }

Result<OutboxWorkerReport> run_outbox_worker_pass(db::DbConnection& connection, const OutboxWorkerConfig& config) {
  LUMORA_TRY(execution::purge_expired_locks(connection));
  LUMORA_TRY(record_outbox_worker_status(connection, kRunning, std::nullopt));
  const auto commands = LUMORA_TRY(waiting_commands(connection));
  OutboxWorkerReport report;
  report.total = static_cast<std::int64_t>(commands.size());
  for (const execution::OutboxCommand& command : commands) {
    if (config.stop_requested && config.stop_requested()) break;
    switch (LUMORA_TRY(claim_command(connection, config, command))) {
      case ClaimOutcome::kSkipped:
        ++report.skipped;
        continue;
      case ClaimOutcome::kLost:
        continue;
      case ClaimOutcome::kClaimed:
        break;
    }
    ++report.claimed;
    if (is_claimed(command)) ++report.reclaimed;
    if (config.after_claim) config.after_claim(command);
    if (LUMORA_TRY(execute_command(connection, config, command))) {
      ++report.executed;
    } else {
      ++report.failed;
    }
  }
  LUMORA_TRY(record_outbox_worker_status(connection, kIdle, std::nullopt));
  return report;
}

std::chrono::milliseconds outbox_pass_interval() {
  return service_config().millis("outbox.pass_interval_ms", std::chrono::seconds(2));
}

std::int64_t outbox_lease_seconds() { return service_config().integer("outbox.lease_seconds", 120); }

void outbox_worker_loop(const std::filesystem::path& database_path, const std::string& owner,
                        const std::function<bool(std::chrono::milliseconds)>& wait) {
  const OutboxWorkerConfig config{.owner = owner,
                                  .lease_seconds = outbox_lease_seconds(),
                                  .after_claim = {},
                                  .stop_requested = [&] { return wait(std::chrono::milliseconds(0)); }};
  const auto interval = outbox_pass_interval();
  do {
    // Nothing of a failed pass is reported: its trace is the runtime state,
    // the log entries and the receipts; the next pass tries again.
    if (auto connection = db::open_database(database_path)) (void)run_outbox_worker_pass(*connection, config);
  } while (!wait(interval));
}

}  // namespace lumora::runtime
