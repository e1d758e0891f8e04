// What the back end keeps of one reading of a session page: the open
// conversation's fields and its message bubbles, each with an identity that
// stays the same for the same bubble from one cycle to the next. The page
// reader fills these records; the message-sequence check compares the
// identities and the intake hands the new buyer messages on.
//
// Plain records; safe to copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "domain/message_texts.h"
#include "domain/message_texts.h"

namespace lumora::conversations {

// The customer's name when the page shows none.
inline constexpr std::string_view kDefaultPageCustomerName = "平台顾客";
// At most this many bubbles of one reading are kept: the newest ones.
inline constexpr std::size_t kMaxPageMessages = 200;

// One parsed bubble.
struct DomMessage {
  std::string direction;  // "INBOUND" or "OUTBOUND"
  std::string text;       // white-space runs joined by one space, trimmed
  std::string created_at;  // the bubble's time text, trimmed; empty when none
  // 16 lowercase hexadecimal digits: the hash of direction, "platform-id" and
  // the platform's message id when one was accepted, else of direction,
  // text and occurrence.
  std::string identity;
  std::optional<std::string> platform_message_id;  // the accepted platform message id
  std::uint64_t occurrence = 1;  // 1 for the first bubble of this direction and text in the reading, …
};

// One reading of the open conversation.
struct PageReading {
  json::Value messaging = json::Value::object();  // the page's chat-panel object as returned
  bool realtime_ready = false;
  std::string conversation_id;  // the page's conversation id, trimmed; empty when none
  std::string customer_name;    // trimmed; "平台顾客" when the page gave none
  std::string customer_ref;     // trimmed; the customer name when the page gave none
  std::optional<std::string> product_title;
  std::vector<DomMessage> messages;  // page order, at most the last 200
};

}  // namespace lumora::conversations
