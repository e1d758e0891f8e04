// The outbox worker: one background thread per process that executes the
// commands waiting in outbox_commands. Every pass clears expired leases
// (and those taken before the clock was set back by more than a lease),
// marks the worker "running", takes the pending commands oldest first,
// leases each command's task and account, claims the command, logs the
// step, moves it to "executing", stores the simulated execution's receipt
// and marks the worker "idle". A command whose leases someone holds is
// skipped for that pass.
//
// A command left "claimed" (its worker died, or the move to "executing"
// missed) is taken over by a later pass once none of its leases is live;
// a command that reached "executing" is never run again.
//
// Several workers on one database (threads or processes) exclude each other
// through the leases and the status-guarded moves: a command is claimed by
// one owner at a time and executed once. A worker first reads whether a
// command is still free, so two workers going through the same list leave
// each other's commands alone without queueing for the write lock; it waits
// for that lock with short random sleeps (BusyBackoff) rather than failing.
// A command is claimed, executed and receipted in one transaction; only when
// something runs between the claim and the execution (after_claim) is the
// claim committed first. The pass's bookkeeping (purge, "running", "idle")
// commits without a flush, so a pass that finds nothing costs no fsync.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "execution/outbox_records.h"

namespace lumora::runtime {

inline constexpr std::string_view kOutboxClaimedLog = "Outbox 已被执行 Worker 占用，尚未调用平台适配器";
inline constexpr std::string_view kOutboxExecutingLog = "仅模拟进入执行阶段，等待未来 Platform Adapter";
inline constexpr std::string_view kOutboxTransitionMissed = "CLAIMED → EXECUTING 状态转换失败";

// The pass's reads of the commands it looks at, each status through its own
// small index (idx_outbox_pending, idx_outbox_claimed: only the commands in
// that status), oldest first, so the executed history is never read.
// Statuses are stored in lower case. Each value is read as the type its
// column declares, whatever a row holds (a text column's blob as its bytes'
// text, a retry count that is no number as 0): a row the reader could not
// take would fail every pass and hold back every command behind it. A row
// whose id is no text is never found again by it and is passed over as
// moved by another writer; the others go on.
inline constexpr std::string_view kOutboxPendingQuery =
    "SELECT CAST(id AS TEXT), CAST(task_id AS TEXT), CAST(command_type AS TEXT), CAST(payload_json AS TEXT), "
    "CAST(platform_id AS TEXT), CAST(adapter_name AS TEXT), CAST(status AS TEXT), CAST(retry_count AS INTEGER), "
    "CAST(created_at AS TEXT), CAST(updated_at AS TEXT) FROM outbox_commands WHERE status = 'pending' "
    "ORDER BY created_at ASC, id ASC";
inline constexpr std::string_view kOutboxClaimedQuery =
    "SELECT CAST(id AS TEXT), CAST(task_id AS TEXT), CAST(command_type AS TEXT), CAST(payload_json AS TEXT), "
    "CAST(platform_id AS TEXT), CAST(adapter_name AS TEXT), CAST(status AS TEXT), CAST(retry_count AS INTEGER), "
    "CAST(created_at AS TEXT), CAST(updated_at AS TEXT) FROM outbox_commands WHERE status = 'claimed' "
    "ORDER BY created_at ASC, id ASC";

struct OutboxWorkerConfig {
  std::string owner;
  std::int64_t lease_seconds = 120;
  // Called after a command's claim committed and before it is moved to
  // "executing"; tests stop or disturb a worker at that point. Set, it makes
  // the claim a transaction of its own (see the file comment).
  std::function<void(const execution::OutboxCommand&)> after_claim = {};
  // Asked before each command; true ends the pass early (the program is
  // closing), leaving the remaining commands for a later start.
  std::function<bool()> stop_requested = {};
  // How long in all the pass waits for another writer's write lock before a
  // statement fails "database is locked" (the loop takes
  // outbox_busy_limit()).
  std::chrono::milliseconds busy_limit = std::chrono::seconds(30);
};

struct OutboxWorkerReport {
  std::int64_t total = 0;     // commands read: pending ones and claimed ones left behind
  std::int64_t claimed = 0;   // commands this pass claimed (taken-over ones included)
  std::int64_t executed = 0;  // commands moved to "executing" with their receipt
  std::int64_t skipped = 0;   // commands whose leases were not obtained
  std::int64_t failed = 0;    // claimed commands whose move to "executing" changed no row
  std::int64_t reclaimed = 0; // of `claimed`, commands taken over from a worker that left them
  bool other_worker = false;  // another worker was seen at work: gaps were left after commits
};

// The worker's owner id: "outbox-worker-" + this process's id.
std::string outbox_worker_owner();

// Runs one pass on the connection. Any database error ends the pass at that
// step with its text; what the pass wrote so far stays, and its leases run
// out by themselves.
Result<OutboxWorkerReport> run_outbox_worker_pass(db::DbConnection& connection, const OutboxWorkerConfig& config);

// How often the loop runs a pass and how long its leases last: the service
// configuration's "outbox.pass_interval_ms" (2000) and
// "outbox.lease_seconds" (120).
std::chrono::milliseconds outbox_pass_interval();
std::int64_t outbox_lease_seconds();
// The loop's busy limit (OutboxWorkerConfig::busy_limit):
// "outbox.busy_limit_ms" (30000).
std::chrono::milliseconds outbox_busy_limit();

// The thread body: a pass at once, then one after every interval, each on a
// newly opened connection. A pass that ends with an error leaves the
// worker's row "degraded" with that error's text (a damaged file that
// fails every pass would otherwise leave the row at the "idle" of the last
// pass that completed, the health "normal" while nothing is sent); the next
// pass that completes writes "idle" again. A database that does not open
// is not written to; the next pass tries again. `wait` sleeps up to the
// given time and returns true when the worker is to stop (asked with a zero
// time between commands, so a long pass ends soon after a stop).
void outbox_worker_loop(const std::filesystem::path& database_path, const std::string& owner,
                        const StopWait& wait);

}  // namespace lumora::runtime
