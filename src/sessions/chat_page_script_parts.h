// Pieces that the chat-page scripts (conversation activation, reply
// sending) are composed with: the platform hosts they recognise and the
// function that names the open conversation as the page reader does.
//
// Constants built once; safe on any thread.
#pragma once

#include <string>

#include "common/json/value.h"

namespace lumora::sessions {

// {"meituanPharmacy", "pinduoduo", "xianyu"}: the hosts the page reader is
// given, from the one host table.
json::Value chat_page_hosts();

// A script expression giving the open-conversation function; with the page
// reader, or (without) one that always answers null.
std::string open_conversation_function(bool with_reader);

}  // namespace lumora::sessions
