#include "pipeline/reply_candidate.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "ai_tasks/customer_reply_task.h"
#include "common/json/text_reader.h"
#include "common/page_markup.h"
#include "common/text.h"
#include "pipeline/auto_send_guards.h"
#include "pipeline/contact_guard.h"
#include "pipeline/denied_offers.h"
#include "pipeline/discount_rates.h"
#include "pipeline/matching_text.h"
#include "pipeline/quoted_prices.h"
#include "pipeline/relevance_guard.h"
#include "pipeline/reply_context_views.h"
#include "pipeline/reply_text_guards.h"
#include "pipeline/shipping_durations.h"
#include "pipeline/warranty_terms.h"

namespace lumora::pipeline {
namespace {

// What a model says when its material held nothing to answer with; each is
// replaced, in this order, by the store's fallback text.
constexpr std::array<std::string_view, 4> kModelNonAnswers = {
    "我没收到相关信息", "我这边暂时没收到相关信息", "暂时没收到相关信息", "没有收到相关信息"};

// The closing marks stripped before a model answer is compared with the
// non-answers.
constexpr std::array<std::string_view, 5> kNonAnswerClosingMarks = {"!", "?", "。", "！", "？"};

// Below this best score the knowledge gave the model no real footing.
constexpr double kModelContextScore = 0.08;

// How many knowledge entries a reply may draw on: the settings' context
// items, at least one, as many as the model is shown.
std::size_t context_item_limit(const ai_model_center::Settings& settings) {
  return knowledge_item_limit(settings.max_context_items);
}

// What both roads share once the contact guard has let the message
// through: the customer text, the ranked knowledge and the ids it reports.
struct CandidateGround {
  std::string_view customer_text;  // after the incoming replacements
  std::span<const ConversationTurn> recent_turns;
  const ai_model_center::Settings& settings;
  std::vector<KnowledgeMatch> ranked;  // best first
  std::vector<std::string> knowledge_ids;

  const KnowledgeMatch* top() const { return ranked.empty() ? nullptr : &ranked.front(); }
  // The best entry when it may answer by itself: scored well enough and not
  // a coaching note (only the best entry is ever considered).
  const KnowledgeMatch* answering_top() const {
    const KnowledgeMatch* best = top();
    if (best == nullptr || best->score < kKnowledgeAnswerScore) return nullptr;
    if (best->entry.get().knowledge_type == "COACHING") return nullptr;
    return best;
  }
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string_view strip_closing_marks(std::string_view text) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view mark : kNonAnswerClosingMarks) {
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }
  return text;
}

// A reasoning model may write its thinking into the answer, between
// "<think>" and "</think>" (some servers drop the opening mark): it restates
// the seller's instructions and notes and is never for the buyer. The answer
// is what follows the last closing mark; thinking that never closes (the
// output ran out) leaves no answer.
std::string_view without_reasoning(std::string_view answer) {
  const std::string lowered = ascii_lower(answer);
  constexpr std::string_view kOpen = "<think>";
  constexpr std::string_view kClose = "</think>";
  if (const std::size_t close = lowered.rfind(kClose); close != std::string::npos) {
    return answer.substr(close + kClose.size());
  }
  if (const std::size_t open = lowered.find(kOpen); open != std::string::npos) return answer.substr(0, open);
  return answer;
}

// A model answer without a terminal's colour codes ("\x1b[31m", the whole
// sequence up to its final byte); the other control characters go through
// the text's own filter (without_control_characters).
std::string without_terminal_sequences(std::string_view answer) {
  std::string out;
  out.reserve(answer.size());
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == '\x1b' && i + 1 < answer.size() && answer[i + 1] == '[') {
      // Parameters and intermediates up to the final byte of the sequence.
      std::size_t end = i + 2;
      while (end < answer.size() && static_cast<unsigned char>(answer[end]) >= 0x20 &&
             static_cast<unsigned char>(answer[end]) < 0x40) {
        ++end;
      }
      if (end < answer.size() && static_cast<unsigned char>(answer[end]) >= 0x40 &&
          static_cast<unsigned char>(answer[end]) < 0x7F) {
        i = end;
        continue;
      }
    }
    out.push_back(answer[i]);
  }
  return out;
}

// A model answer wrapped whole in a code fence ("```text" … "```") or given
// as a JSON object of one text member ({"reply":"…"}) is that text: neither
// wrapping is for the buyer. Any other answer is left as it is.
std::string_view unwrapped(std::string_view answer, std::string& unpacked) {
  std::string_view text = trim(answer);
  constexpr std::string_view kFence = "```";
  if (text.size() >= 2 * kFence.size() && text.starts_with(kFence) && text.ends_with(kFence)) {
    std::string_view inner = text.substr(kFence.size(), text.size() - 2 * kFence.size());
    // The rest of the opening line names the language, if anything.
    const std::size_t line_end = inner.find('\n');
    inner = line_end == std::string_view::npos ? std::string_view() : inner.substr(line_end + 1);
    if (inner.find(kFence) == std::string_view::npos) text = trim(inner);
  }
  if (text.starts_with('{') && text.ends_with('}')) {
    auto parsed = json::parse(text);
    if (parsed && parsed->is_object() && parsed->size() == 1) {
      const json::Value& member = parsed->as_object().begin()->second;
      if (member.is_string()) {
        unpacked = member.as_string();
        return unpacked;
      }
    }
  }
  return text;
}

// Whether a text holds a letter or a digit of any script: one made of
// punctuation, marks and symbols alone ("。。。", "……", "？！") says nothing.
bool has_words(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (c.valid && u_isalnum(static_cast<UChar32>(c.code_point))) return true;
    i += c.length;
  }
  return false;
}

// A model answer with its reasoning and control characters left out and its
// non-answers (an empty one and one without words too) turned into the
// store's fallback text.
std::string answer_without_non_answers(std::string_view answer, std::string_view fallback_reply) {
  const std::string visible = without_markup(without_control_characters(without_terminal_sequences(without_reasoning(answer))));
  std::string unpacked;
  const std::string_view trimmed = trim(unwrapped(visible, unpacked));
  const std::string_view fallback = trim(fallback_reply);
  if (!has_words(trimmed)) return std::string(fallback);
  const std::string_view bare = trim(strip_closing_marks(trimmed));
  if (std::ranges::find(kModelNonAnswers, bare) != kModelNonAnswers.end()) return std::string(fallback);
  std::string reply(trimmed);
  for (std::string_view non_answer : kModelNonAnswers) reply = replace_all(std::move(reply), non_answer, fallback);
  return replace_all(std::move(reply), "。。", "。");
}

ReplyModelUsage usage_of(const ai_tasks::AiReply& reply) {
  return ReplyModelUsage{.prompt_tokens = reply.prompt_tokens,
                         .completion_tokens = reply.completion_tokens,
                         .total_tokens = reply.total_tokens,
                         .estimated_cost_cny = reply.estimated_cost,
                         .reported_by_provider = reply.usage_reported};
}

ReplyCandidate candidate_of(const CandidateGround& ground, std::string reply, std::string source,
                            double confidence) {
  ReplyCandidate candidate;
  candidate.replaced_text = std::string(ground.customer_text);
  candidate.reply_text = std::move(reply);
  candidate.decision_source = std::move(source);
  candidate.confidence = confidence;
  candidate.knowledge_ids = ground.knowledge_ids;
  return candidate;
}

ReplyCandidate fallback_candidate(const CandidateGround& ground) {
  return candidate_of(ground, ground.settings.fallback_reply, std::string(kFallbackSource), kFallbackConfidence);
}

ReplyCandidate rules_candidate(const CandidateGround& ground, const CompiledRules& rules) {
  if (auto smalltalk = builtin_smalltalk_reply(ground.customer_text)) {
    return candidate_of(ground, std::move(*smalltalk), std::string(kBuiltinSmalltalkSource),
                        kBuiltinSmalltalkConfidence);
  }
  if (const KnowledgeMatch* best = ground.answering_top()) {
    const KnowledgeEntry& entry = best->entry;
    ReplyCandidate candidate =
        candidate_of(ground, entry.answer, knowledge_source(entry.id), knowledge_confidence(best->score));
    apply_relevance_guard(candidate, ground.customer_text, ground.recent_turns);
    return candidate;
  }
  // The first rule that hits decides; a blank response falls back rather
  // than letting a later rule answer.
  const ReplyRule* rule = rules.first_hit(ground.customer_text);
  if (rule == nullptr || is_blank(rule->response)) return fallback_candidate(ground);
  ReplyCandidate candidate = candidate_of(ground, rule->response, rule_source(rule->id), kRuleConfidence);
  candidate.matched_rule_id = rule->id;
  return candidate;
}

ReplyCandidate model_candidate(const CandidateGround& ground, std::span<const KnowledgeEntry> knowledge,
                               const std::optional<std::string>& api_key, ai_tasks::ReplyCallRoute route) {
  const std::vector<PromptSection> sections =
      customer_reply_sections(knowledge, ground.ranked, ground.settings.max_context_items);
  std::vector<ai_tasks::HistoryMessage> history;
  history.reserve(ground.recent_turns.size());
  for (const ConversationTurn& turn : ground.recent_turns) history.push_back({turn.direction, turn.text});

  ai_tasks::CustomerReplyCall call =
      ai_tasks::generate_customer_reply(ground.settings, api_key, ground.customer_text, sections, history, route);
  Result<ai_tasks::AiReply>& answer = call.reply;
  if (!answer) {
    ReplyCandidate candidate;
    if (const KnowledgeMatch* best = ground.answering_top()) {
      const KnowledgeEntry& entry = best->entry;
      candidate = candidate_of(ground, entry.answer, knowledge_fallback_source(entry.id),
                               knowledge_fallback_confidence(best->score));
    } else {
      candidate = fallback_candidate(ground);
    }
    candidate.provider_error = std::move(answer.error());
    candidate.gateway_usage = std::move(call.gateway_usage);
    return candidate;
  }

  const KnowledgeMatch* best = ground.top();
  std::string reply = answer_without_non_answers(answer->text, ground.settings.fallback_reply);
  // The buyer's own message said back answers nothing. A greeting answered
  // by a greeting is no such echo: with their greeting words gone both read
  // empty, and "您好～" still answers "你好".
  const std::string said = normalize_for_matching(reply);
  if (!said.empty() && said == normalize_for_matching(ground.customer_text)) {
    reply = std::string(trim(ground.settings.fallback_reply));
  }
  ReplyCandidate candidate = candidate_of(ground, std::move(reply), ai_source(ground.settings.ai_provider),
                                          model_reply_confidence(best ? std::optional(best->score) : std::nullopt));
  // The model drew only on the entries it was shown: an entry that scored
  // too low to reach its prompt grounds nothing it wrote, so a shipping
  // time it made up is not taken for the seller's confirmed one.
  // A shipping time it wrote that none of those entries gives is its own,
  // also one the buyer asked for ("今天能发货吗" answered "今天就能发货"):
  // "48小时内发货" beside the seller's "24小时内发货" draws on no entry either. So is a price none of the entries quotes: "49元"
  // beside the seller's confirmed "59元", and also the buyer's own offer
  // ("49元卖吗"), which the seller never agreed to, and a discount none of
  // them gives ("全场5折" beside the seller's "满200元打9折"), a warranty
  // none of them gives ("保修两年" beside "保修一年"), and an offer they deny
  // ("新疆也包邮" beside "新疆、西藏不包邮", "黑色有货" beside "黑色已售罄"),
  // a gift or coupon none of them gives, and a fact of theirs told otherwise
  // ("发顺丰" beside "默认中通快递", "产地云南" beside "产地福建", "纯棉",
  // "容量500ml" beside "容量350毫升").
  candidate.knowledge_ids.clear();
  // What the entries deny is read in what they say, not in their titles: a
  // title "发票" gives no invoice beside an answer "暂不支持开发票".
  std::vector<std::string_view> grounds;
  std::vector<std::string_view> statements;
  for (const KnowledgeMatch* shown : prompt_knowledge_matches(ground.ranked, context_item_limit(ground.settings))) {
    const KnowledgeEntry& entry = shown->entry;
    candidate.knowledge_ids.push_back(entry.id);
    grounds.insert(grounds.end(), {entry.title, entry.answer, entry.guidance});
    statements.insert(statements.end(), {entry.answer, entry.guidance});
  }
  if (!shipping_durations_named_by(candidate.reply_text, grounds) ||
      !quoted_prices_named_by(candidate.reply_text, grounds) ||
      !discount_rates_named_by(candidate.reply_text, grounds) ||
      !warranty_terms_named_by(candidate.reply_text, grounds) ||
      !offers_not_denied_by(candidate.reply_text, statements, ground.customer_text) ||
      // The store's name and role ("云雾茶官方旗舰店") tell its standing too.
      !facts_named_by(candidate.reply_text, statements, ground.customer_text, ground.settings.system_prompt) ||
      // No entry tells what was done to this buyer's order ("退款已经到账了",
      // "已经给您改好地址了"): the model's word for it grounds nothing.
      tells_an_order_deed(candidate.reply_text)) {
    candidate.knowledge_ids.clear();
    candidate.ungrounded_claim = true;
  }
  candidate.usage = usage_of(*answer);
  candidate.gateway_usage = std::move(call.gateway_usage);
  apply_relevance_guard(candidate, ground.customer_text, ground.recent_turns);
  return candidate;
}

}  // namespace

double knowledge_confidence(double score) { return std::clamp(0.72 + 0.24 * score, 0.72, 0.96); }

double knowledge_fallback_confidence(double score) { return std::clamp(0.55 + 0.35 * score, 0.55, 0.9); }

double model_reply_confidence(std::optional<double> best_score) {
  if (!best_score || *best_score < kModelContextScore) return 0.55;
  return std::clamp(0.68 + 0.24 * *best_score, 0.68, 0.92);
}

ReplyCandidate build_reply_candidate(std::string_view text, const CompiledRules& rules,
                                     std::span<const KnowledgeEntry> knowledge,
                                     const std::vector<Replacement>& replacements,
                                     const ai_model_center::Settings& settings,
                                     const std::optional<std::string>& api_key, ai_tasks::ReplyCallRoute route,
                                     std::span<const ConversationTurn> recent_turns,
                                     const KnowledgeIndex* knowledge_index) {
  const std::string customer_text = apply_replacements(text, replacements, ReplacementScope::kIncoming);

  if (asks_for_off_platform_contact(customer_text)) {
    ReplyCandidate refusal;
    refusal.replaced_text = customer_text;
    refusal.reply_text = std::string(kContactRefusalReply);
    refusal.decision_source = std::string(kContactPolicySource);
    refusal.confidence = kContactPolicyConfidence;
    return sanitize_outbound_reply(std::move(refusal), replacements);
  }

  CandidateGround ground{.customer_text = customer_text,
                         .recent_turns = recent_turns,
                         .settings = settings,
                         .ranked = {},
                         .knowledge_ids = {}};
  const std::string normalized = normalize_for_matching(customer_text);
  ground.ranked = match_knowledge(knowledge, normalized, text_terms(normalized), knowledge_index);
  rank_knowledge_matches(ground.ranked);
  const std::size_t context_items = context_item_limit(settings);
  for (std::size_t i = 0; i < std::min(context_items, ground.ranked.size()); ++i) {
    ground.knowledge_ids.push_back(ground.ranked[i].entry.get().id);
  }

  ReplyCandidate candidate = settings.ai_provider == AiProvider::kRules
                                 ? rules_candidate(ground, rules)
                                 : model_candidate(ground, knowledge, api_key, route);
  return sanitize_outbound_reply(std::move(candidate), replacements);
}

}  // namespace lumora::pipeline
