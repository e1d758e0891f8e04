/*
 * Builds one message list from the settings, the knowledge entries, the history and the buyer's
 * text, sends it along one of two routes and turns the answer into an AiReply. Both routes use the
 * same temperature, token limit and whole_sentences step, so a cut answer is treated alike
 * whichever way it came. They differ in bookkeeping: the direct route works out the usage from the
 * response body and loses it when the reply fails, while the gateway route records a usage entry
 * before it looks at the text and hands it back even with a failure.
 */
#include "ai_tasks/customer_reply_task.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/gateway.h"
#include "ai_tasks/customer_reply_prompt.h"
#include "common/ids.h"
#include "common/text.h"

namespace lumora::ai_tasks {

namespace {

// Shared by both routes. A reply that runs into this limit comes back cut and goes through
// whole_sentences, so lowering it shortens replies and also makes more of them fail.
constexpr std::int64_t kReplyMaxTokens = 160;
constexpr double kReplyTemperature = 0.2;

constexpr std::string_view kCutReplyText = "模型回复被输出上限截断，没有一句完整的话可以发给买家";
constexpr std::string_view kFilteredReplyText = "模型回复被服务商的内容审核截断，没有一句完整的话可以发给买家";

// The marks a sentence of a reply ends with.
constexpr std::string_view kSentenceEnds[] = {"。", "！", "？", "!", "?", "…", "～", "~"};

// Why a reply's text stopped before its end: the output limit, or the
// service's content filter (which keeps what it let through, cut where it
// stopped); none for a reply that ended by itself. The text is the failure
// when no whole sentence is left.
std::optional<std::string_view> cut_reply_text(bool cut_by_length, bool cut_by_filter) {
  // The output limit is tested first: with both flags set, the failure names the limit and not the
  // filter.
  if (cut_by_length) return kCutReplyText;
  if (cut_by_filter) return kFilteredReplyText;
  return std::nullopt;
}

// A reply that was cut ends mid-sentence: it keeps its whole sentences, up
// to and with its last sentence mark. With none the buyer would get half a
// sentence, so the reply fails and the caller falls back.
Result<std::string> whole_sentences(std::string text, std::optional<std::string_view> cut) {
  // A reply that ended by itself passes through untouched, untrimmed and even without a sentence
  // mark.
  if (!cut) return text;
  // Stays 0 when no mark is found, which leaves an empty prefix below and so the failure. The
  // ASCII full stop is not among the marks, so the point in "2.4" never counts as an end.
  std::size_t end = 0;
  for (const std::string_view mark : kSentenceEnds) {
    // The marks are tried in list order, not in text order, so the furthest end has to win. Adding
    // the mark's byte length keeps a multi-byte mark whole: in UTF-8 "好的。马上" has "。" at byte 6,
    // end becomes 9 and "好的。" is kept.
    if (const std::size_t at = text.rfind(mark); at != std::string::npos) end = std::max(end, at + mark.size());
  }
  const std::string kept(trim(std::string_view(text).substr(0, end)));
  if (kept.empty()) return fail(std::string(*cut));
  return kept;
}

// General wordings without a task label, unlike the texts the plan tasks build with answer_texts.
AnswerTexts direct_route_texts() {
  return AnswerTexts{
      .call_failed = "模型调用失败: ",
      .not_json = "模型响应不是有效 JSON: ",
      .http_status = "模型服务返回 HTTP ",
      .no_content = "模型响应缺少 choices[0].message.content",
      .no_error_detail = "未提供错误详情",
      .check_balance = false,
  };
}

// Takes the messages by value because they are moved into the call. A failed call or a cut reply
// without a whole sentence returns early, so token counts only come back with a usable reply.
Result<AiReply> reply_directly(const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
                               json::Array messages) {
  const ChatCall call = settings_model_call(settings, api_key, ModelClientKind::kText, std::move(messages),
                                            json::Value(kReplyTemperature), kReplyMaxTokens, direct_route_texts());
  auto answer = LUMORA_TRY(complete_chat(call));
  // The body holds the messages as sent; the usage estimate counts those.
  auto usage = ai_gateway::token_usage_from_response(answer.response, *call.body.find("messages"), answer.content,
                                                     settings.ai_provider, settings.ai_model);
  // Any finish reason other than the two compared below leaves both flags false, and the text is
  // kept whole.
  const auto reason = ai_gateway::finish_reason(answer.response);
  // The content is moved out only here, because the usage estimate above still reads it.
  std::string text =
      LUMORA_TRY(whole_sentences(std::move(answer.content), cut_reply_text(reason == "length", reason == "content_filter")));
  return AiReply{usage.estimated_cost_cny, usage.prompt_tokens, usage.completion_tokens, usage.total_tokens,
                 usage.reported_by_provider, std::move(text)};
}

// Copies the settings into a gateway request and leaves the caller's messages unchanged. Each
// return carries the usage record beside the reply or its failure.
CustomerReplyCall reply_through_gateway(const ai_model_center::Settings& settings,
                                        const std::optional<std::string>& api_key, const json::Array& messages) {
  ai_gateway::GatewayChatRequest request;
  request.kind = ai_gateway::provider_kind_from_name(json::enum_text(settings.ai_provider));
  request.base_url = settings.ai_base_url;
  request.model = settings.ai_model;
  // A missing key is passed on as an empty string and not refused here.
  request.api_key = api_key.value_or("");
  // The same id goes with the request and into its usage record, so the two can be matched.
  request.request_id = uuid_hyphenated(random_uuid_v4());
  for (auto& pair : chat_messages_from_json(messages)) {
    request.messages.push_back({std::move(pair.role), std::move(pair.content)});
  }
  request.temperature = kReplyTemperature;
  request.max_tokens = kReplyMaxTokens;
  // The buyer reads the reply: a reasoning model's thinking is never one.
  request.content_only = true;

  auto call = ai_gateway::generate_text_via_gateway(request);
  if (!call.outcome) {
    // A failed call is recorded too, with zero tokens and the error text. This has to come before
    // the return below, which moves the error out.
    auto usage = ai_gateway::record_gateway_usage(request, true, 0, 0, call.elapsed_ms, call.outcome.error(),
                                                  request.request_id);
    return {fail(std::move(call.outcome).error()), std::move(usage)};
  }
  auto& completion = *call.outcome;
  // The service answered: the call is a success whatever becomes of its text.
  auto usage = ai_gateway::record_gateway_usage(request, false, completion.prompt_tokens,
                                                completion.completion_tokens, call.elapsed_ms, std::nullopt,
                                                request.request_id);
  // Moves only the text out of the completion; the token counts read below stay valid.
  auto text = whole_sentences(std::move(completion.content),
                              cut_reply_text(completion.cut_by_length, completion.cut_by_filter));
  if (!text) return {fail(std::move(text).error()), std::move(usage)};
  // The cost is estimated from the two token counts, while the total is passed on as the gateway
  // gave it and not added up here.
  return {AiReply{ai_gateway::estimate_call_cost(settings.ai_provider, settings.ai_model, completion.prompt_tokens,
                                                 completion.completion_tokens),
                  completion.prompt_tokens,
                  completion.completion_tokens,
                  completion.total_tokens,
                  completion.usage_reported,
                  std::move(*text)},
          std::move(usage)};
}

}  // namespace

// Puts the fallback reply between two fixed halves of the rules; it is trimmed so that stray
// spaces or line breaks around the stored text don't split the rule it stands in.
std::string customer_reply_knowledge_prompt(std::span<const KnowledgeEntry> knowledge,
                                            std::int64_t max_context_items, std::string_view fallback_reply) {
  std::string prompt(kCustomerReplyKnowledgeHeading);
  prompt += '\n';
  // Only an empty span gets the no-knowledge text. With any entry at all, at least one is written,
  // since the limit below is never under 1.
  if (knowledge.empty()) {
    prompt += kCustomerReplyNoKnowledge;
  } else {
    // The floor of 1 is applied before the cast: a stored -3 becomes 1, where casting it first
    // would give a huge unsigned limit.
    std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(1, max_context_items));
    std::size_t counted = 0;
    bool first = true;
    for (const KnowledgeEntry& entry : knowledge) {
      if (!entry.beside_limit) {
        // Skips instead of stopping, because an entry outside the limit may still follow. With a
        // limit of 1 and the entries A, B and a principle P, A and P are written and B is left
        // out.
        if (counted == wanted) continue;
        ++counted;
      }
      // Needs its own flag: entries outside the limit don't raise counted, so counted == 0 would
      // not mean that nothing has been written yet.
      if (!first) prompt += '\n';
      first = false;
      prompt += "【";
      prompt += entry.heading;
      prompt += "】";
      prompt += entry.text;
    }
  }
  prompt += "\n\n";
  prompt += kCustomerReplyRulesBeforeFallback;
  prompt += trim(fallback_reply);
  prompt += kCustomerReplyRulesAfterFallback;
  return prompt;
}

// The order matters: both system messages come first and the buyer's text last, as the turn to
// answer. Nothing here compares that text with the history, so a history that already ends with it
// sends it twice.
json::Array customer_reply_messages(const ai_model_center::Settings& settings, std::string_view customer_text,
                                    std::span<const KnowledgeEntry> knowledge,
                                    std::span<const HistoryMessage> history) {
  json::Array messages;
  messages.push_back(text_message("system", settings.system_prompt));
  messages.push_back(text_message(
      "system", customer_reply_knowledge_prompt(knowledge, settings.max_context_items, settings.fallback_reply)));
  for (auto& message : history_chat_messages(history)) messages.push_back(std::move(message));
  messages.push_back(text_message("user", customer_text));
  return messages;
}

CustomerReplyCall generate_customer_reply(const ai_model_center::Settings& settings,
                                          const std::optional<std::string>& api_key, std::string_view customer_text,
                                          std::span<const KnowledgeEntry> knowledge,
                                          std::span<const HistoryMessage> history, ReplyCallRoute route) {
  // Returns before any message is built, with no usage because no call is made.
  if (settings.ai_provider == AiProvider::kRules) return {fail("规则模式不调用模型"), std::nullopt};
  json::Array messages = customer_reply_messages(settings, customer_text, knowledge, history);
  // The gateway route only reads the messages; the direct route below takes them over.
  if (route == ReplyCallRoute::kGateway) return reply_through_gateway(settings, api_key, messages);
  return {reply_directly(settings, api_key, std::move(messages)), std::nullopt};
}

}  // namespace lumora::ai_tasks

namespace lumora {
// Matches the extern template declaration in the header, which stops other files from
// instantiating the codec themselves; without this line they could fail to link.
template struct json::Codec<ai_tasks::AiReply>;
}  // namespace lumora
