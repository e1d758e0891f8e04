// Analysis of the seller's product photo: the vision model reads the photo,
// the recognised fields become the task's facts (the seller's own name,
// brand and model win over the model's), the still-open fact names are
// kept, the seller's photos are filed as real material and every fact gets
// a label saying where it came from; the task then waits in FACTS_REVIEW for
// the seller. Also the small fact helpers that confirming the facts shares.
//
// A failed recognition is recorded on the task (FAILED, "视觉识别失败：…"),
// an analysis without a key too (BLOCKED); only refusals, a missing task and
// storage failures are errors, and an error leaves the stored task as it
// was. The photo is read only when it is a regular file holding a JPEG, PNG
// or WebP picture of at most 20 MiB; anything else is refused before any
// model is asked.
//
// The steps take the task's guard (StudioTaskGuard) themselves for their
// whole run and save only the row they loaded; callers must not hold it.
// Blocking: model calls run on the caller's thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::string_view kAnalysisRefused = "当前状态不能重新分析";
inline constexpr std::string_view kAnalysisWithoutKey = "尚未配置视觉模型，无法识别商品图片";
inline constexpr std::string_view kRecognitionFailedPrefix = "视觉识别失败：";
inline constexpr std::string_view kPhotoMissing = "请先上传商品图片";

// The six fact names and their fields: product_name, brand, model,
// category, material, function.
inline constexpr std::array<std::string_view, 6> kFactNames = {"product_name", "brand",    "model",
                                                               "category",     "material", "function"};

// True when `name` is one of the six fact names and its field is blank.
bool is_blank_fact_field(const ImageStudioFacts& facts, std::string_view name);

// The names that is_blank_fact_field accepts, in their order.
std::vector<std::string> filter_blank_fact_names(std::span<const std::string> names, const ImageStudioFacts& facts);

// Removes `key` when the value is blank, else sets it to `label`.
void set_field_source(std::map<std::string, std::string>& field_sources, std::string_view key,
                      std::string_view value, std::string_view label);

// The identity source and one field source per fact (see the analysis).
void record_fact_sources(const ImageStudioFacts& facts, ImageStudioKnowledge& knowledge);

// Files every source image that has a path as a real whole-product material,
// unless a material of the same path and angle is there already.
void add_source_image_materials(std::span<const ImageStudioSourceImage> images, ImageStudioKnowledge& knowledge);

// Entries trimmed, "，" and "、" taken off both ends, blank, over 30
// characters and repeated ones dropped, at most `max_entries` kept.
std::vector<std::string> clean_recognized_list(std::span<const std::string> entries, std::size_t max_entries);

// The facts a recognition gives: the previous facts' name, brand, model and
// dimensions win when set, the task's own product name stands in last.
ImageStudioFacts facts_from_recognition(const ai_tasks::RecognizedListingPhoto& recognized,
                                        const std::optional<ImageStudioFacts>& previous,
                                        std::string_view task_product_name);

// "image/jpeg" for .jpg/.jpeg, "image/webp" for .webp (any case), else "image/png".
std::string_view photo_mime_type(std::string_view photo_path);

struct PhotoAnalysis {
  ImageStudioTask task;
  bool via_text_model = false;  // the text model served
};

// The whole analysis of a task as the command runs it, audit aside: the task
// must have a photo path (kPhotoMissing); with a non-blank text-model key and
// a text source other than the rules provider the step runs first with the
// settings' text model; when there is no such key
// or that attempt answers an error or its recognition fails (the task then
// stays ANALYZING, not FAILED), it runs with the media address, the
// effective vision model and the media key, whose outcome is the task's.
// Never the shared image service. The task's guard is held across both.
Result<PhotoAnalysis> analyze_image_studio_photo(db::DbConnection& connection, const platform::AppPaths& paths,
                                                 std::string_view task_id,
                                                 const std::optional<std::string>& text_model_key,
                                                 const std::optional<std::string>& media_key,
                                                 StudioStepAudit* audit = nullptr);

}  // namespace lumora::image_studio
