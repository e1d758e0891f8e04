// Where message-sequence baselines and page-message keys live: the baseline
// of one account's external conversation is a row of the key-value table
// `meta`, and a page message counts as stored when a `messages` row carries
// its idempotency key.
//
// A page message without a platform id is known by its direction, text and
// occurrence in one reading, so a buyer who writes "在吗" again once the
// first has scrolled off shows the same identity twice. The conversation's
// messages of one identity are therefore counted as takes: the first take is
// stored under platform_message_key, the n-th under that key and ":n".
//
// Runs on the caller's connection and shares its one-thread rule.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

inline constexpr std::string_view kDomSequenceKeyPrefix = "platform_dom_sequence_v1:";
// The buyer messages a baseline counts as seen before the intake has taken
// them (see pending_intake_key).
inline constexpr std::string_view kPendingIntakeKeyPrefix = "platform_dom_intake_pending_v1:";
inline constexpr std::string_view kPlatformMessageKeyPrefix = "platform-message:";
// A take of a page message that a twin window took (record_take_passed_over).
inline constexpr std::string_view kPassedOverTakeKeyPrefix = "platform_message_passed_over_v1:";

// The stored baseline, written as compact JSON with its keys in this order.
struct DomSequenceBaseline {
  // Written after a jump: the last page that did follow the one before it,
  // kept until a page follows again (empty otherwise). What the page showed
  // before the jump is what a redrawn list can show again.
  std::vector<std::string> before_jump;
  std::string external_conversation_id;
  // The page followed the one before it by a contiguous overlap: it is the
  // conversation's newest stretch, not a page caught after a jump (older
  // history, a half-drawn list), so what follows it on a later page is new
  // by its place alone.
  bool follows_previous = false;
  std::vector<std::string> sequence;  // identities in page order
  std::string updated_at;             // now_text form
  std::uint64_t version = 1;

  friend constexpr auto json_record(const DomSequenceBaseline*) {
    using B = DomSequenceBaseline;
    return json::record<B>("DomSequenceBaseline", json::field("beforeJump", &B::before_jump),
                           json::field("externalConversationId", &B::external_conversation_id),
                           json::field("followsPrevious", &B::follows_previous),
                           json::field("sequence", &B::sequence), json::field("updatedAt", &B::updated_at),
                           json::field("version", &B::version));
  }
};

// What the comparison reads back of a stored baseline.
struct StoredBaseline {
  std::vector<std::string> sequence;
  bool follows_previous = false;
  std::vector<std::string> before_jump = {};

  friend bool operator==(const StoredBaseline&, const StoredBaseline&) = default;
};

// The conversation an account's page showed at its last check, kept so a
// new run of the program knows it too (a chat renamed while the program was
// not running is still the same chat): whether the page named it by the
// buyer's nickname travels with it.
inline constexpr std::string_view kLastPageConversationKeyPrefix = "platform_last_page_conversation_v1:";
struct LastPageConversationRow {
  std::string conversation_id;
  bool named_by_buyer = false;

  friend bool operator==(const LastPageConversationRow&, const LastPageConversationRow&) = default;
};
// "platform_last_page_conversation_v1:" and the field hash of the account id.
std::string last_page_conversation_key(std::string_view account_id);
// The stored row; nothing when there is none or it does not read as one.
Result<std::optional<LastPageConversationRow>> read_last_page_conversation(db::DbConnection& connection,
                                                                           std::string_view account_id);
Status save_last_page_conversation(db::DbConnection& connection, std::string_view account_id,
                                   const LastPageConversationRow& row);

// "platform_dom_sequence_v1:" and the field hash of the account id and the
// external conversation id.
std::string dom_sequence_key(std::string_view account_id, std::string_view external_conversation_id);

// "platform-message:" and the field hash of the account id, the external
// conversation id and the message's identity: the idempotency key a page
// message is stored under.
std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 std::string_view identity);
// The same key where a road knows a message by several fields (the JD
// client's id and text, the accessibility reader's time and text): each
// field is hashed as one more field after the conversation, so one field is
// the key above.
std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 std::initializer_list<std::string_view> identity_fields);

// The key of the `take`-th message of one identity in a conversation, counted
// from 1: the first take is platform_message_key itself, so the keys stored
// before repeats were counted still name their messages; a later take
// appends ":" and its number.
std::string platform_message_take_key(std::string_view account_id, std::string_view external_conversation_id,
                                      std::string_view identity, std::uint64_t take);

// One take of an identity: its key and its number, counted from 1.
struct MessageTake {
  std::string key;
  std::uint64_t take = 1;
};

// The first take of `identity` that no `messages` row carries and that the
// account did not pass over to a twin window (record_take_passed_over): the
// next take of that identity in the conversation. It depends only on what
// is stored, so a message whose intake never stored it is given the same
// key when it is taken again. On a database failure returns its text.
Result<MessageTake> next_platform_message_take_key(db::DbConnection& connection, std::string_view account_id,
                                                   std::string_view external_conversation_id,
                                                   std::string_view identity);

// Marks the take `message_key` of an account as used without a message of
// its own: the twin account `taken_by` stored that bubble. The account's
// next take of the identity then counts on from it, so its take n and the
// twin's take n keep naming the same bubble. Stored in `meta` under
// kPassedOverTakeKeyPrefix and the key; repeating it changes nothing. On a
// database failure returns its text.
Status record_take_passed_over(db::DbConnection& connection, std::string_view message_key,
                               std::string_view taken_by);

// What a stored value holds: the text elements of its "sequence" array in
// order, whether its "followsPrevious" is the boolean true, and the text
// elements of its "beforeJump" array. A value that
// is not JSON, or has no "sequence" array, holds no identities; a value
// without the flag (written before it existed) does not follow its previous
// page. The other members are not consulted.
StoredBaseline parse_stored_baseline(std::string_view stored);

// The baseline stored under `key`: none when there is no row (or a NULL
// value), else as parse_stored_baseline reads it. On a database failure
// returns its text.
Result<std::optional<StoredBaseline>> read_sequence_baseline(db::DbConnection& connection, std::string_view key);

// Writes `sequence` as the baseline under `key` with its flag and the page
// shown before a jump (version 1,
// "updatedAt" now), inserting the row or replacing the value of an existing
// one. On a database failure returns its text.
Status save_sequence_baseline(db::DbConnection& connection, std::string_view key,
                              std::string_view external_conversation_id, std::span<const std::string> sequence,
                              bool follows_previous, std::span<const std::string> before_jump = {});

// The `meta` key of a conversation's buyer messages handed to the intake:
// kPendingIntakeKeyPrefix and the same hash as dom_sequence_key. Written
// with the baseline that counts them as seen and removed once the intake
// has been through them, so a row whose run has ended names the messages of
// a run that was stopped before it took them in.
std::string pending_intake_key(std::string_view account_id, std::string_view external_conversation_id);

// Stored as {"run": <process run>, "identities": [...]}.
struct PendingIntake {
  std::string run;  // platform::current_process_run() of the writer
  std::vector<std::string> identities;
};

// The row under `key`, empty without one or with one of another form. On a
// database failure returns its text.
Result<PendingIntake> read_pending_intake(db::DbConnection& connection, std::string_view key);

// Writes `identities` under `key` as this process run's, or removes the row
// when there are none. On a database failure returns its text.
Status save_pending_intake(db::DbConnection& connection, std::string_view key,
                           std::span<const std::string> identities);

// True when a `messages` row carries `message_key` as its idempotency key. On
// a database failure returns its text.
Result<bool> message_is_stored(db::DbConnection& connection, std::string_view message_key);

}  // namespace lumora::conversations

// The record's codec is compiled once, in message_baseline_store.cpp.
namespace lumora {
extern template struct json::Codec<conversations::DomSequenceBaseline>;
}  // namespace lumora
