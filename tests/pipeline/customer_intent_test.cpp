// The local intent reading (greetings, the ordered keyword rows and their
// precedence), the buyer stage of each intent and the structured reply plan.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "pipeline/customer_intent.h"
#include "pipeline/reply_records.h"

namespace lumora::pipeline {
namespace {

using I = CustomerIntent;
using R = CustomerRiskLevel;
using Strings = std::vector<std::string>;

// Columns are the text, then the expected intent, risk, confidence and keywords. Each text is read
// whole and gets one row's answer: "我要找律师维权，转人工" also holds "转人工", yet only "律师" and "维权" are
// reported, because the keywords come from the winning row alone.
TEST(ClassifyIntent, GreetingsThenTheFirstKeywordRowWithAHit) {
  struct Case {
    std::string_view text;
    I intent;
    R risk;
    double confidence;
    Strings keywords;
  };
  const Case cases[] = {
      // Greetings compare the whole text once case, blanks and punctuation are gone.
      {"Hello!", I::kGreeting, R::kLow, 0.99, {"hello"}},
      {"你好～", I::kGreeting, R::kLow, 0.99, {"你好"}},
      {" 在 吗 ", I::kGreeting, R::kLow, 0.99, {"在吗"}},
      {"您好在吗老板", I::kGreeting, R::kLow, 0.99, {"您好在吗老板"}},
      {"你好，请问多少钱", I::kPriceInquiry, R::kLow, 0.86, {"多少钱"}},
      // Earlier rows win whatever the later rows' confidences.
      {"我要投诉，还要退款", I::kRefund, R::kHigh, 0.94, {"退款"}},
      {"发货了吗", I::kExpediteShipment, R::kMedium, 0.9, {"发货了吗", "发货"}},
      {"快递到哪了", I::kLogisticsInquiry, R::kMedium, 0.87, {"快递"}},
      {"我要找律师维权，转人工", I::kHighRisk, R::kCritical, 0.98, {"律师", "维权"}},
      {"转人工", I::kRequestHuman, R::kHigh, 0.96, {"人工", "转人工"}},
      {"收到就坏了", I::kQualityIssue, R::kHigh, 0.92, {"坏了"}},
      {"地址可以改吗", I::kAddressChange, R::kMedium, 0.9, {"地址可以改", "地址"}},
      {"这个适合吗", I::kProductInquiry, R::kLow, 0.9, {"适合吗"}},
      {"什么材质的", I::kProductInquiry, R::kLow, 0.82, {"材质"}},
      {"还有现货吗", I::kInventoryInquiry, R::kLow, 0.86, {"现货"}},
      {"有优惠券吗", I::kPromotionInquiry, R::kLow, 0.86, {"优惠", "优惠券"}},
      {"和别家比哪个好", I::kCompetitorComparison, R::kLow, 0.9, {"哪个好"}},
      {"是正品吗", I::kQualityConcern, R::kMedium, 0.88, {"正品吗"}},
      // Keywords are searched in the lower-cased text, punctuation kept.
      {"HELLO 多少钱", I::kPriceInquiry, R::kLow, 0.86, {"多少钱"}},
      {"亲", I::kOther, R::kMedium, 0.35, {}},
      {"", I::kOther, R::kMedium, 0.35, {}},
      // Traditional characters read as the simplified words of the table.
      {"這款多久發貨？", I::kExpediteShipment, R::kMedium, 0.9, {"多久发", "发货"}},
      {"我要退貨", I::kRefund, R::kHigh, 0.94, {"退货"}},
  };
  // Both passes below share this check, so every failure message carries the text; the line number
  // alone would not tell which case or which pass failed.
  auto expect_reading = [](const Case& c) {
    IntentMatch match = classify_intent(c.text);
    EXPECT_EQ(match.intent, c.intent) << c.text;
    EXPECT_EQ(match.risk, c.risk) << c.text;
    EXPECT_DOUBLE_EQ(match.confidence, c.confidence) << c.text;
    // Vector equality makes the order count. Overlapping keywords are all reported, in an order
    // that follows neither length nor place in the text: "发货了吗" comes before "发货", but "人工" before
    // "转人工".
    EXPECT_EQ(match.matched_keywords, c.keywords) << c.text;
  };
  for (const Case& c : cases) expect_reading(c);
  // Read again in the other order, each twice in a row, as a message's text
  // is read on its way: every text keeps its own reading.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
    // The first call would show a result left over from the neighbouring text, the second one a
    // result altered by being asked for again.
    expect_reading(*c);
    expect_reading(*c);
  }
}

TEST(ClassifyIntent, EnumerationsTravelAsTheirLowerCaseTexts) {
  EXPECT_EQ(json::enum_text(I::kGreeting), "greeting");
  EXPECT_EQ(json::enum_text(I::kExpediteShipment), "expedite_shipment");
  EXPECT_EQ(json::enum_text(I::kOther), "other");
  // The number itself is pinned. With values counted from zero and this one last, there are 17
  // intents, the total the stage test below arrives at.
  EXPECT_EQ(static_cast<int>(I::kOther), 16);
  EXPECT_EQ(json::enum_text(R::kCritical), "critical");
  EXPECT_EQ(json::enum_text(BuyerStage::kAfterSales), "after_sales");
  EXPECT_EQ(json::enum_text(BuyerStage::kEscalated), "escalated");
}

TEST(StageOfIntent, EachIntentFallsInOneStage) {
  struct Case {
    BuyerStage stage;
    std::vector<I> intents;
  };
  // Stage does not follow risk: a medium-risk address change sits in consideration, while an
  // equally medium-risk quality concern sits in decision.
  const Case cases[] = {
      {BuyerStage::kAwareness, {I::kGreeting, I::kOther}},
      {BuyerStage::kConsideration,
       {I::kProductInquiry, I::kPriceInquiry, I::kInventoryInquiry, I::kLogisticsInquiry, I::kExpediteShipment,
        I::kAddressChange}},
      {BuyerStage::kDecision, {I::kPromotionInquiry, I::kCompetitorComparison, I::kQualityConcern}},
      {BuyerStage::kAfterSales, {I::kRefund, I::kQualityIssue, I::kAfterSales}},
      {BuyerStage::kEscalated, {I::kComplaint, I::kRequestHuman, I::kHighRisk}},
  };
  int seen = 0;
  for (const Case& c : cases) {
    for (I intent : c.intents) {
      EXPECT_EQ(stage_of_intent(intent), c.stage) << json::enum_text(intent);
      ++seen;
    }
  }
  // Counts the table's entries, 2 + 6 + 3 + 3 + 3. A new intent needs a place in one of the rows
  // and a higher total here.
  EXPECT_EQ(seen, 17);
}

TEST(BuildReplyPlan, ClampsConfidenceAndDecidesReviewAndPersona) {
  struct Case {
    std::string_view customer_text;
    double confidence;
    double stored;
    // Either cause is enough for review: a low confidence (0.74 on a harmless price question) or a
    // risky text (a refund at 0.9, "举报" at 0.99). Medium risk alone is not, as "发货了吗" at 0.8
    // shows.
    bool review;
    // Follows the buyer's text, not the confidence: the price question stays "sales" at 1.4, 0.74
    // and -0.2. Nor does the stage settle it, since "发货了吗" shares the price question's stage but
    // gets "professional".
    std::string_view persona;
  };
  const Case cases[] = {
      {"多少钱", 1.4, 1.0, false, "sales"},
      {"多少钱", 0.74, 0.74, true, "sales"},
      {"多少钱", -0.2, 0.0, true, "sales"},
      {"我要退款", 0.9, 0.9, true, "after_sales"},
      {"你好", 0.9, 0.9, false, "professional"},
      {"发货了吗", 0.8, 0.8, false, "professional"},
      {"我要举报你们", 0.99, 0.99, true, "after_sales"},
  };
  for (const Case& c : cases) {
    CustomerReplyPlan plan = build_reply_plan("reply-plan-m1", "task-reply-m1", c.customer_text, "回复", c.confidence,
                                              {"knowledge:k1"});
    // The stored value is the caller's, clamped to 0..1, not the classifier's own: "我要退款" keeps
    // 0.9 although the refund row reads 0.94.
    EXPECT_DOUBLE_EQ(plan.confidence, c.stored) << c.customer_text;
    EXPECT_EQ(plan.need_human_review, c.review) << c.customer_text;
    EXPECT_EQ(plan.persona_used, c.persona) << c.customer_text;
  }
  CustomerReplyPlan plan = build_reply_plan("reply-plan-m1", "task-reply-m1", "我要退款", "马上处理", 0.9, {"knowledge:k1"});
  EXPECT_EQ(plan.id, "reply-plan-m1");
  EXPECT_EQ(plan.task_id, "task-reply-m1");
  EXPECT_EQ(plan.reply_content, "马上处理");
  EXPECT_EQ(plan.knowledge_sources, Strings{"knowledge:k1"});
  EXPECT_EQ(plan.customer_intent, I::kRefund);
  EXPECT_EQ(plan.risk_level, R::kHigh);
  // The time differs on every run, so only its form is checked. RFC 3339 also permits "Z" and
  // other offsets, so parsing alone would not hold the text to this UTC spelling.
  EXPECT_TRUE(plan.created_at.ends_with("+00:00")) << plan.created_at;
  EXPECT_TRUE(parse_rfc3339(plan.created_at).has_value()) << plan.created_at;
}

TEST(DecisionSources, SpellTheirPrefixesOnce) {
  EXPECT_EQ(ai_source(AiProvider::kOpenaiCompatible), "AI:openai_compatible");
  EXPECT_EQ(rule_source("r1"), "RULE:r1");
  EXPECT_EQ(knowledge_source("k1"), "KNOWLEDGE:k1");
  EXPECT_EQ(knowledge_fallback_source("k1"), "KNOWLEDGE_FALLBACK:k1");
  EXPECT_EQ(relevance_guard_source("物流"), "RELEVANCE_GUARD:物流");
  // Wrappers take a complete source and put their prefix in front, so the inner "AI:deepseek"
  // stays readable after the first colon.
  EXPECT_EQ(quality_blocked_source(ai_source(AiProvider::kDeepseek)), "QUALITY_BLOCKED:AI:deepseek");
  EXPECT_EQ(safe_reception_source(kFallbackSource), "SAFE_RECEPTION:FALLBACK");
}

}  // namespace
}  // namespace lumora::pipeline
