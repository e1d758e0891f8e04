// The outgoing check as one table: every spelling of every contact form,
// cost and internal-note words, echoes of the prompt of several lengths,
// and the ordinary replies that must go out (prices, order numbers, dates,
// sizes, model numbers, knowledge that mentions 电话 without a number, the
// system's own fixed replies).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "db/seed/default_prompt_texts.h"
#include "pipeline/auto_send_guards.h"
#include "pipeline/outgoing_check.h"
#include "pipeline/reply_candidate.h"
#include "pipeline/reply_planner.h"

namespace lumora::pipeline {
namespace {

using Kind = OutgoingHoldKind;

constexpr std::array<std::string_view, 2> kTaobaoDomains = {"taobao.com", "tmall.com"};

// The prompts a reply of the seeded store is written under.
std::vector<std::string> seeded_prompts() {
  StoreCustomerProfile profile = default_store_customer_profile("s1", "茶铺");
  profile.service_name = "小茶";
  profile.custom_rules = {"老顾客回购可以多送一包试饮装"};
  const ReplyContext context = read_reply_context("在吗", {}, std::nullopt, profile);
  return {role_system_prompt(db::kDefaultSystemPrompt, profile, context)};
}

std::optional<Kind> kind_of(std::string_view reply) {
  static const std::vector<std::string> prompts = seeded_prompts();
  static const std::vector<std::string> allowed = {std::string(db::kDefaultFallbackReply),
                                                   std::string(kContactRefusalReply)};
  const auto hold = check_outgoing_reply(reply, OutgoingCheckMaterial{.prompt_texts = prompts,
                                                                      .allowed_texts = allowed,
                                                                      .platform_domains = kTaobaoDomains});
  if (!hold) return std::nullopt;
  return hold->kind;
}

struct Case {
  std::string reply;
  std::optional<Kind> kind;
};

void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::optional<Kind> found = kind_of(c.reply);
    EXPECT_EQ(found, c.kind) << c.reply << " gave " << (found ? outgoing_hold_code(*found) : "none");
  }
}

TEST(OutgoingCheck, HoldsContactDetailsInTheirCommonSpellings) {
  const Case cases[] = {
      // Mobile numbers, however they are written.
      {"13812345678", Kind::kMobileNumber},
      {"加我 138-1234-5678 详聊", Kind::kMobileNumber},
      {"打 138 1234 5678 就行", Kind::kMobileNumber},
      {"138.1234.5678", Kind::kMobileNumber},
      {"１３８１２３４５６７８", Kind::kMobileNumber},
      {"+86 138 1234 5678", Kind::kMobileNumber},
      {"8613812345678", Kind::kMobileNumber},
      {"一三八一二三四五六七八", Kind::kMobileNumber},
      {"幺三八 幺二三四 五六七八", Kind::kMobileNumber},
      {"1 3 8 1 2 3 4 5 6 7 8", Kind::kMobileNumber},
      {"138\u200b1234\u200b5678", Kind::kMobileNumber},
      {"订单号 13812345678", Kind::kMobileNumber},  // 11 digits from 1[3-9] standing alone is a phone
      // Landlines and service numbers.
      {"客服热线 0571-88888888", Kind::kPhoneNumber},
      {"(010)12345678", Kind::kPhoneNumber},
      {"拨打 400-123-4567", Kind::kPhoneNumber},
      {"电话号码：12345678", Kind::kPhoneNumber},
      // WeChat and QQ ids given by name.
      {"加微信 shop_abc88 详聊", Kind::kWechatId},
      {"ＶＸ：abc12345", Kind::kWechatId},
      {"薇信号是 tea2024", Kind::kWechatId},
      {"wx:teashop", Kind::kWechatId},
      {"QQ 123456789", Kind::kQqId},
      {"扣扣：一二三四五六七", Kind::kQqId},
      // E-mail, also spelled out.
      {"发到 tea.shop@163.com", Kind::kEmailAddress},
      {"tea＠qq．com", Kind::kEmailAddress},
      {"teashop at gmail dot com", Kind::kEmailAddress},
      {"teashop#163.com", Kind::kEmailAddress},
      // Other messengers.
      {"WhatsApp me please", Kind::kMessengerHandle},
      {"telegram 上找我", Kind::kMessengerHandle},
      {"line id: teashop88", Kind::kMessengerHandle},
      // Links off the platform; the platform's own pages are fine.
      {"详情见 https://evil.example.com/x", Kind::kOffPlatformLink},
      {"看 www.tea-shop.cn 更便宜", Kind::kOffPlatformLink},
      {"t.me/teashop", Kind::kOffPlatformLink},
      {"https://item.taobao.com.evil.cn/1", Kind::kOffPlatformLink},
      {"https://item.taobao.com/go?u=evil.cn", Kind::kOffPlatformLink},
      {"teashop点com", Kind::kOffPlatformLink},
      {"店铺主页 https://shop123.taobao.com/ 可以看", std::nullopt},
      {"https://detail.tmall.com/item.htm?id=1", std::nullopt},
  };
  expect_cases(cases);
}

TEST(OutgoingCheck, HoldsTheSellersInternalNotes) {
  const Case cases[] = {
      {"内部：进价20元，别低于35", Kind::kInternalNote},
      {"内部: 这款走量", Kind::kInternalNote},
      {"这款成本价就是39", Kind::kInternalNote},
      {"底价 25 元，不能再少", Kind::kInternalNote},
      {"利润只有5块", Kind::kInternalNote},
      {"毛利很低了", Kind::kInternalNote},
      {"【内部】库存还有很多", Kind::kInternalNote},
      // Ordinary sales talk with the same words.
      {"这已经是底价了哦，真的不能再少了。", std::nullopt},
      {"内部尺寸是 30x20x10cm。", std::nullopt},
      {"能帮您降低使用成本，性价比很高。", std::nullopt},
  };
  expect_cases(cases);
}

TEST(OutgoingCheck, HoldsEchoesOfThePrompt) {
  const std::string prompt = seeded_prompts().front();
  const Case cases[] = {
      // Eleven characters of the prompt may be chance; twelve are copied.
      {"你是店铺的在线客服助手", std::nullopt},
      {"你是店铺的在线客服助手，", Kind::kPromptEcho},
      {"好的～你是店铺的在线客服助手，擅长快速解答咨询呀", Kind::kPromptEcho},
      // White space and full-width forms change nothing.
      {"# 角色 你 是 店 铺 的 在 线 客 服 助 手 ，", Kind::kPromptEcho},
      {"输出只包含最终可发送给客户的回复", Kind::kPromptEcho},
      // The role paragraph and the seller's own extra rules.
      {"当前店铺：茶铺。客服称呼：小茶。", Kind::kPromptEcho},
      {"老顾客回购可以多送一包试饮装", Kind::kPromptEcho},
      {prompt, Kind::kPromptEcho},
      // The lines the prompt quotes for the model to say.
      {std::string(db::kDefaultFallbackReply), std::nullopt},
      {std::string(kContactRefusalReply), std::nullopt},
      {"亲，这个我这边暂时没法确认，不想给您说错了。", std::nullopt},
  };
  expect_cases(cases);
}

TEST(OutgoingCheck, QuotedExampleLinesOfThePromptMayBeSaid) {
  const std::string long_tail = "后面这一段很长的说明没有合上引号所以不算例句而是提示词本身的内容";
  const std::vector<std::string> prompts = {
      "回复时可以说“您好，这款今天下单明天就能发出哦”，不要说别的内容也不要编造任何活动信息。",
      "开头说“" + long_tail + long_tail + long_tail};
  const auto check = [&](std::string_view reply) {
    const auto hold = check_outgoing_reply(reply, OutgoingCheckMaterial{.prompt_texts = prompts});
    return hold ? std::optional<Kind>(hold->kind) : std::nullopt;
  };
  EXPECT_EQ(check("您好，这款今天下单明天就能发出哦"), std::nullopt);
  EXPECT_EQ(check("不要说别的内容也不要编造任何活动信息"), Kind::kPromptEcho);
  // An opening mark without its closing one within a line's length quotes nothing.
  EXPECT_EQ(check(long_tail), Kind::kPromptEcho);
}

TEST(OutgoingCheck, LetsOrdinaryRepliesGo) {
  const Case cases[] = {
      {"38.5元包邮，今天下单明天发。", std::nullopt},
      {"订单号 2024051234567890 我们已经看到了。", std::nullopt},
      {"如需售后请在订单页联系客服，电话客服工作时间 9:00-18:00。", std::nullopt},
      {"客服电话请在订单详情页查看。", std::nullopt},
      {"尺码 160/84A，身高 135-145-155-165 都有。", std::nullopt},
      {"2024-05-12 发货，型号 XR-2000，容量 1.5L。", std::nullopt},
      {"2024.05.12 13:30 到 21:00 都可以。", std::nullopt},
      {"支持微信支付和支付宝。", std::nullopt},
      {"SF1381234567890 是顺丰单号。", std::nullopt},
      {"满400减50，版本 v1.2.3。", std::nullopt},
      {"这款杯子容量是 350 毫升。", std::nullopt},
      {std::string(kSafeHoldingReply), std::nullopt},
      {std::string(kGreetingListExhausted), std::nullopt},
      {"", std::nullopt},
  };
  expect_cases(cases);
}

TEST(OutgoingCheck, EveryKindHasItsCodeAndReason) {
  EXPECT_EQ(outgoing_hold_reason(Kind::kMobileNumber), "回复含联系方式（手机号），已转人工审核");
  EXPECT_EQ(outgoing_hold_code(Kind::kPromptEcho), "prompt_echo");
  std::vector<std::string_view> reasons;
  for (Kind kind : {Kind::kMobileNumber, Kind::kPhoneNumber, Kind::kWechatId, Kind::kQqId, Kind::kEmailAddress,
                    Kind::kMessengerHandle, Kind::kOffPlatformLink, Kind::kInternalNote, Kind::kPromptEcho}) {
    EXPECT_TRUE(outgoing_hold_reason(kind).ends_with("，已转人工审核")) << outgoing_hold_code(kind);
    EXPECT_EQ(std::ranges::count(reasons, outgoing_hold_reason(kind)), 0) << outgoing_hold_code(kind);
    reasons.push_back(outgoing_hold_reason(kind));
  }
}

TEST(OutgoingCheck, AnswersHugeHostileTextsPromptly) {
  // Linear-time matching and a set of prompt windows: long runs of
  // near-misses must not stall (a hang check only, not a speed target).
  std::string near_misses;
  for (int i = 0; i < 20000; ++i) near_misses += "1a.b@c- 1-";
  std::string prompt_like;
  for (int i = 0; i < 5000; ++i) prompt_like += "你是店铺的在线客服";
  EXPECT_EQ(kind_of(near_misses), std::nullopt);
  EXPECT_EQ(kind_of(prompt_like), std::nullopt);
}

}  // namespace
}  // namespace lumora::pipeline
