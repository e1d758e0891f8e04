// The fixed texts of the AI reply defaults: the current default system prompt
// and fallback reply (also the values of a new settings row), the defaults of
// earlier versions that a start-up replaces, and the built-in knowledge entry.
//
// A line break inside a prompt is one line feed; no prompt ends with one.
// Constants only; safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace lumora::db {

extern const std::string_view kDefaultSystemPrompt;
extern const std::string_view kDefaultFallbackReply;

// Defaults that earlier versions shipped; a settings row still holding one of
// them was never edited by the user.
extern const std::string_view kOutdatedSystemPromptA;
extern const std::string_view kOutdatedSystemPromptB;
extern const std::string_view kOutdatedSystemPromptC;
extern const std::string_view kOutdatedOneLineSystemPrompt;
extern const std::array<std::string_view, 3> kOutdatedFallbackReplies;

// A knowledge entry the start-up makes sure exists.
struct BuiltinKnowledgeEntry {
  std::string_view id;
  std::string_view title;
  std::string_view category;
  std::string_view question;
  std::string_view answer;
  std::string_view keywords_json;  // stored as this compact JSON text
};

extern const BuiltinKnowledgeEntry kColdChainKnowledge;

}  // namespace lumora::db
