/*
 * Maps terms, keyword pieces and questions to the places of the entries that have them, then marks
 * the entries a message might match. The constructor fills all the tables and candidates only
 * reads them. A place is an entry's position in the list at building time, so element i of the
 * result speaks of the i-th entry given then.
 */
#include "pipeline/knowledge_index.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "pipeline/reply_context_views.h"

namespace lumora::pipeline {
namespace {

std::uint64_t next_stamp() {
  // The first stamp is 1, so the default index_stamp of 0 never passes for an index's own. The
  // atomic counter lets indexes be built on several threads at once.
  static std::atomic<std::uint64_t> stamps{0};
  return ++stamps;
}

}  // namespace

KnowledgeIndex::KnowledgeIndex(std::vector<KnowledgeEntry>& knowledge) : stamp_(next_stamp()) {
  for (KnowledgeEntry& entry : knowledge) {
    KnowledgeMatchingText text = knowledge_matching_text(entry);
    text.index_stamp = stamp_;
    text.index_place = size_;
    for (const std::string& term : text.terms) by_term_[term].push_back(size_);
    for (const std::string& keyword : text.keywords) {
      by_keyword_[keyword].push_back(size_);
      keyword_lengths_.insert(keyword.size());
    }
    if (!text.question.empty()) {
      by_question_[text.question].push_back(size_);
      question_lengths_.insert(text.question.size());
      // The 0 byte keeps a search from matching across two questions. "ab" and "cd" are stored as
      // 0ab0cd (0 for the 0 byte), with starts 1 and 4.
      questions_.push_back('\0');
      question_starts_.push_back(questions_.size());
      question_places_.push_back(size_);
      questions_ += text.question;
    }
    entry.matching = std::make_shared<const KnowledgeMatchingText>(std::move(text));
    ++size_;
  }
}

void KnowledgeIndex::add_held(std::string_view text, const std::unordered_map<std::string, Places>& by_text,
                              const std::set<std::size_t>& lengths, std::vector<char>& hits) const {
  std::string window;
  for (std::size_t length : lengths) {
    // The set is in ascending order, so every later length is too long as well.
    if (length > text.size()) break;
    for (std::size_t at = 0; at + length <= text.size(); ++at) {
      window.assign(text.substr(at, length));
      auto found = by_text.find(window);
      if (found == by_text.end()) continue;
      for (std::size_t place : found->second) hits[place] = 1;
    }
  }
}

std::vector<char> KnowledgeIndex::candidates(std::string_view normalized_text, const std::set<std::string>& terms,
                                             bool long_enough) const {
  std::vector<char> hits(size_, 0);
  for (const std::string& term : terms) {
    if (auto found = by_term_.find(term); found != by_term_.end()) {
      for (std::size_t place : found->second) hits[place] = 1;
    }
  }
  add_held(normalized_text, by_keyword_, keyword_lengths_, hits);
  // An empty text must not go further: the search below would find it at 0, before the first
  // start, and the place lookup would step to index -1.
  if (!long_enough || normalized_text.empty()) return hits;
  add_held(normalized_text, by_question_, question_lengths_, hits);
  if (normalized_text.find('\0') != std::string_view::npos) {
    // A text with a 0 byte cannot be searched for among the questions.
    for (std::size_t place : question_places_) hits[place] = 1;
    return hits;
  }
  for (std::size_t at = questions_.find(normalized_text); at != std::string::npos;
       at = questions_.find(normalized_text, at + 1)) {
    // The last start not after the hit belongs to the question that holds it. With starts 1 and 4,
    // a hit at 5 gives upper_bound index 2, less 1 is 1: the second question.
    const auto start = std::upper_bound(question_starts_.begin(), question_starts_.end(), at);
    hits[question_places_[static_cast<std::size_t>(start - question_starts_.begin()) - 1]] = 1;
  }
  return hits;
}

}  // namespace lumora::pipeline
