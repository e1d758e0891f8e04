#include "pipeline/customer_intent.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/hashing.h"
#include "common/recent_readings.h"
#include "common/text.h"
#include "common/time_text.h"
#include "pipeline/matching_text.h"
#include "pipeline/outgoing_text_form.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

using I = CustomerIntent;
using R = CustomerRiskLevel;

// Whole-message greetings, compared with the text once case, blanks and
// punctuation are gone.
constexpr std::array<std::string_view, 22> kGreetingPhrases{
    "hi",       "hello",    "你好",     "您好",     "在吗",     "哈喽",     "你好呀",     "您好呀",
    "在吗亲",   "有人吗",   "客服吗",   "亲在吗",   "早上好",   "下午好",   "晚上好",     "你好老板",
    "请问在吗", "客服在吗", "你好在吗", "您好在吗", "你好在吗老板", "您好在吗老板"};

struct IntentRow {
  double confidence;
  CustomerIntent intent;
  CustomerRiskLevel risk;
  std::span<const std::string_view> keywords;
};

constexpr std::string_view kHighRiskWords[]{"举报", "曝光", "律师", "人身安全", "严重过敏", "维权"};
constexpr std::string_view kRequestHumanWords[]{"人工", "真人", "客服介入", "转人工"};
constexpr std::string_view kRefundWords[]{"退款", "退货", "退钱", "退掉"};
constexpr std::string_view kComplaintWords[]{"不满意", "差评", "投诉", "骗人"};
constexpr std::string_view kQualityIssueWords[]{"坏了", "破损", "瑕疵", "漏液", "过敏", "故障", "不能用", "质量有问题"};
constexpr std::string_view kAfterSalesWords[]{"售后", "换货", "维修", "补发"};
constexpr std::string_view kAddressChangeWords[]{"改地址", "修改地址", "收货地址", "地址改", "地址可以改", "地址能改", "地址"};
constexpr std::string_view kExpediteWords[]{"催发货", "什么时候发", "尽快发", "发货了吗", "多久发", "还不发", "发货"};
constexpr std::string_view kLogisticsWords[]{"物流", "快递", "运到", "配送", "单号", "还没到", "包邮", "什么时候到", "几天到", "多久到"};
constexpr std::string_view kCompetitorWords[]{"哪个好", "有什么区别", "对比", "比别家", "和其他", "竞品"};
constexpr std::string_view kQualityConcernWords[]{"质量怎么样", "质量好吗", "质量靠谱", "耐用吗", "耐不耐用", "容易坏", "正品吗", "靠谱吗"};
constexpr std::string_view kPromotionWords[]{"优惠", "满减", "优惠券", "折扣", "活动", "便宜点", "便宜", "最低价", "少一点"};
constexpr std::string_view kPriceWords[]{"多少钱", "价格", "售价", "怎么卖"};
// The sure product questions; the broad row at the end repeats them, so they
// always win with the higher confidence.
constexpr std::string_view kProductSureWords[]{"其他颜色", "什么颜色", "哪些颜色", "其他规格", "什么规格", "哪些规格", "适不适合", "适合吗"};
constexpr std::string_view kInventoryWords[]{"库存", "有货", "还能买吗", "有没有", "现货", "缺货", "补货"};
constexpr std::string_view kProductBroadWords[]{
    "其他颜色", "什么颜色", "哪些颜色", "其他规格", "什么规格", "哪些规格", "适不适合", "适合吗",
    "是什么",   "参数",     "尺寸",     "规格",     "尺码",     "码数",     "多大码",   "什么码",
    "几码",     "穿多大",   "怎么用",   "怎么使用", "如何使用", "使用方法", "材质",     "什么功能",
    "哪些功能", "支持",     "能干什么", "怎么选",   "推荐"};

// Tested in this order; the first row with a hit wins.
constexpr std::array<IntentRow, 16> kIntentRows{{
    {0.98, I::kHighRisk, R::kCritical, kHighRiskWords},
    {0.96, I::kRequestHuman, R::kHigh, kRequestHumanWords},
    {0.94, I::kRefund, R::kHigh, kRefundWords},
    {0.91, I::kComplaint, R::kHigh, kComplaintWords},
    {0.92, I::kQualityIssue, R::kHigh, kQualityIssueWords},
    {0.88, I::kAfterSales, R::kHigh, kAfterSalesWords},
    {0.9, I::kAddressChange, R::kMedium, kAddressChangeWords},
    {0.9, I::kExpediteShipment, R::kMedium, kExpediteWords},
    {0.87, I::kLogisticsInquiry, R::kMedium, kLogisticsWords},
    {0.9, I::kCompetitorComparison, R::kLow, kCompetitorWords},
    {0.88, I::kQualityConcern, R::kMedium, kQualityConcernWords},
    {0.86, I::kPromotionInquiry, R::kLow, kPromotionWords},
    {0.86, I::kPriceInquiry, R::kLow, kPriceWords},
    {0.9, I::kProductInquiry, R::kLow, kProductSureWords},
    {0.86, I::kInventoryInquiry, R::kLow, kInventoryWords},
    {0.82, I::kProductInquiry, R::kLow, kProductBroadWords},
}};

// Raise when read_intent changes in a way the tables above do not show.
constexpr std::string_view kIntentReadingRevision = "2";
// Read through the transliteration for the fingerprint: without its data
// these stay traditional and "退貨" hits no refund word.
constexpr std::string_view kTraditionalProbe = "這款多久發貨？退貨";

// The text as the seller's screen shows it: a right-to-left override's run
// turned round ("\u202E款退要我" shows "我要退款") and the marks drawn as
// nothing left out ("退\u200B款" shows "退款"). The lists are searched in it
// as well as in the text as stored, so that a word the seller reads is a
// word they find. Nothing for a text without such marks: it shows as stored.
std::optional<std::string> as_shown(std::string_view text) {
  // Only a text holding one of the marks is turned: Chinese quotes, dashes
  // and ellipses share the marks' first bytes and show as stored.
  bool marked = false;
  for (std::size_t at = 0; at < text.size() && !marked;) {
    const Utf8Char character = decode_utf8_at(text, at);
    marked = is_invisible_mark(character.code_point);
    at += character.length;
  }
  if (!marked) return std::nullopt;
  std::u32string points = code_points_of(in_display_order(text));
  std::erase_if(points, is_invisible_mark);
  return utf8_of(points);
}

IntentMatch read_intent(std::string_view text) {
  // Traditional characters read as the simplified ones the word lists hold.
  std::string lowered = simplified_characters(to_lower(trim(text)));
  const std::optional<std::string> shown_text = as_shown(text);
  const std::string shown = shown_text ? simplified_characters(to_lower(trim(*shown_text))) : std::string();
  std::string bare = strip_cjk_punctuation(shown.empty() ? lowered : shown);
  if (std::ranges::find(kGreetingPhrases, bare) != kGreetingPhrases.end()) {
    return IntentMatch{{bare}, 0.99, R::kLow, I::kGreeting};
  }
  for (const IntentRow& row : kIntentRows) {
    IntentMatch match{{}, row.confidence, row.risk, row.intent};
    for (std::string_view keyword : row.keywords) {
      if (lowered.find(keyword) != std::string::npos || (!shown.empty() && shown.find(keyword) != std::string::npos)) {
        match.matched_keywords.emplace_back(keyword);
      }
    }
    if (!match.matched_keywords.empty()) return match;
  }
  return IntentMatch{};
}

}  // namespace

// Marks a screen draws as nothing: soft hyphen, Arabic letter mark,
// Mongolian vowel separator, zero-width space, non-joiner and joiner, the
// direction marks, embeddings, overrides and isolates, word joiner and the
// invisible operators, and the zero-width no-break space.
bool is_invisible_mark(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

namespace {

// Characters that stand for nothing on a chat screen though they are no
// White_Space: the Hangul fillers, the Braille blank, the combining grapheme
// joiner, the Khmer inherent vowels, Mongolian variation selectors,
// variation selectors and tag characters. A bubble of them is empty.
bool shows_as_blank(char32_t c) {
  return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
         c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 ||
         (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

bool shows_nothing(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char character = decode_utf8_at(text, at);
    if (!character.valid || !(is_white_space(character.code_point) || is_invisible_mark(character.code_point) ||
                              shows_as_blank(character.code_point))) {
      return false;
    }
    at += character.length;
  }
  return true;
}

IntentMatch classify_intent(std::string_view text) {
  // A message's text is read several times on its way (small talk, the
  // planner's context, the stored plan) with its history's texts between.
  thread_local RecentReadings<IntentMatch, 8> recent;
  return recent.of(text, read_intent);
}

std::string intent_reading_fingerprint() {
  Fnv1a64 hash;
  hash.update(kIntentReadingRevision).update_byte(0);
  for (std::string_view phrase : kGreetingPhrases) hash.update(phrase).update_byte(0);
  for (const IntentRow& row : kIntentRows) {
    hash.update_byte(static_cast<std::uint8_t>(row.intent)).update_byte(static_cast<std::uint8_t>(row.risk));
    for (std::string_view keyword : row.keywords) hash.update(keyword).update_byte(0);
    hash.update_byte(1);
  }
  hash.update(simplified_characters(kTraditionalProbe));
  return hex16(hash.value());
}

std::string_view plan_persona(CustomerIntent intent, CustomerRiskLevel risk) {
  if (risk == R::kHigh || risk == R::kCritical) return "after_sales";
  switch (intent) {
    case I::kProductInquiry:
    case I::kPriceInquiry:
    case I::kPromotionInquiry:
    case I::kCompetitorComparison:
    case I::kQualityConcern:
    case I::kInventoryInquiry:
      return "sales";
    case I::kRefund:
    case I::kComplaint:
    case I::kQualityIssue:
    case I::kAfterSales:
    case I::kRequestHuman:
    case I::kHighRisk:
      return "after_sales";
    default:
      return "professional";
  }
}

CustomerReplyPlan build_reply_plan(std::string_view plan_id, std::string_view task_id,
                                   std::string_view customer_text, std::string_view reply_text,
                                   double confidence, std::vector<std::string> knowledge_sources) {
  IntentMatch reading = classify_intent(customer_text);
  double clamped = std::clamp(confidence, 0.0, 1.0);
  bool risky = reading.risk == R::kHigh || reading.risk == R::kCritical;
  CustomerReplyPlan plan;
  plan.id = plan_id;
  plan.task_id = task_id;
  plan.reply_content = reply_text;
  plan.persona_used = plan_persona(reading.intent, reading.risk);
  plan.knowledge_sources = std::move(knowledge_sources);
  plan.created_at = now_offset_text();
  plan.confidence = clamped;
  plan.need_human_review = risky || reading.intent == I::kRequestHuman || reading.intent == I::kHighRisk ||
                           clamped < 0.75;
  plan.risk_level = reading.risk;
  plan.customer_intent = reading.intent;
  return plan;
}

}  // namespace lumora::pipeline
