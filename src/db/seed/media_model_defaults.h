// Start-up repair of retired media model ids in the settings row.
//
// While the row points at the default media service (its media_base_url,
// trimmed and lower-cased, equals that service's address) a retired image or
// vision model id that this service no longer offers is replaced by the
// current default; a row pointed at any other service keeps its ids. Running
// it again changes nothing. Runs on the caller's connection and shares its
// single-thread rule.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Two updates without a transaction: the image model
// "black-forest-labs/FLUX.1-schnell" (compared trimmed, any letter case)
// becomes "Kwai-Kolors/Kolors"; the vision model "gpt-4.1-mini" or
// "Qwen/Qwen2.5-VL-72B-Instruct" (compared exactly) becomes
// "Qwen/Qwen3-VL-30B-A3B-Instruct". Returns SQLite's error text on failure.
Status migrate_media_model_defaults(DbConnection& connection);

}  // namespace lumora::db
