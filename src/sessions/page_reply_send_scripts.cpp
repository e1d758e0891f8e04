#include "sessions/page_reply_send_scripts.h"

#include <string_view>

#include "common/json/json.h"
#include "sessions/chat_page_script_parts.h"
#include "shell/page_dom.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kPageReplySendPageJs;
extern const std::string_view kPageReplySendSelectJs;
extern const std::string_view kPageReplySendFillJs;
extern const std::string_view kPageReplySendClearJs;
extern const std::string_view kPageReplySendClickJs;
extern const std::string_view kPageReplySendReceiptJs;
}  // namespace lumora::page_scripts

namespace lumora::sessions {
namespace {

// The shared helpers, given the DOM helpers, the hosts the reader is given
// and the open conversation as the reader names it.
const std::string& page_helpers() {
  static const std::string helpers = "(" + std::string(page_scripts::kPageReplySendPageJs) + ")(" +
                                     shell::page_dom_object() + ", " + json::to_text(chat_page_hosts()) + ", " +
                                     open_conversation_function(true) + ")";
  return helpers;
}

std::string script_with(std::string_view script, const json::Value& arguments) {
  return "(" + std::string(script) + ")(" + page_helpers() + ", " + json::to_text(arguments) + ")";
}

}  // namespace

std::string reply_select_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendSelectJs, arguments);
}

std::string reply_fill_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendFillJs, arguments);
}

std::string reply_clear_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendClearJs, arguments);
}

std::string reply_send_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendClickJs, arguments);
}

std::string reply_receipt_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendReceiptJs, arguments);
}

}  // namespace lumora::sessions
