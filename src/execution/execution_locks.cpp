#include "execution/execution_locks.h"

#include <chrono>

#include "common/clock.h"
#include "common/text.h"
#include "common/time_text.h"

namespace lumora::execution {
namespace {

constexpr std::string_view kInsertLock =
    "INSERT OR IGNORE INTO execution_locks (lock_key, owner, expires_at, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?4)";
constexpr std::string_view kReleaseLock = "DELETE FROM execution_locks WHERE lock_key = ?1 AND owner = ?2";
constexpr std::string_view kPurgeExpired = "DELETE FROM execution_locks WHERE expires_at <= ?1";
// Began more than its own length after now (times read by julianday; a time
// that does not read as one leaves its lease alone). Only a live lease that
// began after now can qualify: the expiry index narrows the look to live
// leases and the plain text comparison leaves julianday to the few that
// began after now (10,000 live leases: 7 ms read by julianday, 0.2 ms so).
constexpr std::string_view kPurgeFromLaterClock =
    "DELETE FROM execution_locks WHERE expires_at > ?1 AND created_at > ?1 AND "
    "julianday(created_at) - julianday(?1) > julianday(expires_at) - julianday(created_at)";
constexpr std::string_view kLiveLockOwner = "SELECT owner FROM execution_locks WHERE lock_key = ?1 AND expires_at > ?2";

}  // namespace

std::vector<std::string> outbox_lock_keys(const OutboxCommand& command) {
  std::vector<std::string> keys{"task:" + command.task_id};
  if (const json::Value* account = command.payload.find("account_id");
      account != nullptr && account->is_string() && !is_blank(account->as_string())) {
    keys.push_back("account:" + account->as_string());
  }
  return keys;
}

Result<bool> acquire_execution_locks(db::DbConnection& connection, std::string_view owner,
                                     const std::vector<std::string>& keys, std::int64_t lease_seconds) {
  const std::chrono::seconds lease(lease_seconds > 0 ? lease_seconds : 0);
  std::vector<std::string_view> taken;
  for (const std::string& key : keys) {
    LUMORA_TRY(purge_expired_locks(connection));
    const TimePoint now = clock().now();
    const std::string now_text = format_offset_text(now);
    auto inserted = LUMORA_TRY(db::with_error_text(
        db::execute_sql(connection, kInsertLock, {key, owner, format_offset_text(now + lease), now_text})));
    if (inserted == 1) {
      taken.push_back(key);
      continue;
    }
    // Someone holds this key: give back what this call took, in order.
    for (std::string_view held : taken) LUMORA_TRY(release_execution_lock(connection, owner, held));
    return false;
  }
  return true;
}

Result<bool> release_execution_lock(db::DbConnection& connection, std::string_view owner, std::string_view key) {
  auto deleted = LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kReleaseLock, {key, owner})));
  return deleted > 0;
}

Result<std::int64_t> purge_expired_locks(db::DbConnection& connection) {
  return db::with_error_text(db::execute_sql(connection, kPurgeExpired, {now_offset_text()}));
}

Result<std::int64_t> purge_locks_from_a_later_clock(db::DbConnection& connection) {
  return db::with_error_text(db::execute_sql(connection, kPurgeFromLaterClock, {now_offset_text()}));
}

Result<bool> any_lock_live(db::DbConnection& connection, const std::vector<std::string>& keys) {
  return LUMORA_TRY(live_lock_holder(connection, keys)).has_value();
}

Result<std::optional<std::string>> live_lock_holder(db::DbConnection& connection,
                                                    const std::vector<std::string>& keys) {
  const std::string now = now_offset_text();
  for (const std::string& key : keys) {
    auto owner = db::query_single_row(connection, kLiveLockOwner, {key, now}, db::text_column0);
    if (owner) return std::move(*owner);
    if (!owner.error().is_no_rows()) return fail(db::db_error_text(owner.error()));
  }
  return std::nullopt;
}

}  // namespace lumora::execution
