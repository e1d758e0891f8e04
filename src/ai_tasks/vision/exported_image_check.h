// The quality check of one exported listing image: the vision model judges
// the whole picture as it will be exported (background, composited product,
// typeset headline and copy) against the seller's own photo when there is
// one, else against the confirmed product facts, and returns its verdict.
// The task judges nothing itself: the verdict comes back as the model gave
// it, and the listing-image gate and the adjustment flow decide from it.
//
// Blocking: one request on the caller's thread, no retry, no state; calls
// for different images may run at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai_tasks/vision/reviewed_listing_image.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"
#include "imaging/listing_image_records.h"

namespace lumora::ai_tasks {

struct ExportedImageCheck {
  std::optional<std::filesystem::path> source_photo;  // the seller's own photo of the product
  std::filesystem::path generated_image;               // the exported image to check
  std::string confirmed_product;
  std::string shot_goal;
  std::string allowed_headline;
  std::string allowed_supporting_copy;
  std::vector<imaging::ListingSourceTextRegion> source_text_regions;  // final-image pixel coordinates
};

// The data URL of an image file taken byte for byte (MIME type from the
// extension), or "无法读取质检图片: " + the system's text, or
// "质检图片为空或超过 20 MB".
Result<std::string> read_quality_image_data_url(const std::filesystem::path& file);

// Returns the model's verdict unchanged, or the first failure: "尚未配置视觉质检模型"
// (nothing read or sent), the image texts above (generated image first, the
// source photo only after the regions were written), the media client's
// build text, then the answer texts labelled "图片视觉质检" (no balance test;
// plain "{" to "}" rule, a repeated key fails the read).
Result<ReviewedListingImage> check_exported_image_quality(const VisionService& service,
                                                          const ExportedImageCheck& check);

}  // namespace lumora::ai_tasks
