// The second stage of removing a store: deleting the rows the removal left
// behind (store_purge_tables.h), in small transactions, so that message
// intake on the other stores never waits long for the write lock.
//
// The removal (account_removal.h) deletes the store row, its accounts and
// its set-up in one short transaction and records the store in
// store_purges; from that commit its conversations with their messages, its
// tasks with everything that hangs on them and its accounts' inbox rows have
// no store above them and every reader takes them for gone. Each batch here
// is one IMMEDIATE transaction, with the foreign keys on so the schema's
// ON DELETE rules act within it, that deletes the next rows of the oldest
// recorded store in this order: its tasks, the tasks and inbox rows of its
// accounts, its image studio tasks, then the messages of its first conversations and those of them
// left empty. A batch that finds nothing more drops the store's record in
// the same transaction. Each batch begins again from the first kind, so a
// row written late by a run that began before the removal is still found.
//
// A crash between batches loses nothing: the record stays until the store
// has no row left, and the next purge goes on from there.
//
// Thread-safety: runs on the caller's thread and connection. Several
// purgers, in one process or several, may work at once: each batch finds
// its rows afresh inside its own transaction.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// How the purge shares the database: the rows one batch deletes (tasks and
// conversations count for a tenth of that each, for what they take with
// them), and the least pause after a batch. After each batch the purge
// pauses at least as long as that batch held the write lock, so other
// writers always find it free half the time.
struct StorePurgePace {
  std::size_t batch_rows = 500;
  std::chrono::milliseconds least_pause{2};

  // From the service configuration ("stores.purge_batch_rows",
  // "stores.purge_least_pause_ms"); the values above by default.
  static StorePurgePace from_config();
};

// One batch of the oldest recorded store.
struct StorePurgeBatch {
  std::string store_id;
  std::int64_t rows = 0;         // deleted by the batch's own statements, cascades not counted
  bool store_finished = false;   // nothing was left: the store's record is gone
  std::chrono::nanoseconds held{};  // from BEGIN IMMEDIATE to COMMIT
};

// Runs one batch; none when no store is recorded.
Result<std::optional<StorePurgeBatch>> purge_next_batch(db::DbConnection& connection, std::size_t batch_rows);

struct StorePurgeReport {
  std::int64_t batches = 0;
  std::chrono::nanoseconds longest_batch{};
  std::vector<std::string> finished_stores;
  bool stopped = false;  // `wait` asked to stop; a store may be left for the next purge
};

// Batches until no store is recorded. `wait` pauses between batches for the
// given time and returns true when the purge is to stop; what is left then
// waits for the next purge. The first failing batch ends the purge with its
// text (nothing of that batch stays).
Result<StorePurgeReport> purge_removed_stores(db::DbConnection& connection, const StorePurgePace& pace,
                                              const StopWait& wait);

// Whether any store's rows are still to be purged.
Result<bool> store_purge_pending(db::DbConnection& connection);

}  // namespace lumora::stores
