#include "ai_gateway/answer_fields.h"

#include "common/json/member.h"
#include "common/text.h"
#include "net/http_status.h"

namespace lumora::ai_gateway {

namespace {

constexpr std::size_t kQuotedLocationCharacters = 120;

}  // namespace

std::optional<std::string> provider_error_message(const json::Value& answer, bool top_level_fallback) {
  if (const json::Value* error = answer.find("error")) {
    if (auto message = json::string_member(*error, "message")) return message;
  }
  if (top_level_fallback) return json::string_member(answer, "message");
  return std::nullopt;
}

std::optional<std::string> refusal_message(const json::Value& answer) {
  const auto filled = [](const json::Value* value) -> std::optional<std::string> {
    if (value == nullptr || !value->is_string() || is_blank(value->as_string())) return std::nullopt;
    return std::string(trim(value->as_string()));
  };
  const json::Value* error = answer.find("error");
  if (error != nullptr) {
    if (auto message = filled(error->find("message"))) return message;
    if (auto message = filled(error)) return message;
  }
  if (auto message = filled(answer.find("message"))) return message;
  return filled(answer.find("msg"));
}

std::optional<std::string> redirect_cause(std::uint16_t status, std::optional<std::string_view> location) {
  if (status < 300 || status > 399) return std::nullopt;
  std::string cause = "HTTP " + net::status_text(status) + "，服务把请求转到了";
  if (location && !is_blank(*location)) cause += " " + truncate_chars(trim(*location), kQuotedLocationCharacters);
  else cause += "别处";
  cause += "，不是模型接口的回答；请检查 API 地址";
  return cause;
}

std::optional<std::string> stream_cause(std::string_view body, std::optional<std::string_view> content_type) {
  bool streamed = content_type && ascii_lower(trim(*content_type)).starts_with("text/event-stream");
  if (!streamed) {
    const std::string_view text = trim(body);
    const std::string_view first_line = text.substr(0, text.find('\n'));
    streamed = first_line.starts_with("data:") || first_line.starts_with("event:") || first_line.starts_with(':');
  }
  if (!streamed) return std::nullopt;
  return std::string(
      "服务返回的是流式回答（text/event-stream），不是一次性的 JSON 回答；请在中转站或服务后台关闭流式输出，"
      "或换用支持非流式调用的 API 地址");
}

std::string_view without_byte_order_mark(std::string_view body) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return body.starts_with(kMark) ? body.substr(kMark.size()) : body;
}

bool is_web_page(std::string_view body) {
  const std::string opening = ascii_lower(trim(body).substr(0, 16));
  return opening.starts_with("<!doctype html") || opening.starts_with("<html");
}

std::string unreadable_answer_cause(int status, std::string_view body, std::optional<std::string_view> location,
                                    std::optional<std::string_view> content_type, std::string_view parse_error) {
  std::optional<std::string> cause;
  if (status >= 0 && status <= 0xFFFF) cause = redirect_cause(static_cast<std::uint16_t>(status), location);
  if (!cause) cause = stream_cause(body, content_type);
  // A page at 2xx is an address that is not the interface (a site's front
  // page for an address without its API path); a page at an error status
  // keeps the parser's words, as its status is read from them.
  if (!cause && status >= 200 && status <= 299 && is_web_page(body)) {
    cause = "HTTP " + net::status_text(static_cast<std::uint16_t>(status)) +
            "，服务返回的是网页，不是模型接口的 JSON 回答；请检查 API 地址";
  }
  return cause ? std::move(*cause) : std::string(parse_error);
}

std::optional<std::string> refusal_in_place_of(const json::Value& answer, std::initializer_list<std::string_view> results) {
  if (!answer.is_object()) return std::nullopt;
  for (std::string_view member : results) {
    const json::Value* value = answer.find(member);
    if (value != nullptr && !value->is_null()) return std::nullopt;
  }
  return refusal_message(answer);
}

std::optional<std::string> refusal_in_place_of_choices(const json::Value& answer) {
  if (first_choice(answer) != nullptr) return std::nullopt;
  return refusal_message(answer);
}

const json::Value* first_choice(const json::Value& answer) {
  const json::Value* choices = answer.find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return nullptr;
  return &choices->as_array().front();
}

std::optional<std::string_view> finish_reason(const json::Value& answer) {
  const json::Value* choice = first_choice(answer);
  const json::Value* reason = choice != nullptr ? choice->find("finish_reason") : nullptr;
  if (reason == nullptr || !reason->is_string()) return std::nullopt;
  return reason->as_string();
}

}  // namespace lumora::ai_gateway
