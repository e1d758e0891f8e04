/*
 * Turns a buyer message and its recent turns into a reply plan. The conversation is read first,
 * because the intent, stage and goal found there feed the role prompt, the canned replies, the
 * styling and the quality check. One candidate is then built, possibly swapped for a canned reply
 * or greeting, styled and checked. A model reply that fails gets one more call with the failed
 * issue codes added to the prompt; what still fails is returned as blocked with confidence 0.
 * State is passed along as values, and the candidate's parts are moved into the plan at the end.
 */
#include "pipeline/reply_planner.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "common/json/codec.h"
#include "common/text.h"
#include "pipeline/canned_replies.h"
#include "pipeline/reply_candidate.h"
#include "pipeline/reply_context_views.h"
#include "pipeline/reply_quality.h"
#include "pipeline/reply_text_guards.h"
#include "pipeline/role_style.h"

namespace lumora::pipeline {
namespace {

// These limits cut only the texts kept in the context. Intents and stage are read from all the
// turns given.
constexpr std::size_t kRecentInboundKept = 6;
constexpr std::size_t kRecentOutboundKept = 3;
constexpr std::string_view kNoProductTitle = "未关联商品";
constexpr std::string_view kDefaultStoreName = "当前店铺";
constexpr std::string_view kEmptyListText = "无";
constexpr std::string_view kListJoiner = "；";
constexpr std::string_view kIssueJoiner = "、";

// Tested in this order; plain substrings, case as written.
constexpr std::array<std::string_view, 6> kPurchasePhrases{"已经下单", "下单了", "我买了", "订单", "收到后", "已付款"};

// Shared by both promotion answers, which differ only in their goal.
constexpr std::string_view kPromotionStrategy = "优惠必须来自实时页面或已确认店铺知识；没有依据就不报具体金额。";
constexpr std::string_view kLogisticsStrategy = "不得声称已查单、已催单、已联系快递或已安排发货。";

// Intents that go to a person whatever the risk level or stage. A mere worry about quality
// (kQualityConcern) and a request to speed up shipping are not among them, so those can still be
// answered automatically.
bool is_human_intent(CustomerIntent intent) {
  switch (intent) {
    case CustomerIntent::kAddressChange:
    case CustomerIntent::kRefund:
    case CustomerIntent::kComplaint:
    case CustomerIntent::kQualityIssue:
    case CustomerIntent::kAfterSales:
    case CustomerIntent::kRequestHuman:
    case CustomerIntent::kHighRisk:
      return true;
    default:
      return false;
  }
}

// Trimmed and lowercased, so " Sales " and "sales" choose the same style. An unknown or empty
// style is not rejected here; each caller falls back to friendly.
std::string style_key(const StoreCustomerProfile& profile) { return ascii_lower(trim(profile.service_style)); }

// An empty list gives a word for "none", so the sentence in the role prompt never ends in a blank.
std::string joined_or_none(std::span<const std::string> items) {
  if (items.empty()) return std::string(kEmptyListText);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += kListJoiner;
    out += items[i];
  }
  return out;
}

// The greeting arrays differ in length and therefore in type; a span gives the conditional in
// rotated_greeting one common type. The span points into the array, which must outlive it.
template <std::size_t N>
std::span<const std::string_view> as_span(const std::array<std::string_view, N>& list) {
  return list;
}

// Order matters in the greeting lists: the first entry not used recently is taken.
constexpr std::array<std::string_view, 3> kSalesGreetings{
    "我在呢，您看中哪款商品？我可以帮您一起确认规格和优惠。",
    "在的，您直接告诉我想买哪款，我帮您看看价格和可选规格。",
    "您好，我在线。您现在最想先了解价格、优惠还是库存呢？",
};
constexpr std::array<std::string_view, 3> kProfessionalGreetings{
    "我在，请说明您要咨询的商品或订单事项。",
    "在线，请告诉我需要核对的商品、价格或配送信息。",
    "您好，我在线。请直接说明需要确认的事项。",
};
constexpr std::array<std::string_view, 4> kFriendlyGreetings{
    "我在，请把您想咨询的问题发给我就可以。",
    "在的，您想了解商品、订单还是售后呢？",
    "在呢，您直接说想咨询的问题，我来帮您看。",
    "您好，我在线，请问这次需要我帮您确认什么？",
};
constexpr std::string_view kSalesOpening = "您好～欢迎咨询！您看中哪款商品呢，我可以帮您一起确认规格、价格和优惠。";
constexpr std::string_view kProfessionalOpening = "您好，请问您想咨询哪款商品？我可以帮您核对价格、规格或配送。";
constexpr std::string_view kFriendlyOpening = "您好～欢迎咨询，请问有什么可以帮您的吗？";
constexpr std::string_view kDetailedOpeningTail = " 您也可以把具体型号或使用需求告诉我，我会按已确认资料继续帮您看。";

// The first two are prefixes, so whatever follows the colon is accepted; the fallback source must
// match exactly.
bool is_role_styled_source(std::string_view source) {
  return source.starts_with("RULE:") || source.starts_with("KNOWLEDGE_FALLBACK:") || source == kFallbackSource;
}

// Takes its arguments by value and moves their parts out, so callers hand over objects they no
// longer need. The repair count is 0 or 1, as at most one rewrite is made.
ReplyPlan assemble(ReplyCandidate candidate, ReplyContext context, ReplyQualityCheck check, bool rewritten) {
  ReplyPlan plan;
  plan.usage = std::move(candidate.usage);
  plan.gateway_usage = std::move(candidate.gateway_usage);
  plan.replaced_call_usage = std::move(candidate.replaced_call_usage);
  plan.replaced_text = std::move(candidate.replaced_text);
  plan.reply_text = std::move(candidate.reply_text);
  plan.written_text = std::move(candidate.written_text);
  plan.decision_source = std::move(candidate.decision_source);
  plan.confidence = candidate.confidence;
  plan.knowledge_ids = std::move(candidate.knowledge_ids);
  plan.ungrounded_claim = candidate.ungrounded_claim;
  plan.context = std::move(context);
  plan.quality_check = std::move(check);
  plan.matched_rule_id = std::move(candidate.matched_rule_id);
  plan.provider_error = std::move(candidate.provider_error);
  plan.repair_count = rewritten ? 1 : 0;
  return plan;
}

}  // namespace

// The returned views point at string literals and constants, so they stay valid after the call.
ReplyGoal reply_goal_for(CustomerIntent intent, std::span<const CustomerIntent> history_intents,
                         BuyerStage stage) {
  switch (intent) {
    case CustomerIntent::kGreeting:
      return {"自然回应问候并引导客户直接说明当前需求。", "只做简短接待，不推断商品、物流、订单或售后意图。"};
    case CustomerIntent::kProductInquiry:
      return {"只回答客户当前询问的功能或参数，并把事实转成简短使用价值。",
              "只用已确认商品知识，不重复已经讲过的价格、优惠或完整介绍。"};
    case CustomerIntent::kPriceInquiry:
      return {"直接回答可核验价格；若没有实时价格就明确以页面为准，再做一句克制的购买引导。",
              "先回答价格，不复述整段商品介绍，不编造活动或最低价。"};
    case CustomerIntent::kPromotionInquiry: {
      // One earlier product, price or promotion question is enough. With a price question in the
      // history, a new promotion question gets the goal that leaves out product details already
      // given.
      const bool asked_before = std::ranges::any_of(history_intents, [](CustomerIntent earlier) {
        return earlier == CustomerIntent::kProductInquiry || earlier == CustomerIntent::kPriceInquiry ||
               earlier == CustomerIntent::kPromotionInquiry;
      });
      if (asked_before) return {"只承接客户当前的优惠或砍价问题，省略已经说明过的商品信息。", kPromotionStrategy};
      return {"先回答可核验优惠，再用一句话降低购买阻力。", kPromotionStrategy};
    }
    case CustomerIntent::kCompetitorComparison:
      return {"围绕客户在意的指标做事实比较，帮助选择，不贬低竞品。",
              "只有已确认参数才能比较；缺少竞品资料时先问最关键的一个选择标准。"};
    case CustomerIntent::kQualityConcern:
      return {"先回应质量担心，再用已确认材质、结构或售后规则建立信任。", "不使用绝对耐用、保证正品等无依据承诺。"};
    case CustomerIntent::kInventoryInquiry:
      return {"回答实时库存状态；无库存工具回执时明确以页面为准。", "不得把历史库存或推测当成当前库存。"};
    case CustomerIntent::kLogisticsInquiry:
    case CustomerIntent::kExpediteShipment:
      // Relies on the order of BuyerStage: purchased and every stage declared after it take the
      // order-holding answer. Inserting or moving an enumerator changes who gets it.
      if (stage >= BuyerStage::kPurchased) {
        return {"承接订单或物流诉求；没有真实订单回执时转人工核实，不重复索要已有信息。", kLogisticsStrategy};
      }
      return {"说明可核验的发货口径，不承诺具体到达时间。", kLogisticsStrategy};
    case CustomerIntent::kAddressChange:
      return {"先根据订单是否已发货判断能否处理；没有真实订单回执时，只说明需要核实，不承诺地址已修改。",
              "不声称已修改地址、已联系物流或已备注订单；需要实际改动时交给人工确认。"};
    case CustomerIntent::kRefund:
    case CustomerIntent::kComplaint:
    case CustomerIntent::kQualityIssue:
    case CustomerIntent::kAfterSales:
    case CustomerIntent::kRequestHuman:
    case CustomerIntent::kHighRisk:
      return {"先接住情绪和处理目标，用一到两句明确转人工复核。", "不争辩，不推销，不承诺退款、补发、赔偿或处理结果。"};
    // Leaves the switch for the general answer below. There is no default label, so a compiler can
    // warn when a new intent is not handled.
    case CustomerIntent::kOther:
      break;
  }
  return {"按最近对话自然承接；若只是问候、确认或感谢，就简短回应。", "不固定欢迎语，不主动重复商品介绍，不凭空扩展新话题。"};
}

ReplyContext read_reply_context(std::string_view text, std::span<const ConversationTurn> recent_turns,
                                const std::optional<std::string>& product_title,
                                const StoreCustomerProfile& profile) {
  ReplyContext context;
  context.intent = classify_intent(text);

  std::vector<std::string> inbound;
  std::vector<std::string> outbound;
  // Starts from the current message and is only ever raised below, so a buyer who once reached a
  // later stage does not drop back because of a simple question now.
  BuyerStage stage = stage_of_intent(context.intent.intent);
  for (const ConversationTurn& turn : recent_turns) {
    // Directions are compared as written; a turn with another value adds neither text, intent nor
    // stage.
    if (turn.direction == kOutboundDirection) {
      outbound.push_back(turn.text);
    } else if (turn.direction == kInboundDirection) {
      const CustomerIntent earlier = classify_intent(turn.text).intent;
      // Keeps each known intent once, in the order first seen: price, greeting, price becomes
      // price, greeting. kOther is left out of the history.
      if (earlier != CustomerIntent::kOther && std::ranges::find(context.history_intents, earlier) ==
                                                   context.history_intents.end()) {
        context.history_intents.push_back(earlier);
      }
      stage = std::max(stage, stage_of_intent(earlier));
      inbound.push_back(turn.text);
    }
  }
  // Drops from the front, so the end of the list survives: of eight inbound texts and a limit of
  // six, the first two go. The size test keeps the subtraction from reaching before the beginning.
  auto keep_last = [](std::vector<std::string>& texts, std::size_t n) {
    if (texts.size() > n) texts.erase(texts.begin(), texts.end() - static_cast<std::ptrdiff_t>(n));
  };
  keep_last(inbound, kRecentInboundKept);
  keep_last(outbound, kRecentOutboundKept);
  context.recent_inbound = std::move(inbound);
  context.recent_outbound = std::move(outbound);

  // The space between texts keeps two messages from forming a phrase together: "已付" followed by
  // "款" does not match "已付款".
  std::string joined;
  for (std::string_view piece : inbound_texts_with_current(recent_turns, text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // An empty first text leaves no leading space to drop, which does not
  // change any substring test below.
  if (std::ranges::any_of(kPurchasePhrases, [&](std::string_view phrase) { return joined.contains(phrase); })) {
    // Raised with max rather than assigned, so a stage ranked above purchased is kept.
    stage = std::max(stage, BuyerStage::kPurchased);
  }
  context.buying_stage = stage;

  // A blank title or the "no product" placeholder counts as no title, so the list stays empty.
  if (product_title) {
    const std::string_view title = trim(*product_title);
    if (!title.empty() && title != kNoProductTitle) context.product_titles.emplace_back(title);
  }

  const CustomerIntent current = context.intent.intent;
  const CustomerRiskLevel risk = context.intent.risk;
  // Any one reason is enough. The last covers messages without a clear intent: once the
  // conversation has reached after-sales or escalation, an unclassified "ok" goes to a person too,
  // while a recognised intent is judged by itself and its risk.
  context.needs_human = is_human_intent(current) || risk == CustomerRiskLevel::kHigh ||
                        risk == CustomerRiskLevel::kCritical ||
                        ((stage == BuyerStage::kAfterSales || stage == BuyerStage::kEscalated) &&
                         current == CustomerIntent::kOther);

  // Needs the final stage and the complete history, so it comes after the loop and the phrase
  // test.
  const ReplyGoal goal = reply_goal_for(current, context.history_intents, stage);
  context.response_goal = goal.goal;
  context.customer_strategy = goal.strategy;

  // A conversation meant for a person takes the after-sales persona over the store's own style.
  // Otherwise only the three known styles pass, and anything else becomes friendly.
  if (context.needs_human) {
    context.persona = "after_sales";
  } else {
    const std::string style = style_key(profile);
    context.persona = (style == "sales" || style == "friendly" || style == "professional") ? style : "friendly";
  }
  context.service_name = profile.service_name;
  context.service_style = profile.service_style;
  return context;
}

std::string role_system_prompt(std::string_view base_prompt, const StoreCustomerProfile& profile,
                               const ReplyContext& context) {
  const std::string_view store_name = trim(profile.store_name);
  // The arguments fill the placeholders by position, so a change to the text must keep both in the
  // same order. Braces inside the base prompt or a store rule are printed as they stand, because
  // fmt looks for placeholders only in the format string.
  return fmt::format(
      "{}\n\n你是当前店铺的客服角色，要先像一个持续对话的人一样理解客户的语气、上下文、情绪和购买阶段，再使用你掌握的已确认商品知识补充事实。商品知识是你的工作资料，不是需要机械照抄的固定答案；先自然承接，再回答当前最关心的问题，避免重复上一轮措辞。当前店铺：{}。客服称呼：{}。服务风格：{}。回复长度：{}。表情策略：{}。客户称呼习惯：{}。当前购买阶段：{}。回复目标：{} 回复策略：{}。服务原则：{}。禁止承诺：{}。店铺附加规则：{}。可以自然体现客服角色，但不要声称自己是真人；客户明确询问身份时，按平台要求如实说明。不要使用固定欢迎语。",
      base_prompt, store_name.empty() ? kDefaultStoreName : store_name, profile.service_name,
      profile.service_style, profile.reply_length, profile.emoji_policy, profile.customer_address,
      json::enum_text(context.buying_stage), context.response_goal, context.customer_strategy,
      joined_or_none(profile.service_principles), joined_or_none(profile.prohibited_promises),
      joined_or_none(profile.custom_rules));
}

std::string rotated_greeting(const StoreCustomerProfile& profile, std::span<const ConversationTurn> recent_turns) {
  const std::string style = style_key(profile);
  std::string greeting;
  // One earlier reply from the store among the turns is enough to use the short greetings instead
  // of the opening one.
  if (std::ranges::any_of(recent_turns, [](const ConversationTurn& turn) { return is_outbound_turn(turn); })) {
    const std::vector<std::string_view> last_replies = recent_reply_texts(recent_turns, 3);
    std::span<const std::string_view> list = style == "sales"          ? as_span(kSalesGreetings)
                                             : style == "professional" ? as_span(kProfessionalGreetings)
                                                                       : as_span(kFriendlyGreetings);
    // Takes the first greeting whose whole text is not among the last replies. In sales style, if
    // only the first entry was used, the second is chosen; if all three were,
    // kGreetingListExhausted is used. The four friendly ones cannot all be covered by three
    // replies.
    const auto unused = std::ranges::find_if(
        list, [&](std::string_view candidate) { return std::ranges::find(last_replies, candidate) == last_replies.end(); });
    greeting = unused == list.end() ? kGreetingListExhausted : *unused;
  } else {
    greeting = style == "sales" ? kSalesOpening : style == "professional" ? kProfessionalOpening : kFriendlyOpening;
    // The extra sentence belongs to the opening greeting only, and professional style goes without
    // it even at detailed length.
    if (ascii_lower(trim(profile.reply_length)) == "detailed" && style != "professional") {
      greeting += kDetailedOpeningTail;
    }
  }
  return apply_reply_length_and_emoji(greeting, profile);
}

std::optional<ReplyModelUsage> merge_model_usage(const std::optional<ReplyModelUsage>& first,
                                                 const std::optional<ReplyModelUsage>& second) {
  // With neither usage present, this returns the empty second one, so the result is empty too.
  if (!first) return second;
  if (!second) return first;
  ReplyModelUsage merged;
  merged.prompt_tokens = first->prompt_tokens + second->prompt_tokens;
  merged.completion_tokens = first->completion_tokens + second->completion_tokens;
  merged.total_tokens = first->total_tokens + second->total_tokens;
  // The cost stays unset when neither call has one, which keeps "unknown" apart from zero. If only
  // one has a cost, the other counts as 0: 0.02 and none give 0.02.
  if (first->estimated_cost_cny || second->estimated_cost_cny) {
    merged.estimated_cost_cny = first->estimated_cost_cny.value_or(0) + second->estimated_cost_cny.value_or(0);
  }
  // A sum counts as reported by the provider only when both parts were.
  merged.reported_by_provider = first->reported_by_provider && second->reported_by_provider;
  return merged;
}

ReplyPlan plan_reply(std::string_view text, const CompiledRules& rules,
                     std::span<const KnowledgeEntry> knowledge, const std::vector<Replacement>& replacements,
                     const ai_model_center::Settings& settings, const std::optional<std::string>& model_key,
                     ai_tasks::ReplyCallRoute route, std::span<const ConversationTurn> recent_turns,
                     const std::optional<std::string>& product_title, const StoreCustomerProfile& profile,
                     const KnowledgeIndex* knowledge_index) {
  ReplyContext context = read_reply_context(text, recent_turns, product_title, profile);
  const CustomerIntent current = context.intent.intent;

  // The role paragraph is the model's to read; the rules source answers
  // from the rules and the fallback reply alone, with the settings as they
  // stand (not copied with their prompts for every message).
  std::optional<ai_model_center::Settings> role_settings;
  if (settings.ai_provider != AiProvider::kRules) {
    role_settings.emplace(settings);
    role_settings->system_prompt = role_system_prompt(settings.system_prompt, profile, context);
  }

  ReplyCandidate candidate =
      build_reply_candidate(text, rules, knowledge, replacements, role_settings ? *role_settings : settings,
                            model_key, route, recent_turns, knowledge_index);

  // Canned replies step in only where the rules source found nothing better than its fallback.
  // Without a fitting canned reply, the fallback stays.
  if (settings.ai_provider == AiProvider::kRules && candidate.decision_source == kFallbackSource) {
    if (std::optional<std::string> canned =
            canned_safe_reply(candidate.replaced_text, current, context.buying_stage, recent_turns)) {
      ReplyCandidate reception;
      reception.reply_text = apply_role_style(*canned, current, profile, recent_turns);
      reception.decision_source = kBasicReceptionSource;
      reception.confidence = kBasicReceptionConfidence;
      // The canned text goes through the outbound clean-up as a candidate of its own. Only its
      // texts, source and confidence are then copied back; other fields, such as replaced_text,
      // stay from the first candidate.
      reception = sanitize_outbound_reply(std::move(reception), replacements);
      candidate.reply_text = std::move(reception.reply_text);
      candidate.written_text = std::move(reception.written_text);
      candidate.decision_source = std::move(reception.decision_source);
      candidate.confidence = reception.confidence;
      // The canned reply was not taken from knowledge entries, so their ids must not stay
      // attached. The source named above makes it count as grounded below.
      candidate.knowledge_ids.clear();
    }
  }

  // Both conditions are needed: other small talk keeps its built-in answer, and a greeting
  // answered by another source keeps that source's text.
  if (candidate.decision_source == kBuiltinSmalltalkSource && current == CustomerIntent::kGreeting) {
    candidate.reply_text = rotated_greeting(profile, recent_turns);
  }

  if (is_role_styled_source(candidate.decision_source)) {
    candidate.reply_text = apply_role_style(candidate.reply_text, current, profile, recent_turns);
  }

  // Tells the quality check whether the reply rests on something the store provided or on a fixed
  // text. A model reply with no knowledge id and no matched rule is not grounded.
  const bool grounded = !candidate.knowledge_ids.empty() || candidate.matched_rule_id.has_value() ||
                        candidate.decision_source == kBuiltinSmalltalkSource ||
                        candidate.decision_source == kBasicReceptionSource ||
                        candidate.decision_source == kContactPolicySource;
  ReplyQualityCheck check = check_reply_quality(candidate.reply_text, recent_turns, context, grounded);
  if (check.passed) return assemble(std::move(candidate), std::move(context), std::move(check), false);

  bool rewritten = false;
  // Only a reply the model really gave is written again. Rule, fallback and canned replies, and
  // candidates with a provider error, go straight to the blocked result.
  if (!candidate.provider_error && candidate.decision_source.starts_with(kAiSourcePrefix)) {
    std::string failed;
    for (const std::string& code : reply_quality_issue_codes(check.issues)) {
      if (!failed.empty()) failed += kIssueJoiner;
      failed += code;
    }
    // Makes sure there is a private copy to change, since the caller's settings are const and the
    // copy is not made for the rules provider.
    if (!role_settings) role_settings.emplace(settings);
    // Added to the end of the role prompt, so the second call keeps the role, goal and store rules
    // and also sees which checks failed.
    role_settings->system_prompt +=
        fmt::format("\n上一次候选回复未通过质量检查：{}。只重新生成一次，必须针对当前问题改写，不能复用最近三轮措辞。", failed);
    ReplyCandidate second = build_reply_candidate(text, rules, knowledge, replacements, *role_settings, model_key,
                                                  route, recent_turns, knowledge_index);
    // The usage of the first call must be carried over before candidate is overwritten below, or
    // its tokens would be missing from the plan.
    second.usage = merge_model_usage(candidate.usage, second.usage);
    // Keeps the gateway records of both calls apart. If the second call left none, the first one's
    // takes the main place; otherwise the first one's is kept as the replaced call.
    if (!second.gateway_usage) {
      second.gateway_usage = std::move(candidate.gateway_usage);
    } else {
      second.replaced_call_usage = std::move(candidate.gateway_usage);
    }
    candidate = std::move(second);
    rewritten = true;
    // Judged anew from the second candidate, whose knowledge ids and rule may differ from the
    // first one's. The fixed-text sources do not count here.
    const bool second_grounded = !candidate.knowledge_ids.empty() || candidate.matched_rule_id.has_value();
    check = check_reply_quality(candidate.reply_text, recent_turns, context, second_grounded);
    if (check.passed) return assemble(std::move(candidate), std::move(context), std::move(check), true);
  }

  // The failed text stays in the plan beside the last check's issues, so whoever takes over can
  // see both. The source is marked as blocked and confidence drops to 0, whatever the candidate
  // claimed.
  candidate.decision_source = quality_blocked_source(candidate.decision_source);
  candidate.confidence = 0;
  return assemble(std::move(candidate), std::move(context), std::move(check), rewritten);
}

}  // namespace lumora::pipeline
