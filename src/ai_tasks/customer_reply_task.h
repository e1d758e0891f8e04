// The customer reply: one reply to a buyer written by the seller's text
// model from the buyer's message, the knowledge entries the reply pipeline
// chose and the recent conversation.
//
// Two routes, chosen by the caller: the direct route posts the chat
// completion itself (text client, 4 s / 20 s); the gateway route hands the
// same messages to the AI gateway and gives the call's ModelUsage back with
// the reply, on success and on failure. A reply the output limit or the
// service's content filter cut ("finish_reason": "length" or
// "content_filter") keeps only its whole sentences, and fails when it has
// none, so no buyer is sent half a sentence. Blocking, one request at most, no
// retry, no database; keeps nothing between calls, so it is safe on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai_gateway/model_usage.h"
#include "ai_model_center/settings.h"
#include "ai_tasks/task_frame.h"
#include "common/json/record.h"
#include "common/result.h"

namespace lumora::ai_tasks {

// One knowledge entry, written into the prompt as "【heading】text".
struct KnowledgeEntry {
  std::string heading;
  std::string text;
  // Sent whatever the knowledge limit and not counted against it: the
  // seller's long-term principles, which go with every reply and must not
  // push out the entries that answer this one.
  bool beside_limit = false;
};

struct AiReply {
  std::optional<double> estimated_cost;  // yuan; DeepSeek source only
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  bool usage_reported = false;  // the provider reported prompt and completion counts
  std::string text;

  friend constexpr auto json_record(const AiReply*) {
    using R = AiReply;
    return json::record<R>("AiReply", json::field("estimated_cost", &R::estimated_cost),
                           json::field("prompt_tokens", &R::prompt_tokens),
                           json::field("completion_tokens", &R::completion_tokens),
                           json::field("total_tokens", &R::total_tokens),
                           json::field("usage_reported", &R::usage_reported), json::field("text", &R::text));
  }
};

// Which way the call goes: posted to the text model directly, or handed to
// the AI gateway (the stored gateway switch decides for the caller).
enum class ReplyCallRoute : std::uint8_t { kDirect, kGateway };

// kGateway when the gateway switch is on, kDirect otherwise.
constexpr ReplyCallRoute reply_call_route(bool gateway_enabled) {
  return gateway_enabled ? ReplyCallRoute::kGateway : ReplyCallRoute::kDirect;
}

// What one call gives back: the reply or its failure text, and the usage the
// gateway route records for the call, success or failure (none on the
// direct route and when no call was made).
struct CustomerReplyCall {
  Result<AiReply> reply;
  std::optional<ai_gateway::ModelUsage> gateway_usage;
};

// "可用店铺知识：\n" + the knowledge (the first max(1, max_context_items)
// entries as "【heading】text", one per line, or the no-knowledge text) +
// "\n\n" + the reply rules with the trimmed fallback reply.
std::string customer_reply_knowledge_prompt(std::span<const KnowledgeEntry> knowledge,
                                            std::int64_t max_context_items, std::string_view fallback_reply);

// The messages of the call: the settings' system prompt as stored, the
// knowledge prompt, the history messages, then the buyer's text.
json::Array customer_reply_messages(const ai_model_center::Settings& settings, std::string_view customer_text,
                                    std::span<const KnowledgeEntry> knowledge,
                                    std::span<const HistoryMessage> history);

// Fails at once with "规则模式不调用模型" for the rules source. Direct route
// failures: "无法创建模型客户端: ", "模型调用失败: ", "模型响应不是有效 JSON: ",
// "模型服务返回 HTTP ", "模型响应缺少 choices[0].message.content"; gateway
// route failures are the gateway's texts unchanged.
CustomerReplyCall generate_customer_reply(const ai_model_center::Settings& settings,
                                          const std::optional<std::string>& api_key, std::string_view customer_text,
                                          std::span<const KnowledgeEntry> knowledge,
                                          std::span<const HistoryMessage> history, ReplyCallRoute route);

}  // namespace lumora::ai_tasks

// The record's codec is compiled once, in customer_reply_task.cpp.
namespace lumora {
extern template struct json::Codec<ai_tasks::AiReply>;
}  // namespace lumora
