// Whether a remote ERP answers: one GET of its base address, with the
// connection's key as a bearer header when one is held. Only the status of
// the answer counts; its body is never read. The key goes nowhere else:
// not into the outcome's message, and not to another host after a redirect
// (the HTTP client drops Authorization there).
//
// Thread-safety: no shared state; blocks its caller for at most the total
// time-out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace lumora::operations {

struct ErpTestOutcome {
  bool ok = false;
  std::string message;
};

// What an ERP address whose scheme, host or port reads one way to the HTTP
// client and another to the eye ("http://127.0.0.1:9\@erp.example/api")
// says, when it is saved and when one stored before that check is tested:
// the key would go to a host other than the one the seller saw.
inline constexpr std::string_view kErpAddressTwoReadingsText =
    "ERP 地址写法有歧义（协议、主机或端口有两种读法），请按 ERP 服务商给出的标准格式填写";

// The time-outs of the connection test: 4 s to connect and 10 s in all, as
// service settings ("erp.test_client.connect_ms", "erp.test_client.total_ms")
// so that tests can shorten them.
net::ClientTimeouts erp_test_timeouts();

// Sends the GET and judges the answer: 2xx is "ERP 连接成功", another status
// "ERP 返回 HTTP <code> <phrase>", no answer "ERP 连接失败: <client text>".
// Fails, sending nothing, with kErpAddressTwoReadingsText for an address of
// two readings, and when the HTTP client cannot be built (its error text).
Result<ErpTestOutcome> check_erp_reachable(std::string_view base_url, const std::optional<std::string>& api_key,
                                           net::ClientTimeouts timeouts);

}  // namespace lumora::operations
