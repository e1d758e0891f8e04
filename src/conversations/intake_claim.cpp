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

// Beside the message keys: a key that happened to read the same would only
// make its message wait for that conversation's run.
constexpr std::string_view kConversationClaimPrefix = "conversation-turn:";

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

// What a run asks to claim: its message's key and its conversation's claim
// name, either of them absent.
struct ClaimNames {
  std::optional<std::string_view> key{};
  std::optional<std::string_view> conversation{};
};

enum class Attempt : std::uint8_t { kClaimed, kStored, kKeyHeld, kConversationHeld };

// Whether a claim on `name` stands against `owner`.
Result<bool> held_elsewhere(db::DbConnection& connection, std::string_view name, std::string_view owner,
                            std::string_view now) {
  auto holder = LUMORA_TRY(find_claim(connection, name));
  return holder && !may_take_over(*holder, owner, now);
}

// One short immediate transaction: the stored message first, then the key,
// then the conversation. Nothing is written when the message is stored or
// its key held elsewhere; a run whose conversation is held elsewhere keeps
// the key it took, so that another delivery of its message waits for it
// rather than for the conversation. Each try renews the leases it takes.
Result<Attempt> try_claim(db::DbConnection& connection, const ClaimNames& names, std::string_view owner,
                          milliseconds lease, std::optional<StoredKeyMessage>& stored) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  if (names.key) {
    if ((stored = LUMORA_TRY(find_stored_key(connection, *names.key)))) return Attempt::kStored;
  }
  const TimePoint now = clock().now();
  const std::string now_text = format_offset_text(now);
  const std::string lease_until = format_offset_text(now + lease);
  if (names.key) {
    if (LUMORA_TRY(held_elsewhere(connection, *names.key, owner, now_text))) return Attempt::kKeyHeld;
    LUMORA_TRY(db::execute(connection, kTakeClaimSql, {*names.key, owner, now_text, lease_until}));
  }
  Attempt attempt = Attempt::kClaimed;
  if (names.conversation && LUMORA_TRY(held_elsewhere(connection, *names.conversation, owner, now_text))) {
    if (!names.key) return Attempt::kConversationHeld;
    attempt = Attempt::kConversationHeld;
  } else if (names.conversation) {
    LUMORA_TRY(db::execute(connection, kTakeClaimSql, {*names.conversation, owner, now_text, lease_until}));
  }
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return attempt;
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

namespace {

// Tries, then watches (plain reads, no write lock, so a holder's commit
// never waits behind a watcher) until the names can be taken, the message
// is stored, the wait has passed or the stop is asked.
Result<Attempt> claim_names(db::DbConnection& connection, const ClaimNames& names, const ClaimTiming& timing,
                            std::optional<StoredKeyMessage>& stored) {
  const std::string owner = platform::current_process_run();
  const auto deadline = std::chrono::steady_clock::now() + timing.wait;
  Attempt attempt = LUMORA_TRY(try_claim(connection, names, owner, timing.lease, stored));
  while ((attempt == Attempt::kKeyHeld || attempt == Attempt::kConversationHeld) &&
         std::chrono::steady_clock::now() < deadline) {
    if (stopped_during_poll(timing)) break;
    if (names.key) {
      if ((stored = LUMORA_TRY(find_stored_key(connection, *names.key)))) return Attempt::kStored;
    }
    const std::string now = now_offset_text();
    if (names.key && LUMORA_TRY(held_elsewhere(connection, *names.key, owner, now))) continue;
    if (names.conversation && LUMORA_TRY(held_elsewhere(connection, *names.conversation, owner, now))) continue;
    attempt = LUMORA_TRY(try_claim(connection, names, owner, timing.lease, stored));
  }
  return attempt;
}

KeyClaim key_claim(Attempt attempt, std::optional<StoredKeyMessage> stored) {
  switch (attempt) {
    case Attempt::kClaimed:
      return KeyClaim{.kind = KeyClaimKind::kClaimed};
    case Attempt::kStored:
      return KeyClaim{.kind = KeyClaimKind::kStored, .stored = std::move(stored)};
    case Attempt::kKeyHeld:
    case Attempt::kConversationHeld:
      break;
  }
  return KeyClaim{.kind = KeyClaimKind::kHeldElsewhere};
}

}  // namespace

std::string conversation_claim_name(std::string_view conversation_id) {
  return std::string(kConversationClaimPrefix) + std::string(conversation_id);
}

Result<KeyClaim> claim_message_key(db::DbConnection& connection, std::string_view key, const ClaimTiming& timing) {
  std::optional<StoredKeyMessage> stored;
  const Attempt attempt = LUMORA_TRY(claim_names(connection, ClaimNames{.key = key}, timing, stored));
  return key_claim(attempt, std::move(stored));
}

Result<KeyClaim> claim_message_run(db::DbConnection& connection, const std::optional<std::string>& key,
                                   std::string_view conversation_id, const ClaimTiming& timing) {
  const std::string conversation = conversation_claim_name(conversation_id);
  ClaimNames names{.conversation = conversation};
  if (key) names.key = *key;
  std::optional<StoredKeyMessage> stored;
  auto claimed = claim_names(connection, names, timing, stored);
  // A look that failed while the run waited for the conversation gives back
  // the key it took for the wait, so no delivery of the message waits out
  // its lease.
  if (!claimed && key) (void)drop_intake_claim(connection, *key);
  Attempt attempt = LUMORA_TRY(std::move(claimed));
  if (attempt == Attempt::kClaimed) return KeyClaim{.kind = KeyClaimKind::kClaimed, .conversation = true};
  // The conversation's holder outlasted the wait (or the work stops): the
  // message, its key taken, is still taken in, after whatever that holder
  // stores. The key alone once more first: its lease, taken before the
  // wait, runs from now for the model call, and a message stored or a key
  // taken over while the run waited is seen now.
  if (attempt == Attempt::kConversationHeld) {
    if (!key) return KeyClaim{.kind = KeyClaimKind::kClaimed};
    auto renewed = try_claim(connection, ClaimNames{.key = *key}, platform::current_process_run(), timing.lease,
                             stored);
    if (!renewed) (void)drop_intake_claim(connection, *key);
    attempt = LUMORA_TRY(std::move(renewed));
    if (attempt == Attempt::kClaimed) return KeyClaim{.kind = KeyClaimKind::kClaimed};
  }
  // A run that took its key for the wait and then found the message stored
  // by another gives it back (a key held elsewhere keeps its holder's row).
  if (key) (void)drop_intake_claim(connection, *key);
  return key_claim(attempt, std::move(stored));
}

Status drop_intake_claim(db::DbConnection& connection, std::string_view key) {
  return db::execute(connection, kDropClaimSql, {key, platform::current_process_run()});
}

ClaimedKey::~ClaimedKey() {
  if (held_) (void)drop_intake_claim(connection_, key_);
}

}  // namespace lumora::conversations
