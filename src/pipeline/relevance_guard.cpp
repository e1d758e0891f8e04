#include "pipeline/relevance_guard.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/canned_replies.h"
#include "pipeline/customer_intent.h"
#include "pipeline/quoted_prices.h"
#include "pipeline/reply_context_views.h"

namespace lumora::pipeline {
namespace {

constexpr std::size_t kAskedInboundTurns = 6;
constexpr std::size_t kRecentRepliesAvoided = 4;
constexpr std::size_t kShortestKeptReply = 8;

// In order of preference.
constexpr std::string_view kClarifyingQuestions[] = {
    "您是想确认哪一项呢？我只按您问的这一点来回答。",
    "请问您具体想了解哪款商品的哪个方面？我按您的问题来说。",
    "方便告诉我您最想确认的是哪一点吗？我就只回答这一项。",
    "您是想看价格、规格，还是其他方面？我按您关心的来答。",
    "您是想问这件商品的哪个方面呢？我只回答您问到的内容。"};

// A sentence segment ends after one of these; the terminator stays with it.
constexpr char32_t kSegmentTerminators[] = {U'\n', U'!', U'?', U'。', U'！', U'？'};
// A kept segment that ends in none of these gets "。".
constexpr char32_t kSentenceEndings[] = {U'!', U'?', U'。', U'！', U'？', U'～'};

bool is_in(char32_t c, std::span<const char32_t> set) { return std::ranges::find(set, c) != set.end(); }

std::vector<std::string_view> split_segments(std::string_view reply) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t at = 0; at < reply.size();) {
    Utf8Char c = decode_utf8_at(reply, at);
    at += c.length;
    if (c.valid && is_in(c.code_point, kSegmentTerminators)) {
      segments.push_back(reply.substr(start, at - start));
      start = at;
    }
  }
  if (start < reply.size()) segments.push_back(reply.substr(start));
  return segments;
}

char32_t last_char(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  Utf8Char c = decode_utf8_at(text, at);
  return c.valid ? c.code_point : U'\uFFFD';
}

bool touches_any(std::string_view text, const std::vector<std::string_view>& labels) {
  return std::ranges::any_of(topic_groups(text), [&](std::string_view label) {
    return std::ranges::find(labels, label) != labels.end();
  });
}

// The topic a buyer's message asks about by what it asks for, which its
// words need not name: "还能买吗" asks about stock, "怎么卖" the price, "几天到"
// the delivery and "东西坏了" after-sales, though none of them holds a word of
// the topic's group. An answer on that topic was asked for.
std::optional<std::string_view> asked_topic_of_intent(CustomerIntent intent) {
  switch (intent) {
    case CustomerIntent::kPriceInquiry:
    case CustomerIntent::kPromotionInquiry:
      return kTopicPrice;
    case CustomerIntent::kInventoryInquiry:
      return kTopicStock;
    case CustomerIntent::kLogisticsInquiry:
    case CustomerIntent::kExpediteShipment:
      return kTopicLogistics;
    case CustomerIntent::kAddressChange:
      return kTopicAddress;
    case CustomerIntent::kRefund:
    case CustomerIntent::kQualityIssue:
    case CustomerIntent::kAfterSales:
      return kTopicRefund;
    default:
      return std::nullopt;
  }
}

// Words of a question that ask about a topic though no word of its group
// holds them: a special or plain invoice ("能开专票吗"), seven days' return
// ("内衣能七天无理由吗"), the days a parcel takes ("几天能到") and what is
// left ("M码还有吗").
struct AskedWords {
  std::string_view topic;
  std::span<const std::string_view> words;
};
constexpr std::string_view kAskedInvoiceWords[] = {"专票", "普票", "专用发票", "增值税"};
constexpr std::string_view kAskedReturnWords[] = {"七天无理由", "7天无理由", "无理由退"};
constexpr std::string_view kAskedDeliveryWords[] = {"几天到", "几天能到", "几天可以到", "多久能到", "多久可以到",
                                                    "多长时间到", "几天发"};
constexpr std::string_view kAskedStockWords[] = {"还有吗", "还有没有", "还有么", "还剩", "有没有货"};
constexpr AskedWords kAskedWords[] = {{kTopicInvoice, kAskedInvoiceWords},
                                      {kTopicRefund, kAskedReturnWords},
                                      {kTopicLogistics, kAskedDeliveryWords},
                                      {kTopicStock, kAskedStockWords}};

// A courier's extra charge ("顺丰需补差价12元") answers a question about
// the courier, not one about the price.
bool prices_only_a_courier_charge(std::string_view reply) {
  std::string without(reply);
  for (std::size_t at = without.find("差价"); at != std::string::npos; at = without.find("差价")) without.erase(at, 6);
  const std::vector<std::string_view> topics = topic_groups(without);
  return std::ranges::find(topics, kTopicPrice) == topics.end();
}

// Sending goods back ("寄回后填写快递单号", "上门取件") and money back
// ("原路退回") answer a question about a return, not one about delivery.
bool ships_only_a_return(std::string_view reply) {
  std::string without(reply);
  for (std::string_view part : {"快递单号", "物流单号", "运单号", "寄回", "退回", "上门取件", "取件"}) {
    for (std::size_t at = without.find(part); at != std::string::npos; at = without.find(part)) without.erase(at, part.size());
  }
  const std::vector<std::string_view> topics = topic_groups(without);
  return std::ranges::find(topics, kTopicLogistics) == topics.end();
}

// 退 asked as the question's verb ("定制的能退吗", "可以退吗", "退不退",
// "怎么退") asks about a return, though no word of the after-sales group
// holds it. Not a 退 another word makes ("退出", "退烧", "会退色吗") nor
// one another word ends ("后退", "减退"), nor the fading of "洗了会退吗".
constexpr char32_t kAfterAskedReturn[] = {U'吗', U'么', U'嘛', U'呢', U'吧', U'啊', U'不', U'了', U'得', U'的',
                                          U'换', U'?', U'？', U'。', U'，', U',', U'!', U'！', U' ', U'\n'};
constexpr char32_t kBeforeOtherWord[] = {U'后', U'倒', U'减', U'衰', U'撤', U'辞', U'进', U'引', U'隐', U'击', U'消'};

// Where a message speaks of washing, sun or fading, "会退" is the colour
// fading ("洗了会退吗" writes 褪 as 退), not a return: "能退吗" still asks
// one, and so do "有色差会退吗" and "颜色发错了会退吗".
constexpr std::string_view kFadingContext[] = {"洗", "晒", "褪", "掉色会退", "掉色了会退"};

bool asks_about_return(std::string_view text) {
  const bool fading_context = std::ranges::any_of(
      kFadingContext, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
  char32_t before = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    if (c.valid && c.code_point == U'退' && !is_in(before, kBeforeOtherWord) && !(fading_context && before == U'会')) {
      if (at >= text.size()) return true;
      const Utf8Char next = decode_utf8_at(text, at);
      if (next.valid && is_in(next.code_point, kAfterAskedReturn)) return true;
    }
    before = c.valid ? c.code_point : 0;
  }
  return false;
}

// The clauses of a sentence before the first one on an unasked topic, when
// they answer what was asked: "亲，这款每罐250克，售价168元" of "亲，这款每罐250克，
// 售价168元，全国包邮哦" answers a price question (a price it quotes answers
// one, though no word of the price group is among its words). Empty when the
// sentence opens on that topic, only a word of address comes before it
// ("亲，下单后48小时内发货"), or what comes before answers nothing asked: a
// clause cut from the rest of its sentence would tell the buyer less than
// the clarifying question.
constexpr char32_t kClauseEnds[] = {U'，', U',', U'；', U';'};
constexpr std::size_t kShortestKeptClauses = 4;

bool answers_asked(std::string_view text, const std::vector<std::string_view>& asked_topics) {
  const auto asked = [&](std::string_view topic) { return std::ranges::find(asked_topics, topic) != asked_topics.end(); };
  if (std::ranges::any_of(topic_groups(text), asked)) return true;
  return asked(kTopicPrice) && !quoted_prices_fen(text).empty();
}

std::string_view answer_before_unasked(std::string_view sentence, const std::vector<std::string_view>& extra_topics,
                                       const std::vector<std::string_view>& asked_topics) {
  std::size_t clause_start = 0;
  std::size_t kept_end = 0;  // where the clauses kept so far end, before their mark
  std::size_t kept_chars = 0;
  std::size_t clause_chars = 0;
  for (std::size_t at = 0;;) {
    bool clause_end = at >= sentence.size();
    std::size_t length = 0;
    if (!clause_end) {
      const Utf8Char c = decode_utf8_at(sentence, at);
      length = c.length;
      clause_end = c.valid && is_in(c.code_point, kClauseEnds);
    }
    if (clause_end) {
      if (touches_any(sentence.substr(clause_start, at - clause_start), extra_topics)) {
        const std::string_view kept = trim(sentence.substr(0, kept_end));
        return kept_chars < kShortestKeptClauses || !answers_asked(kept, asked_topics) ? std::string_view{} : kept;
      }
      if (at >= sentence.size()) return {};
      kept_end = at;
      kept_chars += clause_chars;
      clause_chars = 0;
      clause_start = at + length;
    } else {
      ++clause_chars;
    }
    at += length;
  }
}

std::string clarifying_question(std::span<const ConversationTurn> recent_turns) {
  const std::vector<std::string_view> recent = recent_reply_texts_any_case(recent_turns, kRecentRepliesAvoided);
  for (std::string_view question : kClarifyingQuestions) {
    if (std::ranges::find(recent, question) == recent.end()) return std::string(question);
  }
  return std::string(kClarifyingQuestions[0]);
}

}  // namespace

void apply_relevance_guard(ReplyCandidate& candidate, std::string_view customer_text,
                           std::span<const ConversationTurn> recent_turns) {
  const std::vector<std::string_view> asked_texts = recent_inbound_texts(recent_turns, kAskedInboundTurns);
  std::string asked;
  for (std::string_view text : asked_texts) {
    asked += text;
    asked += ' ';
  }
  asked += customer_text;

  std::vector<std::string_view> asked_topics = topic_groups(asked);
  const auto add_intent_topic = [&](std::string_view text) {
    const std::optional<std::string_view> topic = asked_topic_of_intent(classify_intent(text).intent);
    if (topic && std::ranges::find(asked_topics, *topic) == asked_topics.end()) asked_topics.push_back(*topic);
  };
  add_intent_topic(customer_text);
  for (std::string_view text : asked_texts) add_intent_topic(text);
  if (asks_about_return(asked) && std::ranges::find(asked_topics, kTopicRefund) == asked_topics.end()) {
    asked_topics.push_back(kTopicRefund);
  }
  for (const AskedWords& asked_words : kAskedWords) {
    const bool named = std::ranges::any_of(asked_words.words, [&](std::string_view word) {
      return asked.find(word) != std::string::npos;
    });
    if (named && std::ranges::find(asked_topics, asked_words.topic) == asked_topics.end()) {
      asked_topics.push_back(asked_words.topic);
    }
  }
  std::vector<std::string_view> extra_topics;
  const bool courier_asked = std::ranges::find(asked_topics, kTopicLogistics) != asked_topics.end();
  const bool return_asked = std::ranges::find(asked_topics, kTopicRefund) != asked_topics.end();
  for (std::string_view label : topic_groups(candidate.reply_text)) {
    if (label == kTopicPrice && courier_asked && prices_only_a_courier_charge(candidate.reply_text)) continue;
    if (label == kTopicLogistics && return_asked && ships_only_a_return(candidate.reply_text)) continue;
    if (std::ranges::find(asked_topics, label) == asked_topics.end()) extra_topics.push_back(label);
  }
  if (extra_topics.empty()) return;

  std::string kept;
  for (std::string_view segment : split_segments(candidate.reply_text)) {
    std::string_view trimmed = trim(segment);
    if (trimmed.empty()) continue;
    if (touches_any(trimmed, extra_topics)) {
      // "售价168元，全国包邮哦": the answer asked for stays, the unasked
      // topic it runs on into goes.
      trimmed = answer_before_unasked(trimmed, extra_topics, asked_topics);
      if (trimmed.empty()) continue;
    }
    kept += trimmed;
    if (!is_in(last_char(trimmed), kSentenceEndings)) kept += "。";
  }
  std::string result(trim(kept));
  if (char_count(result) < kShortestKeptReply) result = clarifying_question(recent_turns);

  std::string labels;
  for (std::string_view label : extra_topics) {
    if (!labels.empty()) labels += '+';
    labels += label;
  }
  candidate.reply_text = std::move(result);
  candidate.decision_source = relevance_guard_source(labels);
  candidate.confidence = kRelevanceGuardConfidence;
}

}  // namespace lumora::pipeline
