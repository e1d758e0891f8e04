/*
 * Turns a conversation's history and the knowledge list into what the reply planner reads: text
 * views of past turns, scored knowledge matches, and the sections of the customer-reply prompt.
 * Knowledge flows one way: drop entries of other products, prepare the matching text, match, rank,
 * then build sections. The order matters because matches refer to entries inside the list, so the
 * list must not be filtered or resized once matching has run. Ranking must come before the
 * sections are built, since the item limit takes matches from the front.
 */
#include "pipeline/reply_context_views.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "common/text.h"
#include "pipeline/knowledge_index.h"
#include "pipeline/matching_text.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

constexpr std::string_view kProductKind = "PRODUCT";
constexpr std::string_view kPrincipleKind = "PRINCIPLE";
constexpr std::string_view kCoachingKind = "COACHING";
constexpr std::string_view kCoachingPreamble = "人工培训要求（必须照此处理，可自行组织措辞）：";
// Matches below this score still count for the planner but never reach the model.
constexpr double kMinPromptScore = 0.3;

// An empty needle is found in any haystack, so callers rule out empty titles, questions and
// keyword pieces before asking.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Walks the history newest first and keeps at most n texts.
template <class Keep>
std::vector<std::string_view> newest_first(std::span<const HistoryTurn> history, std::size_t n, Keep keep) {
  std::vector<std::string_view> texts;
  // Only kept texts count towards n: a turn that keep turns down is skipped and the walk goes on
  // to older ones. The views point at what keep returns, so keep must hand back text owned by the
  // turn, not a local copy.
  for (auto turn = history.rbegin(); turn != history.rend() && texts.size() < n; ++turn) {
    if (auto text = keep(*turn)) texts.push_back(*text);
  }
  return texts;
}

// The keyword pieces of an entry: split at ",", "，" and "|", trimmed,
// lower-cased with simplified characters (as the buyer's matching text is),
// empty pieces dropped.
std::vector<std::string> keyword_pieces(std::string_view keywords) {
  std::vector<std::string> pieces;
  auto add = [&](std::string_view piece) {
    std::string_view trimmed = trim(piece);
    if (!trimmed.empty()) pieces.push_back(simplified_characters(to_lower(trimmed)));
  };
  constexpr std::string_view kFullWidthComma = "，";
  std::size_t start = 0;
  // Walks bytes, yet splits no character: in UTF-8 the bytes of ',' and '|' do not occur inside a
  // longer character, and the full-width comma is compared and skipped whole.
  for (std::size_t i = 0; i < keywords.size();) {
    std::size_t separator = 0;
    if (keywords[i] == ',' || keywords[i] == '|') {
      separator = 1;
    } else if (keywords.substr(i).starts_with(kFullWidthComma)) {
      separator = kFullWidthComma.size();
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    add(keywords.substr(start, i - start));
    i += separator;
    start = i;
  }
  // The last piece has no separator after it. Empty keywords also end here and give no pieces;
  // "退货, 退款|" gives two, the empty tail being dropped.
  add(keywords.substr(start));
  return pieces;
}

}  // namespace

std::vector<std::string_view> recent_inbound_texts(std::span<const HistoryTurn> history, std::size_t n) {
  return newest_first(history, n, [](const HistoryTurn& turn) -> std::optional<std::string_view> {
    if (turn.direction != kInboundDirection) return std::nullopt;
    return turn.text;
  });
}

std::vector<std::string_view> recent_nonblank_inbound_texts(std::span<const HistoryTurn> history,
                                                            std::size_t n) {
  return newest_first(history, n, [](const HistoryTurn& turn) -> std::optional<std::string_view> {
    if (turn.direction != kInboundDirection || is_blank(turn.text)) return std::nullopt;
    return turn.text;
  });
}

std::vector<std::string_view> recent_reply_texts(std::span<const HistoryTurn> history, std::size_t n) {
  return newest_first(history, n, [](const HistoryTurn& turn) -> std::optional<std::string_view> {
    if (turn.direction != kOutboundDirection || is_blank(turn.text)) return std::nullopt;
    return trim(turn.text);
  });
}

std::vector<std::string_view> recent_reply_texts_any_case(std::span<const HistoryTurn> history,
                                                          std::size_t n) {
  return newest_first(history, n, [](const HistoryTurn& turn) -> std::optional<std::string_view> {
    if (!is_outbound_turn(turn)) return std::nullopt;
    return trim(turn.text);
  });
}

std::vector<std::string_view> inbound_texts_with_current(std::span<const HistoryTurn> history,
                                                         std::string_view current_text) {
  std::vector<std::string_view> texts;
  for (const HistoryTurn& turn : history) {
    if (turn.direction == kInboundDirection) texts.push_back(turn.text);
  }
  // The current text goes in without a check against the history, so a history that already holds
  // it yields it twice. This view borrows the caller's buffer, which must live as long as the
  // result.
  texts.push_back(current_text);
  return texts;
}

bool is_outbound_turn(const HistoryTurn& turn) {
  return ascii_lower(turn.direction) == "outbound" && !is_blank(turn.text);
}

bool is_product_knowledge_match(const KnowledgeRecord& entry, std::string_view buyer_text_lower,
                                std::optional<std::string_view> product_title_lower) {
  if (entry.knowledge_type != kProductKind) return true;
  std::string title = to_lower(trim(entry.product_title));
  // Must come before the searches below, where an empty title would match any buyer text.
  if (title.empty()) return false;
  if (contains(buyer_text_lower, title)) return true;
  // Either direction counts: entry title "保温杯" fits the product "保温杯 500ml", and the reverse. An
  // unknown product title must be passed as nullopt, because an empty string is contained in any
  // title.
  if (product_title_lower) return contains(*product_title_lower, title) || contains(title, *product_title_lower);
  return false;
}

void keep_applicable_knowledge(std::vector<KnowledgeRecord>& knowledge, std::string_view buyer_text_lower,
                               std::optional<std::string_view> product_title_lower) {
  std::erase_if(knowledge, [&](const KnowledgeRecord& entry) {
    return !is_product_knowledge_match(entry, buyer_text_lower, product_title_lower);
  });
}

KnowledgeMatchingText knowledge_matching_text(const KnowledgeRecord& entry) {
  KnowledgeMatchingText text;
  text.keywords = keyword_pieces(entry.keywords);
  std::string described = entry.title + " " + entry.category + " " + entry.question + " " + entry.guidance + " ";
  for (std::size_t i = 0; i < text.keywords.size(); ++i) {
    if (i > 0) described += ' ';
    described += text.keywords[i];
  }
  text.terms = text_terms(normalize_for_matching(described));
  // These hashes must come from the same function as those in MessageSide, or shared terms would
  // not be found. They are sorted next because relevance looks them up by binary search.
  for (const std::string& term : text.terms) text.term_hashes.push_back(std::hash<std::string>{}(term));
  std::ranges::sort(text.term_hashes);
  text.question = normalize_for_matching(entry.question);
  return text;
}

void prepare_knowledge_matching(std::vector<KnowledgeRecord>& knowledge) {
  for (KnowledgeRecord& entry : knowledge) {
    // A prepared entry is not worked out again, so changing its title, keywords, question or
    // guidance afterwards needs its matching text reset first, or scores keep using the old
    // wording.
    if (!entry.matching) entry.matching = std::make_shared<const KnowledgeMatchingText>(knowledge_matching_text(entry));
  }
}

namespace {

// The buyer's side of a relevance score, worked out once per message.
struct MessageSide {
  std::string_view normalized_text;
  const std::set<std::string>& terms;
  std::vector<std::pair<std::size_t, const std::string*>> term_hashes;
  bool long_enough;  // at least 4 characters: a question match counts

  // Keeps a view, a reference and pointers into the caller's term set rather than copies, so both
  // arguments must outlive this object.
  MessageSide(std::string_view normalized, const std::set<std::string>& message_terms)
      : normalized_text(normalized), terms(message_terms), long_enough(char_count(normalized) >= 4) {
    for (const std::string& term : terms) term_hashes.emplace_back(std::hash<std::string>{}(term), &term);
  }
};

// Adds three independent parts. With one of two keywords hit (0.52 + 0.14) and two of four message
// terms shared (0.225) the score is 0.885; a question match would lift it to 1.035, which is
// capped at 1.
double relevance(const KnowledgeMatchingText& text, const MessageSide& message) {
  double score = 0;
  if (!text.keywords.empty()) {
    auto hits = std::ranges::count_if(text.keywords,
                                      [&](const std::string& k) { return contains(message.normalized_text, k); });
    // A single hit gives more than 0.52, enough by itself to pass kMinPromptScore. Without a
    // keyword hit, an entry needs about two thirds of the message's terms, or one third plus a
    // question match.
    if (hits > 0) score += 0.52 + 0.28 * static_cast<double>(hits) / static_cast<double>(text.keywords.size());
  }
  if (!message.terms.empty()) {
    // The hash only rules terms out; a term counts when the entry holds it.
    auto common = std::ranges::count_if(message.term_hashes, [&](const auto& term) {
      return std::ranges::binary_search(text.term_hashes, term.first) && text.terms.contains(*term.second);
    });
    score += 0.45 * static_cast<double>(common) / static_cast<double>(message.terms.size());
  }
  // The length condition keeps a very short message from matching merely because some question
  // happens to contain it.
  if (message.long_enough && !text.question.empty() &&
      (contains(text.question, message.normalized_text) || contains(message.normalized_text, text.question))) {
    score += 0.15;
  }
  return std::min(score, 1.0);
}

// An unprepared entry gets the same score, but its matching text is rebuilt on each call.
double relevance(const KnowledgeRecord& entry, const MessageSide& message) {
  if (entry.matching) return relevance(*entry.matching, message);
  return relevance(knowledge_matching_text(entry), message);
}

}  // namespace

double knowledge_relevance(const KnowledgeRecord& entry, std::string_view normalized_text,
                           const std::set<std::string>& terms) {
  return relevance(entry, MessageSide(normalized_text, terms));
}

std::vector<KnowledgeMatch> match_knowledge(std::span<const KnowledgeRecord> knowledge,
                                            std::string_view normalized_text, const std::set<std::string>& terms,
                                            const KnowledgeIndex* index) {
  const MessageSide message(normalized_text, terms);
  const std::vector<char> named =
      index ? index->candidates(normalized_text, terms, message.long_enough) : std::vector<char>();
  std::vector<KnowledgeMatch> matches;
  for (const KnowledgeRecord& entry : knowledge) {
    // Principles are left out here because principle_lines takes them from the list regardless of
    // score.
    if (!entry.approved || entry.knowledge_type == kPrincipleKind) continue;
    // The checks run in this order so that matching is read only for entries the index knows. An
    // entry the index knows but does not name is dropped unscored, so candidates must name
    // whatever could score above 0. Entries unknown to the index are scored directly.
    if (index && index->knows(entry) && !named[entry.matching->index_place]) continue;
    double score = relevance(entry, message);
    if (score > 0) matches.push_back(KnowledgeMatch{std::cref(entry), score});
  }
  return matches;
}

void rank_knowledge_matches(std::vector<KnowledgeMatch>& matches) {
  // Stability makes list order the tie-break, which decides who stays when equal scores meet the
  // item limit.
  std::ranges::stable_sort(matches, std::ranges::greater{}, &KnowledgeMatch::score);
}

std::vector<std::string> principle_lines(std::span<const KnowledgeRecord> knowledge, std::size_t n) {
  std::vector<std::string> lines;
  for (const KnowledgeRecord& entry : knowledge) {
    if (lines.size() >= n) break;
    if (!entry.approved || entry.knowledge_type != kPrincipleKind) continue;
    lines.push_back("- " + std::string(trim(entry.answer)));
  }
  return lines;
}

void append_principle_section(std::vector<PromptSection>& sections, std::span<const std::string> lines) {
  if (lines.empty()) return;
  PromptSection section{std::string(kPrincipleSectionTitle), {}, true};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) section.text += '\n';
    section.text += lines[i];
  }
  sections.push_back(std::move(section));
}

std::size_t knowledge_item_limit(std::int64_t max_context_items) {
  // The clamp comes before the cast: a negative setting would otherwise become a huge unsigned
  // limit. Both 0 and -5 give 1.
  return static_cast<std::size_t>(std::max<std::int64_t>(1, max_context_items));
}

std::vector<const KnowledgeMatch*> prompt_knowledge_matches(std::span<const KnowledgeMatch> matches, std::size_t n) {
  std::vector<const KnowledgeMatch*> shown;
  for (const KnowledgeMatch& match : matches) {
    if (shown.size() >= n) break;
    // Low scores are skipped rather than ending the loop, so unsorted input works too and n counts
    // only shown matches. The pointers refer into the given matches, which must not be re-sorted
    // or resized while they are in use.
    if (match.score >= kMinPromptScore) shown.push_back(&match);
  }
  return shown;
}

void append_knowledge_sections(std::vector<PromptSection>& sections, std::span<const KnowledgeMatch> matches,
                               std::size_t n) {
  for (const KnowledgeMatch* match : prompt_knowledge_matches(matches, n)) {
    const KnowledgeRecord& entry = match->entry.get();
    std::string guidance(trim(entry.guidance));
    // Coaching guidance replaces the answer as the section's text, so the model does not see that
    // entry's answer. Other kinds keep the answer as text and carry the guidance in the heading. A
    // coaching entry with blank guidance falls through to its plain answer.
    if (entry.knowledge_type == kCoachingKind && !guidance.empty()) {
      sections.push_back(PromptSection{entry.title, std::string(kCoachingPreamble) + guidance});
    } else if (guidance.empty()) {
      sections.push_back(PromptSection{entry.title, entry.answer});
    } else {
      sections.push_back(PromptSection{entry.title + "（人工培训思路：" + guidance + "）", entry.answer});
    }
  }
}

// Expects matches already ranked, as nothing here sorts them. The principle section does not use
// up the item limit: with max_context_items 3 the result has at most four sections.
std::vector<PromptSection> customer_reply_sections(std::span<const KnowledgeRecord> knowledge,
                                                   std::span<const KnowledgeMatch> ranked_matches,
                                                   std::int64_t max_context_items) {
  std::vector<PromptSection> sections;
  append_principle_section(sections, principle_lines(knowledge, kMaxPrincipleLines));
  append_knowledge_sections(sections, ranked_matches, knowledge_item_limit(max_context_items));
  return sections;
}

std::vector<std::string> knowledge_source_labels(std::span<const std::string> knowledge_ids) {
  std::vector<std::string> labels;
  labels.reserve(knowledge_ids.size());
  // Repeated ids give repeated labels, so labels and ids stay aligned by position.
  for (const std::string& id : knowledge_ids) labels.push_back("knowledge:" + id);
  return labels;
}

}  // namespace lumora::pipeline
