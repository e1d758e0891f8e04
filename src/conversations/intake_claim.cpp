#include "conversations/intake_claim.h"

#include "common/clock.h"
#include "common/pause.h"
#include "common/service_config.h"
#include "common/time_text.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "net/model_clients.h"
#include "platform/process_run.h"

namespace lumora::conversations {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kStoredKeySql = "SELECT id, conversation_id FROM messages WHERE idempotency_key = ?1";
constexpr std::string_view kClaimSql = "SELECT owner, lease_until FROM intake_claims WHERE idempotency_key = ?1";
constexpr std::string_view kTakeClaimSql =
    "INSERT INTO intake_claims (idempotency_key, owner, claimed_at, lease_until) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (idempotency_key) DO UPDATE SET owner = excluded.owner, claimed_at = excluded.claimed_at, "
    "lease_until = excluded.lease_until";
constexpr std::string_view kDropClaimSql = "DELETE FROM intake_claims WHERE idempotency_key = ?1 AND owner = ?2";

constexpr milliseconds kClaimMargin{30000};
constexpr milliseconds kClaimPoll{50};

struct ClaimRow {
  std::string owner;
  std::string lease_until;
};

db::DbResult<StoredKeyMessage> read_stored_key(const db::Row& row) {
  return StoredKeyMessage{.id = LUMORA_TRY(row.column_text(0)), .conversation_id = LUMORA_TRY(row.column_text(1))};
}

db::DbResult<ClaimRow> read_claim(const db::Row& row) {
  return ClaimRow{.owner = LUMORA_TRY(row.column_text(0)), .lease_until = LUMORA_TRY(row.column_text(1))};
}

Result<std::optional<ClaimRow>> find_claim(db::DbConnection& connection, std::string_view key) {
  return db::query_optional_row(connection, kClaimSql, {db::SqlValue(key)}, read_claim);
}

// Whether `owner` may have the key although `holder` claimed it. Offset
// texts of one form sort in time order.
bool may_take_over(const ClaimRow& holder, std::string_view owner, std::string_view now) {
  return holder.owner == owner || holder.lease_until <= now ||
         platform::process_run_state(holder.owner) == platform::ProcessRunState::kEnded;
}

// One short immediate transaction: the stored message first, then the
// claim. Nothing is written unless this run gets the key.
Result<KeyClaim> try_claim(db::DbConnection& connection, std::string_view key, std::string_view owner,
                           milliseconds lease) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  if (auto stored = LUMORA_TRY(find_stored_key(connection, key))) {
    return KeyClaim{.kind = KeyClaimKind::kStored, .stored = std::move(stored)};
  }
  const TimePoint now = clock().now();
  const std::string now_text = format_offset_text(now);
  if (auto holder = LUMORA_TRY(find_claim(connection, key)); holder && !may_take_over(*holder, owner, now_text)) {
    return KeyClaim{.kind = KeyClaimKind::kHeldElsewhere};
  }
  LUMORA_TRY(db::execute(connection, kTakeClaimSql, {key, owner, now_text, format_offset_text(now + lease)}));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return KeyClaim{.kind = KeyClaimKind::kClaimed};
}

// Waits one poll; true when the run's work is being stopped.
bool stopped_during_poll(const ClaimTiming& timing) {
  if (timing.stop != nullptr) return timing.stop->wait_for(timing.poll);
  sleep_pause(timing.poll);
  return false;
}

}  // namespace

Result<std::optional<StoredKeyMessage>> find_stored_key(db::DbConnection& connection, std::string_view key) {
  return db::query_optional_row(connection, kStoredKeySql, {db::SqlValue(key)}, read_stored_key);
}

ClaimTiming intake_claim_timing() {
  const ServiceConfig& config = service_config();
  const milliseconds lease =
      config.millis("intake.claim_lease_ms", 2 * net::text_client_timeouts().total + kClaimMargin);
  return ClaimTiming{.lease = lease, .wait = config.millis("intake.claim_wait_ms", lease), .poll = kClaimPoll};
}

Result<KeyClaim> claim_message_key(db::DbConnection& connection, std::string_view key, const ClaimTiming& timing) {
  const std::string owner = platform::current_process_run();
  const auto deadline = std::chrono::steady_clock::now() + timing.wait;
  KeyClaim claim = LUMORA_TRY(try_claim(connection, key, owner, timing.lease));
  while (claim.kind == KeyClaimKind::kHeldElsewhere && std::chrono::steady_clock::now() < deadline) {
    if (stopped_during_poll(timing)) break;
    // Plain reads while the holder works, so its commit never waits behind
    // a watcher's write lock.
    if (auto stored = LUMORA_TRY(find_stored_key(connection, key))) {
      return KeyClaim{.kind = KeyClaimKind::kStored, .stored = std::move(stored)};
    }
    auto holder = LUMORA_TRY(find_claim(connection, key));
    if (holder && !may_take_over(*holder, owner, now_offset_text())) continue;
    claim = LUMORA_TRY(try_claim(connection, key, owner, timing.lease));
  }
  return claim;
}

Status drop_intake_claim(db::DbConnection& connection, std::string_view key) {
  return db::execute(connection, kDropClaimSql, {key, platform::current_process_run()});
}

ClaimedKey::~ClaimedKey() {
  if (held_) (void)drop_intake_claim(connection_, key_);
}

}  // namespace lumora::conversations
