#include "customer/learning_candidates.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

// An approved knowledge question, reduced to what the answer check needs.
struct ConfirmedQuestion {
  const pipeline::KnowledgeEntry* entry;
  std::string key;

  bool applies_to(std::string_view store_id) const {
    if (entry->applies_to_all_stores || entry->store_id == store_id) return true;
    return std::find(entry->store_ids.begin(), entry->store_ids.end(), store_id) != entry->store_ids.end();
  }
};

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

std::vector<LearningCandidate> build_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const conversations::ConversationMessage> messages,
    std::span<const pipeline::KnowledgeEntry> knowledge) {
  std::unordered_set<std::string_view> learned;
  std::vector<ConfirmedQuestion> confirmed;
  for (const pipeline::KnowledgeEntry& entry : knowledge) {
    if (!entry.approved) continue;
    if (!trim(entry.source_message_id).empty()) learned.insert(entry.source_message_id);
    if (!trim(entry.question).empty()) confirmed.push_back({&entry, question_key(entry.question)});
  }

  std::unordered_map<std::string_view, const conversations::ConversationSummary*> conversation_index;
  for (const auto& conversation : conversations) conversation_index.emplace(conversation.id, &conversation);

  std::unordered_map<std::string_view, const conversations::ConversationMessage*> latest_question;
  std::vector<LearningCandidate> groups;
  std::unordered_map<std::string, std::size_t> group_index;  // store id, NUL, question key

  for (const conversations::ConversationMessage& message : messages) {
    if (is_customer_question(message)) {
      latest_question.insert_or_assign(message.conversation_id, &message);
      continue;
    }
    if (!is_ai_answer(message)) continue;

    auto asked = latest_question.find(message.conversation_id);
    if (asked == latest_question.end()) continue;
    const conversations::ConversationMessage& question = *asked->second;
    if (learned.contains(question.id)) continue;
    auto found = conversation_index.find(message.conversation_id);
    if (found == conversation_index.end()) continue;
    const conversations::ConversationSummary& conversation = *found->second;
    std::string key = question_key(question.text);
    if (key.empty()) continue;
    const bool answered = std::any_of(confirmed.begin(), confirmed.end(), [&](const ConfirmedQuestion& known) {
      return known.key == key && known.applies_to(conversation.store_id);
    });
    if (answered) continue;

    std::string group_key = conversation.store_id;
    group_key.push_back('\0');
    group_key += key;
    auto [slot, created] = group_index.try_emplace(std::move(group_key), groups.size());
    if (created) {
      LearningCandidate group;
      group.store_id = conversation.store_id;
      group.last_seen_at = question.created_at;
      groups.push_back(std::move(group));
    }
    LearningCandidate& group = groups[slot->second];
    group.occurrence_count += 1;
    if (question.created_at >= group.last_seen_at) {
      group.id = question.id;
      group.conversation_id = conversation.id;
      group.customer_name = conversation.customer_name;
      group.question = question.text;
      group.ai_reply = message.text;
      group.source = message.source;
      group.confidence = message.confidence;
      group.last_seen_at = question.created_at;
    }
  }

  for (LearningCandidate& group : groups) {
    group.reason = std::string(learning_candidate_reason(group.occurrence_count, group.source, group.confidence));
  }
  // Stable, so groups that tie on both keys keep the order they first appeared in.
  std::stable_sort(groups.begin(), groups.end(), [](const LearningCandidate& a, const LearningCandidate& b) {
    if (a.occurrence_count != b.occurrence_count) return a.occurrence_count > b.occurrence_count;
    return a.last_seen_at > b.last_seen_at;
  });
  if (groups.size() > kMaxLearningCandidates) groups.resize(kMaxLearningCandidates);
  return groups;
}

}  // namespace lumora::customer
