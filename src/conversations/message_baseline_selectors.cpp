/*
 * Picks the buyer messages of a page that the intake has not stored yet. The selecting functions
 * run through one shared filter, which tests direction first, then the rule's own condition in
 * memory, and only then asks the database under the message's page-message key. Two helpers work
 * on positions instead: one finds where the seller's last reply ends, the other how far into a
 * baseline the stored messages reach. Nothing here writes, so an answer holds only for what is
 * stored at the time of the call.
 */
#include "conversations/message_baseline_selectors.h"

#include "common/hashing.h"
#include "conversations/message_baseline_store.h"

namespace lumora::conversations {
namespace {

bool is_inbound(const DomMessage& message) { return message.direction == kInboundDirection; }

// The INBOUND messages for which `wanted` holds and that are not stored, in
// page order.
template <class Wanted>
Result<std::vector<DomMessage>> select_unstored_inbound(db::DbConnection& connection, std::string_view account_id,
                                                        std::string_view external_conversation_id,
                                                        std::span<const DomMessage> messages, Wanted&& wanted) {
  std::vector<DomMessage> chosen;
  for (const DomMessage& message : messages) {
    // Both tests in memory come before the lookup, so a seller's bubble or one the rule rejects
    // costs no query.
    if (!is_inbound(message) || !wanted(message)) continue;
    const std::string key = platform_message_key(account_id, external_conversation_id, message.identity);
    // A failed lookup leaves the function with the error and drops what was chosen so far, so a
    // caller never gets a partial list. Two bubbles of one identity are both chosen, since nothing
    // is stored between the two lookups.
    if (!LUMORA_TRY(message_is_stored(connection, key))) chosen.push_back(message);
  }
  return chosen;
}

}  // namespace

// Walks the page like select_unstored_inbound but keeps no list, so it ends with the first
// unstored message. An empty span or one with only seller's bubbles gives false without a query.
Result<bool> has_unstored_inbound(db::DbConnection& connection, std::string_view account_id,
                                  std::string_view external_conversation_id, std::span<const DomMessage> messages) {
  for (const DomMessage& message : messages) {
    if (!is_inbound(message)) continue;
    const std::string key = platform_message_key(account_id, external_conversation_id, message.identity);
    if (!LUMORA_TRY(message_is_stored(connection, key))) return true;
  }
  return false;
}

std::string text_identity(const DomMessage& message) { return text_identity(message, message.occurrence); }

// Direction is one of the hashed fields, so the same words from buyer and seller get different
// identities. The third "ok" of a buyer hashes the inbound direction, "ok" and "3"; passing
// another occurrence gives the identity of another copy of that text.
std::string text_identity(const DomMessage& message, std::uint64_t occurrence) {
  const std::string number = std::to_string(occurrence);
  return fnv1a64_fields_hex({message.direction, message.text, number});
}

Result<std::vector<DomMessage>> select_reidentified_inbound_messages(db::DbConnection& connection,
                                                                     std::string_view account_id,
                                                                     std::string_view external_conversation_id,
                                                                     std::span<const DomMessage> messages,
                                                                     const BaselineIdentities& baseline) {
  return select_unstored_inbound(connection, account_id, external_conversation_id, messages,
                                 [&](const DomMessage& message) {
                                   // With the first "hi" of the page known to the baseline by its
                                   // text, the same bubble now carrying a platform id is passed
                                   // over, while a second "hi" with an id hashes with "2", is not
                                   // found and goes on to the lookup. A bubble without an id is
                                   // not this rule's case.
                                   return message.platform_message_id.has_value() &&
                                          !baseline.contains(text_identity(message));
                                 });
}

Result<std::vector<DomMessage>> select_inbound_outside_baseline(db::DbConnection& connection,
                                                                std::string_view account_id,
                                                                std::string_view external_conversation_id,
                                                                std::span<const DomMessage> messages,
                                                                const BaselineIdentities& baseline) {
  return select_unstored_inbound(connection, account_id, external_conversation_id, messages,
                                 [&](const DomMessage& message) { return !baseline.contains(message.identity); });
}

Result<std::vector<DomMessage>> select_unstored_inbound_messages(db::DbConnection& connection,
                                                                 std::string_view account_id,
                                                                 std::string_view external_conversation_id,
                                                                 std::span<const DomMessage> messages) {
  return select_unstored_inbound(connection, account_id, external_conversation_id, messages,
                                 [](const DomMessage&) { return true; });
}

Result<std::vector<DomMessage>> select_new_inbound_messages(db::DbConnection& connection,
                                                            std::string_view account_id,
                                                            std::string_view external_conversation_id,
                                                            std::span<const DomMessage> messages) {
  const std::optional<std::size_t> start = after_last_outbound(messages);
  // Without a seller's reply on the page nothing is known to be unanswered.
  if (!start) return std::vector<DomMessage>{};
  // For a page of buyer, seller, buyer, buyer the start is 2 and the last two are looked up. When
  // the seller's reply is the newest bubble the rest is empty, and so is the result.
  return select_unstored_inbound_messages(connection, account_id, external_conversation_id,
                                          messages.subspan(*start));
}

Result<BaselineIdentities> baseline_taken_through(db::DbConnection& connection, std::string_view account_id,
                                                  std::string_view external_conversation_id,
                                                  std::span<const std::string> baseline) {
  BaselineIdentities taken;
  // Walks from the newest identity back, with `end` as the length of the stretch, so the unsigned
  // counter stops at 0. For a baseline a, b, c, d with only b stored, d and c miss, b hits at
  // `end` 2 and the result is a and b: a belongs to it without a lookup of its own.
  for (std::size_t end = baseline.size(); end > 0; --end) {
    const std::string key = platform_message_key(account_id, external_conversation_id, baseline[end - 1]);
    if (!LUMORA_TRY(message_is_stored(connection, key))) continue;
    taken.insert(baseline.begin(), baseline.begin() + static_cast<std::ptrdiff_t>(end));
    break;
  }
  return taken;
}

// The result is a position to start from, not the reply's index: it equals `messages.size()` when
// the last bubble is the seller's.
std::optional<std::size_t> after_last_outbound(std::span<const DomMessage> messages) {
  for (std::size_t index = messages.size(); index > 0; --index) {
    if (messages[index - 1].direction == kOutboundDirection) return index;
  }
  return std::nullopt;
}

}  // namespace lumora::conversations
