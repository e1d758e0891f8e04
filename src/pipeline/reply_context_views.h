// What the reply planner takes from the conversation history and the
// knowledge list it was handed: the history views, the product-knowledge
// filter, the knowledge relevance score, and the prompt material of the
// customer-reply model call (the principle section and one section per
// well-matching knowledge entry), plus the knowledge source labels of the
// structured plan.
//
// Pure functions of their inputs: no database, no clock, nothing kept
// between calls; safe on any thread. Views return references into the
// history, so keep it alive while they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/customer_reply_task.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/reply_records.h"

namespace lumora::pipeline {

// History views; each walks as its comment says and stops after n texts.
// Newest first, direction exactly "INBOUND", texts as stored (blank ones too).
std::vector<std::string_view> recent_inbound_texts(std::span<const HistoryTurn> history, std::size_t n);
// Newest first, direction exactly "INBOUND", non-blank, texts as stored.
std::vector<std::string_view> recent_nonblank_inbound_texts(std::span<const HistoryTurn> history,
                                                            std::size_t n);
// Newest first, direction exactly "OUTBOUND", non-blank, texts trimmed.
std::vector<std::string_view> recent_reply_texts(std::span<const HistoryTurn> history, std::size_t n);
// Newest first, is_outbound_turn, texts trimmed.
std::vector<std::string_view> recent_reply_texts_any_case(std::span<const HistoryTurn> history,
                                                          std::size_t n);
// Oldest first, every "INBOUND" text as stored, then the current text.
std::vector<std::string_view> inbound_texts_with_current(std::span<const HistoryTurn> history,
                                                         std::string_view current_text);

// Direction "outbound" in any ASCII letter case (nothing around it) and a
// non-blank text.
bool is_outbound_turn(const HistoryTurn& turn);

// Whether a knowledge entry applies to the message: any kind but "PRODUCT"
// does; a product entry does when the buyer text (lower case) holds its
// trimmed, lower-cased product title, or, with a known product title (lower
// case), when either title holds the other. A blank product title never
// applies.
bool is_product_knowledge_match(const KnowledgeRecord& entry, std::string_view buyer_text_lower,
                                std::optional<std::string_view> product_title_lower);

// Removes, in place and keeping the order, the entries that do not apply.
void keep_applicable_knowledge(std::vector<KnowledgeRecord>& knowledge, std::string_view buyer_text_lower,
                               std::optional<std::string_view> product_title_lower);

// What matching reads of an entry (its keyword pieces, its terms and its
// normalised question).
KnowledgeMatchingText knowledge_matching_text(const KnowledgeRecord& entry);

// Works out every entry's matching text once, for a list that serves many
// messages (entries already prepared are kept).
void prepare_knowledge_matching(std::vector<KnowledgeRecord>& knowledge);

// Relevance of an entry to the normalised buyer text and its term set, in
// [0, 1]: keyword hits, term overlap with the entry's title, category,
// question, guidance and keywords, and a question match. The answer takes no
// part.
double knowledge_relevance(const KnowledgeRecord& entry, std::string_view normalized_text,
                           const std::set<std::string>& terms);

struct KnowledgeMatch {
  std::reference_wrapper<const KnowledgeRecord> entry;
  double score;  // in (0, 1]
};

class KnowledgeIndex;

// The approved, non-principle entries scoring above 0, in list order. With
// an index, the entries it knows are scored only where it names them.
std::vector<KnowledgeMatch> match_knowledge(std::span<const KnowledgeRecord> knowledge,
                                            std::string_view normalized_text, const std::set<std::string>& terms,
                                            const KnowledgeIndex* index = nullptr);

// Sorts matches by score, highest first; equal scores keep their order.
void rank_knowledge_matches(std::vector<KnowledgeMatch>& matches);

// One background section of the customer-reply prompt: heading and text.
using PromptSection = ai_tasks::KnowledgeEntry;

inline constexpr std::string_view kPrincipleSectionTitle = "长期培训原则（必须遵守）";

// "- " + trimmed answer of the approved "PRINCIPLE" entries, at most n.
std::vector<std::string> principle_lines(std::span<const KnowledgeRecord> knowledge, std::size_t n);

// Appends the principle section (the lines, one per line) when there is at
// least one line; nothing otherwise.
void append_principle_section(std::vector<PromptSection>& sections, std::span<const std::string> lines);

// How many knowledge entries the model is shown: max(1, max_context_items).
std::size_t knowledge_item_limit(std::int64_t max_context_items);

// The matches the model is shown: those scoring 0.3 or more, in the given
// order, at most n.
std::vector<const KnowledgeMatch*> prompt_knowledge_matches(std::span<const KnowledgeMatch> matches, std::size_t n);

// Appends one section per match scoring 0.3 or more, in the given order,
// stopping after n sections.
void append_knowledge_sections(std::vector<PromptSection>& sections, std::span<const KnowledgeMatch> matches,
                               std::size_t n);

// How many principle lines the model is shown.
inline constexpr std::size_t kMaxPrincipleLines = 12;

// The sections of one customer-reply model call: the principle section of
// the whole knowledge list first (when it has a line), then the knowledge
// sections of the ranked matches, at most max(1, max_context_items).
std::vector<PromptSection> customer_reply_sections(std::span<const KnowledgeRecord> knowledge,
                                                   std::span<const KnowledgeMatch> ranked_matches,
                                                   std::int64_t max_context_items);

// "knowledge:" + id, one per id, in order.
std::vector<std::string> knowledge_source_labels(std::span<const std::string> knowledge_ids);

}  // namespace lumora::pipeline
