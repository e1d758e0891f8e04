// The blocking HTTP client of every outside call (libcurl).
//
// Requests name their address as a parsed WebAddress, never as text: the
// client sends exactly the address as the parser writes it back, after
// checking that libcurl reads that text as the same scheme, host and port,
// so the host a caller judged (local, allowed, the provider's) is the host
// that is contacted. Only http and https addresses are sent.
//
// A client is a set of options: the connect and total time-outs of its
// caller, an optional user agent and a body limit. Each `send` runs one
// request on a fresh libcurl handle (no connection is reused between
// calls) with TLS verified against the system's roots and proxies taken
// from the environment (http_proxy, https_proxy, no_proxy). A redirect is
// followed by the client itself, at most 10 in a row, and only when it stays
// on the request's own scheme, host and port and the request carries no
// body (a POST never follows one); any other redirect is the answer, so no
// body, header or key of a request reaches a host its caller did not name.
// The response body is streamed into memory and the
// transfer stops as soon as it passes the limit, whatever the headers say;
// a 2xx answer that declares a larger Content-Length is stopped before its
// body is read.
//
// The checked mode (options.checked) is for fetching from the open web,
// where an address names a host nobody vouched for: only https, the host
// must be a domain name (not localhost, ".local" or an IP literal), it is
// resolved (the lookup counting towards the total time-out) and every
// address screened (net/address_screen.h), and libcurl
// connects to exactly the screened addresses, never resolving the name
// again. A refused address fails with its Chinese text (kRefused*Text);
// a name that cannot be looked up fails with the lookup's own cause
// (common/system_error.h). No proxy is used (a proxy would connect to a
// name we did not check). Redirects are followed by the client itself, one at a time, at
// most 5, each target checked the same way before anything is sent to it;
// an Authorization header is dropped when a redirect leaves the origin.
//
// A request may carry a stop (HttpRequest::stop): once it is asked for, a
// transfer under way is abandoned at libcurl's next progress check (at
// least once a second, also while nothing arrives) and no further hop
// starts; the call fails as kSend or kBody with `stopped` set, so no answer
// of a stopped request is ever taken for the service's.
//
// Thread-safety: a built client is immutable; `send` may be called from
// any thread, also on the same client at once. Every call carries its
// time-outs, so no call blocks longer than the total time-out, nor longer
// than kStopBound after its stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/pause.h"
#include "common/result.h"
#include "net/address_screen.h"
#include "net/web_address.h"

namespace lumora::net {

// Responses larger than this are stopped unless the request sets its own
// limit: a misbehaving service never fills the memory.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 256ull * 1024 * 1024;

struct ClientTimeouts {
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds total{20000};  // the whole request, body included
};

// A host whose addresses the caller looked up and screened itself (a name
// a peer gave, whose lookup decided whether a key may go there): a request
// to that host connects to exactly these addresses and never looks the
// name up again, so the address checked is the address used; the Host
// header and the TLS name stay the name, and no proxy is used. Where the
// environment sends the request's scheme and host through a proxy
// (environment_proxy_for), the request goes through that proxy instead and
// the pin does not hold: the proxy looks the name up itself. A seller who
// reaches the internet only through one keeps the service; the caller's
// screen of the name stands. Requests to any other host are sent as usual;
// the checked mode ignores it.
struct PinnedHost {
  std::string host;                    // as a parsed address writes it (lower case)
  std::vector<std::string> addresses;  // numeric IPv4 or IPv6 text, without brackets

  bool operator==(const PinnedHost&) const = default;
};

// The proxy the environment names for a request of `scheme` to `host`, as
// libcurl reads it: http_proxy for http (never HTTP_PROXY), <scheme>_proxy
// or <SCHEME>_PROXY otherwise, else all_proxy or ALL_PROXY; none when the
// host is on the no_proxy (or NO_PROXY) list ("*", the host itself, or a
// domain it lies in, a leading dot ignored, in any case) or is a loopback
// name. Read from the environment on every call.
std::optional<std::string> environment_proxy_for(std::string_view scheme, std::string_view host);

struct HttpClientOptions {
  ClientTimeouts timeouts{};
  // None: no User-Agent header is sent at all.
  std::optional<std::string> user_agent{};
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Set for downloads from the open web: see the checked mode above. Its
  // CA file and host pins are honoured only while the service configuration
  // honours test overrides.
  std::optional<CheckedDownload> checked{};
  // Set where the caller screened the host's addresses: see PinnedHost.
  std::optional<PinnedHost> pinned{};
};

// How long a request goes on once its stop was asked for, at most: libcurl
// looks at its progress callback about once a second while a transfer
// waits, more often while data flows.
inline constexpr std::chrono::milliseconds kStopBound{2000};

// Redirects the checked mode follows before it gives up.
inline constexpr int kCheckedMaxRedirects = 5;
// Redirects within the origin the direct mode follows before it gives up.
inline constexpr int kDirectMaxRedirects = 10;

struct HttpHeader {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body (RFC 7578). A part with a file
// name is sent as a file part.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", ...
  WebAddress url;
  std::vector<HttpHeader> headers;
  // Sent as it stands (set the Content-Type header yourself); ignored when
  // parts are given.
  std::string body;
  // When not empty the body is multipart/form-data with these parts, in
  // this order, and the client writes the Content-Type with its boundary.
  std::vector<MultipartPart> parts;
  // Overrides the client's body limit for this request.
  std::optional<std::uint64_t> max_body_bytes;
  // When given and asked for, ends the request (see above); it must outlive
  // the call.
  const StopSignal* stop = nullptr;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The final answer's headers (after redirects), names as the server wrote them.
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    kSend,      // no answer arrived: bad address, refused, unreachable, DNS, TLS, time-out, bad redirect
    kBody,      // the answer's head arrived but its body could not be read (time-out included)
    kTooLarge,  // the body passed the limit (declared or while streaming); transfer stopped
  };
  Kind kind = Kind::kSend;
  // The seller's text (net/http_failure_texts.h), for example
  // "无法连接到服务器（…）；…" or kTimedOutText; never the request's URL or
  // headers.
  std::string message;
  bool timed_out = false;
  // The request's stop ended it before its answer was complete.
  bool stopped = false;
  // The status of the final answer when its head had arrived.
  std::optional<std::uint16_t> status;
  // kTooLarge refused unread: the Content-Length the answer declared.
  std::optional<std::uint64_t> declared_length;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  // Checks that the HTTP library is ready (its global set-up runs once per
  // process); on failure returns the library's error text.
  static Result<HttpClient> create(HttpClientOptions options);

  const HttpClientOptions& options() const { return options_; }

  // Runs one request; never retries.
  HttpResult send(const HttpRequest& request) const;

  // POST with Content-Type "application/json" and the given extra headers;
  // `stop` as HttpRequest::stop.
  HttpResult post_json(const WebAddress& url, std::string body, std::vector<HttpHeader> headers = {},
                       const StopSignal* stop = nullptr) const;
  HttpResult get(const WebAddress& url, std::vector<HttpHeader> headers = {}) const;

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// The address of a request written as text (a joined endpoint, a link in an
// answer), parsed. A text that is no address is a failed send (kind kSend)
// whose message is kInvalidAddressText, so callers report it as they
// report a request that got no answer.
std::expected<WebAddress, HttpError> request_address(std::string_view text);

// The answer of `send` called with `text` parsed as the request's address,
// or request_address's failure:
//   auto response = with_address(text, [&](const WebAddress& url) { return client.get(url); });
template <class Send>
HttpResult with_address(std::string_view text, Send&& send) {
  auto address = request_address(text);
  if (!address) return std::unexpected(std::move(address).error());
  return std::forward<Send>(send)(std::move(*address));
}

// "Bearer " + key, as the Authorization header of a model call.
HttpHeader bearer_header(std::string_view key);

}  // namespace lumora::net
