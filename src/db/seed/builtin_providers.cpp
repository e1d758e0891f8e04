/*
 * Fills in missing rows of ai_provider_profiles from a fixed table, then converts an old-style
 * Ollama row. Each write is paired with a read that receives the same values and decides whether
 * the write runs, so a start with nothing to change only reads.
 */
#include "db/seed/builtin_providers.h"

#include <array>

#include "common/time_text.h"
#include "db/read_only_pass.h"

namespace lumora::db {
namespace {

struct BuiltinProvider {
  std::string_view id;
  std::string_view display_name;
  std::string_view protocol;
  std::string_view base_url;
  std::string_view description;
};

// Shared by the table row and the migration, so an inserted and a migrated row carry the same
// text.
constexpr std::string_view kOllamaDescription = "通过本地 AI Gateway 调用 OpenAI-compatible 接口。";

// The Ollama row keeps the id "ollama_legacy" but has the protocol "ollama", so a freshly inserted
// one never matches the migration.
constexpr std::array<BuiltinProvider, 3> kBuiltinProviders{{
    {"deepseek", "DeepSeek", "deepseek", kDeepSeekApiBaseUrl, "中文文本模型，适合客服、售后和文案。"},
    {"openai_compatible", "OpenAI-compatible 兼容接口", "openai_compatible", "",
     "支持通义千问、GPT及其他兼容接口模型。"},
    {"ollama_legacy", "Ollama 本地模型", "ollama", kLocalOllamaBaseUrl, kOllamaDescription},
}};

constexpr std::string_view kInsertProviderSql =
    "INSERT OR IGNORE INTO ai_provider_profiles "
    "(id, display_name, protocol, base_url, description, built_in, enabled, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?6)";

// Matching the old protocol makes this a one-time change; display_name, base_url and enabled keep
// their stored values.
constexpr std::string_view kMigrateLegacyOllamaSql =
    "UPDATE ai_provider_profiles SET protocol = 'ollama', description = ?2, updated_at = ?1 "
    "WHERE id = 'ollama_legacy' AND protocol = 'ollama_legacy'";

// Whether the insert or the migration above has something to do, asked
// first with the same values: a read takes no write lock.
constexpr std::string_view kProviderMissingSql =
    "SELECT NOT EXISTS (SELECT 1 FROM ai_provider_profiles WHERE id = ?1) OR ?6 IS NULL";
// ?2 is the description, never null here, so that test adds nothing to the result; it gives the
// check the same two parameters as the update.
constexpr std::string_view kLegacyOllamaStoredSql =
    "SELECT EXISTS (SELECT 1 FROM ai_provider_profiles WHERE id = 'ollama_legacy' AND protocol = 'ollama_legacy') "
    "OR ?2 IS NULL";

}  // namespace

Status seed_builtin_providers(db::DbConnection& connection) {
  const std::string now = now_text();
  for (const BuiltinProvider& provider : kBuiltinProviders) {
    // The order of the values must follow ?1 to ?6 in both statements.
    auto inserted = db::execute_when(connection, kProviderMissingSql, kInsertProviderSql,
                                    {provider.id, provider.display_name, provider.protocol,
                                     provider.base_url, provider.description, now});
    // Stops at the first failure; rows already inserted are skipped by the check on a later run.
    if (!inserted) return fail(db::db_error_text(inserted.error()));
  }
  auto migrated =
      db::execute_when(connection, kLegacyOllamaStoredSql, kMigrateLegacyOllamaSql, {now, kOllamaDescription});
  if (!migrated) return fail(db::db_error_text(migrated.error()));
  return {};
}

}  // namespace lumora::db
