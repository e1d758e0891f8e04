// How a background worker waits for another writer's write lock: short
// random sleeps, up to a bounded total, instead of SQLite's own busy wait.
//
// SQLite's busy wait sleeps in growing steps up to 100 ms. A writer that
// commits and begins its next transaction within microseconds (a second
// outbox worker running through its list) almost never leaves the lock free
// at the moment such a waiter looks again, so the waiter starved until its
// time ran out and failed with "database is locked". Sleeping a random 0.1
// to 1 ms between looks finds the other writer's gaps between transactions.
//
// A BusyBackoff holds the connection's busy handling while it lives and
// gives back the connection's usual wait (db::use_write_lock_wait) when it
// ends.
// Used on the connection's own thread, like the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

#include "db/connection.h"

namespace lumora::runtime {

class BusyBackoff {
 public:
  // Takes over the connection's busy handling; a wait for the lock gives up
  // after `limit` in all (the statement then fails with "database is
  // locked", as before).
  BusyBackoff(db::DbConnection& connection, std::chrono::milliseconds limit);
  ~BusyBackoff();
  BusyBackoff(const BusyBackoff&) = delete;
  BusyBackoff& operator=(const BusyBackoff&) = delete;

  // The bound of the waits that follow.
  void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }
  std::chrono::milliseconds limit() const { return limit_; }

  // Sleeps a random 1 to 2 ms with the write lock free: called by a writer
  // that knows another one waits for the lock, right after its commit, so
  // the other (looking again at most every 1 ms) gets its turn.
  void leave_gap();

  // How many times the waits so far have slept (for benchmarks and tests).
  std::int64_t sleeps() const { return sleeps_; }

 private:
  static int on_busy(void* self, int count);

  db::DbConnection& connection_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point waiting_since_{};
  std::int64_t sleeps_ = 0;
  // Jitter only: two workers that wake in step would meet the lock busy in
  // step. Seeded from the secure random source.
  std::minstd_rand jitter_;
};

}  // namespace lumora::runtime
