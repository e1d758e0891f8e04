/*
 * Turns the reader script's JSON answer into a PageReading and judges the state of the chat from
 * it. Missing or mistyped fields take defaults instead of failing the whole reading, and a bubble
 * without a usable direction or text is dropped. parse_page_reading shares one table of counts
 * among all bubbles of an answer, so that equal texts get different occurrence numbers. The two
 * checks at the end work on the finished reading and the raw "messaging" object kept in it.
 */
#include "sessions/dom_message_reader_answer.h"

#include <array>

#include "common/hashing.h"
#include "common/json/member.h"
#include "common/text.h"
#include "conversations/message_baseline_selectors.h"

namespace lumora::sessions {
namespace {

// Framework-property keys that name a platform's own message id, as the
// reader writes them at the end of "discoveredIdentitySource".
constexpr std::array<std::string_view, 8> kMessageIdKeySuffixes = {
    ".msgid", ".messageid", ".mid", ".msguuid", ".messageuuid", ".bizmsgid", ".msg_id", ".message_id",
};

// An absent member and one that is not text both give none, while an empty text is still a value;
// the customer name and reference below depend on that difference.
std::optional<std::string_view> member_text(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr) return std::nullopt;
  return member->string_if();
}

std::string trimmed_member(const json::Value& object, std::string_view key) {
  return std::string(trim(member_text(object, key).value_or("")));
}

// An id is taken only when its source shows that it is a message id; otherwise the message is
// identified by its text.
std::optional<std::string> accepted_message_id(const json::Value& item) {
  const std::string id = trimmed_member(item, "discoveredExternalId");
  const std::string source = ascii_lower(trimmed_member(item, "discoveredIdentitySource"));
  if (id.empty() || source.empty()) return std::nullopt;
  // The source was lower-cased to match the list, so "props.msgId" fits ".msgid". The leading dot
  // demands the whole key: "props.clientMsgId" does not fit.
  for (std::string_view suffix : kMessageIdKeySuffixes) {
    if (source.ends_with(suffix)) return id;
  }
  return std::nullopt;
}

}  // namespace

// Call it in page order with the same counts for one answer and fresh counts for the next, or the
// occurrence numbers shift.
std::optional<conversations::DomMessage> parse_dom_message(const json::Value& item, OccurrenceCounts& counts) {
  if (!item.is_object()) return std::nullopt;
  conversations::DomMessage message;
  message.direction = ascii_upper(trimmed_member(item, "direction"));
  if (message.direction != kInboundDirection && message.direction != kOutboundDirection) return std::nullopt;
  message.text = collapse_white_space(member_text(item, "text").value_or(""));
  if (message.text.empty()) return std::nullopt;
  message.created_at = trimmed_member(item, "createdAt");

  // Counted even when the page brings its own number, so later equal bubbles without one still
  // count this one. Two inbound bubbles with the same text get 1 and 2.
  const std::uint64_t local_occurrence = ++counts[fnv1a64_fields_hex({message.direction, message.text})];
  const json::Value* occurrence = item.find("occurrence");
  // Occurrences start at 1, so a 0, like a value of any other kind, gives way to the local count.
  const bool page_counted = occurrence != nullptr && occurrence->kind() == json::Value::Kind::kUnsigned &&
                            occurrence->as_unsigned() >= 1;
  message.occurrence = page_counted ? occurrence->as_unsigned() : local_occurrence;

  message.platform_message_id = accepted_message_id(item);
  // Set last, because text_identity is given the message with its text, time and occurrence
  // already filled in. With a platform id the identity does not depend on the text.
  message.identity = message.platform_message_id
                         ? fnv1a64_fields_hex({message.direction, "platform-id", *message.platform_message_id})
                         : conversations::text_identity(message);
  return message;
}

conversations::PageReading parse_page_reading(const json::Value& answer) {
  conversations::PageReading reading;
  // Anything but an object reads as an empty one, so every field takes its default.
  if (const json::Value* found = answer.find("messaging"); found != nullptr && found->is_object()) {
    reading.messaging = *found;
  }
  const json::Value* messaging = &reading.messaging;

  const json::Value* ready = messaging->find("realtimeReady");
  reading.realtime_ready = ready != nullptr && ready->bool_if().value_or(false);
  reading.conversation_id = trimmed_member(*messaging, "conversationId");
  const std::optional<std::string_view> name = member_text(*messaging, "customerName");
  // The default stands in only for a missing name; a blank one becomes empty.
  reading.customer_name = name ? std::string(trim(*name)) : std::string(conversations::kDefaultPageCustomerName);
  const std::optional<std::string_view> ref = member_text(*messaging, "customerRef");
  // Needs customer_name to be settled first: without a reference of its own the customer is
  // referred to by that name, default included.
  reading.customer_ref = ref ? std::string(trim(*ref)) : reading.customer_name;
  if (const std::optional<std::string_view> title = member_text(*messaging, "productTitle")) {
    reading.product_title = std::string(*title);
  }

  const json::Value* items = messaging->find("messages");
  if (items == nullptr || !items->is_array()) return reading;
  OccurrenceCounts counts;
  for (const json::Value& item : items->as_array()) {
    if (std::optional<conversations::DomMessage> message = parse_dom_message(item, counts)) {
      reading.messages.push_back(std::move(*message));
    }
  }
  // Cut only after parsing, so occurrences are counted over the whole list. The end of the list is
  // kept: with three messages too many, the first three go, and a kept message may have an
  // occurrence above 1 without its earlier twins.
  if (reading.messages.size() > conversations::kMaxPageMessages) {
    reading.messages.erase(reading.messages.begin(),
                           reading.messages.end() - static_cast<std::ptrdiff_t>(conversations::kMaxPageMessages));
  }
  return reading;
}

// Holds when the chat looks usable in every tested respect, with bubbles, a reply box, an active
// tab and an open conversation, and yet the reader did not call it ready. The name itself is not
// tested here.
bool open_chat_without_customer_name(const conversations::PageReading& reading) {
  const json::Value& messaging = reading.messaging;
  // Without bubbles the page may show no chat at all (none selected yet).
  if (reading.realtime_ready || reading.messages.empty() || !json::true_member(messaging, "detected")) return false;
  const std::optional<std::string_view> composer = member_text(messaging, "composerSelector");
  return composer && !trim(*composer).empty() && json::true_member(messaging, "currentTabActive") &&
         json::true_member(messaging, "conversationOpen") && !json::true_member(messaging, "connectionInterrupted");
}

// Needs no bubbles, unlike the check above. The two are never both true, since one requires the
// interrupted flag and the other rules it out.
bool chat_connection_lost(const conversations::PageReading& reading) {
  return !reading.realtime_ready && json::true_member(reading.messaging, "detected") &&
         json::true_member(reading.messaging, "connectionInterrupted");
}

}  // namespace lumora::sessions
