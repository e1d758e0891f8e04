// What the back end reads from the answers of the conversation activation
// scripts: whether a script changed the page, whether the reconnect script
// clicked, and which conversation the page showed open.
//
// The open conversation is what keeps a reply in its own conversation: a
// reply may be typed only while the page shows its target, and a page that
// an activation script just changed shows nothing for certain until it is
// read again.
//
// Thread-safety: pure functions; call from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::sessions {

// After a click on a customer's row (by an activation script or before a
// reply is typed), the looks for that customer's chat: at most
// kSwitchLooks, kSwitchLookInterval apart.
inline constexpr std::chrono::milliseconds kSwitchLookInterval{150};
inline constexpr int kSwitchLooks = 24;

// The conversation the page reader saw open, in the reader's own terms
// (PageReading's conversation_id, customer_name, customer_ref and
// realtime_ready), texts trimmed.
struct OpenConversation {
  std::string conversation_id;
  std::string customer_name;
  std::string customer_ref;
  bool realtime_ready = false;
};

// True when the activation answer's "changed" is the boolean true.
bool activation_changed_page(const json::Value& answer);

// True when the reconnect answer's "clicked" is the boolean true.
bool reconnect_clicked(const json::Value& answer);

// The answer's "openConversation" when the answer is an object whose
// "changed" is not true and whose open conversation has a non-empty
// conversation id; none otherwise (no script ran, it failed, it changed the
// page, or the page showed no conversation). Mistyped fields read as empty
// texts and as false.
std::optional<OpenConversation> open_conversation_of(const json::Value& activation);

// True only when the activation answer shows `external_conversation_id`
// (compared after trimming both; an empty id never matches) open and ready
// for replies. Anything else means the target is not known to be open, and
// nothing may be typed for it.
bool target_conversation_open(const json::Value& activation, std::string_view external_conversation_id);

}  // namespace lumora::sessions
