// The frame every AI task shares: one blocking chat-completion request to an
// OpenAI-compatible service and one checked answer.
//
// It builds the request body (model, messages, temperature, max_tokens,
// stream, written with keys in ascending byte order), the text and vision
// message layouts with their image parts and data URLs, posts the body to
// "<base>/chat/completions" with a freshly built client, turns transport,
// status and answer failures into the task's texts, and takes the JSON
// object out of the answer text: by the plain rule (first "{" to last "}",
// nothing repaired) or by `extract_json_object`, which repairs an answer
// that was cut off. `shorten_answer_value` bounds what such an answer can
// carry into later steps. It also holds the conversation-history messages of
// the customer reply and the conversion of message objects to (role,
// content) pairs.
//
// Nothing here keeps state between calls: every function is safe to call
// from any thread, and a call blocks only its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "ai_gateway/chat_request_body.h"
#include "ai_model_center/settings.h"
#include "common/json/json.h"
#include "common/result.h"
#include "imaging/image_mime_type.h"
#include "net/http_client.h"

namespace lumora::ai_tasks {

// --- request body ----------------------------------------------------------

// The message objects, their parts and the whole body, shared with the
// gateway's other callers.
using ai_gateway::chat_request_body;
using ai_gateway::image_part;
using ai_gateway::parts_message;
using ai_gateway::text_message;
using ai_gateway::text_part;

// --- images ----------------------------------------------------------------

inline constexpr std::size_t kMaxTaskImageBytes = 20 * 1024 * 1024;

// "data:" + mime_type + ";base64," + base64_encode(bytes).
using ai_gateway::data_url;
// By the file name's extension, ignoring ASCII case: "jpg"/"jpeg" give
// "image/jpeg", "webp" gives "image/webp", anything else "image/png".
using imaging::image_mime_type;

// Reads the file whole, but never more than limit + 1 bytes: a result longer
// than limit means the file is larger, and an oversized file is never held
// in memory whole. Fails with the operating system's text alone (no
// prefix) when the file cannot be opened or read.
Result<std::string> read_file_capped(const std::filesystem::path& file, std::uint64_t limit);

// The two texts of a task's image file read.
struct ImageFileTexts {
  std::string_view unreadable;          // followed by the system's error text, e.g. "无法读取随拍图: "
  std::string_view empty_or_too_large;  // e.g. "随拍图为空或超过 20 MB"
};
// Reads the file whole (never more than kMaxTaskImageBytes + 1 bytes); the
// image is not decoded. A file of 0 bytes or more than kMaxTaskImageBytes
// fails with texts.empty_or_too_large; one that cannot be read with
// texts.unreadable followed by the cause.
Result<std::string> read_image_bytes(const std::filesystem::path& file, const ImageFileTexts& texts);
// read_image_bytes given as a data URL with the MIME type of image_mime_type.
Result<std::string> read_image_data_url(const std::filesystem::path& file, const ImageFileTexts& texts);

// --- the key check of the text-model tasks ------------------------------------

// The provider check a text or planning task makes before its call: rules
// mode fails with rules_text; DeepSeek and OpenAI-compatible services need a
// key that is not blank (else missing_key_text); Ollama needs none.
Status require_text_model_key(const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
                              std::string_view rules_text,
                              std::string_view missing_key_text = "尚未配置文字模型 API 密钥");

// --- the call and the answer path ---------------------------------------------

// Which client a task builds for its one call: text 4 s / 20 s, planning
// and media 8 s / 180 s (connect / total time-outs).
enum class ModelClientKind { kText, kPlanning, kMedia };

// The text and planning tasks and the vision tasks word a few failure texts
// differently.
enum class TaskFamily { kTextOrPlanning, kVision };

// The failure texts of one task's answer path.
struct AnswerTexts {
  std::string call_failed;      // + client error, e.g. L + "调用失败: "
  std::string not_json;         // + parser error, e.g. L + "响应不是有效 JSON: "
  std::string http_status;      // + "404 Not Found: " + message, e.g. L + "返回 HTTP "
  std::string no_content;       // e.g. L + "响应缺少正文"
  std::string no_error_detail;  // "未提供错误详情" or "服务未提供详细原因"
  bool check_balance = false;   // ask detect_insufficient_balance first on a failed status
};

// The label-built texts of a task: L + "调用失败: ", L + "响应不是有效 JSON: ",
// L + "返回 HTTP ", L + "响应缺少正文", and the family's default detail.
AnswerTexts answer_texts(std::string_view label, TaskFamily family, bool check_balance);

// When the Authorization header goes out.
enum class BearerRule {
  kWhenKeyGiven,  // only when the trimmed key is not empty
  kAlways,        // always, "Bearer " + trimmed key, even when that is empty
};

struct ChatCall {
  ModelClientKind client = ModelClientKind::kText;
  std::string base_url;             // joined with "chat/completions"
  std::optional<std::string> api_key;
  BearerRule bearer = BearerRule::kWhenKeyGiven;
  json::Value body;                 // from chat_request_body
  AnswerTexts texts;
  // None: the configured time-outs of the client kind (service settings
  // "ai.text_client.*", "ai.planning_client.*", "ai.media_client.*").
  std::optional<net::ClientTimeouts> timeouts;
  // The media service's name with the addresses its caller screened (a lent
  // service's): the call connects to those only (net::PinnedHost).
  std::optional<net::PinnedHost> pinned_host;
};

struct ChatAnswer {
  json::Value response;  // the whole parsed response body
  std::string content;   // "/choices/0/message/content", trimmed, never blank
};

// Builds the client, posts the body once (no retry) and runs the answer
// path: transport failure, body not JSON (checked before the status),
// status outside 200..299 (balance text when asked for, else the status
// text with "/error/message" or the default detail), missing or blank
// content. The client's build failure text is returned unchanged. Every
// failure text has the call's key masked out.
Result<ChatAnswer> complete_chat(const ChatCall& call);

// A call to the settings' text model (address, model name) with the bearer
// sent when a key is given: the shape every text and planning task uses.
ChatCall settings_model_call(const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
                             ModelClientKind client, json::Array messages, json::Value temperature,
                             std::int64_t max_tokens, AnswerTexts texts);

// The answer path alone, on a status and a received body (what complete_chat
// does after the request came back). base_url names the host in the balance
// text; location is the answer's "Location" header, named when a redirect
// came back in place of an answer.
Result<ChatAnswer> read_chat_answer(int status, std::string_view body, const AnswerTexts& texts,
                                    std::string_view base_url,
                                    std::optional<std::string_view> location = std::nullopt);

// "404 Not Found"; a status without a standard phrase gives
// "<status> <unknown status code>".
std::string http_status_line(int status);

// --- taking the JSON object out of the answer -------------------------------

// The plain rule: the text from the first "{" to the last "}", both
// included. No "{": L + "没有返回 JSON 对象"; no "}" after it: L + "返回的 JSON
// 不完整" (text and planning tasks) or L + " JSON 不完整" (vision tasks).
Result<std::string_view> plain_json_text(std::string_view answer, std::string_view label, TaskFamily family);

// The plain rule followed by a strict read of the record: a repeated key,
// a missing required field or a value of the wrong type (null included
// where the field is not optional) fails with L + " JSON 无法解析: " + cause.
template <class T>
Result<T> read_plain_json_record(std::string_view answer, std::string_view label, TaskFamily family) {
  auto text = plain_json_text(answer, label, family);
  if (!text) return std::unexpected(std::move(text).error());
  auto record = json::from_text<T>(*text);
  if (!record) return fail(std::string(label) + " JSON 无法解析: " + record.error().text());
  return std::move(*record);
}

// A record read from an extracted (and usually shortened) value; a repeated
// key was already settled by the parse (the last one counts).
template <class T>
Result<T> read_json_record_value(const json::Value& value, std::string_view label) {
  auto record = json::from_value<T>(value);
  if (!record) return fail(std::string(label) + " JSON 无法解析: " + record.error().text());
  return std::move(*record);
}

// The object of an answer that may have been cut off. From the first "{"
// (none: L + "模型没有返回 JSON 对象") the rest of the text is parsed as one
// value; when that fails, the text is cut at the last safe point (after a
// complete string followed by ",", "]" or "}", after a "]" that closes the
// outermost array level, after a "}" that closes an object inside an array)
// and the brackets still open there are closed. No safe point, or a repair
// that still does not parse: L + "模型返回的 JSON 不完整，已尝试修复但仍无法解析".
Result<json::Value> extract_json_object(std::string_view answer, std::string_view label);

// Bounds an answer value in place: every string keeps at most 8 characters
// of a run of one repeated character and stops at 80 characters, followed
// then by "…"; every array keeps its first 12 elements; objects keep every
// member; the walk goes through all nested values. Never fails.
void shorten_answer_value(json::Value& value);

// --- conversation messages ----------------------------------------------------

// One stored message of a conversation: direction "INBOUND" or "OUTBOUND".
struct HistoryMessage {
  std::string direction;
  std::string text;
};

// A (role, content) pair, the form the AI gateway takes messages in.
struct MessagePair {
  std::string role;
  std::string content;

  friend bool operator==(const MessagePair&, const MessagePair&) = default;
};

inline constexpr std::size_t kHistoryMessageChars = 800;
inline constexpr std::size_t kHistoryTotalChars = 2400;

// The chat messages of a conversation's history (given oldest first), oldest
// first: from the newest backwards, each trimmed text (blank ones skipped)
// is cut to 800 characters and taken while the running count stays within
// 2,400 characters (the newest is always taken); "OUTBOUND" becomes
// "assistant", "INBOUND" "user", other directions are left out but their
// characters still count.
json::Array history_chat_messages(std::span<const HistoryMessage> history);

// The pair of a message object, or nothing when it lacks a string "role" or
// a string "content" (a parts array is no string).
std::optional<MessagePair> chat_message_from_json(const json::Value& message);
// The pairs of a list, skipping the objects that give none.
std::vector<MessagePair> chat_messages_from_json(std::span<const json::Value> messages);

// --- prompt pieces ------------------------------------------------------------

// The items with the separator between each two ("" when there is none).
std::string joined(std::span<const std::string> items, std::string_view separator);

}  // namespace lumora::ai_tasks
