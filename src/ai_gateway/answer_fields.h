// The members every model service answer is read for, whatever the call:
// the provider's failure message and the first choice of a chat answer.
//
// Pure functions on a parsed answer; safe on any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::ai_gateway {

// The string at /error/message; with `top_level_fallback`, else the string
// at /message (the form some image services answer with). None when
// neither is a string; each caller words its own fallback.
std::optional<std::string> provider_error_message(const json::Value& answer, bool top_level_fallback = false);

// The service's own reason in an answer that carries no result, as relays
// write it when they refuse with HTTP 200: the string at /error/message,
// else /error itself when a string, else /message, else /msg. None when
// none of them is a non-blank string; the text is trimmed.
std::optional<std::string> refusal_message(const json::Value& answer);

// For a redirect status (300..399), what the answer was instead of a model's:
// "HTTP 302 Found，服务把请求转到了 <location, at most 120 characters>，不是模型接口的回答；请检查 API 地址"
// (without the address part when the answer names none). None for any other
// status. A model endpoint never redirects a POST; an address that does is
// most often a login or portal page in front of the service.
std::optional<std::string> redirect_cause(std::uint16_t status, std::optional<std::string_view> location);

// For an answer sent as a stream of server-sent events (a Content-Type of
// text/event-stream, or a body whose first line is a "data:", "event:" or
// ":" line), what it was instead of one JSON answer: "服务返回的是流式回答
// （text/event-stream），不是一次性的 JSON 回答；请在中转站或服务后台关闭流式输出，
// 或换用支持非流式调用的 API 地址". None for any other answer. Every call
// asks for a plain answer ("stream": false); a relay that streams anyway
// would otherwise be told by the parser's first complaint.
std::optional<std::string> stream_cause(std::string_view body, std::optional<std::string_view> content_type);

// The body without a UTF-8 byte order mark at its start: some relays write
// one before an otherwise sound JSON answer.
std::string_view without_byte_order_mark(std::string_view body);

// Whether a body opens as an HTML document ("<!doctype html" or "<html"
// after white space, any letter case): a site's front page, a console or a
// portal answering at an address that is not the interface.
bool is_web_page(std::string_view body);

// What a chat answer whose body does not parse as JSON was instead of a
// model's answer: a redirect's redirect_cause (a status outside 0..65535 is
// none), else the stream_cause of the body and `content_type`, else for a
// 2xx web page (is_web_page) "HTTP <status text>，服务返回的是网页，不是模型接口的
// JSON 回答；请检查 API 地址", else for any other status outside 200..299
// "HTTP <status text>" and "，服务返回的是网页，不是模型接口的 JSON 回答" (a page),
// "，服务返回的不是 JSON 回答" (other text) or "，服务没有返回内容" (a blank
// body), then "：" and at most 80 characters of what the body shows (a
// page's title, else its text without tags; "…" when cut) when there is
// any, else the parser's own complaint `parse_error`. A cut never ends inside
// a run of ASCII letters, digits and signs, so the caller's mask of the whole
// text still finds a key the body echoes. Each road puts its own words before.
std::string unreadable_answer_cause(int status, std::string_view body, std::optional<std::string_view> location,
                                    std::optional<std::string_view> content_type, std::string_view parse_error);

// The refusal_message of an answer in which none of `results` stands with a
// value other than null ("data", "images"): relays refuse with HTTP 200 and
// a code, a msg and a null data in place of the list or the pictures.
std::optional<std::string> refusal_in_place_of(const json::Value& answer, std::initializer_list<std::string_view> results);

// The refusal_message of a chat answer that holds no choice, as relays
// refuse with HTTP 200 and an error object in place of the choices (a spent
// quota, a balance run dry). None when a choice stands in the answer.
std::optional<std::string> refusal_in_place_of_choices(const json::Value& answer);

// /choices/0 when "choices" is a non-empty array, else nullptr. Points into
// `answer`.
const json::Value* first_choice(const json::Value& answer);

// The string at /choices/0/finish_reason ("stop", "length": the output
// limit cut the text, …); none when there is no such string. Points into
// `answer`.
std::optional<std::string_view> finish_reason(const json::Value& answer);

}  // namespace lumora::ai_gateway
