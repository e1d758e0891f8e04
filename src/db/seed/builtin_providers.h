// The built-in AI provider profiles: "deepseek", "openai_compatible" and
// "ollama_legacy", present in ai_provider_profiles from the first start on.
//
// Seeding inserts the rows that are missing and never overwrites one that
// exists, so the seller's edits to a built-in profile survive restarts. Runs
// on the caller's connection and shares its single-thread rule.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The DeepSeek official API address.
inline constexpr std::string_view kDeepSeekApiBaseUrl = "https://api.deepseek.com/v1";
// The local Ollama service's OpenAI-compatible address.
inline constexpr std::string_view kLocalOllamaBaseUrl = "http://127.0.0.1:11434/v1";

// Inserts each built-in provider row that is missing (built_in 1, enabled 1,
// created_at = updated_at = now), then moves an "ollama_legacy" row that
// older versions left with the protocol "ollama_legacy" to the protocol
// "ollama" with the current description. No transaction; returns SQLite's
// error text of the first failing statement.
Status seed_builtin_providers(db::DbConnection& connection);

}  // namespace lumora::db
