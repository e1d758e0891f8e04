#include "sessions/approval_list_reader.h"

#include <string_view>

#include "common/json/json.h"
#include "sessions/page_dom.h"
#include "sessions/platform_hosts.h"

namespace lumora::page_scripts {
extern const std::string_view kApprovalListReaderJs;  // compiled in from approval_list_reader.js
}  // namespace lumora::page_scripts

namespace lumora::sessions {

const std::string& approval_list_reader_script() {
  static const std::string script = [] {
    json::Value login_hosts = json::Value::array();
    for (std::string_view host : kJdLoginHosts) login_hosts.push_back(json::Value(host));
    const json::Value hosts = json::Value::object({
        {"jdPrescription", json::Value(kJdPrescriptionHost)},
        {"jdDomain", json::Value(kJdMainDomain)},
        {"jdPassport", json::Value(kJdPassportHost)},
        {"jdLoginHosts", login_hosts},
        {"meituanPharmacy", json::Value(kMeituanPharmacyHost)},
        {"pinduoduo", json::Value(kPinduoduoMerchantHost)},
        {"qianniuWeb", json::Value(kQianniuWebHost)},
        {"taobaoSeller", json::Value(kTaobaoSellerHost)},
    });
    return "(" + std::string(page_scripts::kApprovalListReaderJs) + ")(" + page_dom_object() + ", " +
           json::to_text(hosts) + ")";
  }();
  return script;
}

}  // namespace lumora::sessions
