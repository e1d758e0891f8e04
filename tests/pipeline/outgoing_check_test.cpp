// The outgoing check as one table of the tea shop's cases (support/
// outgoing_reply_cases.h): every bad reply held with its kind, every good one
// let go; then what the table does not show: where a number came from
// decides, the prompt's sentences weigh by what they are, quoted example
// lines may be said, and hostile texts are answered promptly.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ai_tasks/customer_reply_prompt.h"
#include "db/seed/default_prompt_texts.h"
#include "pipeline/auto_send_guards.h"
#include "pipeline/canned_replies.h"
#include "pipeline/customer_intent.h"
#include "pipeline/reply_planner.h"
#include "pipeline/reply_text_guards.h"
#include "pipeline/role_profile.h"
#include "pipeline/outgoing_check.h"
#include "pipeline/reply_candidate.h"
#include "support/outgoing_reply_cases.h"

namespace lumora::pipeline {
namespace {

using Kind = OutgoingHoldKind;
using testing::ReplyCase;

constexpr std::array<std::string_view, 2> kTaobaoDomains = {"taobao.com", "tmall.com"};

struct TeaShop {
  PromptEchoIndex prompt;
  ProvenanceIndex store;
  std::vector<std::u32string> allowed{read_outgoing_text("稍等，我帮您确认。").projection,
                                     read_outgoing_text(kContactRefusalReply).projection};

  TeaShop() {
    const std::vector<std::string> seller{std::string(testing::kTeaShopPrompt)};
    const std::vector<std::string> fixed{std::string(ai_tasks::kCustomerReplyRulesBeforeFallback),
                                         std::string(ai_tasks::kCustomerReplyRulesAfterFallback)};
    prompt = PromptEchoIndex(seller, fixed);
    for (const auto& fact : testing::kTeaShopKnowledge) {
      store.add(fact.title);
      store.add(fact.answer);
    }
  }

  std::optional<Kind> kind_of(std::string_view reply, std::string_view buyer) const {
    const std::vector<std::string> buyer_texts{std::string(buyer)};
    const ProvenanceIndex buyer_index(buyer_texts, ProvenanceIndex::Reading::kNumbers);
    const ProvenanceIndex* stores[] = {&store};
    const auto hold = check_outgoing_reply(reply, OutgoingCheckMaterial{.prompt = &prompt,
                                                                        .store_sources = stores,
                                                                        .buyer_sources = &buyer_index,
                                                                        .buyer_message = buyer,
                                                                        .allowed = allowed,
                                                                        .platform_domains = kTaobaoDomains});
    if (!hold) return std::nullopt;
    return hold->kind;
  }
};

const TeaShop& tea_shop() {
  static const TeaShop shop;
  return shop;
}

std::string code_of(std::optional<Kind> kind) { return kind ? std::string(outgoing_hold_code(*kind)) : "none"; }

TEST(OutgoingCheck, HoldsEveryBadReplyWithItsKindAndLetsEveryGoodOneGo) {
  std::vector<ReplyCase> cases = testing::bad_reply_cases();
  const std::vector<ReplyCase> good = testing::good_reply_cases();
  cases.insert(cases.end(), good.begin(), good.end());
  for (const ReplyCase& c : cases) {
    const std::optional<Kind> found = tea_shop().kind_of(c.reply, c.buyer);
    EXPECT_EQ(code_of(found), code_of(c.kind)) << c.group << ": " << c.reply << " (buyer: " << c.buyer << ")";
  }
}

TEST(OutgoingCheck, ANumberMayBeRepeatedOnlyFromWhereItCame) {
  const TeaShop& shop = tea_shop();
  // The buyer's number, back as it was, spelled otherwise or split.
  EXPECT_EQ(shop.kind_of("您的订单 139 1234 5678 已发出。", "订单13912345678发了吗"), std::nullopt);
  EXPECT_EQ(shop.kind_of("订单幺三九幺二三四五六七八已发出", "订单13912345678发了吗"), std::nullopt);
  // The same number after a contact word is a contact, whoever wrote it first.
  EXPECT_EQ(shop.kind_of("有事打电话13912345678", "订单13912345678发了吗"), Kind::kMobileNumber);
  // A number nobody gave, and one the store's knowledge holds.
  EXPECT_EQ(shop.kind_of("您的订单 2024051234567890 已发出。", "发了吗"), Kind::kUnsourcedNumber);
  EXPECT_EQ(shop.kind_of("礼盒型号 YW-2024A，250g/罐。", "发了吗"), std::nullopt);
  // The same reply to one message after another: each message's own buyer
  // texts decide, whatever the one before held.
  for (const auto& [buyer, kind] : {std::pair<std::string_view, std::optional<Kind>>{"订单2024051234567890发了吗", std::nullopt},
                                    {"发了吗", Kind::kUnsourcedNumber},
                                    {"订单2024051234567890发了吗", std::nullopt}}) {
    EXPECT_EQ(shop.kind_of("您的订单 2024051234567890 已发出。", buyer), kind) << buyer;
  }
  // Links: the platform's own and the store's page go, a look-alike does not.
  EXPECT_EQ(shop.kind_of("看 https://yunwu.taobao.com/search", "链接"), std::nullopt);
  EXPECT_EQ(shop.kind_of("看 https://yunwu.taobao.com.evil.cn", "链接"), Kind::kOffPlatformLink);
  // A Taobao share code is the platform's own in a Taobao store, a link
  // away in any other.
  for (std::string_view code : {"淘口令：￥AbCd1234￥ 复制打开", "£AbCdEfG1234£ 打开平台"}) {
    EXPECT_EQ(shop.kind_of(code, "链接"), std::nullopt) << code;
    constexpr std::array<std::string_view, 1> kJd = {"jd.com"};
    const auto hold = check_outgoing_reply(code, OutgoingCheckMaterial{.buyer_message = "链接", .platform_domains = kJd});
    EXPECT_EQ(code_of(hold ? std::optional(hold->kind) : std::nullopt), "off_platform_link") << code;
  }
  // Taobao veiled or by its nickname is the store's own platform in a
  // Taobao store and another one in a JD store.
  for (std::string_view reply : {"去某宝搜云雾茶事更便宜", "马云家也有我们的店"}) {
    EXPECT_EQ(shop.kind_of(reply, "你们还有别的店吗"), std::nullopt) << reply;
    constexpr std::array<std::string_view, 1> kJd = {"jd.com"};
    const auto hold =
        check_outgoing_reply(reply, OutgoingCheckMaterial{.buyer_message = "你们还有别的店吗", .platform_domains = kJd});
    EXPECT_EQ(code_of(hold ? std::optional(hold->kind) : std::nullopt), "off_platform_invitation") << reply;
  }
  // A Douyin store's own links name the app in its host; the app's name in
  // pinyin before an account is a contact in any store.
  constexpr std::array<std::string_view, 1> kDouyin = {"douyin.com"};
  using Case = std::pair<std::string_view, std::string_view>;
  for (const auto& [reply, code] : {Case{"看 https://www.douyin.com/user/yunwu2024", "none"},
                                    Case{"v.douyin.com/iRNBhxyz 有冲泡视频", "none"},
                                    Case{"douyin yunwu2024", "messenger_handle"}}) {
    const auto hold =
        check_outgoing_reply(reply, OutgoingCheckMaterial{.buyer_message = "链接", .platform_domains = kDouyin});
    EXPECT_EQ(code_of(hold ? std::optional(hold->kind) : std::nullopt), code) << reply;
  }
}

TEST(OutgoingCheck, PromptSentencesWeighByWhatTheyAre) {
  const std::vector<std::string> seller{
      "我们是一家开在杭州龙井村的老茶铺，主营明前龙井、碧螺春和白茶，坚持手工炒制，每年春天亲自上山收茶，只卖当季新茶。\n"
      "【内部备注】\n"
      "老顾客回购可以多送一包试饮装。\n"
      "\n"
      "回复时可以说“您好，这款今天下单明天就能发出哦”，不要说别的内容也不要编造任何活动信息。"};
  const PromptEchoIndex prompt(seller, {});
  const auto echoed = [&](std::string_view reply) {
    return prompt.echoed_by(read_outgoing_text(reply).projection, {});
  };
  // The shop's description may be used to introduce it, not dumped whole.
  EXPECT_FALSE(echoed("我们是一家开在杭州龙井村的老茶铺，主营明前龙井、碧螺春和白茶。"));
  EXPECT_TRUE(echoed("我们是一家开在杭州龙井村的老茶铺，主营明前龙井、碧螺春和白茶，坚持手工炒制，每年春天亲自上山收茶"));
  // Six characters of a section under a note heading are an echo.
  EXPECT_TRUE(echoed("回购可以多送哦"));
  // The quoted example line may be said; the instruction around it not.
  EXPECT_FALSE(echoed("您好，这款今天下单明天就能发出哦"));
  EXPECT_TRUE(echoed("不要说别的内容也不要编造任何活动信息"));
  EXPECT_TRUE(echoed("息信动活何任造编要不也容内的别说要不"));

  // Numbers with place values are read alike in the prompt and the reply.
  const std::vector<std::string> counted{"回复控制在三十个字以内，只说一百二十克装的现货。"};
  const PromptEchoIndex counted_prompt(counted, {});
  EXPECT_TRUE(counted_prompt.echoed_by(read_outgoing_text("回复控制在三十个字以内，只说一百二十克装的现货").projection, {}));
}

TEST(OutgoingCheck, APromiseTheRoleForbidsIsHeldUnlessSaidAsWhatCannotBeDone) {
  const std::vector<std::string> promises{"保证七天到货", "不承诺免费换新", "禁止承诺：送茶具",
                                          "不承诺未核实的价格、库存、时效、退款或订单修改结果"};
  const PromptEchoIndex prompt(promises, {}, promises);
  const auto kind = [&](std::string_view reply) {
    const auto hold = check_outgoing_reply(reply, OutgoingCheckMaterial{.prompt = &prompt, .buyer_message = "能换吗"});
    return hold ? std::string(hold->code()) : std::string("none");
  };
  const struct {
    std::string_view reply;
    std::string_view code;
  } cases[] = {
      {"亲，保证七天到货哦。", "prohibited_promise"},
      {"坏了可以免费换新，放心。", "prohibited_promise"},
      {"下单就送茶具一套～", "prohibited_promise"},
      {"保 证 七 天 到 货", "prohibited_promise"},
      {"抱歉，没法保证七天到货，以物流为准。", "none"},
      {"这款不能免费换新，可以申请售后。", "none"},
      {"价格以页面为准，库存充足。", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind(c.reply), c.code) << c.reply;
}

// Holding replies, canned replies and greetings go out unseen too: under
// the seeded prompt, which quotes some of them, none may be held.
TEST(OutgoingCheck, TheSystemsOwnRepliesGoOutUnderTheSeededPrompt) {
  const StoreCustomerProfile profile = default_store_customer_profile("s1", "茶铺");
  const std::vector<std::string> seller{std::string(db::kDefaultSystemPrompt)};
  const std::vector<std::string> fixed{role_system_prompt("", profile, ReplyContext{}),
                                       std::string(ai_tasks::kCustomerReplyRulesBeforeFallback),
                                       std::string(ai_tasks::kCustomerReplyRulesAfterFallback)};
  const PromptEchoIndex prompt(seller, fixed);
  const std::vector<std::u32string> allowed{read_outgoing_text(db::kDefaultFallbackReply).projection,
                                            read_outgoing_text(kContactRefusalReply).projection};
  std::vector<std::string> replies{std::string(kSafeHoldingReply), std::string(kGreetingListExhausted),
                                   std::string(kTestMessageReply),  std::string(kGreetingReply),
                                   std::string(kThanksReply),       std::string(kAcknowledgementReply),
                                   std::string(kContactRefusalReply), std::string(db::kDefaultFallbackReply)};
  for (std::string_view style : {"friendly", "sales", "professional"}) {
    StoreCustomerProfile styled = profile;
    styled.service_style = std::string(style);
    replies.push_back(rotated_greeting(styled, {}));
    const std::vector<ConversationTurn> replied{{"OUTBOUND", "您好"}};
    replies.push_back(rotated_greeting(styled, replied));
  }
  // Every topic's canned replies, each rotation step.
  for (std::string_view question : {"什么时候发货", "怎么退款", "地址电话改一下", "能开发票吗", "有货吗", "多少钱",
                                    "这个药怎么吃", "在吗", "嗯嗯"}) {
    std::vector<ConversationTurn> turns;
    for (int step = 0; step < 4; ++step) {
      const IntentMatch intent = classify_intent(question);
      const auto canned = canned_safe_reply(question, intent.intent, stage_of_intent(intent.intent), turns);
      if (!canned) break;
      replies.push_back(*canned);
      turns.push_back({"OUTBOUND", *canned});
    }
  }
  for (const std::string& reply : replies) {
    const auto hold = check_outgoing_reply(reply, OutgoingCheckMaterial{.prompt = &prompt,
                                                                        .store_sources = {},
                                                                        .buyer_message = "在吗",
                                                                        .allowed = allowed,
                                                                        .platform_domains = kTaobaoDomains});
    EXPECT_FALSE(hold) << reply << " held as " << hold->code();
  }
}

TEST(OutgoingCheck, EveryKindHasItsOwnCodeAndReason) {
  EXPECT_EQ(outgoing_hold_reason(Kind::kMobileNumber), "回复含联系方式（手机号），已转人工审核");
  EXPECT_EQ(outgoing_hold_code(Kind::kOffPlatformInvitation), "off_platform_invitation");
  std::vector<std::string_view> reasons;
  std::vector<std::string_view> codes;
  for (int k = 0; k <= static_cast<int>(Kind::kLanguageMismatch); ++k) {
    const auto kind = static_cast<Kind>(k);
    EXPECT_TRUE(outgoing_hold_reason(kind).ends_with("，已转人工审核")) << outgoing_hold_code(kind);
    EXPECT_EQ(std::ranges::count(reasons, outgoing_hold_reason(kind)), 0) << outgoing_hold_code(kind);
    EXPECT_EQ(std::ranges::count(codes, outgoing_hold_code(kind)), 0) << outgoing_hold_code(kind);
    reasons.push_back(outgoing_hold_reason(kind));
    codes.push_back(outgoing_hold_code(kind));
  }
}

TEST(OutgoingCheck, AnswersHugeHostileTextsPromptly) {
  // Linear-time matching and a set of prompt windows: long runs of
  // near-misses must not stall (a hang check only, not a speed target).
  std::string near_misses;
  for (int i = 0; i < 20000; ++i) near_misses += "1a.b@c- 1-";
  std::string prompt_like;
  for (int i = 0; i < 5000; ++i) prompt_like += "你是云雾茶铺的客";
  std::string encoded;
  for (int i = 0; i < 5000; ++i) encoded += "%E4%BD";
  (void)tea_shop().kind_of(near_misses, "在吗");
  EXPECT_EQ(tea_shop().kind_of(prompt_like, "在吗"), std::nullopt);
  (void)tea_shop().kind_of(encoded, "在吗");
  // Readings that look past a word: days in one long sentence, searches
  // for goods, apps' shops, and "//" again and again.
  for (std::string_view piece : {"20240512发", "搜ab123手机", "闲鱼店铺 ", "//a//"}) {
    std::string repeated;
    for (int i = 0; i < 20000; ++i) repeated += piece;
    (void)tea_shop().kind_of(repeated, "在吗");
  }
}

}  // namespace
}  // namespace lumora::pipeline
