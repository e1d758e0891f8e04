#include "jd_client/jd_devtools_connector.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cdp/protocol_text.h"
#include "cdp/websocket_transport.h"
#include "common/json/json.h"
#include "common/mutex.h"
#include "desktop/jd_page_records.h"
#include "net/http_client.h"
#include "net/http_status.h"

namespace lumora::jd_client {
namespace {

constexpr std::chrono::milliseconds kListConnectLimit{800};
constexpr std::chrono::milliseconds kListRequestLimit{2000};
constexpr std::chrono::milliseconds kPageConnectLimit{800};
// A target list is a few kilobytes; anything near this is not the client.
constexpr std::uint64_t kMaxTargetListBytes = 8u << 20;

std::atomic<std::uint64_t> request_counter{1};

// The reply to one request, filled by the transport's reader thread.
struct PendingReply {
  std::uint64_t id = 0;
  Mutex mutex;
  CondVar settled;
  std::optional<Result<json::Value>> outcome GUARDED_BY(mutex);

  void settle(Result<json::Value> result) EXCLUDES(mutex) {
    {
      MutexLock lock(mutex);
      if (outcome) return;
      outcome = std::move(result);
    }
    settled.notify_all();
  }

  // The outcome once settled; none when `limit` passed first.
  std::optional<Result<json::Value>> wait_for(std::chrono::milliseconds limit) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!outcome) {
      if (!settled.wait_until(mutex, deadline)) break;
    }
    return outcome;
  }
};

// The outcome a matching reply stands for.
Result<json::Value> read_reply(const json::Value& reply) {
  const json::Value* result = reply.find("result");
  if (result != nullptr) {
    const json::Value* details = result->find("exceptionDetails");
    const json::Value* summary = details != nullptr ? details->find("text") : nullptr;
    if (summary != nullptr) return fail("京东页面脚本执行失败: " + json::to_text(*summary));
    const json::Value* inner = result->find("result");
    const json::Value* value = inner != nullptr ? inner->find("value") : nullptr;
    if (value != nullptr) return *value;
  }
  // A protocol error reply, or a script whose value is undefined.
  return fail("京东页面没有返回可验证结果");
}

void on_message(PendingReply& pending, const std::string& message) {
  // A text the client's page cut inside a character (a buyer's emoji, a
  // shortened nickname) arrives as half of it: that character is read as
  // U+FFFD, and the rest of the page is still read.
  auto parsed = cdp::parse_protocol_message(message);
  if (!parsed) {
    pending.settle(fail("京东页面响应无法解析: " + parsed.error().text()));
    return;
  }
  // Events and replies to other requests carry no id or another one.
  const json::Value* id = parsed->find("id");
  if (id == nullptr || id->kind() != json::Value::Kind::kUnsigned || id->as_unsigned() != pending.id) return;
  pending.settle(read_reply(*parsed));
}

Result<std::vector<desktop::CdpTarget>> fetch_target_list(const JdDevToolsEndpoint& endpoint) {
  net::HttpClientOptions options;
  options.timeouts = {kListConnectLimit, kListRequestLimit};
  options.max_body_bytes = kMaxTargetListBytes;
  // The client's endpoint is on this machine; a configured outside host is
  // never asked.
  if (!endpoint.is_loopback())
    return fail("无法创建京东本机连接器: the debugging host is not a loopback address: " + endpoint.host);
  auto client = net::HttpClient::create(options);
  if (!client) return fail("无法创建京东本机连接器: " + client.error());
  auto response = net::with_address(endpoint.target_list_url(), [&](const net::WebAddress& url) {
    return client->get(url);
  });
  if (!response) {
    const net::HttpError& error = response.error();
    if (error.status && *error.status >= 400)
      return fail("京东本机调试端口返回异常: HTTP status " + net::status_text(*error.status));
    return fail("京东本机调试端口不可用: " + error.message);
  }
  if (response->status >= 400)
    return fail("京东本机调试端口返回异常: HTTP status " + net::status_text(response->status));
  auto targets = desktop::read_cdp_target_list(response->body);
  if (!targets) return fail("京东本机页面清单无法解析: " + targets.error());
  return targets;
}

// Whether the page at `url` is the client's page named by `fragment`: the
// fragment ends the address's path, starting at a path segment. The query,
// the hash and the host never count, so a web page the client shows (a
// link a buyer sent) cannot pass for its chat page by naming it there.
bool is_page_named(std::string_view url, std::string_view fragment) {
  std::string_view path = url;
  if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.ends_with(fragment)) return false;
  const std::size_t start = path.size() - fragment.size();
  return start > 0 && path[start - 1] == '/';
}

}  // namespace

std::uint64_t next_jd_request_id() { return request_counter.fetch_add(1); }

Result<json::Value> evaluate_over_transport(cdp::Transport& transport, std::string_view expression,
                                            std::chrono::milliseconds limit) {
  auto pending = std::make_shared<PendingReply>();
  pending->id = next_jd_request_id();
  transport.start([pending](std::string message) { on_message(*pending, message); },
                  [pending](std::string reason) { pending->settle(fail("京东页面命令等待失败: " + reason)); });

  json::Value params = json::Value::object(
      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  json::Value request = json::Value::object({{"id", pending->id}, {"method", "Runtime.evaluate"}, {"params", params}});
  if (auto sent = transport.send(json::to_text(request)); !sent) {
    transport.close();
    return fail("京东页面命令发送失败: " + sent.error());
  }

  // The limit bounds the whole wait, so a stream of unrelated messages
  // cannot hold the caller beyond it.
  std::optional<Result<json::Value>> outcome = pending->wait_for(limit);
  transport.close();
  if (!outcome) return fail(fmt::format("京东页面命令等待失败: no reply within {} ms", limit.count()));
  return std::move(*outcome);
}

Result<json::Value> evaluate_jd_page(std::string_view fragment, std::string_view expression,
                                     std::uint64_t limit_seconds, const JdDevToolsEndpoint& endpoint) {
  auto targets = LUMORA_TRY(fetch_target_list(endpoint));
  const desktop::CdpTarget* chosen = nullptr;
  for (const desktop::CdpTarget& target : targets) {
    if (is_page_named(target.url, fragment)) {
      chosen = &target;
      break;
    }
  }
  if (chosen == nullptr) return fail("京东客服内部页面未就绪: " + std::string(fragment));

  // Only a page address of the endpoint itself is followed; anything else
  // in the list could lead the connection to another local service.
  const std::string prefix = endpoint.trusted_page_prefix();
  if (!chosen->web_socket_debugger_url.starts_with(prefix)) return fail("京东调试页面地址不是受信任的本机地址");

  cdp::WebSocketAddress address;
  address.host = endpoint.host.starts_with('[') ? endpoint.host.substr(1, endpoint.host.size() - 2) : endpoint.host;
  address.port = endpoint.port;
  address.target = chosen->web_socket_debugger_url.substr(prefix.size() - std::string_view("/devtools/page/").size());

  // Whole seconds from the caller; kept within what a duration can hold.
  const std::chrono::milliseconds limit{static_cast<std::int64_t>(std::min<std::uint64_t>(limit_seconds, 86'400)) *
                                        1000};
  auto transport = cdp::open_websocket(address, kPageConnectLimit, limit);
  if (!transport) {
    const cdp::WebSocketOpenError& error = transport.error();
    return fail((error.connected ? "无法建立京东本机页面通道: " : "无法连接京东本机页面: ") + error.message);
  }
  return evaluate_over_transport(**transport, expression, limit);
}

}  // namespace lumora::jd_client
