/*
 * Pins down which canned reply is chosen and its exact wording. Text is first sorted into topic
 * labels on its own; the reply tests then vary intent, buyer stage, text and earlier turns, and
 * expect one reply or none. Turns run from oldest to newest, and both their direction and their
 * position decide whether they count. The rotation and ladder tests compare whole replies, the
 * product tests only their opening words.
 */
#include <gtest/gtest.h>

#include "pipeline/canned_replies.h"

namespace lumora::pipeline {
namespace {

using Turns = std::vector<ConversationTurn>;
using Labels = std::vector<std::string_view>;

// The price replies are numbered in the order they are tried. The first is also the default once
// all three have been used.
constexpr std::string_view kPrice1 =
    "价格需要以当前商品页实时显示为准，我先不随意报数。您告诉我具体规格，我可以按已确认资料继续核对。";
constexpr std::string_view kPrice2 = "这边先按商品页的实时价格为准，避免给您报错。您看的是哪种规格？我帮您继续确认。";
constexpr std::string_view kPrice3 = "价格会随规格和活动变化，您把想要的型号或颜色告诉我，我按已确认资料帮您看。";
// Shipping has two rotating replies. When both are used the stage picks the default: this one at
// kDecision, kShippingAfterPurchase at kPurchased.
constexpr std::string_view kShipping1 =
    "发货时间要以订单真实状态为准；如果还没下单，请先看页面时效，已下单则需要人工查单。";
constexpr std::string_view kShipping2 = "还没下单的话可以先看商品页时效；如果已经下单，请把订单信息给我，我再帮您核对。";
constexpr std::string_view kShippingAfterPurchase =
    "发货和物流要以订单真实状态为准；我目前没有订单回执，不能假装已经查到，需要人工核对后处理。";
constexpr std::string_view kOrderReply =
    "订单相关情况需要以实际状态为准；如果您要查询发货、修改地址或售后处理，请告诉我具体需求，我先按订单信息核实。";
constexpr std::string_view kHesitation = "这个需要结合您刚才咨询的具体情况和实际状态确认，我不想直接答应后给您说错。";
// The clarifications rotate like the price replies but have no default, so using up all three
// yields no reply.
constexpr std::string_view kClarify1 = "收到。为了不答偏，您方便把这句话对应的商品或订单情况再补充一点吗？";
constexpr std::string_view kClarify2 = "明白，您是在接着刚才的问题说吗？可以再补充一个商品或订单信息，我继续帮您确认。";
constexpr std::string_view kClarify3 = "我在跟着看。您把具体商品、规格或订单情况补充一下，我按当前问题继续回复。";

// The direction must be spelled in capitals: turns marked "outbound" are not counted as earlier
// replies.
ConversationTurn out(std::string_view text) { return {"OUTBOUND", std::string(text)}; }
ConversationTurn in(std::string_view text) { return {"INBOUND", std::string(text)}; }

TEST(TopicGroups, LabelsComeInTheirFixedOrder) {
  struct Case {
    std::string_view text;
    Labels labels;
  };
  // Labels follow a fixed order, not the order of the text: the second row asks about the price
  // first, yet "价格" comes last.
  const Case cases[] = {
      {"我想退货，地址写错了", {"退款售后", "地址电话"}},
      {"多少钱，顺丰包邮吗，有发票吗", {"物流", "发票", "价格"}},
      {"这个药一天几次，有货吗", {"库存", "用药"}},
      {"您好", {}},
      {"HELLO 快递", {"物流"}},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_groups(c.text), c.labels) << c.text;
}

TEST(CannedSafeReply, RotationSkipsTheLastThreeRepliesAndFallsBackToItsDefault) {
  struct Case {
    const char* name;
    CustomerIntent intent;
    BuyerStage stage;
    Turns turns;
    std::string_view reply;
  };
  // Only the three newest turns block a reply: after kPrice1, a, b, c the first price reply is
  // free again. Surrounding whitespace is ignored in the comparison, but one extra "。" makes a
  // different text. When all are used the default wins, even if it was sent last; the least recent
  // reply is not looked for.
  const Case cases[] = {
      {"no earlier reply", CustomerIntent::kPriceInquiry, BuyerStage::kConsideration, {}, kPrice1},
      {"first used", CustomerIntent::kPriceInquiry, BuyerStage::kConsideration, {out(kPrice1)}, kPrice2},
      {"compared trimmed", CustomerIntent::kPriceInquiry, BuyerStage::kConsideration,
       {out(" " + std::string(kPrice1) + "\n"), out(kPrice2)}, kPrice3},
      {"all three used", CustomerIntent::kPriceInquiry, BuyerStage::kConsideration,
       {out(kPrice3), out(kPrice2), out(kPrice1)}, kPrice1},
      {"only the last three count", CustomerIntent::kPriceInquiry, BuyerStage::kConsideration,
       {out(kPrice1), out("a"), out("b"), out("c")}, kPrice1},
      {"one character differs", CustomerIntent::kPriceInquiry, BuyerStage::kConsideration,
       {out(std::string(kPrice1) + "。")}, kPrice1},
      {"purchased, nothing used", CustomerIntent::kLogisticsInquiry, BuyerStage::kPurchased, {}, kShipping1},
      {"purchased, both used", CustomerIntent::kExpediteShipment, BuyerStage::kPurchased,
       {out(kShipping1), out(kShipping2)}, kShippingAfterPurchase},
      {"decision, both used", CustomerIntent::kLogisticsInquiry, BuyerStage::kDecision,
       {out(kShipping2), out(kShipping1)}, kShipping1},
  };
  for (const Case& c : cases) {
    // The question stays "多少钱" for the shipping rows as well, so there the intent picks the reply,
    // not the text. Comparing with an optional makes a missing reply fail the row instead of being
    // dereferenced.
    EXPECT_EQ(canned_safe_reply("多少钱", c.intent, c.stage, c.turns), std::optional<std::string>(c.reply)) << c.name;
  }
}

TEST(CannedSafeReply, FixedRepliesFollowTheTextForProductQuestions) {
  struct Case {
    CustomerIntent intent;
    std::string_view text;
    std::string_view starts;
  };
  // The first row names both a colour and how to use the product and must get the usage reply, so
  // usage is matched before colour.
  const Case cases[] = {
      {CustomerIntent::kProductInquiry, "这个颜色怎么用", "使用方法需要"},
      {CustomerIntent::kProductInquiry, "有别的尺码吗", "颜色和规格要以"},
      {CustomerIntent::kProductInquiry, "适合老人吗", "是否适合要"},
      {CustomerIntent::kProductInquiry, "这是什么材质", "商品参数需要"},
      {CustomerIntent::kCompetitorComparison, "跟别家比呢", "对比要看"},
      {CustomerIntent::kQualityConcern, "质量好吗", "质量需要以"},
  };
  for (const Case& c : cases) {
    auto reply = canned_safe_reply(c.text, c.intent, BuyerStage::kConsideration, Turns{out("x")});
    // Stops the test on a missing reply, because the next line dereferences it.
    ASSERT_TRUE(reply) << c.text;
    EXPECT_TRUE(reply->starts_with(c.starts)) << c.text << " -> " << *reply;
  }
}

TEST(CannedSafeReply, OtherIntentWalksItsLadder) {
  // Owned strings are needed here: a string_view does not convert implicitly to the std::string
  // held by a turn or by the expected reply.
  const std::string clarify1(kClarify1), clarify2(kClarify2), clarify3(kClarify3);
  struct Case {
    const char* name;
    std::string_view text;
    BuyerStage stage;
    Turns turns;
    std::optional<std::string> reply;
  };
  // The delivery row drops the quotes and the line break before cutting, and counts characters,
  // not bytes: 7 for the region and city, 3 for the district and 14 numerals make 24. The delivery
  // topic is looked for in the four newest inbound turns, so "快递" as the fifth is ignored.
  // Hesitation must match the whole trimmed text: " 可以吗 " does, "可以吗？" does not.
  const Case cases[] = {
      {"after purchase", "嗯", BuyerStage::kAfterSales, {}, std::string(kOrderReply)},
      {"order mentioned earlier", "那个呢", BuyerStage::kDecision, {out("下单后发")}, std::string(kOrderReply)},
      {"bare hesitation", " 可以吗 ", BuyerStage::kAwareness, {}, std::string(kHesitation)},
      {"hesitation with a mark", "可以吗？", BuyerStage::kAwareness, {}, clarify1},
      {"delivery area, cut to 24 characters", "新疆乌鲁木齐市“天山区”\n一二三四五六七八九十一二三四五六七八九十",
       BuyerStage::kAwareness, {in("快递能到吗")},
       "收到，您是在补充配送地区“新疆乌鲁木齐市天山区一二三四五六七八九十一二三四”对吗？具体能否送达要以下单页显示为准。"},
      {"delivery topic only in the fifth-newest inbound", "北京",
       BuyerStage::kAwareness, {in("快递"), in("a"), in("b"), in("c"), in("d")}, clarify1},
      {"first clarification used", "北京", BuyerStage::kAwareness, {out(kClarify1)}, clarify2},
      {"lower-case direction is not exact", "北京", BuyerStage::kAwareness,
       {{"outbound", clarify1}, {"outbound", clarify2}, {"outbound", clarify3}}, clarify1},
      {"all three used", "北京", BuyerStage::kAwareness, {out(kClarify3), out(kClarify1), out(kClarify2)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canned_safe_reply(c.text, CustomerIntent::kOther, c.stage, c.turns), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace lumora::pipeline
