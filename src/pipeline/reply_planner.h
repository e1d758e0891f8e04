// The reply planner: turns one buyer message into a plan (the reply to send
// or hold, where it came from, how sure it is, the reading of the
// conversation and the last quality check). It reads the conversation
// (intents, buyer stage, whether a person must take over), writes the role
// prompt, asks the candidate builder for one proposal, gives fixed answers
// the seller's role style, rotates greetings and, for a model reply that
// fails the quality check, asks the model once more; a reply that still
// fails is marked "QUALITY_BLOCKED:" with confidence 0 so a person holds it.
//
// Reads no database and writes nothing; its only outside effect is the model
// call inside the candidate builder, at most twice per plan, on the calling
// thread, by the route the caller gives; the plan carries what the gateway
// recorded of it. Safe on any thread; keeps nothing between calls.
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
#include "pipeline/role_profile.h"
#include "pipeline/rule_matcher.h"

namespace lumora::pipeline {

// The route of the plan's model calls, in the planner's own words for its
// callers.
using ReplyCallRoute = ai_tasks::ReplyCallRoute;
using ai_tasks::reply_call_route;

// The greeting used when every greeting of the style's list was among the
// store's last three replies.
inline constexpr std::string_view kGreetingListExhausted = "我在，您直接说需要了解什么就可以。";
inline constexpr double kBasicReceptionConfidence = 0.62;

// The reply goal and strategy the role prompt gives the model.
struct ReplyGoal {
  std::string_view goal;
  std::string_view strategy;
};

// By the current intent; promotion questions look at whether price, product
// or promotion came up before, logistics questions at the buyer stage.
ReplyGoal reply_goal_for(CustomerIntent intent, std::span<const CustomerIntent> history_intents,
                         BuyerStage stage);

// Steps before the candidate: the reading of the conversation. Only
// directions written exactly "INBOUND"/"OUTBOUND" count; the stage is the
// highest of the current intent's, every inbound turn's, and purchased when
// the inbound texts (current one included) hold a purchase phrase.
ReplyContext read_reply_context(std::string_view text, std::span<const ConversationTurn> recent_turns,
                                const std::optional<std::string>& product_title,
                                const StoreCustomerProfile& profile);

// The system prompt of the role: the settings' prompt followed by the role
// paragraph filled from the profile and the context.
std::string role_system_prompt(std::string_view base_prompt, const StoreCustomerProfile& profile,
                               const ReplyContext& context);

// The greeting for a bare greeting message: a rotation through the style's
// list that avoids the store's last three replies, or the opening greeting
// when the store has not replied yet; shaped by reply length and emoji.
std::string rotated_greeting(const StoreCustomerProfile& profile, std::span<const ConversationTurn> recent_turns);

// Both calls' usage added up; when only one has usage, that one.
std::optional<ReplyModelUsage> merge_model_usage(const std::optional<ReplyModelUsage>& first,
                                                 const std::optional<ReplyModelUsage>& second);

// Plans one reply; the model calls take `route`. Never fails: a failed model
// call shows in the plan's provider error and is answered by the candidate
// builder's fallback.
ReplyPlan plan_reply(std::string_view text, const CompiledRules& rules,
                     std::span<const KnowledgeEntry> knowledge, const std::vector<Replacement>& replacements,
                     const ai_model_center::Settings& settings, const std::optional<std::string>& model_key,
                     ai_tasks::ReplyCallRoute route, std::span<const ConversationTurn> recent_turns, const std::optional<std::string>& product_title,
                     const StoreCustomerProfile& profile, const KnowledgeIndex* knowledge_index = nullptr);

}  // namespace lumora::pipeline
