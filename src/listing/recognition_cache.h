// The recognition cache: per photo content and vision model, the product the
// vision model recognised and the web identity check that followed, so that
// identifying the same photo again with the same model calls no model. The
// key lower-cases (ASCII) and trims the digest and the model name; the prompt
// version is part of it. An entry that no longer reads is deleted by the
// reader and counts as a miss. Entries never expire.
//
// Runs on the caller's connection; no lock of its own (the upsert is one
// statement, and of two overlapping writes the later wins).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::listing {

inline constexpr std::string_view kRecognitionPromptVersion = "recognition-and-identity-v1";

struct RecognitionCacheEntry {
  ai_tasks::RecognizedListingPhoto recognized_product;
  std::optional<json::Value> identity_discovery;  // none when stored as null
};

// "<digest>:<model>:recognition-and-identity-v1", digest and model trimmed
// and with ASCII letters lowered.
std::string recognition_cache_key(std::string_view source_sha256, std::string_view vision_model);

// A hit, a miss (nothing), or the database's error text. A broken entry
// (recognition not a readable record, discovery not JSON) is deleted and is
// a miss; a failed delete answers its error text.
Result<std::optional<RecognitionCacheEntry>> read_recognition_cache(db::DbConnection& connection,
                                                                    std::string_view cache_key);

// Upserts the entry: a new row gets one time in both columns; an existing
// key keeps `created_at` and its digest and model texts, and takes the new
// recognition, discovery and `updated_at`.
Status write_recognition_cache(db::DbConnection& connection, std::string_view cache_key,
                               std::string_view source_sha256, std::string_view vision_model,
                               const ai_tasks::RecognizedListingPhoto& recognized_product,
                               const std::optional<json::Value>& identity_discovery);

}  // namespace lumora::listing
