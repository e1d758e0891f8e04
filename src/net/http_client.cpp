#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/service_config.h"
#include "common/system_error.h"
#include "common/text.h"
#include "net/http_failure_texts.h"

namespace lumora::net {

namespace {

// The hosts never sent through a proxy: the environment's no_proxy list plus
// the loopback names, as the environment holds them now.
std::string read_no_proxy_list() {
  std::string hosts = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value) + "," + hosts;
  }
  return hosts;
}

// The same, read once for the process.
const std::string& no_proxy_list() {
  static const std::string list = read_no_proxy_list();
  return list;
}

const char* environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool on_no_proxy_list(std::string_view host) {
  const std::string lowered = ascii_lower(host);
  const std::string list = read_no_proxy_list();
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string entry = ascii_lower(trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (lowered == entry || (lowered.size() > entry.size() && lowered.ends_with("." + entry))) return true;
  }
  return false;
}

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// What the callbacks collect during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t limit = 0;
  std::string body;
  std::vector<HttpHeader> headers;
  bool head_complete = false;  // the final answer's head has been read
  bool too_large = false;
  std::optional<std::uint64_t> declared_length;  // set when a declared length refused the body
};

// One step of a checked download: where libcurl connects and with which
// roots.
struct CheckedHop {
  std::string resolve_entry;  // "host:port:address,address"
  std::string ca_file;
};

// libcurl's resolve entry for `host`:`port`: "host:port:address,address".
std::string resolve_entry(std::string_view host, std::uint16_t port, const std::vector<std::string>& addresses) {
  std::string entry = std::string(host) + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    const bool ipv6 = addresses[i].find(':') != std::string::npos;
    entry += ipv6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

long response_code(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer starts (an interim 1xx, a redirect, or the final one).
    transfer.headers.clear();
    transfer.head_complete = false;
    return length;
  }
  if (line.empty()) {
    const long code = response_code(transfer.handle);
    // An interim answer is no answer yet. The library follows no redirect
    // (the client does, one transfer per hop), so a redirect is this
    // transfer's answer.
    if (code >= 200) transfer.head_complete = true;
    if (code >= 200 && code < 300) {
      curl_off_t declared = -1;
      curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      if (declared >= 0 && static_cast<std::uint64_t>(declared) > transfer.limit) {
        // Refused before a byte of the body is read.
        transfer.too_large = true;
        transfer.declared_length = static_cast<std::uint64_t>(declared);
        return 0;
      }
    }
    return length;
  }
  if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.body.size() + length > transfer.limit) {
    // Stops the transfer whatever the headers declared.
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

std::unexpected<HttpError> send_failure(std::string message) {
  HttpError error;
  error.kind = HttpError::Kind::kSend;
  error.message = std::move(message);
  return std::unexpected(std::move(error));
}

bool stop_requested(const HttpRequest& request) { return request.stop != nullptr && request.stop->requested(); }

std::unexpected<HttpError> stopped_failure() {
  auto failure = send_failure(std::string(kStoppedText));
  failure.error().stopped = true;
  return failure;
}

// libcurl's progress check: a non-zero answer abandons the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const StopSignal*>(user)->requested() ? 1 : 0;
}

// One part of the address as libcurl read it; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  CurlText value;
  if (curl_url_get(url, part, &value.text, flags) != CURLUE_OK || value.text == nullptr) return {};
  return value.text;
}

// The address as libcurl will request it: the parser's written form, read
// by libcurl's own parser and compared with what the parser found, so no
// difference between the two readers can send the request elsewhere.
std::unique_ptr<CURLU, UrlDeleter> library_address(const WebAddress& address) {
  if (address.scheme != "http" && address.scheme != "https") return nullptr;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.href().c_str(), 0) != CURLUE_OK) return nullptr;
  const std::uint16_t port = address.port.value_or(address.scheme == "https" ? 443 : 80);
  const bool same = ascii_lower(url_part(url.get(), CURLUPART_SCHEME)) == address.scheme &&
                    ascii_lower(url_part(url.get(), CURLUPART_HOST)) == address.host.value_or("") &&
                    url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(port);
  return same ? std::move(url) : nullptr;
}

// The seller's text for a failed transfer (net/http_failure_texts.h), with
// the system's reason behind a failed connection.
std::string failure_text(CURL* handle, CURLcode code) {
  // Once connected, libcurl gives these for what the server sent: an answer
  // that is no HTTP at all ("HTTP/0.9"), or a header beyond its limit. Each
  // transfer has its own handle, so a connection counted is this one's.
  long connects = 0;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
  if (connects > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_OUT_OF_MEMORY)) {
    return transfer_failure_text(CURLE_WEIRD_SERVER_REPLY, 0);
  }
  long os_error = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  std::string text = transfer_failure_text(code, static_cast<int>(os_error));
  // The time ran out after the request was on its way (connected, TLS done):
  // the server took too long to answer or to finish its answer. Telling the
  // seller to check the network would send them after the wrong thing.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t sent_after = 0;
    curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &sent_after);
    if (sent_after > 0) return std::string(kAnswerTimedOutText);
  }
  return text;
}

// One transfer of `request`; it follows no redirect itself: the target a
// redirect names is left in `next`. With `hop` set (the checked mode) the
// transfer connects only to the hop's screened addresses, through no proxy.
HttpResult transfer_once(const HttpClientOptions& options, const HttpRequest& request, std::chrono::milliseconds total,
                         CheckedHop* hop, std::string& next) {
  // Declared before the transfer, so it outlives the handle that points at it.
  const std::unique_ptr<CURLU, UrlDeleter> address = library_address(request.url);
  if (!address) return send_failure(std::string(kInvalidAddressText));
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return send_failure(std::string(kOutOfMemoryText));
  CURL* easy = handle.get();

  Transfer transfer;
  transfer.handle = easy;
  transfer.limit = request.max_body_bytes.value_or(options.max_body_bytes);

  // Header values come from outside (keys, file names): a line break would
  // let them write further headers of their own.
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto append_header = [&](std::string line) {
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  };
  append_header("Expect:");  // no 100-continue round trip before large bodies
  for (const auto& header : request.headers) {
    if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
        header.name.find(':') != std::string::npos) {
      return send_failure(std::string(kInvalidHeaderText));
    }
    append_header(header.name + ": " + header.value);
  }
  if (!header_list) return send_failure(std::string(kOutOfMemoryText));

  curl_easy_setopt(easy, CURLOPT_CURLU, address.get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeouts.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  std::unique_ptr<curl_slist, ListDeleter> resolve_list;
  if (hop != nullptr) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    resolve_list.reset(curl_slist_append(nullptr, hop->resolve_entry.c_str()));
    if (!resolve_list) return send_failure(std::string(kOutOfMemoryText));
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list.get());
    // An empty proxy turns off the environment's proxies too.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (!hop->ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, hop->ca_file.c_str());
  } else if (const auto proxy = options.pinned && request.url.host == options.pinned->host
                                     ? environment_proxy_for(request.url.scheme, *request.url.host)
                                     : std::nullopt) {
    // The environment sends this host through a proxy, which looks the name
    // up itself: the pin cannot hold there, and without the proxy a seller
    // who reaches the internet only through it could not reach the service.
    // That proxy and no other, never a direct connection that would look
    // the name up here unscreened.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else if (options.pinned && request.url.host == options.pinned->host) {
    // The name's screened addresses, and only those.
    if (options.pinned->addresses.empty()) return send_failure(std::string(kInvalidAddressText));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    const std::uint16_t port = request.url.port.value_or(request.url.scheme == "https" ? 443 : 80);
    resolve_list.reset(curl_slist_append(nullptr, resolve_entry(options.pinned->host, port,
                                                                options.pinned->addresses).c_str()));
    if (!resolve_list) return send_failure(std::string(kOutOfMemoryText));
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list.get());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Proxies come from the environment, but a model server on this machine
    // (a local router, Ollama) is always reached directly.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list().c_str());
  }
  // Credentials stay with the request's own host, port and scheme.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (options.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (request.stop != nullptr) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, request.stop);
  }

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.parts.empty()) {
    mime.reset(curl_mime_init(easy));
    for (const auto& part : request.parts) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      curl_mime_name(field, part.name.c_str());
      curl_mime_data(field, part.data.data(), part.data.size());
      if (part.file_name) curl_mime_filename(field, part.file_name->c_str());
      if (part.content_type) curl_mime_type(field, part.content_type->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  const CURLcode code = curl_easy_perform(easy);
  const long status = response_code(easy);
  if (transfer.too_large) {
    HttpError error;
    error.kind = HttpError::Kind::kTooLarge;
    error.message = body_too_large_text(transfer.limit);
    error.status = static_cast<std::uint16_t>(status);
    error.declared_length = transfer.declared_length;
    return std::unexpected(std::move(error));
  }
  if (code != CURLE_OK) {
    HttpError error;
    error.kind = transfer.head_complete ? HttpError::Kind::kBody : HttpError::Kind::kSend;
    error.stopped = code == CURLE_ABORTED_BY_CALLBACK;
    error.message = error.stopped ? std::string(kStoppedText) : failure_text(easy, code);
    error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    if (transfer.head_complete && status > 0) error.status = static_cast<std::uint16_t>(status);
    return std::unexpected(std::move(error));
  }
  // A server that closes inside the head (a status line, a header more)
  // ends the transfer without an error from libcurl: an answer whose head
  // never ended says nothing of the status it began with.
  if (!transfer.head_complete) {
    HttpError error;
    error.kind = HttpError::Kind::kSend;
    error.message = transfer_failure_text(CURLE_WEIRD_SERVER_REPLY, 0);
    return std::unexpected(std::move(error));
  }
  if (status >= 300 && status < 400) {
    char* target = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) next = target;
  }
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The checks of one address of a checked download, and how to reach it.
std::expected<CheckedHop, HttpError> check_hop(const WebAddress& url, const CheckedDownload& checked,
                                               std::chrono::milliseconds limit) {
  if (url.scheme != "https") return send_failure(std::string(kRefusedSchemeText));
  const std::string host = url.host.value_or("");
  if (!is_domain_name_host(host)) return send_failure(std::string(kRefusedHostNameText));
  const bool test_settings = service_config().honours_test_overrides();
  std::vector<std::string> addresses;
  if (auto pin = checked.host_pins.find(host); test_settings && pin != checked.host_pins.end()) {
    addresses.push_back(pin->second);
  } else {
    // A name that cannot be looked up is not a refused address: its cause
    // is said as it stands.
    auto found = checked.resolver ? checked.resolver(host) : resolve_host_addresses(host, limit);
    if (!found) return send_failure(std::move(found).error());
    auto screened = screen_public_host(host, [&](std::string_view) { return found; }, limit);
    if (!screened) return send_failure(std::move(screened).error());
    addresses = std::move(*screened);
  }
  CheckedHop hop;
  hop.resolve_entry = resolve_entry(host, url.port.value_or(443), addresses);
  if (test_settings) hop.ca_file = checked.ca_file;
  return hop;
}

// The checked mode: every hop checked, pinned and sent on its own.
HttpResult send_checked(const HttpClientOptions& options, const HttpRequest& original) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.timeouts.total;
  HttpRequest request = original;
  auto time_left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  auto timed_out = [] {
    HttpError error;
    error.message = std::string(kTimedOutText);
    error.timed_out = true;
    return std::unexpected(std::move(error));
  };
  for (int redirects = 0;; ++redirects) {
    if (stop_requested(request)) return stopped_failure();
    // The name's lookup counts towards the total time-out like the transfer.
    auto hop = check_hop(request.url, *options.checked, time_left());
    if (time_left().count() <= 0) return timed_out();
    if (!hop) return std::unexpected(std::move(hop).error());
    std::string target;
    HttpResult answer = transfer_once(options, request, time_left(), &*hop, target);
    if (!answer || !is_redirect(answer->status) || target.empty()) return answer;
    if (redirects == kCheckedMaxRedirects) return send_failure(std::string(kTooManyRedirectsText));
    auto next = request_address(target);
    if (!next) return std::unexpected(std::move(next).error());
    if (!same_origin(*next, request.url)) {
      std::erase_if(request.headers,
                    [](const HttpHeader& header) { return ascii_lower(header.name) == "authorization"; });
    }
    if (answer->status != 307 && answer->status != 308 && request.method != "GET" && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      request.parts.clear();
    }
    request.url = std::move(*next);
  }
}

// The direct mode: a redirect is followed only when it stays on the
// request's origin and the request carries no body; any other redirect is
// the answer. So nothing of a request (its body, its headers, the key)
// reaches a host its caller did not name.
HttpResult send_direct(const HttpClientOptions& options, const HttpRequest& original) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.timeouts.total;
  const bool has_body = !original.body.empty() || !original.parts.empty() || original.method == "POST";
  const HttpRequest* request = &original;
  HttpRequest followed;
  for (int redirects = 0;; ++redirects) {
    if (stop_requested(*request)) return stopped_failure();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      HttpError error;
      error.message = std::string(kTimedOutText);
      error.timed_out = true;
      return std::unexpected(std::move(error));
    }
    std::string target;
    HttpResult answer = transfer_once(options, *request, left, nullptr, target);
    if (!answer || !is_redirect(answer->status) || target.empty() || has_body) return answer;
    auto next = parse_web_address(target);
    if (!next || !same_origin(*next, request->url)) return answer;
    if (redirects == kDirectMaxRedirects) return send_failure(std::string(kTooManyRedirectsText));
    followed = *request;
    followed.url = std::move(*next);
    request = &followed;
  }
}

}  // namespace

std::optional<std::string> environment_proxy_for(std::string_view scheme, std::string_view host) {
  const std::string lowered = ascii_lower(scheme);
  std::vector<std::string> names = {lowered + "_proxy"};
  // Never HTTP_PROXY: a CGI program's request headers arrive under that name.
  if (lowered != "http") names.push_back(ascii_upper(lowered) + "_PROXY");
  names.emplace_back("all_proxy");
  names.emplace_back("ALL_PROXY");
  for (const std::string& name : names) {
    const char* value = environment_value(name);
    if (value == nullptr) continue;
    if (on_no_proxy_list(host)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& header : headers) {
    if (ascii_lower(header.name) == wanted) return std::string_view(header.value);
  }
  return std::nullopt;
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  if (CURLcode code = global_init(); code != CURLE_OK) return fail(transfer_failure_text(code, 0));
  // A zero time-out would mean "wait for ever" to the library.
  options.timeouts.connect = std::max(options.timeouts.connect, std::chrono::milliseconds(1));
  options.timeouts.total = std::max(options.timeouts.total, std::chrono::milliseconds(1));
  return HttpClient(std::move(options));
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  if (options_.checked) return send_checked(options_, request);
  return send_direct(options_, request);
}

HttpResult HttpClient::post_json(const WebAddress& url, std::string body, std::vector<HttpHeader> headers,
                                 const StopSignal* stop) const {
  HttpRequest request;
  request.method = "POST";
  request.stop = stop;
  request.url = url;
  request.body = std::move(body);
  request.headers.push_back({"Content-Type", "application/json"});
  for (auto& header : headers) request.headers.push_back(std::move(header));
  return send(request);
}

HttpResult HttpClient::get(const WebAddress& url, std::vector<HttpHeader> headers) const {
  HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  return send(request);
}

std::expected<WebAddress, HttpError> request_address(std::string_view text) {
  auto address = parse_web_address(text);
  if (!address) return send_failure(std::string(kInvalidAddressText));
  return std::move(*address);
}

HttpHeader bearer_header(std::string_view key) { return {"Authorization", "Bearer " + std::string(key)}; }

}  // namespace lumora::net
