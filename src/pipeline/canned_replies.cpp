/*
 * Chooses a prepared Chinese reply for a customer message from its intent, the buyer's stage and
 * the recent turns. The message is trimmed and lower-cased, then offered to three sources in turn:
 * one set text per intent, a list that avoids repeating recent replies, and a last resort that
 * reads the conversation itself. The first source with an answer wins, so only the last one can
 * leave the caller without a reply. The tables are constant and no position is stored between
 * calls; variety comes only from the turns passed in.
 */
#include "pipeline/canned_replies.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "pipeline/reply_context_views.h"

namespace lumora::pipeline {
namespace {

using Words = std::span<const std::string_view>;

// Holds views only, so the label and the keyword array must have static storage.
struct TopicGroup {
  std::string_view label;
  Words keywords;
};

constexpr std::string_view kLogisticsWords[] = {
    "快递", "物流", "发货", "派送", "到货", "运费", "包邮", "能发", "可以发", "发到", "能送", "送到", "配送",
    "顺丰", "申通", "圆通", "韵达", "中通", "邮政", "快递员", "取件", "上门取", "拿走", "退回", "多久到", "时效"};
constexpr std::string_view kRefundWords[] = {"退款", "退货", "换货", "售后", "质量问题", "少发", "漏发"};
constexpr std::string_view kAddressWords[] = {"地址", "收货人", "手机号", "电话", "改址"};
constexpr std::string_view kInvoiceWords[] = {"发票", "开票", "抬头", "税号"};
constexpr std::string_view kPriceWords[] = {"价格", "多少钱", "优惠", "便宜", "差价"};
constexpr std::string_view kMedicationWords[] = {"用法", "用量", "剂量", "一天几次", "疗效", "副作用", "禁忌"};

// The order here is the order of the labels topic_groups returns. Groups do not exclude each
// other: "退货运费谁出" holds both "运费" and "退货", so it yields the logistics label and then the refund
// label.
const std::array<TopicGroup, 7> kTopicGroups{{
    {kTopicLogistics, kLogisticsWords},
    {kTopicRefund, kRefundWords},
    {kTopicAddress, kAddressWords},
    {kTopicInvoice, kInvoiceWords},
    {kTopicStock, kStockWords},
    {kTopicPrice, kPriceWords},
    {kTopicMedication, kMedicationWords},
}};

bool contains_any(std::string_view text, Words words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// A rotating list and the text used when every entry was among the last replies.
struct Rotation {
  Words entries;
  std::string_view when_all_used;
};

constexpr std::string_view kGreetingReplies[] = {
    "您好～欢迎咨询，请问有什么可以帮您的吗？",
    "您好，我在的。您想了解商品、价格还是配送呢？",
    "欢迎来咨询，您直接说想看的商品或问题，我帮您核对。"};
constexpr std::string_view kPriceReplies[] = {
    "价格需要以当前商品页实时显示为准，我先不随意报数。您告诉我具体规格，我可以按已确认资料继续核对。",
    "这边先按商品页的实时价格为准，避免给您报错。您看的是哪种规格？我帮您继续确认。",
    "价格会随规格和活动变化，您把想要的型号或颜色告诉我，我按已确认资料帮您看。"};
constexpr std::string_view kPromotionReplies[] = {
    "优惠需要以当前页面和结算页活动为准，我先不随意承诺金额。您选好规格后，可以在结算前再核对可用活动。",
    "活动以页面和结算时显示为准，您可以先告诉我准备选哪个规格，我帮您留意可用优惠。",
    "想省一点可以先看下单页的优惠提示，具体金额我不乱承诺；您需要我帮您核对哪款？"};
constexpr std::string_view kInventoryReplies[] = {
    "库存以商品页实时状态为准，目前我没有库存查询回执。您告诉我想要的颜色或规格，我可以按已确认资料继续核对。",
    "您想要哪种颜色或规格呢？库存要以商品页实时显示为准，我先不凭空保证有货。",
    "我可以帮您确认对应规格，但当前没有实时库存回执；请先告诉我具体款式。"};
constexpr std::string_view kLogisticsReplies[] = {
    "发货时间要以订单真实状态为准；如果还没下单，请先看页面时效，已下单则需要人工查单。",
    "还没下单的话可以先看商品页时效；如果已经下单，请把订单信息给我，我再帮您核对。"};
constexpr std::string_view kLogisticsAfterPurchase =
    "发货和物流要以订单真实状态为准；我目前没有订单回执，不能假装已经查到，需要人工核对后处理。";
constexpr std::string_view kAddressReplies[] = {
    "是否能改地址要先看订单是否已发货。我目前没有订单状态回执，不能承诺已修改，需要人工核对后处理。",
    "地址能否修改取决于订单是否发出；您把订单号发我，我先帮您转人工核对。"};
constexpr std::string_view kAfterSalesReplies[] = {
    "抱歉给您带来困扰。退款或售后需要核对真实订单，我不会先承诺处理结果，这里转人工继续处理。",
    "我先记录您的退款/售后诉求，具体处理结果需要核对订单后由人工确认，请您放心，我们会继续跟进。"};

constexpr std::string_view kUsageWords[] = {"怎么用", "怎么使用", "如何使用", "使用方法"};
constexpr std::string_view kVariantWords[] = {"颜色", "规格", "款式", "型号", "尺码"};

constexpr std::string_view kOrderReply =
    "订单相关情况需要以实际状态为准；如果您要查询发货、修改地址或售后处理，请告诉我具体需求，我先按订单信息核实。";
constexpr std::string_view kHesitationReply = "这个需要结合您刚才咨询的具体情况和实际状态确认，我不想直接答应后给您说错。";
constexpr std::string_view kHesitationTexts[] = {"行吗", "能吗", "可以吗"};
constexpr std::string_view kDeliveryAreaBefore = "收到，您是在补充配送地区“";
constexpr std::string_view kDeliveryAreaAfter = "”对吗？具体能否送达要以下单页显示为准。";
constexpr std::string_view kClarificationRequests[] = {
    "收到。为了不答偏，您方便把这句话对应的商品或订单情况再补充一点吗？",
    "明白，您是在接着刚才的问题说吗？可以再补充一个商品或订单信息，我继续帮您确认。",
    "我在跟着看。您把具体商品、规格或订单情况补充一下，我按当前问题继续回复。"};
constexpr std::size_t kDeliveryAreaSnippetChars = 24;

// Returns views of string literals, so the result outlives the lowered text. No value means the
// intent has no set text here and the caller goes on to the rotating lists.
std::optional<std::string_view> fixed_reply(std::string_view lowered, CustomerIntent intent) {
  switch (intent) {
    case CustomerIntent::kProductInquiry:
      // The order of these checks decides mixed questions: "这个颜色怎么用" names a variant too, but gets
      // the usage reply because usage is tested first.
      if (contains_any(lowered, kUsageWords))
        return "使用方法需要以已确认的商品说明为准；当前没有对应资料时我不会猜，您可以先查看商品页说明或告诉我具体型号。";
      if (contains_any(lowered, kVariantWords))
        return "颜色和规格要以当前商品页可选项为准；您告诉我更想确认哪一种，我再按已确认资料帮您核对。";
      if (lowered.find("适合") != std::string_view::npos)
        return "是否适合要结合您的使用需求和已确认商品信息判断；您更在意哪一项，我先帮您核对。";
      return "商品参数需要以已确认资料为准，我先不随意猜测；您可以告诉我最想确认的功能、材质或规格。";
    case CustomerIntent::kCompetitorComparison:
      return "对比要看您最在意的参数或使用场景；没有双方的确认资料时，我不想直接下结论。";
    case CustomerIntent::kQualityConcern:
      return "质量需要以已确认的材质、结构和售后口径为准；没有依据的部分我不会随意承诺。";
    default:
      return std::nullopt;
  }
}

std::optional<Rotation> rotation_of(CustomerIntent intent, BuyerStage stage) {
  switch (intent) {
    case CustomerIntent::kGreeting:
      return Rotation{kGreetingReplies, kGreetingReplies[0]};
    case CustomerIntent::kPriceInquiry:
      return Rotation{kPriceReplies, kPriceReplies[0]};
    case CustomerIntent::kPromotionInquiry:
      return Rotation{kPromotionReplies, kPromotionReplies[0]};
    case CustomerIntent::kInventoryInquiry:
      return Rotation{kInventoryReplies, kInventoryReplies[0]};
    case CustomerIntent::kLogisticsInquiry:
    case CustomerIntent::kExpediteShipment:
      // The stage changes only the text used once both entries are among the recent replies; until
      // then a buyer who has purchased gets the same entries as one who has not. The comparison
      // relies on BuyerStage being declared in buying order.
      return Rotation{kLogisticsReplies,
                      stage >= BuyerStage::kPurchased ? kLogisticsAfterPurchase : kLogisticsReplies[0]};
    case CustomerIntent::kAddressChange:
      return Rotation{kAddressReplies, kAddressReplies[0]};
    // These six intents share one list, so a buyer who moves from a refund to a complaint gets the
    // next entry instead of the first one again.
    case CustomerIntent::kRefund:
    case CustomerIntent::kComplaint:
    case CustomerIntent::kQualityIssue:
    case CustomerIntent::kAfterSales:
    case CustomerIntent::kRequestHuman:
    case CustomerIntent::kHighRisk:
      return Rotation{kAfterSalesReplies, kAfterSalesReplies[0]};
    default:
      return std::nullopt;
  }
}

// Compares whole texts exactly, so a canned reply that was edited before sending does not count as
// used.
bool is_among(std::string_view text, const std::vector<std::string_view>& recent) {
  return std::ranges::find(recent, text) != recent.end();
}

// Takes the first entry not found among the recent replies: with the first two greetings there,
// the third is returned. The list must not be empty, since front() on an empty span is undefined.
std::string_view rotate(const Rotation& rotation, std::span<const ConversationTurn> recent_turns) {
  const std::vector<std::string_view> recent = recent_reply_texts_any_case(recent_turns, 3);
  if (recent.empty()) return rotation.entries.front();
  for (std::string_view entry : rotation.entries) {
    if (!is_among(entry, recent)) return entry;
  }
  return rotation.when_all_used;
}

// The customer's text without line breaks and double quotes, cut to a length
// that reads as a quoted place name.
std::string delivery_area_snippet(std::string_view lowered) {
  std::string cleaned;
  for (std::size_t at = 0; at < lowered.size();) {
    Utf8Char c = decode_utf8_at(lowered, at);
    // Curly quotes go as well because the snippet is placed between “ and ” in the reply. Bytes
    // that do not decode are kept as they are.
    bool dropped = c.valid && (c.code_point == U'\n' || c.code_point == U'\r' || c.code_point == U'"' ||
                               c.code_point == U'\u201C' || c.code_point == U'\u201D');
    if (!dropped) cleaned.append(lowered.substr(at, c.length));
    at += c.length;
  }
  return truncate_chars(cleaned, kDeliveryAreaSnippetChars);
}

// Handles the intents that have neither a set text nor a list. The steps run from the strongest
// sign of an order down to a plain request for more detail.
std::optional<std::string> reply_to_other(std::string_view lowered, BuyerStage stage,
                                          std::span<const ConversationTurn> recent_turns) {
  if (stage >= BuyerStage::kPurchased) return std::string(kOrderReply);
  // Looks through every turn passed in, whichever side wrote it, not just the latest few.
  if (std::ranges::any_of(recent_turns, [](const ConversationTurn& turn) {
        return turn.text.find("下单") != std::string::npos;
      })) {
    return std::string(kOrderReply);
  }
  // The whole message must equal one of the texts: "可以吗" matches, while "这个可以吗" and "可以吗？" do not.
  if (std::ranges::find(kHesitationTexts, lowered) != std::end(kHesitationTexts)) return std::string(kHesitationReply);

  std::string asked;
  for (std::string_view text : recent_nonblank_inbound_texts(recent_turns, 4)) {
    // The space keeps a keyword from forming across two messages, as "能" and "发" would otherwise
    // join into "能发".
    if (!asked.empty()) asked += ' ';
    asked += text;
  }
  const std::vector<std::string_view> topics = topic_groups(asked);
  const std::string snippet = delivery_area_snippet(lowered);
  // A message made only of quotes or line breaks leaves an empty snippet and falls through to the
  // clarification requests. The snippet comes from the lowered text, so "A座" is quoted back as
  // "a座".
  if (std::ranges::find(topics, kTopicLogistics) != topics.end() && !snippet.empty()) {
    return std::string(kDeliveryAreaBefore) + snippet + std::string(kDeliveryAreaAfter);
  }

  const std::vector<std::string_view> recent = recent_reply_texts(recent_turns, 3);
  for (std::string_view request : kClarificationRequests) {
    if (!is_among(request, recent)) return std::string(request);
  }
  // Reached when all the clarification requests were used recently;
  // fallback_reply_with_quality_check then sends kSafeHoldingReply.
  return std::nullopt;
}

}  // namespace

// Gives each matching label once, however many of its keywords occur, and an empty list when none
// do.
std::vector<std::string_view> topic_groups(std::string_view text) {
  std::vector<std::string_view> labels;
  for (const TopicGroup& group : kTopicGroups) {
    if (contains_any(text, group.keywords)) labels.push_back(group.label);
  }
  return labels;
}

std::optional<std::string> canned_safe_reply(std::string_view customer_text, CustomerIntent intent,
                                             BuyerStage stage,
                                             std::span<const ConversationTurn> recent_turns) {
  const std::string lowered = to_lower(trim(customer_text));
  if (auto reply = fixed_reply(lowered, intent)) return std::string(*reply);
  if (auto rotation = rotation_of(intent, stage)) return std::string(rotate(*rotation, recent_turns));
  return reply_to_other(lowered, stage, recent_turns);
}

}  // namespace lumora::pipeline
