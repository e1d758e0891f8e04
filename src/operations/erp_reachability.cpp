#include "operations/erp_reachability.h"

#include "common/service_config.h"
#include "common/text.h"
#include "net/http_status.h"
#include "net/web_address.h"

namespace lumora::operations {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{4000};
constexpr std::chrono::milliseconds kTotalTimeout{10000};

ErpTestOutcome judge_status(std::uint16_t status) {
  if (status >= 200 && status < 300) return {true, "ERP 连接成功"};
  return {false, "ERP 返回 HTTP " + net::status_text(status)};
}

}  // namespace

net::ClientTimeouts erp_test_timeouts() {
  const ServiceConfig& config = service_config();
  return net::ClientTimeouts{.connect = config.millis("erp.test_client.connect_ms", kConnectTimeout),
                             .total = config.millis("erp.test_client.total_ms", kTotalTimeout)};
}

Result<ErpTestOutcome> check_erp_reachable(std::string_view base_url, const std::optional<std::string>& api_key,
                                           net::ClientTimeouts timeouts) {
  // An address stored before such addresses were refused on saving.
  if (net::has_two_readings(base_url)) return fail(std::string(kErpAddressTwoReadingsText));
  auto client = LUMORA_TRY(net::HttpClient::create(net::HttpClientOptions{.timeouts = timeouts}));
  net::HttpRequest request;
  // The key is held as it was pasted; its surrounding blanks and line end
  // are no part of it, and a line break could never leave in a header.
  if (api_key) request.headers.push_back(net::bearer_header(trim(*api_key)));
  // A limit of nothing: the transfer stops at the first byte of a body, so
  // only the status line and headers of the final answer are read.
  request.max_body_bytes = 0;

  const net::HttpResult answer = net::with_address(base_url, [&](net::WebAddress url) {
    request.url = std::move(url);
    return client.send(request);
  });
  if (answer) return judge_status(answer->status);
  const net::HttpError& error = answer.error();
  // The head of the final answer arrived and only its body was cut short:
  // the status is the answer.
  if (error.kind != net::HttpError::Kind::kSend && error.status) return judge_status(*error.status);
  return ErpTestOutcome{false, "ERP 连接失败: " + error.message};
}

}  // namespace lumora::operations
