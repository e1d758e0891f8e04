#include "sessions/dom_message_reader.h"

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "sessions/dom_message_reader_answer.h"
#include "shell/page_dom.h"
#include "shell/page_script.h"

namespace lumora::page_scripts {
extern const std::string_view kDomMessageReaderJs;  // compiled in from dom_message_reader.js
extern const std::string_view kPlatformNoticesJs;   // compiled in from platform_notices.js
}  // namespace lumora::page_scripts

namespace lumora::sessions {

const std::string& dom_message_reader_script() {
  // The script file is a function of the shared DOM helpers, the hosts it
  // tells platforms by and the page notices; it is called here with the host
  // table so the hosts live in one place.
  static const std::string script = [] {
    const json::Value hosts = json::Value::object({
        {"meituanPharmacy", json::Value(domain::kMeituanPharmacyHost)},
        {"pinduoduo", json::Value(domain::kPinduoduoMerchantHost)},
        {"xianyu", json::Value(domain::kXianyuDomains.front())},
    });
    return "(" + std::string(page_scripts::kDomMessageReaderJs) + ")(" + shell::page_dom_object() + ", " +
           json::to_text(hosts) + ", (" + std::string(page_scripts::kPlatformNoticesJs) + ")())";
  }();
  return script;
}

Result<PageMessagesReading> read_page_messages(shell::WindowShell& shell, std::string_view label) {
  json::Value answer = LUMORA_TRY(shell::run_page_script(shell, label, dom_message_reader_script(), kDomMessageReaderTimeout));
  conversations::PageReading reading = parse_page_reading(answer);
  return PageMessagesReading{std::move(answer), std::move(reading)};
}

}  // namespace lumora::sessions
