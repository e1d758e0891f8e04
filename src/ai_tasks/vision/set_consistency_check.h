// The consistency check of an image-studio set: the vision model sees the
// seller's own photo (实拍图) and one finished image of the set (成品图) and
// says whether the product in the finished image is exactly the same item.
// The verdict keeps at most three issues and a confidence held to 0..1;
// everything else comes back as the model gave it. The set's redo flow
// decides from it.
//
// Blocking: one request on the caller's thread, no retry, no database, no
// state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ai_tasks/vision/reviewed_studio_consistency.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"

namespace lumora::ai_tasks {

// The data URL of one image file taken byte for byte (MIME type from the
// extension), or "无法读取一致性检查图片: " + the system's text, or
// "一致性检查图片为空或超过 20 MB".
Result<std::string> read_consistency_image_data_url(const std::filesystem::path& file);

// Returns the corrected verdict, or the first failure: "尚未配置视觉质检模型"
// (nothing read or sent), the image texts above (the photo first; its failure
// ends the call before the set image is read), the media client's build text,
// then the answer texts labelled "商品一致性检查" (with the provider-balance
// test; plain "{" to "}" rule, a repeated key fails the read).
Result<ReviewedStudioConsistency> check_set_consistency(const VisionService& service,
                                                        const std::filesystem::path& photo,
                                                        const std::filesystem::path& set_image,
                                                        std::string_view confirmed_facts);

}  // namespace lumora::ai_tasks
