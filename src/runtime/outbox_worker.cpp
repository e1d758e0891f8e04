#include "runtime/outbox_worker.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/row_list.h"
#include "db/sqlite_allocator.h"
#include "db/transaction_writes.h"
#include "execution/execution_locks.h"
#include "execution/execution_simulator.h"
#include "runtime/busy_backoff.h"
#include "runtime/runtime_state.h"

namespace lumora::runtime {
namespace {

// Whether the command still stands as the pass read it (its values read as
// the pass reads them, kOutboxPendingQuery).
constexpr std::string_view kCommandUnchanged =
    "SELECT COUNT(*) FROM outbox_commands WHERE id = ?1 AND CAST(status AS TEXT) = ?2 AND "
    "CAST(updated_at AS TEXT) = ?3";

// Moves whenever another connection commits to the file: the intake and
// every command handler as well as another worker.
constexpr std::string_view kDataVersion = "PRAGMA data_version";
// What only another worker writes: a live lease of another worker's owner,
// or the workers' runtime row written since this pass opened it.
constexpr std::string_view kOtherWorkerSeen =
    "SELECT (SELECT COUNT(*) FROM execution_locks WHERE owner LIKE 'outbox-worker-%' AND owner <> ?1 AND "
    "expires_at > ?2) + (SELECT COUNT(*) FROM runtime_state WHERE id = 'outbox-worker' AND "
    "CAST(updated_at AS TEXT) <> ?3)";
constexpr std::string_view kWorkerRowTime =
    "SELECT COALESCE(CAST(updated_at AS TEXT), '') FROM runtime_state WHERE id = 'outbox-worker'";
constexpr std::size_t kDataVersionEvery = 8;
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

bool is_claimed(const execution::OutboxCommand& command) { return command.status == execution::kOutboxClaimed; }

// The pass's own bookkeeping (expired leases, the worker's runtime row)
// commits without a flush to disk: a power cut loses at most a heartbeat or
// a purge that the next pass writes again, and the next command's commit
// flushes them with its own rows. So a pass that finds nothing costs no
// fsync. Commands themselves commit with the connection's own setting.
class UnflushedBookkeeping {
 public:
  explicit UnflushedBookkeeping(db::DbConnection& connection) : connection_(connection) {
    previous_ = db::query_count(connection_, "PRAGMA synchronous").value_or(kNormal);
    if (previous_ > kNormal) (void)db::execute_sql_unbound(connection_, kSettings[kNormal]);
  }
  ~UnflushedBookkeeping() {
    if (previous_ > kNormal && previous_ < static_cast<std::int64_t>(kSettings.size())) {
      (void)db::execute_sql_unbound(connection_, kSettings[static_cast<std::size_t>(previous_)]);
    }
  }
  UnflushedBookkeeping(const UnflushedBookkeeping&) = delete;
  UnflushedBookkeeping& operator=(const UnflushedBookkeeping&) = delete;

 private:
  static constexpr std::int64_t kNormal = 1;
  static constexpr std::array<std::string_view, 4> kSettings = {
      "PRAGMA synchronous = OFF", "PRAGMA synchronous = NORMAL", "PRAGMA synchronous = FULL",
      "PRAGMA synchronous = EXTRA"};
  db::DbConnection& connection_;
  std::int64_t previous_ = kNormal;
};

// The commands of this pass: every pending one, and every claimed one none
// of whose leases is live (its worker is gone or missed its second move),
// together oldest first (equal times by id).
Result<std::vector<execution::OutboxCommand>> waiting_commands(db::DbConnection& connection) {
  auto pending = LUMORA_TRY(db::query_rows(connection, kOutboxPendingQuery, read_command));
  auto claimed = LUMORA_TRY(db::query_rows(connection, kOutboxClaimedQuery, read_command));
  std::vector<execution::OutboxCommand> left_behind;
  for (execution::OutboxCommand& command : claimed) {
    if (!LUMORA_TRY(execution::any_lock_live(connection, execution::outbox_lock_keys(command)))) {
      left_behind.push_back(std::move(command));
    }
  }
  std::vector<execution::OutboxCommand> commands;
  commands.reserve(pending.size() + left_behind.size());
  std::ranges::merge(std::move(pending), std::move(left_behind), std::back_inserter(commands),
                     [](const execution::OutboxCommand& a, const execution::OutboxCommand& b) {
                       return std::tie(a.created_at, a.id) < std::tie(b.created_at, b.id);
                     });
  return commands;
}

// The pass's opening transaction: expired leases cleared (and those taken
// before the clock was set back), "running", the
// commands read; a pass that found none is closed ("idle") in the same
// transaction.
Result<std::vector<execution::OutboxCommand>> open_pass(db::DbConnection& connection) {
  UnflushedBookkeeping unflushed(connection);
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  LUMORA_TRY(execution::purge_expired_locks(connection));
  LUMORA_TRY(execution::purge_locks_from_a_later_clock(connection));
  LUMORA_TRY(record_outbox_worker_status(connection, kRunning, std::nullopt));
  auto commands = LUMORA_TRY(waiting_commands(connection));
  if (commands.empty()) LUMORA_TRY(record_outbox_worker_status(connection, kIdle, std::nullopt));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return commands;
}

Status close_pass(db::DbConnection& connection) {
  UnflushedBookkeeping unflushed(connection);
  return record_outbox_worker_status(connection, kIdle, std::nullopt);
}

enum class Outcome { kSkipped, kLost, kExecuted, kFailed };

// Read without the write lock: whether one of the command's leases is live
// (skipped) or the command moved since the pass read it (lost). A second
// worker going through the same list thus leaves alone what the first took
// without queueing for the write lock to find out; the claim checks both
// again under the lock. `other_worker` is set when the answer shows another
// worker at work: a lease of another owner, or a command moved meanwhile.
Result<std::optional<Outcome>> taken_elsewhere(db::DbConnection& connection, const OutboxWorkerConfig& config,
                                               const execution::OutboxCommand& command, bool& other_worker) {
  if (auto holder = LUMORA_TRY(execution::live_lock_holder(connection, execution::outbox_lock_keys(command)))) {
    if (*holder != config.owner) other_worker = true;
    return Outcome::kSkipped;
  }
  const auto unchanged = LUMORA_TRY(db::with_error_text(db::query_single_row(
      connection, kCommandUnchanged, {command.id, command.status, command.updated_at}, db::int_column0)));
  if (unchanged == 0) {
    other_worker = true;
    return Outcome::kLost;
  }
  return std::nullopt;
}

enum class ClaimOutcome { kSkipped, kLost, kClaimed };

// Inside the caller's transaction: the command's leases, its move to
// "claimed" (a take-over for a command left claimed) and the CLAIMED log
// entry. Skipped or lost, the caller drops the transaction, which gives
// back the leases this took.
Result<ClaimOutcome> claim_command(db::DbConnection& connection, const OutboxWorkerConfig& config,
                                   const execution::OutboxCommand& command) {
  if (!LUMORA_TRY(execution::acquire_execution_locks(connection, config.owner, execution::outbox_lock_keys(command),
                                                     config.lease_seconds))) {
    return ClaimOutcome::kSkipped;
  }
  const std::string now = now_offset_text();
  const bool moved =
      is_claimed(command)
          ? LUMORA_TRY(execution::reclaim_outbox_command(connection, command.id, command.updated_at, now))
          : LUMORA_TRY(execution::transition_outbox_status(connection, command.id, execution::kOutboxClaimed, now,
                                                           execution::kOutboxPending));
  if (!moved) return ClaimOutcome::kLost;  // another worker moved it since it was read
  LUMORA_TRY(execution::insert_outbox_execution_log(connection, command.id, command.task_id, config.owner,
                                                    kClaimedLogStatus, kOutboxClaimedLog));
  return ClaimOutcome::kClaimed;
}

// Inside the caller's transaction: the move to "executing", its log entry
// and the receipt. False when the move changed no row; the worker then
// reads "degraded" and the command stays "claimed" with its leases until
// they expire.
Result<bool> execute_command(db::DbConnection& connection, const OutboxWorkerConfig& config,
                             const execution::OutboxCommand& command) {
  const bool moved = LUMORA_TRY(execution::transition_outbox_status(
      connection, command.id, execution::kOutboxExecuting, now_offset_text(), execution::kOutboxClaimed));
  if (!moved) {
    LUMORA_TRY(record_outbox_worker_status(connection, kDegraded, kOutboxTransitionMissed));
    return false;
  }
  LUMORA_TRY(execution::insert_outbox_execution_log(connection, command.id, command.task_id, config.owner,
                                                    kExecutingLogStatus, kOutboxExecutingLog));
  LUMORA_TRY(execution::insert_execution_receipt(connection, execution::simulate_execution(config.owner, command)));
  return true;
}

Outcome outcome_of(ClaimOutcome claim) { return claim == ClaimOutcome::kSkipped ? Outcome::kSkipped : Outcome::kLost; }

// The whole command in one transaction: claim, execution, receipt. The
// simulated execution acts on nothing outside the database, so nobody needs
// to see the claim before the receipt, and a worker that fails or stops
// half-way leaves the command as it found it, never claimed.
Result<Outcome> run_command_at_once(db::DbConnection& connection, const OutboxWorkerConfig& config,
                                    const execution::OutboxCommand& command) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const ClaimOutcome claim = LUMORA_TRY(claim_command(connection, config, command));
  if (claim != ClaimOutcome::kClaimed) return outcome_of(claim);
  const bool executed = LUMORA_TRY(execute_command(connection, config, command));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return executed ? Outcome::kExecuted : Outcome::kFailed;
}

// The claim committed on its own before the execution: kept for work that
// runs between the two (config.after_claim, where an adapter that acts on a
// platform would run), which must find the claim and its leases in the file
// so no other worker starts the same command meanwhile. Once the claim
// stands, the execution's transaction waits for the write lock as long as
// the leases protect the claim, so the worker does not give up and leave it
// claimed while another writer is busy.
Result<Outcome> run_command_in_two(db::DbConnection& connection, const OutboxWorkerConfig& config,
                                   const execution::OutboxCommand& command, BusyBackoff& backoff) {
  {
    auto transaction = LUMORA_TRY(db::begin_immediate(connection));
    const ClaimOutcome claim = LUMORA_TRY(claim_command(connection, config, command));
    if (claim != ClaimOutcome::kClaimed) return outcome_of(claim);
    LUMORA_TRY(db::with_error_text(transaction.commit()));
  }
  config.after_claim(command);
  const auto pass_limit = backoff.limit();
  backoff.set_limit(std::max(pass_limit, std::chrono::milliseconds(std::chrono::seconds(config.lease_seconds))));
  auto executed = [&]() -> Result<bool> {
    auto transaction = LUMORA_TRY(db::begin_immediate(connection));
    const bool moved = LUMORA_TRY(execute_command(connection, config, command));
    LUMORA_TRY(db::with_error_text(transaction.commit()));
    return moved;
  }();
  backoff.set_limit(pass_limit);
  if (!executed) return std::unexpected(executed.error());
  return *executed ? Outcome::kExecuted : Outcome::kFailed;
}

}  // namespace

std::string outbox_worker_owner() { return "outbox-worker-" + std::to_string(::getpid()); }

Result<OutboxWorkerReport> run_outbox_worker_pass(db::DbConnection& connection, const OutboxWorkerConfig& config) {
  BusyBackoff backoff(connection, config.busy_limit);
  const auto commands = LUMORA_TRY(open_pass(connection));
  OutboxWorkerReport report;
  report.total = static_cast<std::int64_t>(commands.size());
  if (commands.empty()) return report;
  // Once another worker shows itself, this one leaves the write lock free
  // for a moment after each of its commits: the other waits for the lock by
  // looking again every millisecond at most, and a worker that begins its
  // next transaction within microseconds of its commit would leave it no
  // turn until its wait ran out. A claim that found its command taken
  // committed nothing and leaves no gap: the worker that waited behind the
  // other's commit goes on to its next command at once, inside the gap the
  // other leaves, instead of falling one command behind it again.
  //
  // Another worker also shows itself once it opened its pass (the workers'
  // runtime row written after this pass's opening) or holds a lease: seen
  // before its first claim, which would otherwise wait for a chance gap
  // between this worker's commits. The file's data version moves with any
  // other connection's commit, the intake's and every command's as well, so
  // a move only sends the worker to look for those signs; it is looked at
  // every few commands, which keeps a worker alone at its pace. After the
  // opening this worker leaves one gap, for a worker that began at the same
  // moment and waits to open its own pass.
  bool other_worker = false;
  std::int64_t seen_version = LUMORA_TRY(db::query_count(connection, kDataVersion));
  const std::string opened_row_time = LUMORA_TRY(
      db::with_error_text(db::query_single_row(connection, kWorkerRowTime, {}, db::text_column0)));
  backoff.leave_gap();
  std::size_t position = 0;
  for (const execution::OutboxCommand& command : commands) {
    if (config.stop_requested && config.stop_requested()) break;
    if (!other_worker && position++ % kDataVersionEvery == 0) {
      const std::int64_t version = LUMORA_TRY(db::query_count(connection, kDataVersion));
      if (version != seen_version) {
        seen_version = version;
        other_worker = LUMORA_TRY(db::with_error_text(db::query_single_row(
                           connection, kOtherWorkerSeen, {config.owner, now_offset_text(), opened_row_time},
                           db::int_column0))) > 0;
      }
    }
    std::optional<Outcome> outcome = LUMORA_TRY(taken_elsewhere(connection, config, command, other_worker));
    if (!outcome) {
      outcome = config.after_claim ? LUMORA_TRY(run_command_in_two(connection, config, command, backoff))
                                   : LUMORA_TRY(run_command_at_once(connection, config, command));
      const bool committed = *outcome == Outcome::kExecuted || *outcome == Outcome::kFailed;
      if (!committed) other_worker = true;
      if (other_worker && committed) backoff.leave_gap();
    }
    switch (*outcome) {
      case Outcome::kSkipped:
        ++report.skipped;
        continue;
      case Outcome::kLost:
        continue;
      case Outcome::kExecuted:
        ++report.executed;
        break;
      case Outcome::kFailed:
        ++report.failed;
        break;
    }
    ++report.claimed;
    if (is_claimed(command)) ++report.reclaimed;
  }
  LUMORA_TRY(close_pass(connection));
  report.other_worker = other_worker;
  return report;
}

std::chrono::milliseconds outbox_pass_interval() {
  return service_config().millis("outbox.pass_interval_ms", std::chrono::seconds(2));
}

std::int64_t outbox_lease_seconds() { return service_config().integer("outbox.lease_seconds", 120); }

std::chrono::milliseconds outbox_busy_limit() {
  return service_config().millis("outbox.busy_limit_ms", std::chrono::seconds(30));
}

void outbox_worker_loop(const std::filesystem::path& database_path, const std::string& owner,
                        const StopWait& wait) {
  const OutboxWorkerConfig config{.owner = owner,
                                  .lease_seconds = outbox_lease_seconds(),
                                  .after_claim = {},
                                  .stop_requested = [&] { return wait(std::chrono::milliseconds(0)); },
                                  .busy_limit = outbox_busy_limit()};
  const auto interval = outbox_pass_interval();
  do {
    // A failed pass is said in the worker's row, where the supervisor reads
    // it; the next pass tries again.
    if (auto connection = db::open_database(database_path)) {
      if (auto pass = run_outbox_worker_pass(*connection, config); !pass) {
        (void)record_outbox_worker_status(*connection, kDegraded, pass.error());
      }
    }
    // The pass's connection is closed: what it freed is not kept asleep.
    (void)db::give_back_kept_sqlite_blocks();
  } while (!wait(interval));
}

}  // namespace lumora::runtime
