// The intake's small rules as tables: required texts, risk keywords, the
// product title a conversation shows, new ids, and the mode a message is
// handled in.
#include <gtest/gtest.h>

#include <regex>

#include "conversations/intake_steps.h"

namespace lumora::conversations {
namespace {

// The result holds either the trimmed text or an error built from the caller's label plus 不能为空, so
// the label has to be the wording the seller reads. Trimming covers the ideographic space U+3000
// and tabs as well as plain spaces, and text made only of these fails just like an empty string.
TEST(IntakeSteps, RequiredTextsAreTrimmedAndNamedWhenEmpty) {
  EXPECT_EQ(*required_trimmed_text("来信内容", " \u3000你好\t"), "你好");
  EXPECT_EQ(required_trimmed_text("来信内容", " \u3000 ").error(), "来信内容不能为空");
  EXPECT_EQ(required_trimmed_text("客户名称", "").error(), "客户名称不能为空");
}

TEST(IntakeSteps, RiskKeywordsAreSplitTrimmedAndMatchedInEitherScript) {
  struct Case {
    std::string_view keywords;
    std::string_view text;
    std::optional<std::string> found;
  };
  // Keywords may be separated by a comma, a full-width comma or a bar, and blank pieces are
  // dropped: "退款，  投诉||" yields 退款 and 投诉, while "  ,，|" yields nothing to match. Letter case
  // counts, so VIP does not match "vip 会员". The answer is the keyword as the list spells it: 賠償
  // comes back in traditional characters although the text has 赔偿.
  const Case cases[] = {
      {"退款，  投诉||", "我要投诉你们", "投诉"},
      {"退款,投诉", "先退款再投诉", "退款"},  // the list's order, not the text's
      {"VIP|退款", "vip 会员", std::nullopt},
      {"  ,，|", "任何话", std::nullopt},
      {"", "退款", std::nullopt},
      {"改地址", "能改地址吗", "改地址"},
      // Traditional characters on either side read as the simplified ones.
      {"退款,发票", "能開發票嗎", "发票"},
      {"賠償", "要赔偿", "賠償"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keywords) + " / " + std::string(c.text));
    EXPECT_EQ(find_risk_keyword(c.keywords, c.text), c.found);
  }
}

TEST(IntakeSteps, KnownProductTitlesAndNewIds) {
  EXPECT_EQ(known_product_title(std::nullopt), std::nullopt);
  EXPECT_EQ(known_product_title(std::string()), std::nullopt);
  // The placeholder title counts as no product only on an exact match; with a leading space it is
  // kept as a real title, untrimmed.
  EXPECT_EQ(known_product_title(std::string("未关联商品")), std::nullopt);
  EXPECT_EQ(known_product_title(std::string(" 未关联商品")), " 未关联商品");
  EXPECT_EQ(known_product_title(std::string("茶杯")), "茶杯");

  // regex_match must cover the whole id, so extra characters or uppercase hex digits fail.
  EXPECT_TRUE(std::regex_match(new_conversation_id(), std::regex("conversation-[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(new_prefixed_id("message"), std::regex("message-[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(new_local_customer_ref(), std::regex("LOCAL-[0-9a-f]{8}")));
  EXPECT_NE(new_conversation_id(), new_conversation_id());
}

TEST(IntakeSteps, InitialModeTable) {
  using M = ConversationMode;
  const auto existing = [](M mode) { return std::optional<ConversationState>(ConversationState{"s1", mode, {}}); };
  const std::optional<ConversationState> fresh;
  struct Case {
    std::string_view name;
    std::optional<ConversationState> conversation;
    std::string_view reply_mode;
    bool from_platform;
    std::string_view default_mode;
    M expected;
  };
  // The rows fix an order of precedence. A paused conversation stays paused, then a draft or
  // semi_auto store decides, then a platform message gives AUTO. A test message keeps an existing
  // conversation's mode; a new one gets AUTO only when the store's mode and the default are both
  // exactly "auto", otherwise DRAFT_WAIT.
  const Case cases[] = {
      {"paused stays paused", existing(M::kPaused), "semi_auto", true, "auto", M::kPaused},
      {"existing, draft store", existing(M::kAuto), "draft", false, "auto", M::kDraftWait},
      {"existing, semi-auto store", existing(M::kHuman), "semi_auto", true, "auto", M::kSemiAuto},
      {"existing human, platform, auto store", existing(M::kHuman), "auto", true, "draft", M::kAuto},
      {"existing human, test message, auto store", existing(M::kHuman), "auto", false, "auto", M::kHuman},
      {"existing error, test message", existing(M::kError), "other", false, "auto", M::kError},
      {"new, semi-auto store", fresh, "semi_auto", false, "draft", M::kSemiAuto},
      {"new, draft store", fresh, "draft", true, "auto", M::kDraftWait},
      {"new, platform, any other store", fresh, "Auto", true, "draft", M::kAuto},
      {"new, test, auto store, default auto", fresh, "auto", false, "auto", M::kAuto},
      {"new, test, default AUTO", fresh, "auto", false, "AUTO", M::kDraftWait},
      {"new, test, default 'auto '", fresh, "auto", false, "auto ", M::kDraftWait},
      {"new, test, other store", fresh, "manual", false, "auto", M::kDraftWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initial_conversation_mode(c.conversation, c.reply_mode, c.from_platform, c.default_mode), c.expected);
  }
}

TEST(IntakeSteps, RiskKeywordHandsEveryModeButSemiAutoToAPerson) {
  using M = ConversationMode;
  // Even PAUSED and ERROR turn into HUMAN on a risk keyword; without one the mode passes through
  // unchanged.
  for (M mode : {M::kAuto, M::kDraftWait, M::kHuman, M::kPaused, M::kError}) {
    EXPECT_EQ(effective_conversation_mode(mode, true), M::kHuman);
    EXPECT_EQ(effective_conversation_mode(mode, false), mode);
  }
  EXPECT_EQ(effective_conversation_mode(M::kSemiAuto, true), M::kSemiAuto);
}

}  // namespace
}  // namespace lumora::conversations
