// The reply-quality check: each rule on its own, the order in which several
// issues are reported, the history it compares with, and its helpers.
#include <gtest/gtest.h>

#include "pipeline/reply_quality.h"
#include "support/repeated_text.h"

namespace lumora::pipeline {
namespace {

using lumora::testing::repeat;

using I = CustomerIntent;
using Q = ReplyQualityIssue;
using Issues = std::vector<ReplyQualityIssue>;
using History = std::vector<HistoryTurn>;

// Sets the intent and the buying stage and leaves the rest of the context at its defaults. The
// default stage is neither after-sales nor escalated, the two stages in which the cases below
// expect a push to buy to be reported.
ReplyContext context_of(I intent, BuyerStage stage = BuyerStage::kConsideration) {
  ReplyContext context;
  context.intent.intent = intent;
  context.buying_stage = stage;
  return context;
}

// The history is empty in these cases, so the repetition rule has nothing to compare. The whole
// issue list is checked, so a rule that fires where it should not fails the case just as a silent
// one does.
TEST(ReplyQuality, EachRuleFiresOnItsOwnCase) {
  struct Case {
    std::string name;
    std::string reply;
    I intent;
    BuyerStage stage;
    Issues issues;
  };
  // A negation excuses a promise when it stands in the 8 characters before the phrase. In
  // 这个我们不会说已经退款 seven characters come first, 不会 among them. In 不会啊一二三四五六七八已经退款 the 8 characters
  // are 一 to 八, so 不会 is out of reach. The repeated text has 7 characters, so 100 copies make 700
  // and are too long as well; before the final 一定发货 stand 定发货，好的好的, which hold no negation.
  const Case cases[] = {
      {"blank reply: only the empty issue", " \u3000 ", I::kPriceInquiry, BuyerStage::kConsideration, {Q::kEmptyReply}},
      {"120 characters", repeat("好", 120), I::kOther, BuyerStage::kAwareness, {}},
      {"121 characters", repeat("好", 121), I::kOther, BuyerStage::kAwareness, {Q::kTooLong}},
      {"trimmed ends do not count", "  " + repeat("好", 120) + "\n", I::kOther, BuyerStage::kAwareness, {}},
      {"unexcused promise", "已经退款了，请查收", I::kRefund, BuyerStage::kAfterSales, {Q::kUnsupportedPromise}},
      {"negation within 8 characters", "这个我们不会说已经退款", I::kRefund, BuyerStage::kAfterSales, {}},
      {"negation 9 characters back", "不会啊一二三四五六七八已经退款的处理", I::kRefund, BuyerStage::kAfterSales,
       {Q::kUnsupportedPromise}},
      {"the phrase is not its own negation", "绝对不会漏发，请放心处理", I::kRefund, BuyerStage::kAfterSales,
       {Q::kUnsupportedPromise}},
      {"excused first, unexcused second occurrence", "无法说已退款，但是我们这边已退款处理", I::kRefund,
       BuyerStage::kAfterSales, {Q::kUnsupportedPromise}},
      // Every place of a phrase is read with the 8 characters before it, however many come first.
      {"a hundred excused promises", repeat("不会一定发货，", 100), I::kLogisticsInquiry, BuyerStage::kConsideration,
       {Q::kTooLong}},
      {"a hundred excused promises, then an unexcused one", repeat("不会一定发货，", 100) + "好的好的一定发货",
       I::kLogisticsInquiry, BuyerStage::kConsideration, {Q::kTooLong, Q::kUnsupportedPromise}},
      {"several promises, one issue", "已经安排，保证明天到，全网最低处理", I::kRefund, BuyerStage::kAfterSales,
       {Q::kUnsupportedPromise}},
      {"push after the sale", "现在下单还有售后", I::kQualityConcern, BuyerStage::kAfterSales, {Q::kStageMismatch}},
      {"push when escalated", "赶紧下单吧，抱歉", I::kComplaint, BuyerStage::kEscalated, {Q::kStageMismatch}},
      {"push when purchased", "现在下单有售后", I::kQualityConcern, BuyerStage::kPurchased, {}},
      {"greeting is never unanswered", "在的", I::kGreeting, BuyerStage::kAwareness, {}},
      {"other is never unanswered", "在的", I::kOther, BuyerStage::kAwareness, {}},
      // Written in traditional characters, a promise and an answer read as in simplified ones.
      {"a traditional promise", "好的，已經退款給您了", I::kRefund, BuyerStage::kAfterSales, {Q::kUnsupportedPromise}},
      {"a traditional stock answer", "有貨的，現貨充足", I::kInventoryInquiry, BuyerStage::kConsideration, {}},
  };
  for (const Case& c : cases) {
    ReplyQualityCheck check = check_reply_quality(c.reply, {}, context_of(c.intent, c.stage), false);
    EXPECT_EQ(check.issues, c.issues) << c.name;
    // One issue of any kind is enough to fail a reply, so the flag and the list must agree.
    EXPECT_EQ(check.passed, c.issues.empty()) << c.name;
  }
}

// With no history and the default stage, the unanswered-question rule is the one that decides
// these short replies. What counts as an answer depends on the intent, so the same 好的呢 is tried
// against several of them.
TEST(ReplyQuality, AnswerCoverageByIntentWithHedgesAndFallbackWords) {
  struct Case {
    I intent;
    std::string_view reply;
    bool answered;
  };
  // A price reply passes by its ASCII digits, as in 这款59, or without digits by pointing to the
  // page. 核实 and 核对 differ in one character, yet for a refund the first is a mere hedge and leaves
  // the question open, while the second answers it.
  const Case cases[] = {
      {I::kPriceInquiry, "这款59", true},
      {I::kPriceInquiry, "这款５９", false},  // full-width digits do not count
      {I::kPriceInquiry, "以页面显示为准", true},
      {I::kPriceInquiry, "请看页面", true},
      {I::kPriceInquiry, "好的呢", false},
      {I::kProductInquiry, "这款有三种颜色", true},
      {I::kProductInquiry, "建议您看详情", true},
      {I::kProductInquiry, "好的呢", false},
      {I::kPromotionInquiry, "可以领券", true},
      {I::kCompetitorComparison, "看您更在意什么", true},
      {I::kCompetitorComparison, "请看参数", true},
      {I::kQualityConcern, "我们承诺七天无理由", true},
      {I::kInventoryInquiry, "有货的", true},
      {I::kInventoryInquiry, "现货充足，您直接拍下就可以", true},
      {I::kInventoryInquiry, "暂时缺货，下周补货", true},
      {I::kInventoryInquiry, "好的呢", false},
      {I::kExpediteShipment, "我帮您催单", true},
      {I::kLogisticsInquiry, "快递已在路上", true},
      {I::kLogisticsInquiry, "好的呢", false},
      {I::kAddressChange, "我帮您转人工", true},  // hedge
      {I::kAddressChange, "人工来处理", true},    // fallback word
      {I::kAddressChange, "好的呢", false},
      {I::kRefund, "我帮您核实一下", false},  // hedges do not count after the sale
      {I::kRefund, "我帮您核对一下", true},
      {I::kComplaint, "非常抱歉", true},
      {I::kHighRisk, "没有问题", false},
  };
  for (const Case& c : cases) {
    ReplyQualityCheck check = check_reply_quality(c.reply, {}, context_of(c.intent), false);
    Issues expected = c.answered ? Issues{} : Issues{Q::kUnansweredQuestion};
    EXPECT_EQ(check.issues, expected) << json::enum_text(c.intent) << " " << c.reply;
    // The last argument set to true silences the unanswered-question rule: the rows expected to
    // fail above pass here with the same text and intent.
    EXPECT_TRUE(check_reply_quality(c.reply, {}, context_of(c.intent), true).passed) << c.reply;
  }
}

// The history runs from oldest to newest, so the last entries are compared first. The intent is
// kOther, which never counts as unanswered, so a repetition is the one issue these replies can
// raise.
TEST(ReplyQuality, RepetitionComparesTheThreeNewestNonBlankReplies) {
  struct Case {
    std::string name;
    History history;
    std::string reply;
    bool repeated;
  };
  // The 0.72 case: 23 characters give 22 pairs, the reply's 22 give 21, and 18 are shared, so the
  // union is 22 + 21 - 18 = 25 and 18 / 25 just reaches the inclusive limit. One letter less in
  // common gives 17 / 25. Containment counts in one direction: 好的亲 inside the older 好的亲亲 is left
  // to the pairs, and 2 of 3 is about 0.67, too little. A single character has no pairs, so it can
  // match by equality alone.
  const Case cases[] = {
      {"equal but for case, blanks and punctuation", {{"OUTBOUND", "Hello，您好！"}}, " hello 您好 ", true},
      {"a long reply holding a short previous one", {{"OUTBOUND", "好的"}}, "好的，我这边马上为您查询", true},
      {"a short reply holding a longer one", {{"OUTBOUND", "好的亲亲"}}, "好的亲", false},
      {"one character equals exactly", {{"OUTBOUND", "嗯"}}, "嗯！", true},
      {"one character, different", {{"OUTBOUND", "嗯"}}, "好", false},
      // 18 shared pairs of 25: exactly 0.72.
      {"bigram Jaccard of 0.72", {{"OUTBOUND", "abcdefghijklmnopqrs5678"}}, "abcdefghijklmnopqrs123", true},
      // 17 shared pairs of 25: 0.68.
      {"bigram Jaccard below 0.72", {{"OUTBOUND", "abcdefghijklmnopqr5678"}}, "abcdefghijklmnopqrs123", false},
      {"inbound turns are never compared", {{"INBOUND", "好的亲"}}, "好的亲", false},
      {"direction is exact", {{"outbound", "好的亲"}}, "好的亲", false},
      {"blank replies are skipped, not counted",
       {{"OUTBOUND", "好的亲"}, {"OUTBOUND", "a"}, {"OUTBOUND", "  "}, {"OUTBOUND", "b"}, {"OUTBOUND", ""}},
       "好的亲",
       true},
      // The reply's pieces, read for the newer two, still hold for the third.
      {"the third newest by bigram Jaccard",
       {{"OUTBOUND", "abcdefghijklmnopqrs5678"}, {"OUTBOUND", "x9"}, {"OUTBOUND", "yz"}},
       "abcdefghijklmnopqrs123",
       true},
      {"the fourth newest is not compared",
       {{"OUTBOUND", "好的亲"}, {"OUTBOUND", "a"}, {"OUTBOUND", "b"}, {"OUTBOUND", "c"}},
       "好的亲",
       false},
      {"no history", {}, "好的亲", false},
  };
  for (const Case& c : cases) {
    ReplyQualityCheck check = check_reply_quality(c.reply, c.history, context_of(I::kOther), false);
    Issues expected = c.repeated ? Issues{Q::kRepeatedRecentReply} : Issues{};
    EXPECT_EQ(check.issues, expected) << c.name;
  }
}

TEST(ReplyQuality, SeveralIssuesComeInRuleOrderWithTheirCodes) {
  // Too long, repeating the last reply, promising, pushing after the sale and
  // not answering a refund request, all at once.
  std::string reply = repeat("嗯", 115) + "已经安排现在下单";
  // The reply has 115 + 8 = 123 characters, over the limit of 120. With its own text as the
  // previous reply the repetition is an exact match; 已经安排 is the promise and 现在下单 the push.
  History history{{"OUTBOUND", reply}};
  ReplyQualityCheck check =
      check_reply_quality(reply, history, context_of(I::kRefund, BuyerStage::kAfterSales), false);
  EXPECT_FALSE(check.passed);
  // The codes follow the order of the rules, not the place of the words in the reply. A rule moved
  // within the check changes this list.
  EXPECT_EQ(reply_quality_issue_codes(check.issues),
            (std::vector<std::string>{"too_long", "repeated_recent_reply", "unsupported_promise", "stage_mismatch",
                                      "unanswered_question"}));

  // A second mix without the length and repetition issues: the order of the remaining ones holds,
  // and the text also serves as an answer to the expedite request.
  ReplyQualityCheck two =
      check_reply_quality("保证今天发货，赶紧下单", {}, context_of(I::kExpediteShipment, BuyerStage::kEscalated), false);
  EXPECT_EQ(two.issues, (Issues{Q::kUnsupportedPromise, Q::kStageMismatch}));
}

// Each Chinese character takes several bytes in UTF-8, so pairs cut by bytes would split
// characters. The result is a set: 好好好 has two pairs but they are equal, so one stays. Fewer than
// two characters give no pair.
TEST(ReplyQuality, HelpersCountCharactersNotBytes) {
  EXPECT_EQ(char_bigram_set("好好好"), (std::set<std::string>{"好好"}));
  EXPECT_EQ(char_bigram_set("a好b"), (std::set<std::string>{"a好", "好b"}));
  EXPECT_TRUE(char_bigram_set("好").empty());
  EXPECT_TRUE(char_bigram_set("").empty());
  // The inbound turn and the blank reply use up none of the limit: with 3, the search passes both
  // and still reaches the oldest text. Texts come newest first and untrimmed, so 一 keeps its
  // blanks.
  History history{{"OUTBOUND", " 一 "}, {"INBOUND", "问"}, {"OUTBOUND", "二"}, {"OUTBOUND", " "}, {"OUTBOUND", "三"}};
  EXPECT_EQ(recent_outbound_texts(history, 2), (std::vector<std::string_view>{"三", "二"}));
  EXPECT_EQ(recent_outbound_texts(history, 3), (std::vector<std::string_view>{"三", "二", " 一 "}));
}

}  // namespace
}  // namespace lumora::pipeline
