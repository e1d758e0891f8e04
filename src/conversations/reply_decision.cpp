/*
 * Takes one planned reply through to its outcome: a guard may rewrite the plan, flags are read
 * from the plan, a permission is computed from the flags, and a table turns both into a decision
 * with its statuses and stored mode. The order matters, because flags taken before the guard would
 * describe a reply that is no longer there. plan_flags leaves precedent and risk false, so they
 * must be set before the steps that read them. Nothing is kept between calls, and the status texts
 * returned are views of constants.
 */
#include "conversations/reply_decision.h"

#include <cmath>

#include "common/text.h"
#include "domain/message_texts.h"
#include "pipeline/auto_send_guards.h"
#include "pipeline/reply_text_guards.h"

namespace lumora::conversations {
namespace {

using pipeline::ReplyPlan;

// Order is by rowid, not by time, so equal or wrong timestamps do not matter. With an inbound row
// 5, automatic rows 6 SENT, 7 DRAFT and 8 QUEUED_PLATFORM, the count is 2. A conversation without
// inbound rows compares against 0 and counts all its automatic replies.
constexpr std::string_view kCountAutoRepliesSql =
    "SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
    "AND status IN ('SENT', 'QUEUED_PLATFORM') AND source <> 'MANUAL' "
    "AND rowid > COALESCE((SELECT MAX(rowid) FROM messages WHERE conversation_id = ?1 AND direction = 'INBOUND'), 0)";

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// A reply of nothing but blanks counts as absent, here and in the gates built on this test.
bool reply_present(const ReplyPlan& plan) { return !trim(plan.reply_text).empty(); }

// One true condition is enough. A source that matches none of the named ones, such as a rule's,
// passes when there is no provider error and the quality check passed.
bool needs_safe_fallback(const ReplyPlan& plan) {
  const std::string_view source = plan.decision_source;
  return plan.provider_error.has_value() || !plan.quality_check.passed ||
         starts_with(source, pipeline::kFallbackSource) || starts_with(source, "QUALITY_BLOCKED") ||
         (starts_with(source, pipeline::kAiSourcePrefix) && !pipeline::allows_ai_auto_reply(plan)) ||
         (source == pipeline::kBasicReceptionSource && !pipeline::allows_basic_auto_reply(plan));
}

// NaN compares false, so a NaN confidence never reaches a threshold.
bool at_least(double value, double threshold) { return value >= threshold; }

// Leaves stored_mode at its default, kPaused; decide_reply fills it in afterwards.
ReplyDecision decision(IntakeDecision code, std::string_view status, std::optional<std::string_view> reply) {
  return ReplyDecision{.decision = code, .conversation_status = status, .reply_status = reply};
}

// The mode follows from the decision, not from the status text. Only a draft looks at the
// effective mode, and only an automatic reply looks at awaits_person.
ConversationMode stored_mode_after(IntakeDecision code, ConversationMode effective_mode, bool awaits_person) {
  switch (code) {
    case IntakeDecision::kPaused:
      return ConversationMode::kPaused;
    case IntakeDecision::kAutoSent:
    case IntakeDecision::kAutoQueued:
      return awaits_person ? ConversationMode::kHuman : ConversationMode::kAuto;
    case IntakeDecision::kHumanQueue:
    case IntakeDecision::kLowConfidenceQueue:
      return ConversationMode::kHuman;
    // Semi-automatic stays as it is, so that the next message can again be judged by precedent; a
    // draft made in another mode, such as kAuto, moves the conversation to kDraftWait.
    case IntakeDecision::kDraftCreated:
      return effective_mode == ConversationMode::kSemiAuto ? ConversationMode::kSemiAuto
                                                            : ConversationMode::kDraftWait;
  }
  return ConversationMode::kHuman;
}

// Rows are tried from top to bottom and the first return wins, so moving a row changes outcomes
// even when its condition stays the same.
ReplyDecision table_row(const DecisionInput& input) {
  const ConversationMode mode = input.effective_mode;
  const DecisionFlags& flags = input.flags;
  // Keeps a status from being given to a reply that has no text; an empty reply yields none
  // instead.
  const auto if_present = [&](std::string_view status) -> std::optional<std::string_view> {
    if (flags.reply_present) return status;
    return std::nullopt;
  };
  // This must stay first: the rows below dereference input.plan. A missing plan counts as paused
  // unless the mode is kError.
  if (mode == ConversationMode::kPaused || input.plan == nullptr) {
    if (mode == ConversationMode::kError) return decision(IntakeDecision::kHumanQueue, "ERROR", std::nullopt);
    return decision(IntakeDecision::kPaused, "PAUSED", std::nullopt);
  }
  // Stands above the permission row, so a held reply stays a draft even when auto_send_permitted
  // is true.
  if (flags.outgoing_held || flags.knowledge_changed) {
    return decision(IntakeDecision::kHumanQueue, "HUMAN_HANDLING", if_present(kReplyDraft));
  }
  // Both paths of this row return, so a semi-automatic conversation that gets further down has a
  // precedent. It is also the only row that reads the risk flag.
  const bool semi_without_precedent = mode == ConversationMode::kSemiAuto && !flags.precedent;
  const bool hand_over = flags.fallback_used || flags.needs_human || flags.blank_rule;
  if (semi_without_precedent) {
    if (hand_over || flags.risk) return decision(IntakeDecision::kHumanQueue, "HUMAN_HANDLING", if_present(kReplyDraft));
    return decision(IntakeDecision::kDraftCreated, "WAITING_REVIEW", if_present(kReplyDraft));
  }
  // The conversation goes to a person, yet the reply itself may still go out as sent or queued.
  // The permission is not consulted here.
  if (hand_over) {
    // A test message's reply is stored as the answer the buyer got; one the
    // quality check blocked was never fit to be that, nor one saying what
    // the seller's entries deny ("支持七天无理由" beside "定制商品不支持"),
    // and waits for the person the conversation is handed to as a draft.
    const bool model_claim =
        input.plan->ungrounded_claim && input.plan->decision_source.starts_with(pipeline::kAiSourcePrefix);
    // The order of the tests decides: an ungrounded model claim is a draft even on a platform, and
    // the quality check only separates the replies to test messages.
    const std::string_view handed_over = model_claim                         ? kReplyDraft
                                         : input.from_platform               ? kReplyQueuedPlatform
                                         : input.plan->quality_check.passed ? kReplySent
                                                                            : kReplyDraft;
    return decision(IntakeDecision::kHumanQueue, "HUMAN_HANDLING", if_present(handed_over));
  }
  // auto_send_permitted does not test for kHuman, so this row is what keeps a permitted reply from
  // going out in a conversation a person handles.
  if (mode == ConversationMode::kHuman) {
    return decision(IntakeDecision::kHumanQueue, "HUMAN_HANDLING", if_present(kReplyDraft));
  }
  const bool answers_itself = mode == ConversationMode::kAuto || mode == ConversationMode::kSemiAuto;
  if (answers_itself && input.auto_send_permitted) {
    if (input.from_platform) return decision(IntakeDecision::kAutoQueued, "WAITING_PLATFORM", kReplyQueuedPlatform);
    return decision(IntakeDecision::kAutoSent, "AI_REPLIED", kReplySent);
  }
  // The threshold itself is enough: with 0.6, a confidence of 0.6 gives a draft, while 0.59 falls
  // through to the low-confidence queue, where no reply is stored.
  if (at_least(input.plan->confidence, input.draft_threshold)) {
    return decision(IntakeDecision::kDraftCreated, "WAITING_REVIEW", kReplyDraft);
  }
  return decision(IntakeDecision::kLowConfidenceQueue, "WAITING", std::nullopt);
}

}  // namespace

std::string_view decision_text(IntakeDecision decision) {
  switch (decision) {
    case IntakeDecision::kAutoSent:
      return "AUTO_SENT";
    case IntakeDecision::kAutoQueued:
      return "AUTO_QUEUED";
    case IntakeDecision::kDraftCreated:
      return "DRAFT_CREATED";
    case IntakeDecision::kHumanQueue:
      return "HUMAN_QUEUE";
    case IntakeDecision::kLowConfidenceQueue:
      return "LOW_CONFIDENCE_QUEUE";
    case IntakeDecision::kPaused:
      return "PAUSED";
  }
  return "PAUSED";
}

// False does not mean the plan is untouched: an empty reply may have been filled with the fallback
// text and then passed the second check. If the fallback text is blank too, the plan stays empty
// and false is returned.
bool apply_platform_guard(ReplyPlan& plan, std::string_view fallback_reply, std::string_view text,
                          std::span<const pipeline::HistoryTurn> history) {
  if (!reply_present(plan)) {
    plan.reply_text = std::string(fallback_reply);
    plan.decision_source = std::string(kEmptyRuleFallbackSource);
    plan.confidence = kEmptyRuleFallbackConfidence;
    // Without this, plan_flags would find the blank rule again and set blank_rule for a reply that
    // no longer comes from it.
    plan.matched_rule_id.reset();
  }
  if (!reply_present(plan) || !needs_safe_fallback(plan)) return false;
  pipeline::fallback_reply_with_quality_check(plan, text, history);
  return true;
}

bool safe_reply_answers_greeting(const ReplyPlan& plan) {
  return plan.context.intent.intent == CustomerIntent::kGreeting && !plan.context.needs_human &&
         plan.quality_check.passed && reply_present(plan) &&
         starts_with(plan.decision_source, pipeline::kSafeReceptionPrefix);
}

// The pointer refers into the caller's list and is valid only as long as that list; null when no
// rule has the id.
const pipeline::ReplyRule* find_rule_by_id(std::span<const pipeline::ReplyRule> rules, std::string_view id) {
  for (const pipeline::ReplyRule& rule : rules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

DecisionFlags plan_flags(const ReplyPlan& plan, std::span<const pipeline::ReplyRule> rules, std::string_view text,
                         bool fallback_used) {
  DecisionFlags flags;
  flags.fallback_used = fallback_used;
  if (plan.matched_rule_id) {
    // An id missing from the list leaves both rule flags false, and the platform gate then refuses
    // the reply because rule_auto_send is false.
    if (const pipeline::ReplyRule* rule = find_rule_by_id(rules, *plan.matched_rule_id)) {
      flags.rule_auto_send = rule->auto_send;
      flags.blank_rule = trim(rule->response).empty();
    }
  }
  flags.needs_human = plan.context.needs_human;
  flags.basic_allowed = pipeline::allows_basic_auto_reply(plan);
  flags.grounded = pipeline::allows_ai_auto_reply(plan);
  flags.eligible = auto_reply_eligible(flags.basic_allowed, text, plan);
  flags.reply_present = reply_present(plan);
  return flags;
}

// A matched rule gives false here without blocking the reply: auto_send_permitted accepts
// rule_auto_send as an alternative.
bool auto_reply_eligible(bool basic_allowed, std::string_view text, const ReplyPlan& plan) {
  if (basic_allowed) return true;
  if (plan.provider_error || plan.matched_rule_id || !starts_with(plan.decision_source, pipeline::kAiSourcePrefix)) {
    return false;
  }
  return pipeline::builtin_smalltalk_reply(text).has_value() || pipeline::allows_ai_auto_reply(plan);
}

bool platform_auto_send_gate(const ReplyPlan& plan, bool basic_allowed, bool grounded, bool rule_auto_send,
                             double confidence_threshold) {
  const bool safe_reception = starts_with(plan.decision_source, pipeline::kSafeReceptionPrefix);
  if (!reply_present(plan)) return false;
  if (plan.provider_error && !safe_reception) return false;
  if (!plan.quality_check.passed || plan.context.needs_human) return false;
  // Any one of the three waives the threshold. With a threshold of 0.7, a grounded reply at 0.55
  // goes on, while a rule reply at 0.55 that has none of them stops.
  if (!(basic_allowed || grounded || safe_reception) && !at_least(plan.confidence, confidence_threshold)) {
    return false;
  }
  if (starts_with(plan.decision_source, pipeline::kFallbackSource)) return false;
  // A matched rule has the last word: even a basic or grounded reply needs that rule's auto_send.
  return plan.matched_rule_id ? rule_auto_send : true;
}

bool precedent_applies(const ReplyPlan& plan, bool manual_precedent_found) {
  return manual_precedent_found && !plan.provider_error && plan.quality_check.passed &&
         !plan.context.needs_human && reply_present(plan);
}

Result<std::int64_t> count_auto_replies_since_inbound(db::DbConnection& connection,
                                                      std::string_view conversation_id) {
  return db::with_error_text(
      db::query_single_row(connection, kCountAutoRepliesSql, {db::SqlValue(conversation_id)}, db::int_column0));
}

bool auto_send_permitted(const PermissionInput& input, const ai_model_center::Settings& settings) {
  const DecisionFlags& flags = input.flags;
  if (input.from_platform) {
    if (input.plan == nullptr) return false;
    if (input.effective_mode == ConversationMode::kSemiAuto && !flags.precedent) return false;
    return platform_auto_send_gate(*input.plan, flags.basic_allowed, flags.grounded, flags.rule_auto_send,
                                   settings.confidence_threshold);
  }
  if (input.in_quiet_hours) return false;
  // A reply the quality check blocked is held for a person, whatever the
  // rule it came from says about sending.
  if (input.plan == nullptr || !input.plan->quality_check.passed) return false;
  // A precedent skips the store's mode and the reply cap, but not the quiet hours or the quality
  // check above.
  if (flags.precedent) return true;
  // The count excludes the reply being decided: with a cap of 3, a count of 2 still permits it and
  // 3 does not, unless it is basic.
  return input.store_reply_mode == kAutoReplyMode && (flags.eligible || flags.rule_auto_send) &&
         (flags.basic_allowed || input.auto_reply_count < settings.max_auto_replies);
}

// The table sees the mode as it was before the message. An automatic reply to a test message in a
// waiting conversation thus gets "AI_REPLIED" while kHuman is stored.
ReplyDecision decide_reply(const DecisionInput& input) {
  ReplyDecision result = table_row(input);
  result.stored_mode = stored_mode_after(result.decision, input.effective_mode, input.awaits_person);
  return result;
}

}  // namespace lumora::conversations
