/*
 * Replaces two outdated model ids in the settings, each through a read-only check followed by an
 * update that runs only if the check finds a row. Both statements of a pair take the default
 * service address as ?1.
 */
#include "db/seed/media_model_defaults.h"

#include <string>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "db/read_only_pass.h"
#include "db/schema/core_tables.h"

namespace lumora::db {
namespace {

constexpr std::string_view kReplaceRetiredImageModelSql =
    "UPDATE settings SET image_model = 'Kwai-Kolors/Kolors' "
    "WHERE LOWER(TRIM(media_base_url)) = ?1 "
    "AND LOWER(TRIM(image_model)) = 'black-forest-labs/flux.1-schnell'";

// Must keep the same conditions as kRetiredVisionModelStoredSql; if they drift apart, a needed
// update is skipped or a pointless write is made.
constexpr std::string_view kReplaceRetiredVisionModelSql =
    "UPDATE settings SET vision_model = 'Qwen/Qwen3-VL-30B-A3B-Instruct' "
    "WHERE LOWER(TRIM(media_base_url)) = ?1 "
    "AND vision_model IN ('gpt-4.1-mini', 'Qwen/Qwen2.5-VL-72B-Instruct')";

// Each repair with the check, a read, that it has a row to change.
constexpr std::string_view kRetiredImageModelStoredSql =
    "SELECT EXISTS (SELECT 1 FROM settings WHERE LOWER(TRIM(media_base_url)) = ?1 "
    "AND LOWER(TRIM(image_model)) = 'black-forest-labs/flux.1-schnell')";

constexpr std::string_view kRetiredVisionModelStoredSql =
    "SELECT EXISTS (SELECT 1 FROM settings WHERE LOWER(TRIM(media_base_url)) = ?1 "
    "AND vision_model IN ('gpt-4.1-mini', 'Qwen/Qwen2.5-VL-72B-Instruct'))";

}  // namespace

Status migrate_media_model_defaults(DbConnection& connection) {
  // The SQL lower-cases the stored address, so the bound one must be lower-case too, or no row
  // would match.
  const std::string default_service = ascii_lower(kDefaultMediaBaseUrl);
  constexpr std::pair<std::string_view, std::string_view> kRepairs[] = {
      {kRetiredImageModelStoredSql, kReplaceRetiredImageModelSql},
      {kRetiredVisionModelStoredSql, kReplaceRetiredVisionModelSql}};
  for (const auto& [check, sql] : kRepairs) {
    auto updated = execute_when(connection, check, sql, {SqlValue(default_service)});
    // Stops here; an image model already replaced stays replaced.
    if (!updated) return fail(db_error_text(updated.error()));
  }
  return {};
}

}  // namespace lumora::db
