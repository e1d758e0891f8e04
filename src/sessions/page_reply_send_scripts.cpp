#include "sessions/page_reply_send_scripts.h"

#include <string_view>

#include "common/json/json.h"
#include "sessions/dom_message_reader.h"
#include "sessions/platform_hosts.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kPageReplySendPageJs;
extern const std::string_view kPageReplySendSelectJs;
extern const std::string_view kPageReplySendFillJs;
extern const std::string_view kPageReplySendClickJs;
extern const std::string_view kPageReplySendReceiptJs;
}  // namespace lumora::page_scripts

namespace lumora::sessions {
namespace {

// The shared helpers, given the host table the reader is given and the
// reader as a function.
const std::string& page_helpers() {
  static const std::string helpers = [] {
    const json::Value hosts = json::Value::object({
        {"meituanPharmacy", json::Value(kMeituanPharmacyHost)},
        {"pinduoduo", json::Value(kPinduoduoMerchantHost)},
        {"xianyu", json::Value(kXianyuDomains.front())},
    });
    return "(" + std::string(page_scripts::kPageReplySendPageJs) + ")(" + json::to_text(hosts) +
           ", function () {\nreturn " + dom_message_reader_script() + ";\n})";
  }();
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

std::string reply_send_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendClickJs, arguments);
}

std::string reply_receipt_script(const json::Value& arguments) {
  return script_with(page_scripts::kPageReplySendReceiptJs, arguments);
}

}  // namespace lumora::sessions
