/*
 * Moves a settings row still on the old media defaults to the current default service, then hands
 * the same connection to the database layer's own model migration.
 */
#include "ai_model_center/media_defaults.h"

#include "ai_gateway/media_models.h"
#include "common/text.h"
#include "db/read_only_pass.h"
#include "db/schema/core_tables.h"
#include "db/seed/media_model_defaults.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kReplaceOldMediaDefaultsSql =
    "UPDATE settings SET media_base_url = ?1, "
    "vision_model = 'Qwen/Qwen3-VL-30B-A3B-Instruct', image_model = 'Kwai-Kolors/Kolors' "
    "WHERE LOWER(TRIM(media_base_url)) = ?2 "
    "AND vision_model = 'gpt-4.1-mini' AND image_model = 'gpt-image-1'";

// Whether the replacement above has a row to change: a read, asked first.
constexpr std::string_view kOldMediaDefaultsStoredSql =
    "SELECT EXISTS (SELECT 1 FROM settings WHERE LOWER(TRIM(media_base_url)) = ?2 "
    "AND vision_model = 'gpt-4.1-mini' AND image_model = 'gpt-image-1')";

}  // namespace

Status migrate_media_defaults(db::DbConnection& connection) {
  // The guarding read and the update share one parameter list, so the read also numbers its
  // address ?2 and leaves ?1 unused. The constant is lower-cased here because the column is
  // lower-cased in the comparison.
  auto updated = db::execute_when(connection, kOldMediaDefaultsStoredSql, kReplaceOldMediaDefaultsSql,
                                  {db::kDefaultMediaBaseUrl, ascii_lower(ai_gateway::kOpenAiOfficialBaseUrl)});
  if (!updated) return fail(db::db_error_text(updated.error()));
  return db::migrate_media_model_defaults(connection);
}

}  // namespace lumora::ai_model_center
