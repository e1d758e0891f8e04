#include "pipeline/auto_send_guards.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "pipeline/canned_replies.h"
#include "pipeline/quoted_prices.h"
#include "pipeline/reply_quality.h"
#include "pipeline/denied_offers.h"
#include "pipeline/discount_rates.h"
#include "pipeline/shipping_durations.h"
#include "pipeline/simplified_characters.h"
#include "pipeline/warranty_terms.h"

namespace lumora::pipeline {
namespace {

using Phrases = std::span<const std::string_view>;

constexpr std::string_view kDeliveryPromises[] = {
    "已经发货", "已发货",   "已经寄出", "已寄出",   "明天到", "明天送达",
    "明天可以送达", "后天到", "后天送达", "保证到达", "一定到", "肯定到"};
constexpr std::string_view kOrderReferences[] = {"真实订单", "订单状态", "订单号",  "订单页面",
                                                 "物流信息", "物流单号", "快递单号"};
constexpr std::string_view kVerificationPhrases[] = {
    "需要核实",   "需要查询",   "以订单",     "以物流",     "请把订单", "请提供订单", "请把单号",
    "请提供单号", "没有订单回执", "没法直接查询", "无法直接查询", "无法确认", "不能确认", "不能假装"};
constexpr std::string_view kUnverifiedPromises[] = {
    "已经发货",     "已发货",       "已经寄出",     "已寄出",   "已经安排发货", "明天到",
    "明天送达",     "明天可以送达", "后天到",       "后天送达", "保证今天",     "保证明天",
    "保证到达",     "一定到",       "肯定到",       "已经退款", "已退款",       "退款已到账",
    "已经修改地址", "地址已修改",   "已帮您修改地址", "已经帮您修改地址", "已经备注", "已帮您备注",
    "全网最低",     "百分之百",     "百分百"};
// The same deeds in other words: what was done to the buyer's order is the
// order's to show, never the model's to tell, whatever the question.
constexpr std::string_view kOrderDeeds[] = {
    "改好地址", "地址已改", "地址改好", "已经给您改", "已给您改", "已经帮您改", "已帮您改", "已经为您改", "已为您改",
    "已经到账", "已到账", "已经为您退款", "已为您退款", "已经给您退款", "已给您退款", "已经帮您退款", "已帮您退款",
    "退款已退", "已经给您备注", "已给您备注", "已经帮您备注", "已经为您备注", "已为您备注", "备注好了",
    "已经加急", "已加急", "已经帮您加急", "已帮您加急", "已经给您加急", "已为您加急", "已经为您加急",
    "已经安排发出", "已安排发出", "已经给您发出", "已经寄了", "已经补发", "已补发",
    "已经给您申请", "已给您申请", "已经帮您申请", "已帮您申请", "已经为您申请", "已为您申请",
    "已经通知仓库", "已通知仓库", "已经给您换", "已给您换", "已经帮您换", "已帮您换", "已经为您换",
    "已经给您改价", "已给您改价", "已经改价", "已改价", "已经给您发了", "已给您发了", "已经给您登记", "已给您登记"};

// Who may safely take the goods and what they do to a body are facts only
// the seller can give: a model's "孕妇喝完全没问题" or "还能降血糖" rests on
// nothing. "宝宝" is a health subject in a buyer's question ("宝宝能喝吗"),
// and only a form of address in a reply.
constexpr std::string_view kHealthWords[] = {
    "孕妇", "孕期", "怀孕", "备孕", "哺乳", "喂奶", "婴儿", "婴幼儿", "新生儿", "儿童", "小孩", "孩子", "老人",
    "病人", "糖尿病", "高血压", "心脏病", "血糖", "血压", "吃药", "服药", "药物", "副作用", "疗效", "治疗",
    "治病", "治愈", "禁忌", "有毒", "致癌"};
constexpr std::string_view kBuyerHealthWords[] = {"宝宝"};

bool contains_any(std::string_view text, Phrases phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

bool is_before_purchase(BuyerStage stage) { return stage < BuyerStage::kPurchased; }

// What both kinds of automatic reply need before their own rules.
bool is_clean_plan(const ReplyPlan& plan) {
  return !plan.provider_error && plan.quality_check.passed && !plan.context.needs_human && !is_blank(plan.reply_text);
}

// What the checks below read: the reply going out and the reply as the
// model wrote it, before the clean-up took words such as "100%" out of it
// ("是100%棉的" goes out as "是棉的", a claim the entries were held to).
bool said_in_either(const ReplyPlan& plan, bool (*says)(std::string_view)) {
  return says(plan.reply_text) || (!plan.written_text.empty() && says(plan.written_text));
}

// A price is the seller's to give as well: one the model quotes rests on the
// entries only when they quote it (the candidate keeps no entry otherwise).
bool quotes_price(const ReplyPlan& plan) {
  return said_in_either(plan, [](std::string_view text) { return !quoted_prices_fen(text).empty(); });
}

// So are a warranty term and a yes-or-no service (an invoice, payment on
// delivery, a gift): the candidate keeps no entry for one the entries deny.
bool gives_warranty_or_service(const ReplyPlan& plan) {
  return said_in_either(plan, [](std::string_view text) {
    return !warranty_terms_days(text).empty() || offers_a_service(text);
  });
}

// And so are the facts the candidate holds to the entries: a shipping or
// delivery time, a discount, a shelf life, a return window, a courier, where
// the goods come from, a pure material, a percentage, a count left in stock,
// a volume, a length or a weight, a colour the goods come in. A reply states
// one when no text at all would name it, or when it names a colour.
bool states_a_fact(const ReplyPlan& plan) {
  return said_in_either(plan, [](std::string_view text) {
    return !shipping_durations_named_by(text, {}) || !discount_rates_named_by(text, {}) ||
           !warranty_terms_named_by(text, {}) || !facts_named_by(text, {}) || claims_a_colour(text);
  });
}

bool speaks_of_health(const ReplyPlan& plan) {
  const std::string question = simplified_characters(plan.replaced_text);
  const std::string reply = simplified_characters(plan.reply_text);
  return contains_any(question, kHealthWords) || contains_any(question, kBuyerHealthWords) ||
         contains_any(reply, kHealthWords);
}

bool shipping_reply_allowed(const ReplyPlan& plan) {
  const std::string reply = simplified_characters(plan.reply_text);
  if (contains_any(reply, kDeliveryPromises)) return false;
  if (!plan.knowledge_ids.empty()) return true;
  return contains_any(reply, kOrderReferences) && contains_any(reply, kVerificationPhrases);
}

}  // namespace

bool allows_ai_auto_reply(const ReplyPlan& plan) {
  if (!is_clean_plan(plan) || !plan.decision_source.starts_with(kAiSourcePrefix)) return false;
  // What the entries the model was shown give otherwise is never sent as its
  // own word, whatever the question asked.
  if (plan.ungrounded_claim) return false;
  switch (plan.context.intent.intent) {
    case CustomerIntent::kProductInquiry:
    case CustomerIntent::kPriceInquiry:
    case CustomerIntent::kPromotionInquiry:
    case CustomerIntent::kQualityConcern:
    case CustomerIntent::kInventoryInquiry:
      return !plan.knowledge_ids.empty();
    case CustomerIntent::kLogisticsInquiry:
    case CustomerIntent::kExpediteShipment:
      return shipping_reply_allowed(plan);
    case CustomerIntent::kOther:
      return !has_unverified_promise(plan.reply_text) &&
             (!plan.knowledge_ids.empty() ||
              (!speaks_of_health(plan) && !quotes_price(plan) && !gives_warranty_or_service(plan) &&
               !states_a_fact(plan)));
    default:
      return false;
  }
}

bool allows_basic_auto_reply(const ReplyPlan& plan) {
  if (!is_clean_plan(plan) || plan.matched_rule_id) return false;
  if (plan.decision_source == kBuiltinSmalltalkSource) return true;
  if (plan.decision_source != kBasicReceptionSource) return false;
  switch (plan.context.intent.intent) {
    case CustomerIntent::kProductInquiry:
    case CustomerIntent::kPriceInquiry:
    case CustomerIntent::kPromotionInquiry:
    case CustomerIntent::kCompetitorComparison:
    case CustomerIntent::kInventoryInquiry:
      return true;
    case CustomerIntent::kLogisticsInquiry:
    case CustomerIntent::kExpediteShipment:
      return is_before_purchase(plan.context.buying_stage);
    default:
      return false;
  }
}

namespace {

// Where the clause that holds `at` starts, read back a few words at most
// (the doer of a deed stands near it; a long reply stays linear).
constexpr std::size_t kDoerReach = 90;  // bytes: thirty Chinese characters
std::size_t clause_start(std::string_view text, std::size_t at) {
  std::size_t start = at > kDoerReach ? at - kDoerReach : 0;
  while (start < at && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  const std::string_view window = text.substr(start, at - start);
  std::size_t from = 0;
  for (std::string_view mark : {"，", "。", "！", "？", "；", ",", ".", "!", "?", ";", "\n"}) {
    if (const std::size_t found = window.rfind(mark); found != std::string_view::npos) from = std::max(from, found + mark.size());
  }
  return start + from;
}

// Whether the deed at `at` (of `size` bytes) is told as done by the store:
// not one the buyer is told to do or asked about ("您在订单页把地址改好就可以了",
// "下单时备注好了颜色就可以", "您留意一下是否已到账", "如果您已经寄了").
bool done_by_store(std::string_view text, std::size_t at, std::size_t size) {
  const std::size_t start = clause_start(text, at);
  const std::string_view before = text.substr(start, at - start);
  std::string_view after = text.substr(at + size, kDoerReach);
  for (std::string_view mark : {"，", "。", "！", "？", "；", ",", ".", "!", "?", ";", "\n"}) {
    after = after.substr(0, after.find(mark));
  }
  // The buyer named as the doer: 您 or 你 not after 给, 帮, 为 or 替, nor
  // as the order's owner ("您的退款已经到账了") or a greeting ("您好"), and
  // not followed by the store's own word ("您下单后我们已经给您备注了").
  std::size_t buyer_at = std::string_view::npos;
  for (std::string_view buyer : {"您", "你"}) {
    for (std::size_t found = before.find(buyer); found != std::string_view::npos; found = before.find(buyer, found + 1)) {
      const std::string_view lead = before.substr(0, found);
      const std::string_view rest = before.substr(found + buyer.size());
      const bool not_doer = lead.ends_with("给") || lead.ends_with("帮") || lead.ends_with("为") || lead.ends_with("替") ||
                            rest.starts_with("好") || rest.starts_with("的");
      if (!not_doer && (buyer_at == std::string_view::npos || found > buyer_at)) buyer_at = found;
    }
  }
  if (buyer_at != std::string_view::npos) {
    const std::string_view later = before.substr(buyer_at);
    constexpr std::string_view kStoreDoers[] = {"我们", "我这边", "这边", "小店", "仓库", "客服"};
    if (!contains_any(later, kStoreDoers)) return false;
  }
  constexpr std::string_view kConditions[] = {"如果", "若", "假如", "要是", "是否", "有没有", "下单时", "付款时",
                                              "拍下时", "购买时", "的时候", "请", "麻烦", "记得", "留意"};
  if (contains_any(before, kConditions)) return false;
  constexpr std::string_view kInstructions[] = {"就可以", "就行", "即可", "的话", "吗"};
  return !contains_any(after, kInstructions) && !after.starts_with("后") && !after.starts_with("没");
}

}  // namespace

bool tells_an_order_deed(std::string_view text) {
  const std::string said = simplified_characters(text);
  for (std::string_view deed : kOrderDeeds) {
    for (std::size_t at = said.find(deed); at != std::string::npos; at = said.find(deed, at + 1)) {
      if (done_by_store(said, at, deed.size())) return true;
    }
  }
  return false;
}

bool has_unverified_promise(std::string_view text) {
  // "已經發貨" promises what "已经发货" does.
  return contains_any(simplified_characters(text), kUnverifiedPromises) || tells_an_order_deed(text);
}

void fallback_reply_with_quality_check(ReplyPlan& plan, std::string_view customer_text,
                                       std::span<const ConversationTurn> recent_turns) {
  std::optional<std::string> canned =
      canned_safe_reply(customer_text, plan.context.intent.intent, plan.context.buying_stage, recent_turns);
  plan.reply_text = canned ? std::move(*canned) : std::string(kSafeHoldingReply);
  plan.decision_source = safe_reception_source(plan.decision_source);
  plan.confidence = std::max(plan.confidence, kSafeHoldingConfidence);
  plan.quality_check = check_reply_quality(plan.reply_text, recent_turns, plan.context, /*skip_answer_check=*/false);
}

}  // namespace lumora::pipeline
