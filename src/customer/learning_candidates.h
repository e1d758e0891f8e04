// Learning candidates: customer questions that the AI answered without a
// confirmed answer behind them, offered to the seller on the training page so
// an answer can be written once and reused.
//
// Derived afresh from the snapshot's conversations, messages and knowledge
// every time the snapshot is built; nothing is stored. Pure functions, safe
// on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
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
