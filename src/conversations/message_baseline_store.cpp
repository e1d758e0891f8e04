/*
 * Keeps the state of the sequence check as JSON texts in `meta` and answers whether a message or a
 * take of it is already used. Keys are a prefix plus a hash of the ids; for baselines and pending
 * intakes the caller builds the key first and passes it to the read and save functions. Reading is
 * lenient about content but not about the database: a text that does not parse gives an empty or
 * absent result, while a failed query is returned as an error.
 */
#include "conversations/message_baseline_store.h"

#include "common/hashing.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/meta_values.h"
#include "db/row_readers.h"
#include "platform/process_run.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kMessageStoredSql = "SELECT 1 FROM messages WHERE idempotency_key = ?1 LIMIT 1";
// A take is used once its message is stored or it was passed over to a
// twin window. ?1 the message key, ?2 its pass-over key.
constexpr std::string_view kTakeUsedSql =
    "SELECT EXISTS (SELECT 1 FROM messages WHERE idempotency_key = ?1) OR EXISTS (SELECT 1 FROM meta WHERE key = ?2)";
// A row that already exists is kept, so passing over the same take twice succeeds and leaves the
// first `taken_by` in place.
constexpr std::string_view kPassOverSql = "INSERT OR IGNORE INTO meta (key, value) VALUES (?1, ?2)";

std::string passed_over_key(std::string_view message_key) {
  return std::string(kPassedOverTakeKeyPrefix) + std::string(message_key);
}

}  // namespace

std::string dom_sequence_key(std::string_view account_id, std::string_view external_conversation_id) {
  return std::string(kDomSequenceKeyPrefix) + fnv1a64_fields_hex({account_id, external_conversation_id});
}

std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 std::string_view identity) {
  // A single identity goes through the list form, so both overloads give the same key for it.
  return platform_message_key(account_id, external_conversation_id, {identity});
}

std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 std::initializer_list<std::string_view> identity_fields) {
  // The order of the fields is part of the key: changing it would make stored messages look new.
  std::vector<std::string_view> fields{account_id, external_conversation_id};
  fields.insert(fields.end(), identity_fields.begin(), identity_fields.end());
  return std::string(kPlatformMessageKeyPrefix) + fnv1a64_fields_hex(fields);
}

std::string platform_message_take_key(std::string_view account_id, std::string_view external_conversation_id,
                                      std::string_view identity, std::uint64_t take) {
  std::string key = platform_message_key(account_id, external_conversation_id, identity);
  // The first take has the bare message key, the one the selectors look up; the third ends in
  // ":3".
  if (take > 1) key += ":" + std::to_string(take);
  return key;
}

// Returns the lowest take that is neither stored nor passed over: with take 1 stored and take 2
// passed over it gives the key ending in ":3" and `take` 3. Nothing is reserved here, so the same
// key comes back until the caller stores the message or calls record_take_passed_over.
Result<MessageTake> next_platform_message_take_key(db::DbConnection& connection, std::string_view account_id,
                                                   std::string_view external_conversation_id,
                                                   std::string_view identity) {
  // Takes are used in order, so the walk ends after the conversation's
  // copies of this one text: a handful of indexed lookups.
  for (std::uint64_t take = 1;; ++take) {
    std::string key = platform_message_take_key(account_id, external_conversation_id, identity, take);
    const auto used = LUMORA_TRY(db::query_optional_row(
        connection, kTakeUsedSql, {db::SqlValue(key), db::SqlValue(passed_over_key(key))}, db::int_column0));
    if (!used || *used == 0) return MessageTake{.key = std::move(key), .take = take};
  }
}

Status record_take_passed_over(db::DbConnection& connection, std::string_view message_key,
                               std::string_view taken_by) {
  auto saved = db::execute_sql(connection, kPassOverSql,
                               {db::SqlValue(passed_over_key(message_key)), db::SqlValue(taken_by)});
  if (!saved) return fail(db::db_error_text(saved.error()));
  return {};
}

// Takes what it can from the text and does not report an error. A text that is not JSON gives a
// baseline without identities, which the check treats as one where every message of the reading is
// new.
StoredBaseline parse_stored_baseline(std::string_view stored) {
  StoredBaseline baseline;
  auto parsed = json::from_text<json::Value>(stored);
  if (!parsed) return baseline;
  const json::Value* follows = parsed->find("followsPrevious");
  // Only the boolean true counts; a missing field or another type reads as a baseline that did not
  // follow its previous page.
  baseline.follows_previous = follows != nullptr && follows->bool_if() == true;
  const auto texts_of = [&](std::string_view name, std::vector<std::string>& into) {
    const json::Value* items = parsed->find(name);
    if (items == nullptr || !items->is_array()) return;
    for (const json::Value& item : items->as_array()) {
      // Items that are not strings are skipped and the rest close up: "a", 5, "b" reads as a, b. A
      // missing list leaves the vector empty.
      if (item.is_string()) into.push_back(item.as_string());
    }
  };
  texts_of("sequence", baseline.sequence);
  texts_of("beforeJump", baseline.before_jump);
  return baseline;
}

Result<std::optional<StoredBaseline>> read_sequence_baseline(db::DbConnection& connection, std::string_view key) {
  const auto stored = LUMORA_TRY(db::read_meta_text(connection, key));
  // No row and an unreadable row must stay apart: the first is a conversation seen for the first
  // time, the second comes back as an empty baseline.
  if (!stored) return std::nullopt;
  return parse_stored_baseline(*stored);
}

Status save_sequence_baseline(db::DbConnection& connection, std::string_view key,
                              std::string_view external_conversation_id, std::span<const std::string> sequence,
                              bool follows_previous, std::span<const std::string> before_jump) {
  // The conversation's id is written out in the value because the key holds only its hash. The
  // sequence, the page before the jump and the follows flag are what parse_stored_baseline reads
  // back, by their JSON names, so a renamed field would read as missing.
  const DomSequenceBaseline baseline{.before_jump = {before_jump.begin(), before_jump.end()},
                                     .external_conversation_id = std::string(external_conversation_id),
                                     .follows_previous = follows_previous,
                                     .sequence = {sequence.begin(), sequence.end()},
                                     .updated_at = now_text(),
                                     .version = 1};
  return db::write_meta_text(connection, key, json::to_text(baseline));
}

std::string last_page_conversation_key(std::string_view account_id) {
  return std::string(kLastPageConversationKeyPrefix) + fnv1a64_fields_hex({account_id});
}

Result<std::optional<LastPageConversationRow>> read_last_page_conversation(db::DbConnection& connection,
                                                                           std::string_view account_id) {
  const auto stored = LUMORA_TRY(db::read_meta_text(connection, last_page_conversation_key(account_id)));
  if (!stored) return std::nullopt;
  auto parsed = json::from_text<json::Value>(*stored);
  if (!parsed) return std::nullopt;
  const json::Value* conversation = parsed->find("conversationId");
  const json::Value* named = parsed->find("namedByBuyer");
  // A record without a usable conversation id counts as no record, just like a missing row or an
  // unreadable text. A missing "namedByBuyer", in contrast, only reads as false.
  if (conversation == nullptr || !conversation->is_string() || conversation->as_string().empty()) return std::nullopt;
  return LastPageConversationRow{.conversation_id = conversation->as_string(),
                                 .named_by_buyer = named != nullptr && named->bool_if() == true};
}

Status save_last_page_conversation(db::DbConnection& connection, std::string_view account_id,
                                   const LastPageConversationRow& row) {
  // The two names are written by hand here and looked up by hand in read_last_page_conversation,
  // so they must change together.
  const json::Value value = json::Value::object(
      {{"conversationId", json::Value(row.conversation_id)}, {"namedByBuyer", json::Value(row.named_by_buyer)}});
  return db::write_meta_text(connection, last_page_conversation_key(account_id), json::to_text(value));
}

std::string pending_intake_key(std::string_view account_id, std::string_view external_conversation_id) {
  // Hashes the same two ids as dom_sequence_key; the prefix alone tells the two records of a
  // conversation apart.
  return std::string(kPendingIntakeKeyPrefix) + fnv1a64_fields_hex({account_id, external_conversation_id});
}

Result<PendingIntake> read_pending_intake(db::DbConnection& connection, std::string_view key) {
  const auto stored = LUMORA_TRY(db::read_meta_text(connection, key));
  PendingIntake pending;
  if (!stored) return pending;
  auto parsed = json::from_text<json::Value>(*stored);
  if (!parsed) return pending;
  const json::Value* run = parsed->find("run");
  const json::Value* identities = parsed->find("identities");
  // Both fields are checked before either is taken, so a half-written record comes back as empty,
  // never as identities without the run they belong to.
  if (run == nullptr || !run->is_string() || identities == nullptr || !identities->is_array()) return pending;
  pending.run = run->as_string();
  for (const json::Value& item : identities->as_array()) {
    if (item.is_string()) pending.identities.push_back(item.as_string());
  }
  return pending;
}

Status save_pending_intake(db::DbConnection& connection, std::string_view key,
                           std::span<const std::string> identities) {
  // An empty list removes the row instead of storing an empty record; a later read then finds no
  // row and returns an empty PendingIntake.
  if (identities.empty()) {
    return db::delete_meta_key(connection, key);
  }
  json::Array list;
  for (const std::string& identity : identities) list.emplace_back(identity);
  // The record carries the current process run, so a reader can tell identities handed over in
  // this run from those left by an earlier one.
  const json::Value value =
      json::Value::object({{"run", json::Value(platform::current_process_run())}, {"identities", json::Value(list)}});
  return db::write_meta_text(connection, key, json::to_text(value));
}

// Only the presence of a row counts, not its value. A take that was passed over is not stored in
// this sense, although next_platform_message_take_key counts it as used.
Result<bool> message_is_stored(db::DbConnection& connection, std::string_view message_key) {
  auto found = LUMORA_TRY(db::query_optional_row(connection, kMessageStoredSql, {db::SqlValue(message_key)},
                                                 db::int_column0));
  return found.has_value();
}

}  // namespace lumora::conversations

namespace lumora {
// Instantiates the codec's members in this source file. It stands in `lumora` because an explicit
// instantiation must be in a namespace that encloses its template, which `lumora::conversations`
// does not.
template struct json::Codec<conversations::DomSequenceBaseline>;
}  // namespace lumora
