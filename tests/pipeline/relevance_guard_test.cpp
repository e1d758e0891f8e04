/*
 * Checks that apply_relevance_guard cuts from a finished reply the parts on topics the customer
 * did not raise, in the current message or in recent inbound turns. The guard edits the candidate
 * in place, so the tests build one with known text, source and confidence, run the guard once and
 * compare those three fields. A cut shows as a source of RELEVANCE_GUARD: plus the dropped topics
 * and a confidence of 0.9; an untouched reply keeps what it came with. When the cut leaves too
 * little, a clarifying question takes the reply's place, picked with the outbound turns in view.
 */
#include <gtest/gtest.h>

#include "pipeline/relevance_guard.h"

namespace lumora::pipeline {
namespace {

using Turns = std::vector<ConversationTurn>;

// The five clarifying questions in the order the guard tries them. They are compared with the
// whole reply, so a change to the guard's wording has to be made here too. With five questions and
// four replies looked back on, one is free whatever was said before.
constexpr std::string_view kQuestion1 = "您是想确认哪一项呢？我只按您问的这一点来回答。";
constexpr std::string_view kQuestion2 = "请问您具体想了解哪款商品的哪个方面？我按您的问题来说。";
constexpr std::string_view kQuestion3 = "方便告诉我您最想确认的是哪一点吗？我就只回答这一项。";
constexpr std::string_view kQuestion4 = "您是想看价格、规格，还是其他方面？我按您关心的来答。";
constexpr std::string_view kQuestion5 = "您是想问这件商品的哪个方面呢？我只回答您问到的内容。";

// Written in mixed case where in() uses capitals: the question cases below pass only if this
// spelling still counts as a reply sent.
ConversationTurn out(std::string_view text) { return {"Outbound", std::string(text)}; }
ConversationTurn in(std::string_view text) { return {"INBOUND", std::string(text)}; }

// Fills the three fields the tests compare; the rest of the candidate keeps its defaults.
ReplyCandidate candidate_of(std::string_view reply, std::string_view source, double confidence) {
  ReplyCandidate candidate;
  candidate.reply_text = reply;
  candidate.decision_source = source;
  candidate.confidence = confidence;
  return candidate;
}

TEST(RelevanceGuard, DropsSentencesOnTopicsNobodyAskedAbout) {
  struct Case {
    const char* name;
    std::string_view customer;
    std::string_view reply;
    // Oldest first: in the sixth-newest case 包邮吗 leads the list and five inbound turns follow it.
    // The outbound b is not counted, the empty turn is.
    Turns turns;
    std::string_view guarded;  // the original reply when nothing changes
    // More than one dropped topic is joined with +, as in 退款售后+发票.
    std::string_view source;
  };
  // Sentences end at a line break, 。 or ！ but not at ～. So the cotton reply has four segments,
  // loses the two in the middle, and the two kept are each closed with 。 though one ended in a
  // line break and the other in nothing.
  const Case cases[] = {
      {"unasked shipping sentence dropped", "这个多少钱？", "这款目前售价59元，可以放心购买。下单后48小时内发货，支持顺丰。",
       {}, "这款目前售价59元，可以放心购买。", "RELEVANCE_GUARD:物流"},
      {"both topics asked", "这个多少钱，什么时候发货？", "这款59元。下单后48小时内发货，支持顺丰。", {},
       "这款59元。下单后48小时内发货，支持顺丰。", "KNOWLEDGE:k1"},
      {"asked in the sixth-newest inbound turn", "那多少钱？", "这款59元，可以放心购买。顺丰48小时内发货。",
       {in("包邮吗"), in("a"), out("b"), in("c"), in(""), in("d"), in("e")},
       "这款59元，可以放心购买。顺丰48小时内发货。", "KNOWLEDGE:k1"},
      {"asked only in the seventh-newest", "那多少钱？", "这款59元，可以放心购买。顺丰48小时内发货。",
       {in("包邮吗"), in("a"), in("b"), in("c"), in(""), in("d"), in("e")}, "这款59元，可以放心购买。",
       "RELEVANCE_GUARD:物流"},
      {"reply on no topic", "能退款吗", "这款是纯棉的，很舒服", {}, "这款是纯棉的，很舒服", "KNOWLEDGE:k1"},
      {"two extra topics, kept segments closed", "这是什么材质", "纯棉材质\n支持退货！发票可开。手感柔软～好评很多",
       {}, "纯棉材质。手感柔软～好评很多。", "RELEVANCE_GUARD:退款售后+发票"},
      // A question asks about its topic by what it asks for, in words of no topic group.
      {"stock asked as 还能买吗", "这款还能买吗", "现货充足，您直接拍下就可以。", {}, "现货充足，您直接拍下就可以。",
       "KNOWLEDGE:k1"},
      {"price asked as 怎么卖", "这款怎么卖", "价格是59元一盒，很划算的。", {}, "价格是59元一盒，很划算的。",
       "KNOWLEDGE:k1"},
      {"delivery asked as 几天到", "几天到", "快递一般三天左右就能送到您手上。", {}, "快递一般三天左右就能送到您手上。",
       "KNOWLEDGE:k1"},
      {"after-sales asked as 坏了", "东西坏了", "抱歉给您添麻烦了，这边给您处理售后换货。", {},
       "抱歉给您添麻烦了，这边给您处理售后换货。", "KNOWLEDGE:k1"},
      {"stock asked in an earlier turn", "黑色的呢", "黑色也有现货，您可以直接拍。", {in("这款还能买吗"), out("有的")},
       "黑色也有现货，您可以直接拍。", "KNOWLEDGE:k1"},
      {"special invoice asked as 专票", "能开专票吗", "抱歉亲，不开专票，只能开电子普通发票哦。", {},
       "抱歉亲，不开专票，只能开电子普通发票哦。", "KNOWLEDGE:k1"},
      {"seven days' return asked", "内衣能七天无理由吗", "内衣类商品不支持七天无理由退货哦", {},
       "内衣类商品不支持七天无理由退货哦", "KNOWLEDGE:k1"},
      {"delivery asked as 几天能到", "几天能到", "快递一般3-5天到，偏远地区5-7天哦。", {},
       "快递一般3-5天到，偏远地区5-7天哦。", "KNOWLEDGE:k1"},
      {"stock asked as 还有吗", "M码还有吗", "M码库存只剩5件了，喜欢的话尽快下单哦。", {},
       "M码库存只剩5件了，喜欢的话尽快下单哦。", "KNOWLEDGE:k1"},
      {"a courier's extra charge answers the courier", "能发顺丰吗", "可以的亲，默认中通，顺丰需补差价12元。", {},
       "可以的亲，默认中通，顺丰需补差价12元。", "KNOWLEDGE:k1"},
      {"a courier question still keeps out the price", "能发顺丰吗", "可以的亲，默认发中通快递。这款价格是168元。", {},
       "可以的亲，默认发中通快递。", "RELEVANCE_GUARD:价格"},
      // 退 as the question's verb asks about a return; 退 of another word does not.
      {"return asked as 能退吗", "定制的能退吗", "定制商品不支持七天无理由退货，还请您谅解。", {},
       "定制商品不支持七天无理由退货，还请您谅解。", "KNOWLEDGE:k1"},
      {"return asked as 退不退 in an earlier turn", "那红色的呢", "红色也是定制款，不支持退货的哦。",
       {in("定制的退不退"), out("您好")}, "红色也是定制款，不支持退货的哦。", "KNOWLEDGE:k1"},
      {"return asked as 可以退吗 with a price", "59元的这款可以退吗？", "这款支持七天无理由退货。", {},
       "这款支持七天无理由退货。", "KNOWLEDGE:k1"},
      {"退色 asks about no return", "洗了会退色吗", "不会退色的，请放心。支持七天无理由退货。", {},
       "不会退色的，请放心。", "RELEVANCE_GUARD:退款售后"},
      {"会退 after washing is fading", "洗了会退吗", "洗了不会褪色的，放心。不满意支持七天无理由退货。", {},
       "洗了不会褪色的，放心。", "RELEVANCE_GUARD:退款售后"},
      {"会退 after a colour difference asks a return", "有色差会退吗", "色差问题支持七天无理由退货。", {},
       "色差问题支持七天无理由退货。", "KNOWLEDGE:k1"},
      {"会退 after a wrong colour asks a return", "颜色发错了会退吗", "发错了给您退货重发。", {},
       "发错了给您退货重发。", "KNOWLEDGE:k1"},
      {"能退 after washing still asks a return", "洗了还能退吗", "不影响二次销售的话，支持七天无理由退货。", {},
       "不影响二次销售的话，支持七天无理由退货。", "KNOWLEDGE:k1"},
      {"a stock question still keeps out delivery", "这款还能买吗", "现货充足，您直接拍下就可以。下单后48小时内发货。",
       {}, "现货充足，您直接拍下就可以。", "RELEVANCE_GUARD:物流"},
      // The answer asked for keeps its clauses where its sentence runs on into an unasked topic.
      {"a price sentence running on into free shipping", "这个茶多少钱",
       "亲，这款明前龙井每罐250克，售价168元，全国包邮哦（偏远地区除外）。", {}, "亲，这款明前龙井每罐250克，售价168元。",
       "RELEVANCE_GUARD:物流"},
      {"a price sentence running on into a courier's charge", "多少钱", "这款售价168元，默认中通，顺丰需补差价12元。", {},
       "这款售价168元。", "RELEVANCE_GUARD:物流"},
      {"only a word of address before an unasked topic", "多少钱", "这款59元，很划算。亲，下单后48小时内发货，很快的。",
       {}, "这款59元，很划算。", "RELEVANCE_GUARD:物流"},
      // Goods sent back answer a return; a delivery does not.
      {"a return's courier number", "退货怎么弄", "如果您已经寄了，在订单页填写快递单号就行。", {},
       "如果您已经寄了，在订单页填写快递单号就行。", "KNOWLEDGE:k1"},
      {"a delivery beside a return", "退货怎么弄", "在订单页申请退货就行。下单后48小时内发货。", {},
       "在订单页申请退货就行。", "RELEVANCE_GUARD:物流"},
  };
  for (const Case& c : cases) {
    // 0.8 differs from the guard's own 0.9, so a reply wrongly marked as trimmed shows even where
    // its text comes out the same.
    ReplyCandidate candidate = candidate_of(c.reply, "KNOWLEDGE:k1", 0.8);
    apply_relevance_guard(candidate, c.customer, c.turns);
    EXPECT_EQ(candidate.reply_text, c.guarded) << c.name;
    EXPECT_EQ(candidate.decision_source, c.source) << c.name;
    EXPECT_EQ(candidate.confidence, c.source.starts_with("RELEVANCE_GUARD:") ? 0.9 : 0.8) << c.name;
  }
}

// What decides is how much the cut leaves: 59元。 is too little to send, while the table above keeps
// 这款59元，很划算。 as an answer.
TEST(RelevanceGuard, TooLittleLeftBecomesAClarifyingQuestionNotAmongTheLastFourReplies) {
  struct Case {
    const char* name;
    Turns turns;
    std::string_view question;
  };
  // Where question 1 is followed by a, b, c and d it has left the four-reply window and may be
  // asked again. With all five used the window holds 2 to 5, so 1 is again the first free.
  const Case cases[] = {
      {"nothing said before", {}, kQuestion1},
      {"first used", {out(kQuestion1)}, kQuestion2},
      {"used five replies ago", {out(kQuestion1), out("a"), out("b"), out("c"), out("d")}, kQuestion1},
      {"all five used", {out(kQuestion1), out(kQuestion2), out(kQuestion3), out(kQuestion4), out(kQuestion5)},
       kQuestion1},
      {"four used, one left", {out(kQuestion1), out(kQuestion2), out(kQuestion3), out(kQuestion5)}, kQuestion4},
  };
  for (const Case& c : cases) {
    ReplyCandidate candidate = candidate_of("59元。下单后48小时内发货。", "AI:openai_compatible", 0.7);
    apply_relevance_guard(candidate, "这个多少钱？", c.turns);
    EXPECT_EQ(candidate.reply_text, c.question) << c.name;
    // The source still names the topic cut, though nothing of the original text is left in the
    // reply.
    EXPECT_EQ(candidate.decision_source, "RELEVANCE_GUARD:物流") << c.name;
    EXPECT_EQ(candidate.confidence, 0.9) << c.name;
  }
}

}  // namespace
}  // namespace lumora::pipeline
