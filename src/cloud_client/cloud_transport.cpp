#include "cloud_client/cloud_transport.h"

#include <algorithm>
#include <utility>

#include "cloud_client/secret_masking.h"
#include "common/json/text_reader.h"
#include "common/json/writer.h"
#include "common/service_config.h"
#include "common/text.h"
#include "net/http_status.h"
#include "platform/paths.h"

namespace lumora::cloud_client {
namespace {

// The kind of a failure without an answer, or of an answer outside 4xx and
// 5xx: "timeout" when the text names one ("timeout" in a service's words,
// "超时" in the HTTP client's).
CloudErrorKind kind_by_text(std::string_view message) {
  const bool timed_out =
      ascii_lower(message).find("timeout") != std::string::npos || message.find("超时") != std::string_view::npos;
  return timed_out ? CloudErrorKind::kTimeout : CloudErrorKind::kNetwork;
}

CloudErrorKind kind_by_status(std::uint16_t status, std::string_view message) {
  if (status == 401) return CloudErrorKind::kUnauthorized;
  if (status == 403) return CloudErrorKind::kForbidden;
  if (status == 429) return CloudErrorKind::kRateLimited;
  if (status >= 400 && status <= 499) return CloudErrorKind::kClientError;
  if (status >= 500 && status <= 599) return CloudErrorKind::kServerError;
  return kind_by_text(message);
}

// The answer's body as JSON; an empty object when it is empty or no JSON.
json::Value answer_document(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return json::Value(json::Object{});
  return std::move(*parsed);
}

CloudError answered_failure(std::uint16_t status, const json::Value& document) {
  auto message = json_pointer_text(document, {"/error/message", "/message", "/error"});
  CloudError error;
  error.message = message ? std::move(*message) : std::string(kBackendStatusPrefix) + net::status_text(status);
  error.kind = kind_by_status(status, error.message);
  error.status = status;
  error.retryable = status >= 500 && status <= 599;
  return error;
}

CloudError unanswered_failure(std::string message) {
  CloudError error;
  error.kind = kind_by_text(message);
  error.message = std::move(message);
  error.retryable = true;
  return error;
}

// A 2xx answer whose body could not be read as JSON, for a caller that
// must not take it for an empty one.
CloudError unreadable_answer(std::uint16_t status) {
  CloudError error;
  error.message = std::string(kCloudAnswerUnreadable);
  error.kind = CloudErrorKind::kNetwork;
  error.status = status;
  return error;
}

// A 2xx web page (a network's login page, a website at a mistyped address)
// is no answer of the cloud service: whatever was posted reached nobody who
// takes reports, so it must not read as delivered nor as contact.
bool is_web_page(const net::HttpResponse& response) {
  const auto type = response.header("Content-Type");
  if (!type || !ascii_lower(trim(*type)).starts_with("text/html")) return false;
  return !json::parse(response.body);
}

CloudError web_page_answer(std::uint16_t status) {
  CloudError error = unreadable_answer(status);
  error.message = std::string(kCloudAnswerIsWebPage);
  return error;
}

// One attempt: the answer's document, or its failure.
CloudAnswer attempt_post(const net::HttpClient& client, std::string_view address, const std::string& body,
                         const std::vector<net::HttpHeader>& headers, const StopSignal* stop,
                         bool answer_must_be_json) {
  auto sent = net::with_address(address, [&](const net::WebAddress& url) {
    return client.post_json(url, body, headers, stop);
  });
  if (!sent) {
    const net::HttpError& failure = sent.error();
    // Whatever had arrived, the answer was not read to its end.
    if (failure.stopped) {
      CloudError stopped = unanswered_failure(failure.message);
      stopped.stopped = true;
      return std::unexpected(std::move(stopped));
    }
    // A head that arrived with a body that could not be read is an answer
    // with an unreadable body.
    if (failure.status && failure.kind != net::HttpError::Kind::kSend) {
      json::Value empty(json::Object{});
      if (*failure.status >= 200 && *failure.status <= 299) {
        if (!answer_must_be_json) return empty;
        CloudError unread = unreadable_answer(*failure.status);
        if (failure.kind == net::HttpError::Kind::kTooLarge) {
          unread.message = cloud_answer_too_large_text(cloud_answer_max_bytes());
        }
        return std::unexpected(std::move(unread));
      }
      return std::unexpected(answered_failure(*failure.status, empty));
    }
    return std::unexpected(unanswered_failure(failure.message));
  }
  if (answer_must_be_json && sent->status >= 200 && sent->status <= 299) {
    auto parsed = json::parse(sent->body);
    if (!parsed) return std::unexpected(unreadable_answer(sent->status));
    return std::move(*parsed);
  }
  if (sent->status >= 200 && sent->status <= 299 && is_web_page(*sent)) {
    return std::unexpected(web_page_answer(sent->status));
  }
  json::Value document = answer_document(sent->body);
  if (sent->status >= 200 && sent->status <= 299) return document;
  return std::unexpected(answered_failure(sent->status, document));
}

std::string decode_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

// An array index by RFC 6901: "0", or digits without a leading zero.
std::optional<std::size_t> pointer_index(std::string_view token) {
  if (token.empty() || token.size() > 18) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

}  // namespace

std::string_view cloud_error_kind_text(CloudErrorKind kind) {
  switch (kind) {
    case CloudErrorKind::kTimeout: return "timeout";
    case CloudErrorKind::kNetwork: return "network";
    case CloudErrorKind::kUnauthorized: return "unauthorized";
    case CloudErrorKind::kForbidden: return "forbidden";
    case CloudErrorKind::kRateLimited: return "rate_limited";
    case CloudErrorKind::kClientError: return "client_error";
    case CloudErrorKind::kServerError: return "server_error";
  }
  return "network";
}

bool refused_by_service(const CloudError& error) {
  if (!error.status || *error.status < 400 || *error.status > 499) return false;
  // The service's paths are fixed: "no such path" or "no such method" says
  // the address leads somewhere else (a mistyped path, a website).
  return *error.status != 404 && *error.status != 405;
}

std::string cloud_error_text(const CloudError& error) {
  std::string text(kCloudRequestFailedPrefix);
  text += "（";
  if (error.status) {
    text += "HTTP ";
    text += std::to_string(*error.status);
    text += "，";
  }
  text += cloud_error_kind_text(error.kind);
  text += "）：";
  text += error.message;
  return text;
}

std::string cloud_user_agent() { return "Ovren-Kestrelon/" + std::string(platform::kAppVersion); }

std::array<std::chrono::milliseconds, 3> cloud_retry_pauses() {
  const ServiceConfig& config = service_config();
  return {config.millis("cloud.retry_pause_1_ms", std::chrono::seconds(1)),
          config.millis("cloud.retry_pause_2_ms", std::chrono::seconds(2)),
          config.millis("cloud.retry_pause_3_ms", std::chrono::seconds(4))};
}

std::uint64_t cloud_answer_max_bytes() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, service_config().integer("cloud.answer_max_bytes", static_cast<std::int64_t>(kCloudAnswerMaxBytes))));
}

std::string cloud_answer_too_large_text(std::uint64_t max_bytes) {
  constexpr std::uint64_t kKilo = 1024;
  std::string limit;
  if (max_bytes >= kKilo * kKilo && max_bytes % (kKilo * kKilo) == 0) {
    limit = std::to_string(max_bytes / (kKilo * kKilo)) + " MB";
  } else if (max_bytes >= kKilo && max_bytes % kKilo == 0) {
    limit = std::to_string(max_bytes / kKilo) + " KB";
  } else {
    limit = std::to_string(max_bytes) + " 字节";
  }
  return "云端返回的内容超过 " + limit + "，已停止读取";
}

Result<net::HttpClient> build_cloud_http_client() {
  auto client = net::HttpClient::create(net::HttpClientOptions{
      .timeouts = {.connect = service_config().millis("cloud.connect_timeout_ms", kCloudConnectTimeout),
                   .total = service_config().millis("cloud.request_timeout_ms", kCloudRequestTimeout)},
      .user_agent = cloud_user_agent(),
      .max_body_bytes = cloud_answer_max_bytes(),
  });
  if (!client) return fail(std::string(kCloudClientBuildFailedPrefix) + client.error());
  return std::move(*client);
}

CloudAnswer post_cloud_json(const net::HttpClient& client, std::string_view address, const json::Value& body,
                            const CloudCallOptions& options) {
  std::vector<net::HttpHeader> headers;
  if (options.access_token && !is_blank(*options.access_token)) {
    headers.push_back(net::bearer_header(trim(*options.access_token)));
  }
  const auto pauses = cloud_retry_pauses();
  CloudAnswer last = std::unexpected(CloudError{});
  for (int attempt = 0; attempt < kCloudPostAttempts; ++attempt) {
    last = attempt_post(client, address, json::to_text(body), headers, options.stop, options.answer_must_be_json);
    if (last) return last;
    const CloudError& error = last.error();
    if (attempt == kCloudPostAttempts - 1 || (error.status && !error.retryable)) break;
    const auto stopped = [&] { return options.stop != nullptr && options.stop->requested(); };
    if (stopped()) break;
    const auto wait = pauses[static_cast<std::size_t>(attempt)];
    if (options.pause) {
      options.pause(wait);
    } else {
      sleep_pause(wait);
    }
    if (stopped()) break;
  }
  // A service's error body may echo the token it was sent; the message is
  // kept in the identity file and shown in the status.
  if (!last && options.access_token) {
    const std::string token[] = {std::string(trim(*options.access_token))};
    last.error().message = mask_secrets_in_text(last.error().message, token);
  }
  // Cut after the masking, so that no cut leaves a piece of a token behind.
  if (!last && char_count(last.error().message) > kCloudMessageMaxChars) {
    last.error().message = truncate_chars(last.error().message, kCloudMessageMaxChars) + "…";
  }
  return last;
}

const json::Value* json_pointer_find(const json::Value& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (pointer.front() != '/') return nullptr;
  const json::Value* here = &value;
  std::size_t start = 1;
  while (true) {
    const std::size_t end = pointer.find('/', start);
    const std::string token =
        decode_pointer_token(pointer.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                    : end - start));
    if (here->is_object()) {
      here = here->find(token);
    } else if (here->is_array()) {
      auto index = pointer_index(token);
      if (!index || *index >= here->as_array().size()) return nullptr;
      here = &here->as_array()[*index];
    } else {
      return nullptr;
    }
    if (here == nullptr) return nullptr;
    if (end == std::string_view::npos) return here;
    start = end + 1;
  }
}

std::optional<std::string> json_pointer_text(const json::Value& value,
                                             std::initializer_list<std::string_view> pointers) {
  for (std::string_view pointer : pointers) {
    const json::Value* found = json_pointer_find(value, pointer);
    if (found != nullptr && found->is_string()) return found->as_string();
  }
  return std::nullopt;
}

void CloudContactLog::note(const CloudAnswer& answer) {
  if (answer) {
    note_success();
  } else {
    note_failure(answer.error());
  }
}

void CloudContactLog::note_failure(const CloudError& error) {
  if (error.stopped) return;
  contacted_ = true;
  const bool reached = refused_by_service(error) && error.kind != CloudErrorKind::kUnauthorized &&
                       error.kind != CloudErrorKind::kForbidden;
  if (reached) {
    error_.reset();
  } else {
    error_ = cloud_error_text(error);
  }
}

void CloudContactLog::note_success() {
  contacted_ = true;
  error_.reset();
}

}  // namespace lumora::cloud_client
