// Turns the page reader's answer into a PageReading: the open conversation's
// fields, trimmed and defaulted, and the bubbles as DomMessage records with
// their identities. Missing or mistyped fields never fail a reading; they
// take their defaults, and an unusable bubble is skipped on its own.
//
// Thread-safety: pure functions; call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/json/value.h"
#include "conversations/page_reading.h"

namespace lumora::sessions {

// How often each (direction, text) pair was seen so far in one reading,
// keyed by their field hash. Lives for one reading.
using OccurrenceCounts = std::unordered_map<std::string, std::uint64_t>;

// Parses one bubble of the answer's "messages". Returns nothing when the
// item is no object, its "direction" (trimmed, ASCII upper-cased) is not
// INBOUND or OUTBOUND, or its "text" has nothing but white space. Counts the
// bubble in `counts`; that count is its occurrence unless the item carries a
// positive JSON integer "occurrence". The identity is the hash of direction,
// "platform-id" and the message id when the page found one under a message-id
// key of the framework's properties (a "discoveredIdentitySource" ending in
// ".msgId", ".messageId", …, any case); ids from data attributes are not
// trusted, and the identity then hashes direction, text and occurrence.
std::optional<conversations::DomMessage> parse_dom_message(const json::Value& item, OccurrenceCounts& counts);

// Parses the reader's whole answer ({"href", "title", "messaging"}); any
// other value gives an empty reading (no panel, not ready, no messages).
// Keeps the last kMaxPageMessages parsed bubbles.
conversations::PageReading parse_page_reading(const json::Value& answer);

// Whether the reading is of an open chat the reader could take everything
// of but its buyer's name: a chat panel with a visible reply box and
// message bubbles, on the current-session tab, open and connected, yet not
// ready (the page shows the chat without a customer name, so nothing of it
// is read). A panel without bubbles may show no chat at all.
bool open_chat_without_customer_name(const conversations::PageReading& reading);

// Whether the reading is of a chat panel whose page reports its connection
// lost (Xianyu's "连接中断，请重连" banner): nothing of it is read or sent
// until the connection is back.
bool chat_connection_lost(const conversations::PageReading& reading);

}  // namespace lumora::sessions
