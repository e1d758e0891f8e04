// The chat messages made of a conversation's stored history, and the
// (role, content) pairs of message objects.
#include <algorithm>

#include "ai_tasks/task_frame.h"
#include "common/text.h"
#include "domain/message_texts.h"

namespace lumora::ai_tasks {

// Turns stored history into role and content messages by walking it backwards under a character
// budget, then restoring its order; separately, reads such pairs back out of JSON message objects,
// dropping those that do not fit.
json::Array history_chat_messages(std::span<const HistoryMessage> history) {
  json::Array newest_first;
  std::size_t counted = 0;
  for (auto message = history.rbegin(); message != history.rend(); ++message) {
    std::string_view text = trim(message->text);
    if (text.empty()) continue;
    std::string cut = truncate_chars(text, kHistoryMessageChars);
    std::size_t length = char_count(cut);
    // The first counted message is kept even if it alone exceeds the total. Stopping, rather than
    // skipping, leaves no gap: with a total of 100, lengths 60, 50 and 10 from the newest keep
    // only the 60.
    if (counted != 0 && counted + length > kHistoryTotalChars) break;
    counted += length;
    std::string_view role;
    if (message->direction == kOutboundDirection) role = "assistant";
    else if (message->direction == kInboundDirection) role = "user";
    else continue;  // its characters still count against the budget
    newest_first.push_back(text_message(role, cut));
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

// Empty strings pass; a missing or non-string role or content gives nullopt.
std::optional<MessagePair> chat_message_from_json(const json::Value& message) {
  const json::Value* role = message.find("role");
  const json::Value* content = message.find("content");
  if (!role || !content || !role->is_string() || !content->is_string()) return std::nullopt;
  return MessagePair{role->as_string(), content->as_string()};
}

std::vector<MessagePair> chat_messages_from_json(std::span<const json::Value> messages) {
  std::vector<MessagePair> pairs;
  for (const auto& message : messages) {
    // Unusable messages are skipped without an error, so positions in the result may not match
    // those in the input.
    if (auto pair = chat_message_from_json(message)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

}  // namespace lumora::ai_tasks
