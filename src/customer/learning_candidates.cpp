#include "customer/learning_candidates.h"

#include <algorithm>

#include "common/text.h"

namespace lumora::customer {
namespace {

constexpr std::string_view kRepeatedReason = "同类问题重复出现";
constexpr std::string_view kFallbackReason = "缺少已确认口径";
constexpr std::string_view kUnconfirmedReason = "AI 回答尚未人工确认";
constexpr std::string_view kLowConfidenceReason = "模型把握较低";
constexpr double kConfidentAnswer = 0.68;

// Full-width marks dropped from question keys ("～" and "·" stay).
constexpr std::u32string_view kQuestionMarks = U"，。！？、；：…（）【】《》“”‘’";

// Sources of answers the AI gave on its own.
bool is_ai_source(std::string_view source) {
  return source.starts_with("AI:") || source.starts_with("FALLBACK") ||
         source.starts_with("RELEVANCE_GUARD:");
}

bool is_ai_answer(const conversations::ConversationMessage& message) {
  return message.role == "assistant" && is_ai_source(message.source) && message.status != "cancelled";
}

bool is_customer_question(const conversations::ConversationMessage& message) {
  return message.role == "customer" && message.status == "received";
}

}  // namespace

std::string question_key(std::string_view question) {
  const std::string lowered = to_lower(trim(question));
  std::string key;
  key.reserve(lowered.size());
  std::string_view text = lowered;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char c = decode_utf8_at(text, offset);
    const bool dropped = c.valid && (is_white_space(c.code_point) || is_ascii_punctuation(c.code_point) ||
                                     kQuestionMarks.find(c.code_point) != std::u32string_view::npos);
    if (!dropped) key.append(text.substr(offset, c.length));
    offset += c.length;
  }
  return key;
}

std::string_view learning_candidate_reason(std::int64_t occurrence_count, std::string_view source,
                                           std::optional<double> confidence) {
  if (occurrence_count > 1) return kRepeatedReason;
  if (source.starts_with("FALLBACK")) return kFallbackReason;
  if (confidence && *confidence >= kConfidentAnswer) return kUnconfirmedReason;
  return kLowConfidenceReason;
}

LearningTally::LearningTally(std::span<const pipeline::KnowledgeEntry> knowledge) {
  for (const pipeline::KnowledgeEntry& entry : knowledge) {
    if (!entry.approved) continue;
    if (!trim(entry.source_message_id).empty()) learned_.insert(entry.source_message_id);
    if (!trim(entry.question).empty()) {
      confirmed_[question_key(entry.question)].push_back(
          {entry.applies_to_all_stores, entry.store_id, entry.store_ids});
    }
  }
}

bool LearningTally::confirmed(const std::string& key, std::string_view store_id) const {
  auto found = confirmed_.find(key);
  if (found == confirmed_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const ConfirmedStores& known) {
    if (known.all_stores || known.store_id == store_id) return true;
    return std::find(known.store_ids.begin(), known.store_ids.end(), store_id) != known.store_ids.end();
  });
}

void LearningTally::add(const conversations::ConversationMessage& message, const FindConversation& find) {
  if (is_customer_question(message)) {
    latest_question_.insert_or_assign(message.conversation_id,
                                      Question{message.id, message.text, message.created_at});
    return;
  }
  if (!is_ai_answer(message)) return;

  auto asked = latest_question_.find(message.conversation_id);
  if (asked == latest_question_.end()) return;
  const Question& question = asked->second;
  if (learned_.contains(question.id)) return;
  const conversations::ConversationSummary* conversation = find(message.conversation_id);
  if (conversation == nullptr) return;
  std::string key = question_key(question.text);
  if (key.empty() || confirmed(key, conversation->store_id)) return;

  std::string group_key = conversation->store_id;
  group_key.push_back('\0');
  group_key += key;
  auto [slot, created] = group_index_.try_emplace(std::move(group_key), groups_.size());
  if (created) {
    LearningCandidate group;
    group.store_id = conversation->store_id;
    group.last_seen_at = question.created_at;
    groups_.push_back(std::move(group));
  }
  LearningCandidate& group = groups_[slot->second];
  group.occurrence_count += 1;
  if (question.created_at >= group.last_seen_at) {
    group.id = question.id;
    group.conversation_id = conversation->id;
    group.question = question.text;
    group.ai_reply = message.text;
    group.source = message.source;
    group.confidence = message.confidence;
    group.last_seen_at = question.created_at;
  }
}

std::vector<LearningCandidate> LearningTally::candidates(const FindConversation& find) const {
  // Stable, so groups that tie on both keys keep the order they first appeared in.
  std::vector<const LearningCandidate*> order;
  order.reserve(groups_.size());
  for (const LearningCandidate& group : groups_) order.push_back(&group);
  std::stable_sort(order.begin(), order.end(), [](const LearningCandidate* a, const LearningCandidate* b) {
    if (a->occurrence_count != b->occurrence_count) return a->occurrence_count > b->occurrence_count;
    return a->last_seen_at > b->last_seen_at;
  });
  if (order.size() > kMaxLearningCandidates) order.resize(kMaxLearningCandidates);
  std::vector<LearningCandidate> shown;
  shown.reserve(order.size());
  for (const LearningCandidate* group : order) {
    LearningCandidate candidate = *group;
    if (const auto* conversation = find(candidate.conversation_id)) {
      candidate.customer_name = conversation->customer_name;
    }
    candidate.reason =
        std::string(learning_candidate_reason(candidate.occurrence_count, candidate.source, candidate.confidence));
    shown.push_back(std::move(candidate));
  }
  return shown;
}

LearningTally::Kept LearningTally::kept() const {
  Kept kept;
  kept.latest.reserve(latest_question_.size());
  for (const auto& [conversation_id, question] : latest_question_) {
    kept.latest.push_back({conversation_id, question.id, question.text, question.created_at});
  }
  // By conversation, so that one tally gives one text.
  std::sort(kept.latest.begin(), kept.latest.end(),
            [](const Kept::Latest& a, const Kept::Latest& b) { return a.conversation_id < b.conversation_id; });
  kept.groups = groups_;
  return kept;
}

void LearningTally::restore(Kept kept) {
  latest_question_.clear();
  for (auto& latest : kept.latest) {
    latest_question_.insert_or_assign(std::move(latest.conversation_id),
                                      Question{std::move(latest.id), std::move(latest.text),
                                               std::move(latest.created_at)});
  }
  groups_ = std::move(kept.groups);
  group_index_.clear();
  // Every question of a group has the group's key, its latest one's included.
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    std::string group_key = groups_[i].store_id;
    group_key.push_back('\0');
    group_key += question_key(groups_[i].question);
    group_index_.try_emplace(std::move(group_key), i);
  }
}

Result<std::vector<LearningCandidate>> count_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const pipeline::KnowledgeEntry> knowledge, const MessageSource& messages) {
  std::unordered_map<std::string_view, const conversations::ConversationSummary*> index;
  for (const auto& conversation : conversations) index.emplace(conversation.id, &conversation);
  const LearningTally::FindConversation find = [&](std::string_view id) -> const conversations::ConversationSummary* {
    auto found = index.find(id);
    return found == index.end() ? nullptr : found->second;
  };
  LearningTally tally(knowledge);
  LUMORA_TRY(messages([&](const conversations::ConversationMessage& message) { tally.add(message, find); }));
  return tally.candidates(find);
}

std::vector<LearningCandidate> build_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const conversations::ConversationMessage> messages,
    std::span<const pipeline::KnowledgeEntry> knowledge) {
  auto counted = count_learning_candidates(conversations, knowledge, [&](const MessageVisitor& visit) -> Status {
    for (const auto& message : messages) visit(message);
    return {};
  });
  return counted ? std::move(*counted) : std::vector<LearningCandidate>();
}

}  // namespace lumora::customer

namespace lumora {
template struct json::Codec<customer::LearningCandidate>;
}  // namespace lumora
