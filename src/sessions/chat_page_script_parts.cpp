/*
 * Composes the text of a JavaScript call from compiled-in script source, and the JSON table of
 * hosts; nothing is run here.
 */
#include "sessions/chat_page_script_parts.h"

#include <string_view>

#include "domain/platform_hosts.h"
#include "sessions/dom_message_reader.h"

namespace lumora::page_scripts {
// Compiled in from open_conversation.js.
extern const std::string_view kOpenConversationJs;
}  // namespace lumora::page_scripts

namespace lumora::sessions {

json::Value chat_page_hosts() {
  return json::Value::object({
      {"meituanPharmacy", json::Value(domain::kMeituanPharmacyHost)},
      {"pinduoduo", json::Value(domain::kPinduoduoMerchantHost)},
      {"xianyu", json::Value(domain::kXianyuDomains.front())},
  });
}

std::string open_conversation_function(bool with_reader) {
  // The reader is wrapped in a function, so it runs only when called. Its text must start on the
  // `return` line: JavaScript ends a bare `return` at a line break.
  const std::string reader =
      with_reader ? "function () {\nreturn " + dom_message_reader_script() + ";\n}" : std::string("null");
  return "(" + std::string(page_scripts::kOpenConversationJs) + ")(" + reader + ")";
}

}  // namespace lumora::sessions
