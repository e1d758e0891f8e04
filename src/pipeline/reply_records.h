// The records that pass between the pieces of the reply pipeline and its
// callers: the turns of a conversation, the planner's reading of it, the
// reply candidate, the planned reply with its quality check, and the
// decision sources a plan carries.
//
// Plain values that own their texts; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_gateway/model_usage.h"
#include "ai_model_center/reply_model_usage.h"
#include "domain/enumerations.h"
#include "domain/message_texts.h"
#include "domain/message_texts.h"
#include "pipeline/customer_intent.h"

namespace lumora::pipeline {

// One turn of a conversation, oldest first in a history. `direction` is
// "INBOUND" or "OUTBOUND" as the source wrote it; the views decide how
// strictly to read it.
struct ConversationTurn {
  std::string direction;
  std::string text;
};
using HistoryTurn = ConversationTurn;

// The buyer stage an intent puts the buyer in.
BuyerStage stage_of_intent(CustomerIntent intent);

// The planner's reading of the conversation, carried in the plan and read by
// the quality check.
struct ReplyContext {
  IntentMatch intent;                           // of the current text
  std::string persona;                          // "after_sales", "sales", "friendly" or "professional"
  std::string response_goal;                    // by intent
  std::string customer_strategy;                // by intent
  std::vector<CustomerIntent> history_intents;  // distinct, first appearance first, never other
  std::vector<std::string> product_titles;      // none or one
  std::vector<std::string> recent_inbound;      // last 6 inbound texts, oldest first
  std::vector<std::string> recent_outbound;     // last 3 outbound texts, oldest first
  std::string service_name;
  std::string service_style;
  bool needs_human = false;
  BuyerStage buying_stage = BuyerStage::kAwareness;
};
using CustomerReplyContext = ReplyContext;

// The outcome of the reply-quality check: the issues in the order the rules
// found them (not the enumeration order), each at most once.
struct ReplyQualityCheck {
  std::vector<ReplyQualityIssue> issues;
  bool passed = true;

  friend bool operator==(const ReplyQualityCheck&, const ReplyQualityCheck&) = default;
};

using ReplyModelUsage = ai_model_center::ReplyModelUsage;

// One proposal of the candidate builder.
struct ReplyCandidate {
  std::optional<ReplyModelUsage> usage;  // only for a model-written reply
  // The gateway's record of the model call, failed or not; none when the
  // call went direct or no call was made.
  std::optional<ai_gateway::ModelUsage> gateway_usage;
  // After a rewrite, the gateway's record of the first call, whose answer
  // the rewrite replaced: a call made and paid for like the second.
  std::optional<ai_gateway::ModelUsage> replaced_call_usage;
  std::string replaced_text;             // the buyer's text after the incoming replacements
  std::string reply_text;
  // The reply as written, after the store's replacements and before the
  // reply clean-up renamed the sales platforms "平台"; empty before the
  // clean-up.
  std::string written_text;
  std::string decision_source;
  double confidence = 0;
  std::vector<std::string> knowledge_ids;  // best-scored entries; empty for a contact refusal
  // A model reply that tells a fact, price, term or service the entries it
  // was shown do not give as it does ("有红色的" beside "颜色有黑色、白色").
  bool ungrounded_claim = false;
  std::optional<std::string> matched_rule_id;
  std::optional<std::string> provider_error;
};

// The planner's result for one buyer message.
struct ReplyPlan {
  std::optional<ReplyModelUsage> usage;  // after a rewrite, both calls added up
  // The gateway's record of the plan's last model call (after a rewrite,
  // the second); none when no call went through the gateway.
  std::optional<ai_gateway::ModelUsage> gateway_usage;
  // After a rewrite, the record of the first call (ReplyCandidate).
  std::optional<ai_gateway::ModelUsage> replaced_call_usage;
  std::string replaced_text;
  std::string reply_text;
  // The candidate's written_text: what the outgoing check reads a code's
  // app from when the clean-up left it as "平台".
  std::string written_text;
  std::string decision_source;
  double confidence = 0;  // 0 when the quality check blocked the reply
  std::vector<std::string> knowledge_ids;
  bool ungrounded_claim = false;  // the candidate's
  ReplyContext context;
  ReplyQualityCheck quality_check;
  std::optional<std::string> matched_rule_id;  // the processor raises that rule's hit count
  std::optional<std::string> provider_error;
  std::uint8_t repair_count = 0;  // 1 when the one rewrite was made

  bool rewritten() const { return repair_count > 0; }
};
using PlannedReply = ReplyPlan;

// Decision sources. The fixed ones are compared by equality or prefix; the
// others are built by the functions below, so their spelling lives here once.
inline constexpr std::string_view kContactPolicySource = "CONTACT_POLICY";
inline constexpr std::string_view kBuiltinSmalltalkSource = "BUILTIN_SMALLTALK";
inline constexpr std::string_view kFallbackSource = "FALLBACK";
inline constexpr std::string_view kBasicReceptionSource = "BASIC_RECEPTION";
inline constexpr std::string_view kAiSourcePrefix = "AI:";
inline constexpr std::string_view kQualityBlockedPrefix = "QUALITY_BLOCKED:";
inline constexpr std::string_view kSafeReceptionPrefix = "SAFE_RECEPTION:";
inline constexpr std::string_view kRelevanceGuardPrefix = "RELEVANCE_GUARD:";

std::string knowledge_source(std::string_view knowledge_id);           // "KNOWLEDGE:" + id
std::string rule_source(std::string_view rule_id);                     // "RULE:" + id
std::string ai_source(AiProvider provider);                            // "AI:" + provider text
std::string knowledge_fallback_source(std::string_view knowledge_id);  // "KNOWLEDGE_FALLBACK:" + id
std::string relevance_guard_source(std::string_view labels);           // "RELEVANCE_GUARD:" + labels
std::string quality_blocked_source(std::string_view previous);         // "QUALITY_BLOCKED:" + previous
std::string safe_reception_source(std::string_view previous);          // "SAFE_RECEPTION:" + previous

}  // namespace lumora::pipeline
