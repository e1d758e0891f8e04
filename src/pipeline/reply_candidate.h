// One reply proposal for a buyer message. The seller's incoming replacements
// are applied first; a request to move the conversation off the platform is
// refused with a fixed text and nothing else is consulted; otherwise the
// reply comes from fixed sources (small talk, a well-matching knowledge
// entry, the first rule that hits, the fallback text) when the text AI
// source is "rules", or from the customer-reply model call with the store's
// principles and best-matching knowledge as context. Every proposal carries
// its decision source and confidence and passes the outgoing clean-up.
//
// Thread-safety: reads only its arguments and keeps nothing; the model call
// blocks the calling thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/settings.h"
#include "ai_tasks/customer_reply_task.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/knowledge_index.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_records.h"
#include "pipeline/rule_matcher.h"

namespace lumora::pipeline {

// The reply to a request for contact outside the platform. The to-do note
// at its end belongs to the text sent to the buyer.
inline constexpr std::string_view kContactRefusalReply = "平台规则规定，仅支持本平台交流[待办事项:买家要求联系]";

// Fixed confidences; the knowledge and model ones depend on the match score
// (knowledge_confidence and friends below).
inline constexpr double kContactPolicyConfidence = 1.0;
inline constexpr double kBuiltinSmalltalkConfidence = 0.99;
inline constexpr double kRuleConfidence = 0.98;
inline constexpr double kFallbackConfidence = 0.2;

// A knowledge entry answers by itself (rules source) or stands in for a
// failed model call from this score on.
inline constexpr double kKnowledgeAnswerScore = 0.5;

// 0.72 + 0.24 × score, within 0.72..0.96.
double knowledge_confidence(double score);
// 0.55 + 0.35 × score, within 0.55..0.9.
double knowledge_fallback_confidence(double score);
// 0.68 + 0.24 × best score, within 0.68..0.92, when the best score is at
// least 0.08; 0.55 otherwise and when no entry scored.
double model_reply_confidence(std::optional<double> best_score);

// Builds the candidate for the buyer's text as received.
//  - rules: the store's enabled rules, highest priority first, compiled once
//    per load by the caller;
//  - knowledge: the entries usable for this conversation (the caller has
//    already dropped those of another product);
//  - replacements: the enabled replacements (incoming ones shape the text,
//    outgoing ones the reply);
//  - settings: ai_provider, fallback_reply, max_context_items, and the
//    system prompt the model call sends (the planner's role prompt);
//  - api_key: the model key of the customer-reply route, if any;
//  - route: whether the model call goes direct or through the gateway;
//  - recent_turns: the conversation's recent turns, oldest first.
// Never fails: a failed model call yields a knowledge or fallback candidate
// carrying the error text in provider_error.
ReplyCandidate build_reply_candidate(std::string_view text, const CompiledRules& rules,
                                     std::span<const KnowledgeEntry> knowledge,
                                     const std::vector<Replacement>& replacements,
                                     const ai_model_center::Settings& settings,
                                     const std::optional<std::string>& api_key, ai_tasks::ReplyCallRoute route,
                                     std::span<const ConversationTurn> recent_turns,
                                     const KnowledgeIndex* knowledge_index = nullptr);

}  // namespace lumora::pipeline
