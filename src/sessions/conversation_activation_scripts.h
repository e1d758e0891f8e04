// The page scripts that bring a customer conversation into view in a
// session window before it is read: one per platform (Meituan pharmacy IM,
// Pinduoduo merchant chat, Xianyu web IM) and the Xianyu reconnect script.
// Each is one synchronous expression whose value is an object; it clicks at
// most one element.
//
// The activation scripts share conversation_activation_page.js and answer,
// beside their own fields, which conversation the page reader sees open
// ("openConversation", see conversation_activation_answer.h) whenever they
// changed nothing.
//
// Thread-safety: the texts are built once and never change; safe on any
// thread.
#pragma once

#include <chrono>
#include <string>

#include "common/json/value.h"

namespace lumora::sessions {

// The time-out of every activation and reconnect script run.
inline constexpr std::chrono::seconds kActivationScriptTimeout{3};

const std::string& meituan_activation_script();
const std::string& pinduoduo_activation_script();
// Answers "switched" true once the chat shows the customer the Pinduoduo
// or Meituan activation clicked: the reader sees a conversation other than
// `previous_conversation` (the answer's "previousConversation"; null when
// the click reopened the open one) and no bubble the list showed before the
// click.
std::string chat_switch_script(const json::Value& previous_conversation);
const std::string& xianyu_activation_script();
const std::string& xianyu_reconnect_script();

}  // namespace lumora::sessions
