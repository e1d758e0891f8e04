#include "sessions/approval_list_reader.h"

#include <string_view>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "shell/page_dom.h"

namespace lumora::page_scripts {
extern const std::string_view kApprovalListReaderJs;  // compiled in from approval_list_reader.js
}  // namespace lumora::page_scripts

namespace lumora::sessions {

const std::string& approval_list_reader_script() {
  static const std::string script = [] {
    json::Value login_hosts = json::Value::array();
    for (std::string_view host : domain::kJdLoginHosts) login_hosts.push_back(json::Value(host));
    const json::Value hosts = json::Value::object({
        {"jdPrescription", json::Value(domain::kJdPrescriptionHost)},
        {"jdDomain", json::Value(domain::kJdMainDomain)},
        {"jdPassport", json::Value(domain::kJdPassportHost)},
        {"jdLoginHosts", login_hosts},
        {"meituanPharmacy", json::Value(domain::kMeituanPharmacyHost)},
        {"pinduoduo", json::Value(domain::kPinduoduoMerchantHost)},
        {"qianniuWeb", json::Value(domain::kQianniuWebHost)},
        {"taobaoSeller", json::Value(domain::kTaobaoSellerHost)},
    });
    return "(" + std::string(page_scripts::kApprovalListReaderJs) + ")(" + shell::page_dom_object() + ", " +
           json::to_text(hosts) + ")";
  }();
  return script;
}

}  // namespace lumora::sessions
