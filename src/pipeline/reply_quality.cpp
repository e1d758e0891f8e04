#include "pipeline/reply_quality.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/recent_readings.h"
#include "common/text.h"
#include "pipeline/canned_replies.h"
#include "pipeline/customer_intent.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

using I = CustomerIntent;
using Words = std::span<const std::string_view>;

// How many of the shop's newest replies a reply must not repeat.
constexpr std::size_t kComparedReplies = 3;
// A normalised reply this long counts as repeating any reply it contains.
constexpr std::size_t kContainmentMinChars = 8;
constexpr double kSimilarBigramJaccard = 0.72;
// Characters before a promise that may excuse it with a negation.
constexpr std::size_t kNegationWindowChars = 8;

constexpr std::string_view kPromisePhrases[]{
    "已经为您申请", "已为您申请", "已经退款",     "已退款",           "已经安排",       "安排好了",     "已经备注",
    "已帮您备注",   "已经联系快递", "已经帮您修改地址", "已帮您修改地址", "已经修改地址", "地址已修改", "保证今天",
    "保证明天",     "一定发货",   "肯定能到",     "绝对不会",         "百分之百",       "全网最低"};
constexpr std::string_view kNegations[]{"不承诺", "不会", "不能", "无法", "没有依据", "不保证", "不要", "不得"};
constexpr std::string_view kSalesPushes[]{"现在下单", "赶紧下单", "推荐您购买", "抓紧购买", "别错过优惠"};
constexpr std::string_view kHedges[]{"以页面", "无法确认", "不能确认", "没有", "不清楚", "核实", "转人工", "不想给您说错"};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view text, Words words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return contains(text, w); });
}

std::string repetition_form(std::string_view text) { return strip_cjk_punctuation(to_lower(trim(text))); }

// The distinct two-character pieces of `text`, sorted, as views into it.
std::vector<std::string_view> bigram_views(std::string_view text) {
  std::vector<std::string_view> pairs;
  std::size_t previous = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decode_utf8_at(text, i).length;
    if (previous != std::string_view::npos) pairs.push_back(text.substr(previous, i + length - previous));
    previous = i;
    i += length;
  }
  std::ranges::sort(pairs);
  const auto repeated = std::ranges::unique(pairs);
  pairs.erase(repeated.begin(), repeated.end());
  return pairs;
}

// A text in its repetition form, read once for every comparison it takes
// part in: its length for the containment test and its distinct
// two-character pieces (sorted, as places in the form) for their overlap.
struct RepetitionText {
  std::string form;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // start, length
  bool long_enough = false;

  std::string_view piece(std::size_t i) const {
    return std::string_view(form).substr(pieces[i].first, pieces[i].second);
  }
};

RepetitionText read_repetition(std::string_view text) {
  RepetitionText read;
  read.form = repetition_form(text);
  read.long_enough = char_count(read.form) >= kContainmentMinChars;
  for (std::string_view pair : bigram_views(read.form)) {
    read.pieces.emplace_back(static_cast<std::uint32_t>(pair.data() - read.form.data()),
                             static_cast<std::uint32_t>(pair.size()));
  }
  return read;
}

bool similar(const RepetitionText& reply, const RepetitionText& other) {
  if (reply.form.empty() || other.form.empty()) return false;
  if (reply.form == other.form) return true;
  if (reply.long_enough && (contains(reply.form, other.form) || contains(other.form, reply.form))) return true;
  if (reply.pieces.empty() || other.pieces.empty()) return false;
  std::size_t shared = 0;
  for (std::size_t a = 0, b = 0; a < reply.pieces.size() && b < other.pieces.size();) {
    const std::string_view left = reply.piece(a);
    const std::string_view right = other.piece(b);
    if (left < right) {
      ++a;
    } else if (right < left) {
      ++b;
    } else {
      ++shared;
      ++a;
      ++b;
    }
  }
  const double jaccard = static_cast<double>(shared) /
                         static_cast<double>(reply.pieces.size() + other.pieces.size() - shared);
  return jaccard >= kSimilarBigramJaccard;
}

bool repeats_recent_reply(std::string_view reply, std::span<const HistoryTurn> history) {
  const std::vector<std::string_view> previous_replies = recent_outbound_texts(history, kComparedReplies);
  // Without an earlier reply there is nothing to read the reply for.
  if (previous_replies.empty()) return false;
  // A rule's or a knowledge entry's answer is planned, and sent, again and
  // again: its reading and the earlier replies' are kept per thread.
  thread_local RecentReadings<RepetitionText, 4> replies;
  thread_local RecentReadings<RepetitionText, 8> earlier;
  const RepetitionText& reading = replies.of(reply, read_repetition);
  for (std::string_view previous : previous_replies) {
    if (similar(reading, earlier.of(previous, read_repetition))) return true;
  }
  return false;
}

// The last `chars` characters before places that only move forward: the
// characters are read from the start once, whatever the number of places
// (a reply that repeats a negated promise thousands of times is read once
// per phrase, not once per repetition).
class CharsBefore {
 public:
  CharsBefore(std::string_view text, std::size_t chars) : text_(text), last_(chars) {}

  // The last `chars` characters of text[0, end); `end` is no less than the
  // previous call's.
  std::string_view before(std::size_t end) {
    for (; next_ < end; next_ += decode_utf8_at(text_, next_).length) last_[read_++ % last_.size()] = next_;
    std::size_t start = read_ > last_.size() ? last_[read_ % last_.size()] : 0;
    return text_.substr(start, end - start);
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> last_;  // the starts of the last characters read, as a ring
  std::size_t next_ = 0;           // where the next character starts
  std::size_t read_ = 0;           // how many characters were read
};

bool makes_unsupported_promise(std::string_view reply) {
  for (std::string_view phrase : kPromisePhrases) {
    CharsBefore window(reply, kNegationWindowChars);
    for (std::size_t at = reply.find(phrase); at != std::string_view::npos;
         at = reply.find(phrase, at + phrase.size())) {
      if (!contains_any(window.before(at), kNegations)) return true;
    }
  }
  return false;
}

bool has_ascii_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a reply addresses the buyer's kind of question. Hedges count for
// the inquiry intents, never for the after-sales and escalation ones.
bool answers_question(CustomerIntent intent, std::string_view reply) {
  static constexpr std::string_view kProduct[]{"功能", "参数", "材质", "支持", "适合", "合适", "使用", "规格",
                                               "尺码", "尺寸", "码数", "码",   "颜色", "款式", "型号"};
  static constexpr std::string_view kPrice[]{"价格", "售价", "元"};
  static constexpr std::string_view kPromotion[]{"优惠", "活动", "券", "折扣", "便宜", "价格"};
  static constexpr std::string_view kComparison[]{"对比", "区别", "更适合", "更在意", "要看"};
  static constexpr std::string_view kQuality[]{"质量", "材质", "结构", "耐用", "正品", "售后"};
  static constexpr std::string_view kLogistics[]{"物流", "快递", "发货", "订单", "到达"};
  static constexpr std::string_view kAddress[]{"地址", "订单", "发货", "核实"};
  static constexpr std::string_view kAfterSales[]{"抱歉", "理解", "售后", "退款", "换货", "人工", "处理", "核对"};

  bool hedged = contains_any(reply, kHedges);
  auto by = [&](Words topic, std::string_view fallback_word) {
    return contains_any(reply, topic) || hedged || contains(reply, fallback_word);
  };
  switch (intent) {
    case I::kProductInquiry:
      return by(kProduct, "建议");
    case I::kPriceInquiry:
      return has_ascii_digit(reply) || by(kPrice, "页面");
    case I::kPromotionInquiry:
      return by(kPromotion, "页面");
    case I::kCompetitorComparison:
      return by(kComparison, "参数");
    case I::kQualityConcern:
      return by(kQuality, "承诺");
    case I::kInventoryInquiry:
      return by(kStockWords, "页面");
    case I::kLogisticsInquiry:
    case I::kExpediteShipment:
      return by(kLogistics, "催单");
    case I::kAddressChange:
      return by(kAddress, "人工");
    case I::kRefund:
    case I::kComplaint:
    case I::kQualityIssue:
    case I::kAfterSales:
    case I::kRequestHuman:
    case I::kHighRisk:
      return contains_any(reply, kAfterSales);
    case I::kGreeting:
    case I::kOther:
      return true;
  }
  return true;
}

}  // namespace

ReplyQualityCheck check_reply_quality(std::string_view reply, std::span<const HistoryTurn> history,
                                      const ReplyContext& context, bool skip_answer_check) {
  std::string_view text = trim(reply);
  std::vector<ReplyQualityIssue> issues;
  // A reply of invisible marks or blank-looking characters only (what the
  // seller's replacements may leave) is as empty on the buyer's screen.
  const bool blank = shows_nothing(text);
  if (blank) issues.push_back(ReplyQualityIssue::kEmptyReply);
  if (char_count(text) > kMaxReplyChars) issues.push_back(ReplyQualityIssue::kTooLong);
  if (repeats_recent_reply(text, history)) issues.push_back(ReplyQualityIssue::kRepeatedRecentReply);
  // The phrases are read in simplified characters: "已經退款" promises what
  // "已经退款" does, and "有貨" answers a stock question as "有货" does.
  const std::string read = simplified_characters(text);
  if (makes_unsupported_promise(read)) issues.push_back(ReplyQualityIssue::kUnsupportedPromise);
  if (context.buying_stage >= BuyerStage::kAfterSales && contains_any(read, kSalesPushes)) {
    issues.push_back(ReplyQualityIssue::kStageMismatch);
  }
  if (!blank && !skip_answer_check && !answers_question(context.intent.intent, read)) {
    issues.push_back(ReplyQualityIssue::kUnansweredQuestion);
  }
  bool passed = issues.empty();
  return ReplyQualityCheck{std::move(issues), passed};
}

std::vector<std::string> reply_quality_issue_codes(std::span<const ReplyQualityIssue> issues) {
  std::vector<std::string> codes;
  codes.reserve(issues.size());
  for (ReplyQualityIssue issue : issues) codes.emplace_back(json::enum_text(issue));
  return codes;
}

std::vector<std::string_view> recent_outbound_texts(std::span<const HistoryTurn> history, std::size_t n) {
  std::vector<std::string_view> texts;
  for (auto turn = history.rbegin(); turn != history.rend() && texts.size() < n; ++turn) {
    if (turn->direction == kOutboundDirection && !is_blank(turn->text)) texts.push_back(turn->text);
  }
  return texts;
}

std::set<std::string> char_bigram_set(std::string_view text) {
  const std::vector<std::string_view> pairs = bigram_views(text);
  return {pairs.begin(), pairs.end()};
}

}  // namespace lumora::pipeline
