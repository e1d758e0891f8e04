#include "ai_gateway/answer_fields.h"

#include "common/json/member.h"
#include "common/text.h"
#include "net/http_status.h"

namespace lumora::ai_gateway {

namespace {

constexpr std::size_t kQuotedLocationCharacters = 120;
constexpr std::size_t kQuotedBodyCharacters = 80;

bool is_ascii_graphic(char c) { return c > ' ' && c < 0x7F; }

// The text a page shows: its title when it has one, else its body without
// tags, scripts and styles.
std::string shown_page_text(std::string_view page) {
  const std::string lowered = ascii_lower(page);
  if (const std::size_t title = lowered.find("<title"); title != std::string::npos) {
    const std::size_t open_end = lowered.find('>', title);
    const std::size_t close = lowered.find("</title", title);
    if (open_end != std::string::npos && close != std::string::npos && open_end < close) {
      std::string text = collapse_white_space(page.substr(open_end + 1, close - open_end - 1));
      if (!text.empty()) return text;
    }
  }
  std::string text;
  std::size_t at = 0;
  while (at < page.size()) {
    if (page[at] != '<') {
      text += page[at++];
      continue;
    }
    std::size_t end = lowered.find('>', at);
    if (end == std::string::npos) break;
    for (std::string_view hidden : {"script", "style"}) {
      if (lowered.compare(at + 1, hidden.size(), hidden) == 0) {
        const std::size_t close = lowered.find("</" + std::string(hidden), end);
        end = close == std::string::npos ? page.size() : lowered.find('>', close);
        if (end == std::string::npos) end = page.size();
      }
    }
    text += ' ';
    at = end + 1;
  }
  return text;
}

// A short quote of a body that is not JSON, for the seller to see what the
// service said instead: a page's shown text, other text as it is; none for a
// body that is empty or not UTF-8. A cut never splits a run of ASCII letters,
// digits and signs but drops it, so a key the body echoes is either quoted
// whole (and masked with the rest of the failure text) or not at all.
std::optional<std::string> quoted_body(std::string_view body) {
  if (!is_valid_utf8(body)) return std::nullopt;
  std::string text = is_web_page(body) ? shown_page_text(body) : std::string(body);
  text = collapse_white_space(without_control_characters(text));
  if (text.empty()) return std::nullopt;
  if (char_count(text) <= kQuotedBodyCharacters) return text;
  std::string kept = truncate_chars(text, kQuotedBodyCharacters);
  if (is_ascii_graphic(text[kept.size()])) {
    while (!kept.empty() && is_ascii_graphic(kept.back())) kept.pop_back();
  }
  return std::string(trim_end(kept)) + "…";
}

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
  // page for an address without its API path).
  if (!cause && status >= 200 && status <= 299 && is_web_page(body)) {
    cause = "HTTP " + net::status_text(static_cast<std::uint16_t>(status)) +
            "，服务返回的是网页，不是模型接口的 JSON 回答；请检查 API 地址";
  }
  // An error status is what the seller needs to know (a relay's 502 page
  // while its upstream is down): named with what the body said, not the
  // parser's complaint about the body's first byte.
  if (!cause && (status < 200 || status > 299) && status >= 0 && status <= 0xFFFF) {
    std::string named = "HTTP " + net::status_text(static_cast<std::uint16_t>(status));
    if (is_blank(body)) named += "，服务没有返回内容";
    else if (is_web_page(body)) named += "，服务返回的是网页，不是模型接口的 JSON 回答";
    else named += "，服务返回的不是 JSON 回答";
    if (const auto quote = quoted_body(body)) named += "：" + *quote;
    cause = std::move(named);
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
