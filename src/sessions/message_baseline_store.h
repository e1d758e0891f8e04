// Where message-sequence baselines and page-message keys live: the baseline
// of one account's external conversation is a row of the key-value table
// `meta`, and a page message counts as stored when a `messages` row carries
// its idempotency key.
//
// Runs on the caller's connection and shares its one-thread rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::sessions {

inline constexpr std::string_view kDomSequenceKeyPrefix = "platform_dom_sequence_v1:";
inline constexpr std::string_view kPlatformMessageKeyPrefix = "platform-message:";

// The stored baseline, written as compact JSON with its keys in this order.
struct DomSequenceBaseline {
  std::string external_conversation_id;
  std::vector<std::string> sequence;  // identities in page order
  std::string updated_at;             // now_text form
  std::uint64_t version = 1;

  friend constexpr auto json_record(const DomSequenceBaseline*) {
    using B = DomSequenceBaseline;
    return json::record<B>("DomSequenceBaseline",
                           json::field("externalConversationId", &B::external_conversation_id),
                           json::field("sequence", &B::sequence), json::field("updatedAt", &B::updated_at),
                           json::field("version", &B::version));
  }
};

// "platform_dom_sequence_v1:" and the field hash of the account id and the
// external conversation id.
std::string dom_sequence_key(std::string_view account_id, std::string_view external_conversation_id);

// "platform-message:" and the field hash of the account id, the external
// conversation id and the message's identity: the idempotency key a page
// message is stored under.
std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 std::string_view identity);

// The identities a stored value holds: the text elements of its "sequence"
// array in order. A value that is not JSON, or has no "sequence" array,
// holds none; the other members are not consulted.
std::vector<std::string> stored_baseline_sequence(std::string_view stored);

// The baseline stored under `key`: none when there is no row (or a NULL
// value), else its identities as stored_baseline_sequence reads them. On a
// database failure returns its text.
Result<std::optional<std::vector<std::string>>> read_sequence_baseline(db::DbConnection& connection,
                                                                       std::string_view key);

// Writes `sequence` as the baseline under `key` (version 1, "updatedAt" now),
// inserting the row or replacing the value of an existing one. On a database
// failure returns its text.
Status save_sequence_baseline(db::DbConnection& connection, std::string_view key,
                              std::string_view external_conversation_id, std::span<const std::string> sequence);

// True when a `messages` row carries `message_key` as its idempotency key. On
// a database failure returns its text.
Result<bool> message_is_stored(db::DbConnection& connection, std::string_view message_key);

}  // namespace lumora::sessions
