/*
 * Stores recognitions under a text key built from photo digest, vision model and prompt version,
 * and reads them back. The caller builds the key once and passes it to both the read and the
 * write; a row that cannot be parsed is removed during the read, so the caller sees a plain miss
 * and recognises again.
 */
#include "listing/recognition_cache.h"

#include "approvals/workflow_task_text.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/execute.h"
#include "listing/draft_rows.h"

namespace lumora::listing {

// " AB12 " and "Vision-X" give "ab12:vision-x:recognition-and-identity-v1". Changing the prompt
// version makes older rows unreachable without deleting them.
std::string recognition_cache_key(std::string_view source_sha256, std::string_view vision_model) {
  std::string key = ascii_lower(trim(source_sha256));
  key += ':';
  key += ascii_lower(trim(vision_model));
  key += ':';
  key += kRecognitionPromptVersion;
  return key;
}

Result<std::optional<RecognitionCacheEntry>> read_recognition_cache(db::DbConnection& connection,
                                                                    std::string_view cache_key) {
  auto row = LUMORA_TRY(read_recognition_cache_row(connection, cache_key));
  if (!row) return std::nullopt;
  auto product = json::from_text<ai_tasks::RecognizedListingPhoto>((*row)[0]);
  auto discovery = json::parse((*row)[1]);
  // One unreadable column condemns the row, since a product without its identity record would pass
  // for one that was not checked.
  if (!product || !discovery) {
    LUMORA_TRY(db::execute(connection, "DELETE FROM listing_recognition_cache WHERE cache_key = ?1", {cache_key}));
    return std::nullopt;
  }
  RecognitionCacheEntry entry{std::move(*product), std::nullopt};
  if (!discovery->is_null()) entry.identity_discovery = std::move(*discovery);
  return entry;
}

Status write_recognition_cache(db::DbConnection& connection, std::string_view cache_key,
                               std::string_view source_sha256, std::string_view vision_model,
                               const ai_tasks::RecognizedListingPhoto& recognized_product,
                               const std::optional<json::Value>& identity_discovery) {
  const std::string now = now_text();
  const std::string recognition = json::to_text(recognized_product);
  // A missing discovery is passed on as a JSON null, which the reader turns back into none.
  const std::string discovery = approvals::to_json_text_or_empty(identity_discovery.value_or(json::Value()));
  return db::execute(
      connection,
      "INSERT INTO listing_recognition_cache (cache_key, source_sha256, vision_model, prompt_version, "
      "recognition_json, identity_discovery_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) "
      "ON CONFLICT(cache_key) DO UPDATE SET recognition_json = excluded.recognition_json, "
      "identity_discovery_json = excluded.identity_discovery_json, updated_at = excluded.updated_at",
      {cache_key, source_sha256, vision_model, kRecognitionPromptVersion, recognition, discovery, now});
}

}  // namespace lumora::listing
