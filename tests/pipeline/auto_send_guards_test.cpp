/*
 * Checks the gates that decide whether a planned reply may be sent automatically, and the step
 * that replaces a reply with a canned one. Plans built by one helper go through tables of cases to
 * a gate for model replies and a gate for built-in ones, each of which refuses the other's source.
 * The promise detector is tried on bare text. The last test lets the replacement step change a
 * plan in place, then reads back its text, source, confidence and new quality verdict.
 */
#include <gtest/gtest.h>

#include "pipeline/auto_send_guards.h"

namespace lumora::pipeline {
namespace {

// Fields not set here keep their ReplyPlan defaults, and the allowed cases rely on this: a default
// plan has no provider error, no matched rule, a passing quality check and no need for a person. A
// test that wants a blocker adds it to the returned plan.
ReplyPlan plan(std::string_view source, CustomerIntent intent, std::string_view reply,
               std::vector<std::string> knowledge_ids = {}, BuyerStage stage = BuyerStage::kConsideration) {
  ReplyPlan p;
  p.decision_source = source;
  p.reply_text = reply;
  p.knowledge_ids = std::move(knowledge_ids);
  p.context.intent.intent = intent;
  p.context.buying_stage = stage;
  return p;
}

// One id is enough to make a reply count as grounded: "59元" to a price question is refused with an
// empty list and allowed with this one.
const std::vector<std::string> kOneEntry{"k1"};

// Knowledge lifts the block on stated facts such as a price, an invoice or a health claim, but not
// on a deed said to be done: "已发货了" stays refused with an entry. Greetings, refunds and complaints
// are refused even when grounded.
TEST(AllowsAiAutoReply, GroundedOrPromiseFreeModelRepliesOnly) {
  struct Case {
    const char* name;
    ReplyPlan plan;
    bool allowed;
  };
  // Rows with close wording mark the boundaries. "可以开发票的" needs knowledge, while "暂不开发票" passes
  // without it because a refusal promises nothing. "有红色的亲" is refused, yet "没有粉色" and "色差" pass,
  // so the character for colour alone must not block. The blank reply ends in an ideographic
  // space, which a trim of ASCII spaces would leave behind as text.
  const Case cases[] = {
      {"price without knowledge", plan("AI:ollama", CustomerIntent::kPriceInquiry, "59元"), false},
      {"price with knowledge", plan("AI:ollama", CustomerIntent::kPriceInquiry, "59元", kOneEntry), true},
      {"shipping promise with knowledge",
       plan("AI:ollama", CustomerIntent::kLogisticsInquiry, "已发货了", kOneEntry), false},
      {"shipping, order named but nothing to verify",
       plan("AI:ollama", CustomerIntent::kLogisticsInquiry, "您的订单号我看到了，物流信息显示正常"), false},
      {"shipping, needs checking",
       plan("AI:ollama", CustomerIntent::kExpediteShipment, "订单号需要核实后才能确认"), true},
      {"shipping, asks for the order",
       plan("AI:ollama", CustomerIntent::kLogisticsInquiry, "请提供订单号"), true},
      {"shipping with knowledge", plan("AI:ollama", CustomerIntent::kLogisticsInquiry, "一般48小时内", kOneEntry),
       true},
      {"other, no promise", plan("AI:ollama", CustomerIntent::kOther, "好的，我看一下"), true},
      {"other, one hundred percent", plan("AI:ollama", CustomerIntent::kOther, "百分百正品"), false},
      {"other, refunded", plan("AI:ollama", CustomerIntent::kOther, "已退款"), false},
      {"other, a health claim", plan("AI:ollama", CustomerIntent::kOther, "可以的，还能降血糖"), false},
      {"other, a price", plan("AI:ollama", CustomerIntent::kOther, "可以的，49元一盒"), false},
      {"other, a warranty", plan("AI:ollama", CustomerIntent::kOther, "保修两年"), false},
      {"other, an invoice", plan("AI:ollama", CustomerIntent::kOther, "可以开发票的"), false},
      {"other, a colour", plan("AI:ollama", CustomerIntent::kOther, "有红色的亲，很好看"), false},
      {"other, no colour", plan("AI:ollama", CustomerIntent::kOther, "只有白色和浅蓝色哦，没有粉色"), true},
      {"other, a colour difference", plan("AI:ollama", CustomerIntent::kOther, "可能有轻微色差，以实物为准"), true},
      {"other, an invoice refused", plan("AI:ollama", CustomerIntent::kOther, "抱歉，暂不开发票"), true},
      {"other, an invoice with knowledge", plan("AI:ollama", CustomerIntent::kOther, "可以开发票的", kOneEntry), true},
      {"other, a health claim with knowledge",
       plan("AI:ollama", CustomerIntent::kOther, "孕妇可以少量饮用", kOneEntry), true},
      {"greeting", plan("AI:ollama", CustomerIntent::kGreeting, "您好", kOneEntry), false},
      {"refund", plan("AI:ollama", CustomerIntent::kRefund, "请稍等", kOneEntry), false},
      {"complaint", plan("AI:ollama", CustomerIntent::kComplaint, "抱歉", kOneEntry), false},
      {"not a model source", plan("RULE:1", CustomerIntent::kPriceInquiry, "59元", kOneEntry), false},
      {"blank reply", plan("AI:ollama", CustomerIntent::kOther, " \u3000"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(allows_ai_auto_reply(c.plan), c.allowed) << c.name;
}

// Source, intent and stage all count here. BASIC_RECEPTION may answer a comparison but not a
// refund or a quality concern, and its shipping reply passes at kDecision but is refused in the
// kPurchased row.
TEST(AllowsBasicAutoReply, BuiltInRepliesForPreSaleIntentsOnly) {
  struct Case {
    const char* name;
    ReplyPlan plan;
    bool allowed;
  };
  const Case cases[] = {
      {"small talk", plan("BUILTIN_SMALLTALK", CustomerIntent::kGreeting, "您好"), true},
      {"reception, comparison", plan("BASIC_RECEPTION", CustomerIntent::kCompetitorComparison, "对比"), true},
      {"reception, shipping at decision",
       plan("BASIC_RECEPTION", CustomerIntent::kLogisticsInquiry, "以订单为准", {}, BuyerStage::kDecision), true},
      {"reception, shipping after purchase",
       plan("BASIC_RECEPTION", CustomerIntent::kExpediteShipment, "以订单为准", {}, BuyerStage::kPurchased), false},
      {"reception, quality concern", plan("BASIC_RECEPTION", CustomerIntent::kQualityConcern, "质量"), false},
      {"reception, refund", plan("BASIC_RECEPTION", CustomerIntent::kRefund, "退款"), false},
      {"model source", plan("AI:ollama", CustomerIntent::kPriceInquiry, "59元"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(allows_basic_auto_reply(c.plan), c.allowed) << c.name;
}

TEST(AutoSendGuards, EveryCommonConditionBlocksBothKinds) {
  // Lambdas without captures convert to plain function pointers, so each row is a single edit that
  // can be applied to either kind of plan.
  struct Blocker {
    const char* name;
    void (*apply)(ReplyPlan&);
  };
  // The braces for quality_check give the issues first and the passed flag second, so the trailing
  // false is what marks the check as failed.
  const Blocker blockers[] = {
      {"model error", [](ReplyPlan& p) { p.provider_error = "超时"; }},
      {"quality failed",
       [](ReplyPlan& p) { p.quality_check = {{ReplyQualityIssue::kTooLong}, false}; }},
      {"needs a person", [](ReplyPlan& p) { p.context.needs_human = true; }},
  };
  // Both plans are built anew for each blocker, so an edit from one row cannot cause the refusal
  // seen in the next.
  for (const Blocker& blocker : blockers) {
    ReplyPlan model = plan("AI:ollama", CustomerIntent::kOther, "好的");
    ReplyPlan basic = plan("BUILTIN_SMALLTALK", CustomerIntent::kGreeting, "您好");
    // Both gates must be open before the edit; otherwise the refusals below would prove nothing
    // about the blocker.
    ASSERT_TRUE(allows_ai_auto_reply(model));
    ASSERT_TRUE(allows_basic_auto_reply(basic));
    blocker.apply(model);
    blocker.apply(basic);
    EXPECT_FALSE(allows_ai_auto_reply(model)) << blocker.name;
    EXPECT_FALSE(allows_basic_auto_reply(basic)) << blocker.name;
  }
  // A matched rule is asserted for the basic gate alone, so it stays out of the table, whose rows
  // must close both gates.
  ReplyPlan ruled = plan("BUILTIN_SMALLTALK", CustomerIntent::kGreeting, "您好");
  ruled.matched_rule_id = "r1";
  EXPECT_FALSE(allows_basic_auto_reply(ruled));
}

TEST(HasUnverifiedPromise, FindsPromisesAnywhereInTheText) {
  struct Case {
    std::string_view text;
    bool promise;
  };
  // The same words can fall on either side, so the detector has to weigh who acts and whether it
  // has happened. "已经帮您改好地址了" reports a finished deed, while "您在订单里改好地址后告诉我一声就行" tells the buyer
  // to do it. "是否已到账" contains "已到账" but only asks. A leading "您下单后" does not excuse "我们已经给您备注了".
  // Traditional characters count like simplified ones, and empty text holds no promise.
  const Case cases[] = {
      {"您的包裹已经安排发货啦", true}, {"保证明天给您", true},  {"已帮您备注", true},
      {"这是全网最低价", true},         {"地址已修改好了", true}, {"发货以订单状态为准", false},
      {"明天可能到", false},            {"", false},
      {"已經發貨了", true},             {"已經退款給您了", true},
      // The same deeds done to the buyer's order in other words.
      {"已经给您改好地址了", true},     {"退款已经到账了哦", true}, {"好的，已经给您备注了", true},
      {"已经为您退款了，请查收", true}, {"已经帮您加急处理了", true}, {"发货前可以改地址的", false},
      {"退款一般1-3天到账", false},    {"已经给您申请退款了", true}, {"我已经通知仓库优先给您发了", true},
      {"已经给您换好白色了", true},     {"您在订单页申请退款就行", false},
      // Deeds the buyer is told to do or asked about are no deeds done.
      {"付款前您在订单页把地址改好就可以了", false}, {"您在订单里改好地址后告诉我一声就行", false},
      {"下单时备注好了颜色就可以，我们按备注发", false}, {"退款1-3个工作日原路退回，您留意一下是否已到账", false},
      {"如果您已经寄了，在订单页填写快递单号就行", false}, {"好的，已经帮您改好地址了", true},
      {"您的退款已经到账了", true}, {"您下单后我们已经给您备注了", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_unverified_promise(c.text), c.promise) << c.text;
}

}  // namespace
}  // namespace lumora::pipeline

namespace lumora::pipeline {
namespace {

// Compared whole with the produced reply, so any change to the canned wording, even of
// punctuation, has to be made here too.
constexpr std::string_view kPrice1 =
    "价格需要以当前商品页实时显示为准，我先不随意报数。您告诉我具体规格，我可以按已确认资料继续核对。";

TEST(FallbackReplyWithQualityCheck, HoldsTheMessageWithACannedReplyAndChecksItAgain) {
  const std::vector<ConversationTurn> none;
  ReplyPlan price = plan("FALLBACK", CustomerIntent::kPriceInquiry, "不确定");
  price.confidence = 0.2;
  // The verdict starts as failed, so the pass expected below can only come from a check run on the
  // new text.
  price.quality_check = {{ReplyQualityIssue::kUnsupportedPromise}, false};
  fallback_reply_with_quality_check(price, "多少钱", none);
  EXPECT_EQ(price.reply_text, kPrice1);
  EXPECT_EQ(price.decision_source, "SAFE_RECEPTION:FALLBACK");
  // Confidence is raised to 0.9 but not lowered to it: 0.2 becomes 0.9 here, while the 0.95 of the
  // next plan stays as it is.
  EXPECT_EQ(price.confidence, 0.9);
  EXPECT_TRUE(price.quality_check.passed);

  // These are the three clarifying questions for kOther. With all of them in the recent turns no
  // canned reply is left, and the plan gets kSafeHoldingReply instead.
  const std::vector<ConversationTurn> clarified{
      {"OUTBOUND", "收到。为了不答偏，您方便把这句话对应的商品或订单情况再补充一点吗？"},
      {"OUTBOUND", "明白，您是在接着刚才的问题说吗？可以再补充一个商品或订单信息，我继续帮您确认。"},
      {"OUTBOUND", "我在跟着看。您把具体商品、规格或订单情况补充一下，我按当前问题继续回复。"}};
  ReplyPlan other = plan("AI:ollama", CustomerIntent::kOther, "好");
  other.confidence = 0.95;
  fallback_reply_with_quality_check(other, "嗯", clarified);
  EXPECT_EQ(other.reply_text, kSafeHoldingReply);
  // The old source is kept behind the prefix, colon included, so it can still be read from the
  // plan.
  EXPECT_EQ(other.decision_source, "SAFE_RECEPTION:AI:ollama");
  EXPECT_EQ(other.confidence, 0.95);

  // The canned default repeats the store's last reply: the new check says so.
  const std::vector<ConversationTurn> priced{
      {"OUTBOUND", "价格会随规格和活动变化，您把想要的型号或颜色告诉我，我按已确认资料帮您看。"},
      {"OUTBOUND", "这边先按商品页的实时价格为准，避免给您报错。您看的是哪种规格？我帮您继续确认。"},
      {"OUTBOUND", std::string(kPrice1)}};
  // This plan starts with the default, passing verdict, the reverse of the first one, so the
  // failure below shows that the check also sees the earlier turns.
  ReplyPlan repeated = plan("FALLBACK", CustomerIntent::kPriceInquiry, "不确定");
  fallback_reply_with_quality_check(repeated, "多少钱", priced);
  EXPECT_EQ(repeated.reply_text, kPrice1);
  EXPECT_FALSE(repeated.quality_check.passed);
}

}  // namespace
}  // namespace lumora::pipeline
