// The media-settings default migration of the model centre.
//
// Early versions defaulted the media (vision and image) settings to the
// OpenAI service with "gpt-4.1-mini" and "gpt-image-1". A settings row that
// still holds exactly those three values, and so was never chosen by the
// seller, is moved to the default media service and its current models. The
// set-up runs it only when no media key is held, so a seller who configured
// that service keeps it. Runs on the caller's connection and shares its
// single-thread rule.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::ai_model_center {

// Replaces the old media defaults (address compared trimmed and lower-cased,
// model ids exactly) with the default media service, vision model
// "Qwen/Qwen3-VL-30B-A3B-Instruct" and image model "Kwai-Kolors/Kolors",
// then runs db::migrate_media_model_defaults. Returns SQLite's error text of
// the first failing statement; a failing update skips the second step.
Status migrate_media_defaults(db::DbConnection& connection);

}  // namespace lumora::ai_model_center
