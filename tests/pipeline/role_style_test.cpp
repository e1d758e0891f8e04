/*
 * Shapes a finished reply to the role profile, tried as tables of input and expected text.
 * apply_role_style can add the customer's address, a sales question and a variation on a repeated
 * reply, and then the sentence limit applies, so an addition may be cut off again.
 * apply_reply_length_and_emoji is tried alone for that limit and for the emoji that follows it.
 */
#include <gtest/gtest.h>

#include "pipeline/role_style.h"

namespace lumora::pipeline {
namespace {

using Turns = std::vector<ConversationTurn>;

// The defaults are neutral: with "您" no address is put in front, "friendly" adds no sales question
// and "none" no emoji. A case then shows just the effect of the argument it changes.
StoreCustomerProfile profile(std::string style = "friendly", std::string length = "concise",
                             std::string emoji = "none", std::string address = "您") {
  StoreCustomerProfile p;
  p.service_style = std::move(style);
  p.reply_length = std::move(length);
  p.emoji_policy = std::move(emoji);
  p.customer_address = std::move(address);
  return p;
}

ConversationTurn out(std::string_view text) { return {"outbound", std::string(text)}; }

TEST(ReplyLengthAndEmoji, CutsAfterTheSentenceLimitAndAddsOneGentleEmoji) {
  struct Case {
    std::string_view text;
    std::string length;
    std::string emoji;
    std::string_view shaped;
  };
  // The limits are two sentences for concise or empty, three for balanced and four for detailed,
  // counting full-width and ASCII marks alike. "A。B!C?D。E。" keeps "A。B!C?" when balanced. An
  // unfinished tail within the limit stays. The emoji comes after the cut, and a reply ending in
  // "～" or an emoji gets none.
  const Case cases[] = {
      {"A。B！C？", "concise", "none", "A。B！"},
      {"A。B！C？", "", "none", "A。B！"},
      {"A。B!C?D。E。", " Balanced ", "none", "A。B!C?"},
      {"A。B!C?D。E。", "detailed", "none", "A。B!C?D。"},
      {"A。B，C", "detailed", "none", "A。B，C"},
      {"  A～B  ", "concise", "none", "A～B"},
      {"好的。", "concise", " GENTLE ", "好的。🙂"},
      {"好的～", "concise", "gentle", "好的～"},
      {"好的👍", "concise", "gentle", "好的👍"},
      {"A。B。C。", "concise", "gentle", "A。B。🙂"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_reply_length_and_emoji(c.text, profile("friendly", c.length, c.emoji)), c.shaped) << c.text;
  }
}

TEST(RoleStyle, AddressNudgeAndRepeatVariationComeBeforeTheCut) {
  const std::string nudged = "价格以页面为准。 您告诉我具体规格，我帮您继续确认。";
  struct Case {
    const char* name;
    std::string_view reply;
    CustomerIntent intent;
    StoreCustomerProfile profile;
    Turns turns;
    std::string_view styled;
  };
  // Additions use up the sentence limit: one sentence plus the nudge makes two and fits concise,
  // while "A。B。" is already full and loses it. Turns run oldest first, and a repeat is looked for
  // among the three newest outbound ones, compared after trimming.
  const Case cases[] = {
      {"address added", " 您好，在的 ", CustomerIntent::kGreeting, profile("friendly", "concise", "none", "亲"), {},
       "亲，您好，在的"},
      {"address already there", "亲，在的", CustomerIntent::kGreeting, profile("friendly", "concise", "none", " 亲 "),
       {}, "亲，在的"},
      {"empty address", "您好", CustomerIntent::kGreeting, profile("friendly", "concise", "none", ""), {}, "您好"},
      {"sales nudge", "价格以页面为准。", CustomerIntent::kPriceInquiry, profile("Sales "), {}, nudged},
      {"no nudge when 规格 is mentioned", "规格不同价格不同。", CustomerIntent::kPriceInquiry, profile("sales"), {},
       "规格不同价格不同。"},
      {"no nudge for a complaint", "价格以页面为准。", CustomerIntent::kComplaint, profile("sales"), {},
       "价格以页面为准。"},
      {"no nudge for professional", "价格以页面为准。", CustomerIntent::kPriceInquiry, profile("professional"), {},
       "价格以页面为准。"},
      {"nudge cut away", "A。B。", CustomerIntent::kProductInquiry, profile("sales"), {}, "A。B。"},
      {"repeat of the third-newest", "在的。", CustomerIntent::kGreeting, profile(),
       {out(" 在的。 "), out("x"), out("y")}, "在的。 我可以继续帮您核对当前问题。"},
      {"repeat of the fourth-newest only", "在的。", CustomerIntent::kGreeting, profile(),
       {out("在的。"), out("x"), out("y"), out("z")}, "在的。"},
      {"inbound repeats do not count", "在的。", CustomerIntent::kGreeting, profile(), {{"INBOUND", "在的。"}},
       "在的。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_role_style(c.reply, c.intent, c.profile, c.turns), c.styled) << c.name;
  }
}

}  // namespace
}  // namespace lumora::pipeline
