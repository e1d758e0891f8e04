// The reply decision as tables: every row of the decision table (and the
// row of a reply held by the outgoing check) with the mode stored after it,
// the platform send gate, the test-message permission, and the guard that
// puts the safe holding reply before platform buyers.
#include <gtest/gtest.h>

#include <cmath>

#include "ai_model_center/settings.h"
#include "conversations/reply_decision.h"
#include "pipeline/auto_send_guards.h"

namespace lumora::conversations {
namespace {

using M = ConversationMode;
using pipeline::ReplyPlan;

// Sets only the text, source and confidence. Tests that need a matched rule, a failed check or a
// provider error set those fields afterwards.
ReplyPlan plan_with(std::string reply, std::string source, double confidence) {
  ReplyPlan plan;
  plan.reply_text = std::move(reply);
  plan.decision_source = std::move(source);
  plan.confidence = confidence;
  return plan;
}

TEST(ReplyDecision, EveryRowOfTheTable) {
  // Confidence stays at 0.5 throughout the table; rows that concern the threshold move the
  // threshold instead, to 0.5, 0.51 or 0.9.
  const ReplyPlan plan = plan_with("好的", "RULE:r1", 0.5);
  ReplyPlan blocked = plan_with("好的", "QUALITY_BLOCKED:AI:deepseek", 0);
  blocked.quality_check.passed = false;
  // Marks a reply as present before the row's own changes are applied, so a row can still take it
  // away.
  const auto flags = [](auto&& set) {
    DecisionFlags f;
    f.reply_present = true;
    set(f);
    return f;
  };
  const auto none = [](DecisionFlags&) {};
  // The first columns are the input and the last four the expected result. An empty reply status
  // means that no reply is to be stored, and the stored mode may differ from the mode the message
  // came in with.
  struct Case {
    std::string_view row;
    M mode;
    bool has_plan;
    DecisionFlags flags;
    bool platform;
    bool permitted;
    double draft_threshold;
    std::string_view decision;
    std::string_view status;
    std::optional<std::string_view> reply;
    M stored;
    const ReplyPlan* planned = nullptr;  // the plan when not the passing one
  };
  // The number in a name is the row of the decision table. The held rows show that a reply stopped
  // by the outgoing check stays a draft for a person, even with permission or a precedent. Row 5
  // has threshold 0.9 against confidence 0.5 and still makes a draft, so the threshold plays no
  // part there. At row 10 equal values, 0.5 and 0.5, are enough; at row 11, 0.51 is not reached
  // and no reply is stored.
  const Case cases[] = {
      {"1 paused", M::kPaused, false, {}, true, true, 0.3, "PAUSED", "PAUSED", std::nullopt, M::kPaused},
      {"2 error", M::kError, false, {}, false, false, 0.3, "HUMAN_QUEUE", "ERROR", std::nullopt, M::kHuman},
      {"held, auto, permitted, platform", M::kAuto, true, flags([](auto& f) { f.outgoing_held = true; }), true, true,
       0.3, "HUMAN_QUEUE", "HUMAN_HANDLING", "DRAFT", M::kHuman},
      {"held, needs human, test", M::kDraftWait, true,
       flags([](auto& f) { f.outgoing_held = true; f.needs_human = true; }), false, true, 0.3, "HUMAN_QUEUE",
       "HUMAN_HANDLING", "DRAFT", M::kHuman},
      {"held, semi with precedent", M::kSemiAuto, true,
       flags([](auto& f) { f.outgoing_held = true; f.precedent = true; }), false, true, 0.3, "HUMAN_QUEUE",
       "HUMAN_HANDLING", "DRAFT", M::kHuman},
      {"3 semi, fallback", M::kSemiAuto, true, flags([](auto& f) { f.fallback_used = true; }), true, true, 0.3,
       "HUMAN_QUEUE", "HUMAN_HANDLING", "DRAFT", M::kHuman},
      {"3 semi, blank rule, no reply", M::kSemiAuto, true,
       flags([](auto& f) { f.blank_rule = true; f.reply_present = false; }), true, true, 0.3, "HUMAN_QUEUE",
       "HUMAN_HANDLING", std::nullopt, M::kHuman},
      {"4 semi, risk", M::kSemiAuto, true, flags([](auto& f) { f.risk = true; }), false, true, 0.3, "HUMAN_QUEUE",
       "HUMAN_HANDLING", "DRAFT", M::kHuman},
      {"5 semi", M::kSemiAuto, true, flags(none), true, true, 0.9, "DRAFT_CREATED", "WAITING_REVIEW", "DRAFT",
       M::kSemiAuto},
      {"6 auto, needs human, platform", M::kAuto, true, flags([](auto& f) { f.needs_human = true; }), true, true, 0.3,
       "HUMAN_QUEUE", "HUMAN_HANDLING", "QUEUED_PLATFORM", M::kHuman},
      {"6 draft wait, fallback, test", M::kDraftWait, true, flags([](auto& f) { f.fallback_used = true; }), false,
       false, 0.3, "HUMAN_QUEUE", "HUMAN_HANDLING", "SENT", M::kHuman},
      // A test message's blocked reply handed to a person was never the answer the buyer got.
      {"6 auto, needs human, test, blocked", M::kAuto, true, flags([](auto& f) { f.needs_human = true; }), false,
       false, 0.3, "HUMAN_QUEUE", "HUMAN_HANDLING", "DRAFT", M::kHuman, &blocked},
      {"6 auto, needs human, platform, blocked", M::kAuto, true, flags([](auto& f) { f.needs_human = true; }), true,
       false, 0.3, "HUMAN_QUEUE", "HUMAN_HANDLING", "QUEUED_PLATFORM", M::kHuman, &blocked},
      {"6 semi with precedent, blank rule", M::kSemiAuto, true,
       flags([](auto& f) { f.precedent = true; f.blank_rule = true; }), true, false, 0.3, "HUMAN_QUEUE",
       "HUMAN_HANDLING", "QUEUED_PLATFORM", M::kHuman},
      {"7 human", M::kHuman, true, flags(none), true, true, 0.3, "HUMAN_QUEUE", "HUMAN_HANDLING", "DRAFT", M::kHuman},
      {"8 auto, permitted, platform", M::kAuto, true, flags(none), true, true, 0.3, "AUTO_QUEUED",
       "WAITING_PLATFORM", "QUEUED_PLATFORM", M::kAuto},
      {"9 semi with precedent, permitted, test", M::kSemiAuto, true, flags([](auto& f) { f.precedent = true; }),
       false, true, 0.3, "AUTO_SENT", "AI_REPLIED", "SENT", M::kAuto},
      {"10 draft wait at the threshold", M::kDraftWait, true, flags(none), false, true, 0.5, "DRAFT_CREATED",
       "WAITING_REVIEW", "DRAFT", M::kDraftWait},
      {"10 auto without permission", M::kAuto, true, flags([](auto& f) { f.reply_present = false; }), true, false,
       0.3, "DRAFT_CREATED", "WAITING_REVIEW", "DRAFT", M::kDraftWait},
      {"11 below the threshold", M::kAuto, true, flags(none), false, false, 0.51, "LOW_CONFIDENCE_QUEUE", "WAITING",
       std::nullopt, M::kHuman},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The plan is null for the paused and error rows, which must be decided without reading one.
    // Otherwise a row uses its own plan if it names one, and the passing plan if not.
    const ReplyDecision decision = decide_reply(DecisionInput{.effective_mode = c.mode,
                                                              .plan = !c.has_plan ? nullptr
                                                                      : c.planned ? c.planned
                                                                                  : &plan,
                                                              .flags = c.flags,
                                                              .from_platform = c.platform,
                                                              .auto_send_permitted = c.permitted,
                                                              .draft_threshold = c.draft_threshold});
    EXPECT_EQ(decision_text(decision.decision), c.decision);
    EXPECT_EQ(decision.conversation_status, c.status);
    EXPECT_EQ(decision.reply_status, c.reply);
    EXPECT_EQ(decision.stored_mode, c.stored);
  }
}

// Each comparison with NaN is false, so a test written as "confidence < threshold" would let it
// through. Both calls use threshold 0, which any ordinary confidence from zero up would reach.
TEST(ReplyDecision, NanConfidenceIsBelowEveryThreshold) {
  const ReplyPlan plan = plan_with("好的", "AI:deepseek", std::nan(""));
  DecisionFlags flags;
  flags.reply_present = true;
  const ReplyDecision decision = decide_reply(DecisionInput{
      .effective_mode = M::kDraftWait, .plan = &plan, .flags = flags, .draft_threshold = 0});
  EXPECT_EQ(decision.decision, IntakeDecision::kLowConfidenceQueue);
  EXPECT_FALSE(platform_auto_send_gate(plan, false, false, false, 0));
}

// The threshold is 0.82 for every row, between the two confidences mostly used, 0.5 and 0.95. In
// the rows for a blank reply, a model error, a failed check and a needed person, all three
// permissions are on and the confidence is high, so only the named obstacle can close the gate.
TEST(ReplyDecision, PlatformSendGate) {
  struct Case {
    std::string_view name;
    ReplyPlan plan;
    bool basic, grounded, rule_auto_send;
    bool open;
  };
  ReplyPlan with_error = plan_with("好的", "AI:deepseek", 0.95);
  with_error.provider_error = "timeout";
  // The safe holding reply goes out although its confidence of 0.3 is under the threshold and the
  // model failed: the text no longer depends on the model's answer.
  ReplyPlan safe_with_error = plan_with("好的", "SAFE_RECEPTION:AI:deepseek", 0.3);
  safe_with_error.provider_error = "timeout";
  ReplyPlan failed_check = plan_with("好的", "AI:deepseek", 0.95);
  failed_check.quality_check.passed = false;
  ReplyPlan needs_human = plan_with("好的", "AI:deepseek", 0.95);
  needs_human.context.needs_human = true;
  // High confidence is not enough for a rule's reply. The same plan is used twice, and only the
  // rule's own auto-send flag changes the result.
  ReplyPlan rule_reply = plan_with("好的", "RULE:r1", 0.95);
  rule_reply.matched_rule_id = "r1";
  const Case cases[] = {
      {"blank reply", plan_with(" ", "AI:deepseek", 0.95), true, true, true, false},
      {"model error", with_error, true, true, true, false},
      {"model error answered safely", safe_with_error, false, false, false, true},
      {"failed check", failed_check, true, true, true, false},
      {"needs a person", needs_human, true, true, true, false},
      {"below the threshold", plan_with("好的", "AI:deepseek", 0.5), false, false, false, false},
      {"below the threshold but grounded", plan_with("好的", "AI:deepseek", 0.5), false, true, false, true},
      {"fallback source", plan_with("好的", "FALLBACK_EMPTY_RULE", 0.95), false, false, false, false},
      {"rule without auto-send", rule_reply, false, false, false, false},
      {"rule with auto-send", rule_reply, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform_auto_send_gate(c.plan, c.basic, c.grounded, c.rule_auto_send, 0.82), c.open);
  }
}

// Covers test messages only: the source and the effective mode are the same in every call, so the
// columns of the table alone decide the result.
TEST(ReplyDecision, TestMessagePermission) {
  ai_model_center::Settings settings;
  // The count must be below the cap: with a cap of 2, one earlier automatic reply still permits
  // another and two do not.
  settings.max_auto_replies = 2;
  const ReplyPlan plan = plan_with("好的", "AI:deepseek", 0.95);
  // Keeps its matched rule, so the rule's auto-send flag would permit it if the failed quality
  // check were not looked at.
  ReplyPlan blocked = plan_with("好的", "QUALITY_BLOCKED:RULE:r1", 0);
  blocked.matched_rule_id = "r1";
  blocked.quality_check.passed = false;
  struct Case {
    std::string_view name;
    std::string_view reply_mode;
    bool quiet, eligible, rule_auto_send, basic, precedent;
    std::int64_t count;
    bool permitted;
    const ReplyPlan* planned = nullptr;  // the plan when not the passing one
  };
  // The refusals are given everything that could speak for sending: the draft store has three
  // permissions on, and quiet hours win over all four. Basic replies and a precedent pass with a
  // count of 9, well over the cap, and the precedent does so in a semi-automatic store.
  const Case cases[] = {
      {"eligible under the cap", "auto", false, true, false, false, false, 1, true},
      {"at the cap", "auto", false, true, false, false, false, 2, false},
      {"basic ignores the cap", "auto", false, true, false, true, false, 9, true},
      {"rule auto-send", "auto", false, false, true, false, false, 0, true},
      {"not an auto store", "draft", false, true, true, true, false, 0, false},
      {"quiet hours", "auto", true, true, true, true, true, 0, false},
      {"precedent alone", "semi_auto", false, false, false, false, true, 9, true},
      {"a blocked rule reply with auto-send", "auto", false, false, true, false, false, 0, false, &blocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionFlags flags;
    flags.eligible = c.eligible;
    flags.rule_auto_send = c.rule_auto_send;
    flags.basic_allowed = c.basic;
    flags.precedent = c.precedent;
    EXPECT_EQ(auto_send_permitted(PermissionInput{.plan = c.planned ? c.planned : &plan,
                                                  .flags = flags,
                                                  .effective_mode = M::kAuto,
                                                  .from_platform = false,
                                                  .store_reply_mode = c.reply_mode,
                                                  .in_quiet_hours = c.quiet,
                                                  .auto_reply_count = c.count},
                                  settings),
              c.permitted);
  }
}

// The guard changes the plan in place and returns true when it has put the safe holding reply
// there.
TEST(ReplyDecision, PlatformGuardFillsEmptyRepliesAndHoldsUnsafeOnes) {
  // Two spaces count as an empty reply. The matched rule must be dropped along with its text,
  // because the platform gate would otherwise ask for that rule's auto-send flag before letting
  // the holding reply out.
  ReplyPlan empty = plan_with("  ", "RULE:r1", 0.9);
  empty.matched_rule_id = "r1";
  EXPECT_TRUE(apply_platform_guard(empty, "稍等，我帮您确认。", "在吗", {}));
  EXPECT_FALSE(empty.matched_rule_id.has_value());
  // The old source RULE:r1 is replaced by the fallback's name, and the holding prefix is put
  // before that.
  EXPECT_EQ(empty.decision_source, "SAFE_RECEPTION:FALLBACK_EMPTY_RULE");
  EXPECT_GE(empty.confidence, 0.9);

  // With a blank fallback there is nothing to put before the buyer, so the guard returns false.
  // The source still records the empty rule, and the confidence falls from 0.9 to 0.2, under the
  // 0.82 used in the gate's test.
  ReplyPlan blank_fallback = plan_with("", "RULE:r1", 0.9);
  EXPECT_FALSE(apply_platform_guard(blank_fallback, " ", "在吗", {}));
  EXPECT_EQ(blank_fallback.decision_source, "FALLBACK_EMPTY_RULE");
  EXPECT_DOUBLE_EQ(blank_fallback.confidence, 0.2);

  // A rule's reply with text passes unchanged, although a fallback is available and the buyer asks
  // about returning goods.
  ReplyPlan rule = plan_with("七天无理由退换。", "RULE:r1", 0.9);
  rule.matched_rule_id = "r1";
  EXPECT_FALSE(apply_platform_guard(rule, "稍等", "能退吗", {}));
  EXPECT_EQ(rule.reply_text, "七天无理由退换。");

  // The text is not empty here, so the guard acts on an unsafe reply and not on a missing one. The
  // blocked source stays behind the new prefix, which keeps the reason readable in the stored
  // plan.
  ReplyPlan blocked = plan_with("保证明天到", "QUALITY_BLOCKED:AI:deepseek", 0);
  EXPECT_TRUE(apply_platform_guard(blocked, "稍等", "什么时候到", {}));
  EXPECT_TRUE(blocked.decision_source.starts_with("SAFE_RECEPTION:QUALITY_BLOCKED:"));
}

}  // namespace
}  // namespace lumora::conversations
