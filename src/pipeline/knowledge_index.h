// An index over a knowledge list that serves many messages: which entries
// can score above 0 for a buyer text at all, found through the entries'
// terms, keyword pieces and normalised questions instead of scoring every
// entry. Scoring only those gives the same matches as scoring them all
// (reply_context_views.h, match_knowledge): an entry scores above 0 only
// through a keyword piece the text holds, a term it shares with the text, or
// a question that holds the text or that the text holds.
//
// Building it works out every entry's matching text anew, stamped with the
// index, so copies of the entries (which share those texts) are known to it;
// an entry it does not know is scored as before.
//
// Thread-safety: built once, then read by any number of threads.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/knowledge_entry.h"

namespace lumora::pipeline {

class KnowledgeIndex {
 public:
  // Prepares every entry's matching text (replacing any it had) and indexes it.
  explicit KnowledgeIndex(std::vector<KnowledgeEntry>& knowledge);

  // Whether the entry's matching text is one of this index's.
  bool knows(const KnowledgeEntry& entry) const {
    return entry.matching && entry.matching->index_stamp == stamp_;
  }

  // By place, true for the indexed entries that may score above 0 for the
  // normalised text and its terms; `long_enough` as the score's question
  // rule reads it.
  std::vector<char> candidates(std::string_view normalized_text, const std::set<std::string>& terms,
                               bool long_enough) const;

 private:
  using Places = std::vector<std::size_t>;
  // Each text held in the message (any byte offset) found by its length.
  void add_held(std::string_view text, const std::unordered_map<std::string, Places>& by_text,
                const std::set<std::size_t>& lengths, std::vector<char>& hits) const;

  std::uint64_t stamp_;
  std::size_t size_ = 0;
  std::unordered_map<std::string, Places> by_term_;
  std::unordered_map<std::string, Places> by_keyword_;
  std::set<std::size_t> keyword_lengths_;
  std::unordered_map<std::string, Places> by_question_;
  std::set<std::size_t> question_lengths_;
  // Every question after a 0 byte, and where each starts: a text held in a
  // question is found by one search.
  std::string questions_;
  std::vector<std::size_t> question_starts_;
  std::vector<std::size_t> question_places_;
};

}  // namespace lumora::pipeline
