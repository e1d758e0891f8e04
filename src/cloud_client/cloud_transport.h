// The one road of every exchange with the cloud service: the HTTP client
// each cloud operation builds for itself, a JSON post with bounded retries,
// the record of a failed call and its one-line text, and picking a text out
// of an answer by JSON Pointer.
//
// A post makes at most four attempts. A failure without an answer (refused,
// reset, time-out, an address the client cannot use) and an answer of
// 500-599 are tried again after pauses of 1, 2 and 4 s (service settings
// "cloud.retry_pause_{1,2,3}_ms"); any other non-2xx answer ends the call at
// once, 401, 403 and 429 included. A failure's message, a service's own
// words included, keeps at most kCloudMessageMaxChars characters and an
// ellipsis: it is kept in the identity file and shown in every status read,
// so a service that puts a whole document there must not fill them. Once the caller's stop is asked for, no
// further attempt starts and the attempt under way is abandoned
// (net::HttpRequest::stop): a stopped call ends within net::kStopBound
// (2 s) of the stop, with a failure marked `stopped`, never as delivered,
// also when the head of an answer had arrived. A 2xx answer succeeds
// whatever its body (a body that is empty or no JSON reads as an empty
// object), except a web page: a 2xx "text/html" body that is no JSON comes
// from a login page or a website, not from the service, and fails at once
// (kNetwork with the status, not retried, message kCloudAnswerIsWebPage),
// so a report posted there stays queued and no contact is claimed. Every
// attempt sends the same compact JSON body with Content-Type "application/json",
// the client's user agent, and, when the caller has an access token,
// "Authorization: Bearer <token>" (kept to the service's own host).
// An answer body longer than cloud_answer_max_bytes() is not read past it
// (a Content-Length past it, or a body without one that goes on): a 2xx
// answer then reads as an empty object, or, for a caller whose answer must
// be JSON, fails (kNetwork with the status, not retried, message
// cloud_answer_too_large_text()); any other status fails as that status.
//
// Thread-safety: nothing is kept between calls; any thread may post, and a
// client may serve several posts at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/pause.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kCloudClientBuildFailedPrefix = "无法初始化云端服务连接：";
inline constexpr std::string_view kCloudRequestFailedPrefix = "云端请求失败";
inline constexpr std::string_view kBackendStatusPrefix = "Backend 返回 HTTP ";
inline constexpr std::string_view kCloudAnswerUnreadable = "云端返回的内容无法读取";
inline constexpr std::string_view kCloudAnswerIsWebPage = "Backend 地址返回的是网页，不是云端服务的应答";

// Defaults of the service settings "cloud.connect_timeout_ms" and
// "cloud.request_timeout_ms" (each request, body included).
inline constexpr std::chrono::milliseconds kCloudConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kCloudRequestTimeout{15000};
inline constexpr int kCloudPostAttempts = 4;
inline constexpr std::size_t kCloudMessageMaxChars = 500;  // Unicode scalar values
// The largest answer body read (service setting "cloud.answer_max_bytes").
// The biggest the service sends back is the seller's four knowledge tables;
// past this, a peer that answers without end, or with gigabytes, would grow
// the process (and its JSON tree several times that) at every pass.
inline constexpr std::uint64_t kCloudAnswerMaxBytes = 32ull * 1024 * 1024;

// The limit in force: the setting, else kCloudAnswerMaxBytes.
std::uint64_t cloud_answer_max_bytes();

// "云端返回的内容超过 {limit}，已停止读取", the limit in MB, KB or 字节
// (whichever divides it whole, largest first): "32 MB" by default.
std::string cloud_answer_too_large_text(std::uint64_t max_bytes);

enum class CloudErrorKind {
  kTimeout,       // no answer, and the client's text names a time-out
  kNetwork,       // no answer otherwise; also an answer outside 2xx, 4xx and 5xx
  kUnauthorized,  // 401
  kForbidden,     // 403
  kRateLimited,   // 429
  kClientError,   // any other 4xx
  kServerError,   // 5xx
};

// "timeout", "network", "unauthorized", "forbidden", "rate_limited",
// "client_error", "server_error".
std::string_view cloud_error_kind_text(CloudErrorKind kind);

struct CloudError {
  std::string message;
  CloudErrorKind kind = CloudErrorKind::kNetwork;
  std::optional<std::uint16_t> status;  // absent when no answer arrived
  bool retryable = false;               // no answer, or 5xx
  // The caller's stop ended the call; it says nothing about the service.
  bool stopped = false;

  bool operator==(const CloudError&) const = default;
};

using CloudAnswer = std::expected<json::Value, CloudError>;

// True when the service itself turned the request down (an answer of
// 400-499). A redirect, which the client never follows, reached nobody, and
// so did a 404 or 405: the service's paths are fixed, so an address that
// knows none of them (a mistyped path, a website) is not the service.
bool refused_by_service(const CloudError& error);

// "云端请求失败（HTTP {status}，{kind}）：{message}" with a status,
// "云端请求失败（{kind}）：{message}" without one.
std::string cloud_error_text(const CloudError& error);

// "Ovren-Kestrelon/" followed by the program's version.
std::string cloud_user_agent();

// The pauses after attempts 0, 1 and 2 (1 s, 2 s, 4 s unless the service
// settings say otherwise).
std::array<std::chrono::milliseconds, 3> cloud_retry_pauses();

// A client with the cloud's time-outs (service settings) and user agent;
// kCloudClientBuildFailedPrefix + cause when it cannot be built.
Result<net::HttpClient> build_cloud_http_client();

struct CloudCallOptions {
  // Sent as "Authorization: Bearer <token>" when present and not blank.
  std::optional<std::string> access_token{};
  // Waits between attempts; empty: sleep_pause.
  Pause pause{};
  // When given and asked for, ends the call and the attempt under way
  // with a stopped failure; it must outlive the call.
  const StopSignal* stop = nullptr;
  // For a call whose answer says what the service holds: a 2xx answer
  // whose body is empty, no JSON or not read to its end then fails
  // (kNetwork with the status, not retried, message kCloudAnswerUnreadable)
  // instead of reading as an empty object.
  bool answer_must_be_json = false;
};

// Posts `body` to `address` (the backend address followed by the service
// path). Never fails in any other way than one CloudError.
CloudAnswer post_cloud_json(const net::HttpClient& client, std::string_view address, const json::Value& body,
                            const CloudCallOptions& options = {});

// The text at the first of `pointers` (RFC 6901) that leads to a JSON
// string, unchanged (an empty string counts); none when no pointer does.
std::optional<std::string> json_pointer_text(const json::Value& value,
                                             std::initializer_list<std::string_view> pointers);

// The value a JSON Pointer leads to, or nullptr ("" is the whole value).
const json::Value* json_pointer_find(const json::Value& value, std::string_view pointer);

// What one pass or one command learnt about reaching the cloud, to be
// recorded once in the identity (touch_cloud_identity). A 2xx answer, and a
// 4xx that refused_by_service other than 401 and 403 (the service is there
// but refused one report), count as contact; a failure without an answer, a
// 5xx, any other status (a redirect, a 404, a web page), 401 and 403 are
// failed contacts; a call its stop ended is no exchange. The last
// noted exchange decides: a failure leaves its text for lastError, a later
// answer clears it.
class CloudContactLog {
 public:
  void note(const CloudAnswer& answer);
  void note_failure(const CloudError& error);
  void note_success();

  // True when any exchange was noted.
  bool contacted() const { return contacted_; }
  // The text of the last failed contact, when the last noted exchange failed.
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool contacted_ = false;
  std::optional<std::string> error_;
};

}  // namespace lumora::cloud_client
