// Learning candidates: customer questions that the AI answered without a
// confirmed answer behind them, offered to the seller on the training page so
// an answer can be written once and reused.
//
// Derived from the conversations, the whole history of messages and the
// knowledge; nothing is stored. Pure functions, safe on any thread; a tally
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "conversations/conversation_message.h"
#include "conversations/conversation_summary.h"
#include "pipeline/knowledge_entry.h"

namespace lumora::customer {

// One group of like questions in one store, carrying its latest occurrence.
struct LearningCandidate {
  std::string id;
  std::string store_id;
  std::string conversation_id;
  std::string customer_name;
  std::string question;
  std::string ai_reply;
  std::string source;
  std::optional<double> confidence;
  std::int64_t occurrence_count = 0;
  std::string reason;
  std::string last_seen_at;

  friend constexpr auto json_record(const LearningCandidate*) {
    using L = LearningCandidate;
    return json::record<L>(
        "LearningCandidate", json::field("id", &L::id), json::field("store_id", &L::store_id),
        json::field("conversation_id", &L::conversation_id), json::field("customer_name", &L::customer_name),
        json::field("question", &L::question), json::field("ai_reply", &L::ai_reply),
        json::field("source", &L::source), json::field("confidence", &L::confidence),
        json::field("occurrence_count", &L::occurrence_count), json::field("reason", &L::reason),
        json::field("last_seen_at", &L::last_seen_at));
  }
};

// The most candidates the snapshot shows.
inline constexpr std::size_t kMaxLearningCandidates = 30;

// The key under which questions count as the same: trimmed, fully
// lower-cased, with every white-space character, ASCII punctuation character
// and full-width mark of "，。！？、；：…（）【】《》“”‘’" removed.
std::string question_key(std::string_view question);

// Why a candidate is listed: repeated questions first, then fallback answers,
// then unconfirmed confident answers (confidence at least 0.68), else low
// confidence.
std::string_view learning_candidate_reason(std::int64_t occurrence_count, std::string_view source,
                                           std::optional<double> confidence);

// The candidates counted message by message, so that a holder of a list that
// only grows counts the new messages alone. Messages come in the snapshot's
// order (oldest first); the conversations are looked up as they are counted
// (the store) and when the candidates are taken (the customer's name).
class LearningTally {
 public:
  using FindConversation = std::function<const conversations::ConversationSummary*(std::string_view id)>;

  explicit LearningTally(std::span<const pipeline::KnowledgeEntry> knowledge);

  void add(const conversations::ConversationMessage& message, const FindConversation& find);
  std::vector<LearningCandidate> candidates(const FindConversation& find) const;

  // What the tally has counted, to be kept beside the database and taken up
  // again by a tally of the same knowledge: each conversation's latest
  // question (by conversation id) and the groups in the order they first
  // appeared, names and reasons not yet filled.
  struct Kept {
    struct Latest {
      std::string conversation_id;
      std::string id;
      std::string text;
      std::string created_at;
    };
    std::vector<Latest> latest;
    std::vector<LearningCandidate> groups;
  };
  Kept kept() const;
  // Replaces what this tally counted with `kept`.
  void restore(Kept kept);

 private:
  struct Question {
    std::string id;
    std::string text;
    std::string created_at;
  };
  // The stores an approved entry's question key is confirmed for.
  struct ConfirmedStores {
    bool all_stores = false;
    std::string store_id;
    std::vector<std::string> store_ids;
  };

  bool confirmed(const std::string& key, std::string_view store_id) const;

  std::unordered_set<std::string> learned_;  // question ids an approved entry was made from
  // by question key: every AI answer looks its question up here
  std::unordered_map<std::string, std::vector<ConfirmedStores>> confirmed_;
  std::unordered_map<std::string, Question> latest_question_;  // by conversation
  std::vector<LearningCandidate> groups_;  // in the order they first appeared; names filled when taken
  std::unordered_map<std::string, std::size_t> group_index_;  // store id, NUL, question key
};

// Hands each message to the visitor in the snapshot's order; the first
// failure ends it.
using MessageVisitor = std::function<void(const conversations::ConversationMessage&)>;
using MessageSource = std::function<Status(const MessageVisitor&)>;

// The candidates over the messages the source hands over, counted as they
// come (none kept); the source's failure is the answer.
Result<std::vector<LearningCandidate>> count_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const pipeline::KnowledgeEntry> knowledge, const MessageSource& messages);

// The candidates, most frequent first, then most recently seen; at most
// kMaxLearningCandidates. Messages must be in the snapshot's order (oldest
// first). An AI answer counts for the latest received customer question of
// its conversation unless that question was already learnt from or an
// approved knowledge entry that applies to the store answers the same key.
std::vector<LearningCandidate> build_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const conversations::ConversationMessage> messages,
    std::span<const pipeline::KnowledgeEntry> knowledge);

}  // namespace lumora::customer

// The record's codec is compiled once, in learning_candidates.cpp.
namespace lumora {
extern template struct json::Codec<customer::LearningCandidate>;
}  // namespace lumora
