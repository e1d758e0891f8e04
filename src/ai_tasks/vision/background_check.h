// The check of one generated base photograph of an image-studio set (模型视觉底图),
// before any copy is typeset onto it: did the image model draw text of its
// own, and does the picture carry out the planned shot. The verdict comes
// back as the model gave it; the set generation decides from it and may ask
// again after a retry without text.
//
// Blocking: one request on the caller's thread, no retry, no database, no
// state; checks of different images may run at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "ai_tasks/vision/reviewed_listing_background.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"

namespace lumora::ai_tasks {

// Returns the verdict, or the first failure: "尚未配置视觉质检模型" (nothing
// read or sent), "无法读取模型视觉底图: " + the system's text,
// "模型视觉底图为空或超过 20 MB", the media client's build text, then the
// answer texts labelled "背景视觉质检" (with the provider-balance test; plain
// "{" to "}" rule, a repeated key fails the read).
Result<ReviewedListingBackground> check_background_image(const VisionService& service,
                                                         const std::filesystem::path& image,
                                                         std::string_view shot_brief);

}  // namespace lumora::ai_tasks
