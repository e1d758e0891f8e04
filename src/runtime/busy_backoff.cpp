/*
 * Installs a SQLite busy handler that answers a locked database with short random sleeps until a
 * time limit has passed. The constructor registers the handler, SQLite calls on_busy while a
 * statement waits, and the destructor asks for the usual wait again.
 */
#include "runtime/busy_backoff.h"

#include <sqlite3.h>

#include <random>
#include <thread>

#include "common/ids.h"

namespace lumora::runtime {
namespace {

constexpr std::chrono::microseconds kShortestSleep(100);
constexpr std::chrono::microseconds kLongestSleep(1000);
constexpr std::chrono::microseconds kShortestGap(1000);
constexpr std::chrono::microseconds kLongestGap(2000);

// Three random bytes plus 1 give 1 to 16777216, so the seed is never 0.
std::uint_fast32_t random_seed() {
  const Uuid seed = random_uuid_v4();
  return (static_cast<std::uint_fast32_t>(seed[0]) | static_cast<std::uint_fast32_t>(seed[1]) << 8 |
          static_cast<std::uint_fast32_t>(seed[2]) << 16) + 1u;
}

}  // namespace

BusyBackoff::BusyBackoff(db::DbConnection& connection, std::chrono::milliseconds limit)
    : connection_(connection), limit_(limit), jitter_(random_seed()) {
  // SQLite keeps the raw `this`, so the object must stay at its address while the handler is
  // registered.
  sqlite3_busy_handler(connection_.handle(), &BusyBackoff::on_busy, this);
}

BusyBackoff::~BusyBackoff() {
  (void)db::use_write_lock_wait(connection_.handle());
}

int BusyBackoff::on_busy(void* self, int count) {
  auto& backoff = *static_cast<BusyBackoff*>(self);
  const auto now = std::chrono::steady_clock::now();
  // SQLite counts from 0 for each statement that meets the lock busy.
  if (count == 0) backoff.waiting_since_ = now;
  // Checked before sleeping, so a wait can overrun limit_ by about one sleep. Returning 0 makes
  // SQLite give up, 1 makes it try the lock again.
  if (now - backoff.waiting_since_ >= backoff.limit_) return 0;
  ++backoff.sleeps_;
  std::uniform_int_distribution<std::int64_t> pick(kShortestSleep.count(), kLongestSleep.count());
  std::this_thread::sleep_for(std::chrono::microseconds(pick(backoff.jitter_)));
  return 1;
}

void BusyBackoff::leave_gap() {
  std::uniform_int_distribution<std::int64_t> pick(kShortestGap.count(), kLongestGap.count());
  std::this_thread::sleep_for(std::chrono::microseconds(pick(jitter_)));
}

}  // namespace lumora::runtime
