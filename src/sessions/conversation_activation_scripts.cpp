/*
 * Builds page scripts as text: a compiled-in .js function is wrapped in parentheses and called at
 * once, so each script is a single expression. Its first argument is the shared helpers object,
 * which is itself the value of such a call nested inside. The scripts without run-time input are
 * built once in function-local statics; the switch script carries the previous conversation and is
 * put together on each call.
 */
#include "sessions/conversation_activation_scripts.h"

#include <string_view>

#include "common/json/json.h"
#include "sessions/chat_page_script_parts.h"
#include "shell/page_dom.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kConversationActivationPageJs;
extern const std::string_view kConversationActivationMeituanJs;
extern const std::string_view kConversationActivationPinduoduoJs;
extern const std::string_view kConversationActivationSwitchJs;
extern const std::string_view kConversationActivationXianyuJs;
extern const std::string_view kConversationActivationXianyuReconnectJs;
}  // namespace lumora::page_scripts

namespace lumora::sessions {
namespace {

// The shared helpers, given the DOM helpers, the hosts the reader is given
// and, for activation, the open conversation as the reader names it.
std::string page_helpers(bool with_reader) {
  // The arguments must keep the order of the .js function's parameters; the C++ compiler sees only
  // text and cannot check it.
  return "(" + std::string(page_scripts::kConversationActivationPageJs) + ")(" + shell::page_dom_object() + ", " +
         json::to_text(chat_page_hosts()) + ", " + open_conversation_function(with_reader) + ")";
}

std::string script_with_helpers(std::string_view script, bool with_reader) {
  return "(" + std::string(script) + ")(" + page_helpers(with_reader) + ")";
}

}  // namespace

const std::string& meituan_activation_script() {
  static const std::string script = script_with_helpers(page_scripts::kConversationActivationMeituanJs, true);
  return script;
}

const std::string& pinduoduo_activation_script() {
  static const std::string script = script_with_helpers(page_scripts::kConversationActivationPinduoduoJs, true);
  return script;
}

std::string chat_switch_script(const json::Value& previous_conversation) {
  // The conversation goes in as JSON text, so quotes in it cannot end the expression early, and
  // null arrives as a null `previous`.
  return "(" + std::string(page_scripts::kConversationActivationSwitchJs) + ")(" + page_helpers(true) + ", " +
         json::to_text(json::Value::object({{"previous", previous_conversation}})) + ")";
}

const std::string& xianyu_activation_script() {
  static const std::string script = script_with_helpers(page_scripts::kConversationActivationXianyuJs, true);
  return script;
}

const std::string& xianyu_reconnect_script() {
  // Passes false, so the helpers come without the reader, unlike those of the four other scripts.
  static const std::string script =
      script_with_helpers(page_scripts::kConversationActivationXianyuReconnectJs, false);
  return script;
}

}  // namespace lumora::sessions
