// Review reasons of a listing draft, the quality-issue kind of an image's
// warnings, and the folder-name form of an identifier.
//
// Each listing step owns one family of reasons and removes that family
// before it writes its current reasons, so a rerun replaces its counts while
// the other steps' reasons stay. Matching is exact on the bytes (no
// trimming, no case folding). Pure functions over the caller's lists.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "product_engine/automatic_repair.h"

namespace lumora::listing {

// Reasons that begin with "多角度参考图" (reference research and confirmation).
void drop_reference_reasons(std::vector<std::string>& reasons);
// Reasons that contain "电商素材质检提醒" (one image's adjustment).
void drop_quality_reminder_reasons(std::vector<std::string>& reasons);
// Reasons that contain "图片生成失败", "视觉/生图 API", "生图模型" or
// "电商素材质检提醒" (the retry of images).
void drop_generation_failure_reasons(std::vector<std::string>& reasons);
// Reasons that begin with "图片阶段：" (full-width colon; the image stage).
void drop_image_stage_reasons(std::vector<std::string>& reasons);

// Removes every text equal to the one directly before it; no sorting.
void dedup_texts(std::vector<std::string>& texts);

// The first kind, in enumeration order, one of whose keywords occurs in the
// warnings joined by line feeds with ASCII capitals lowered; `kUnknown` when
// none does. The order decides, not the position in the text.
product_engine::RepairFailureKind classify_quality_issue(std::span<const std::string> warnings);

// One character per character of `text`: ASCII letters, digits and "-"
// kept, every other character (a multi-byte one included) "_".
std::string slugify_ascii(std::string_view text);

// The folder beside the drafts' folders, inside "generated" and
// "references", that holds the image studio's tasks.
inline constexpr std::string_view kStudioAssetsFolder = "image-studio";

// True when a draft id's slug names a folder that is not a draft's, so that
// no draft's files can share a path with the studio's.
inline bool is_reserved_draft_slug(std::string_view slug) { return slug == kStudioAssetsFolder; }

}  // namespace lumora::listing
