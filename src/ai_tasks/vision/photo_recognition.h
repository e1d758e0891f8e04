// Recognition of a seller's own photo of a product (随拍图): the vision model
// reads the product facts it can verify on the photo (name, brand, model,
// materials, visible text...) and returns them as a RecognizedListingPhoto.
// First step of the product analysis, the listing draft's "identify" action
// and the image studio's source-photo analysis; each caller applies its own
// rules to the fields.
//
// Blocking: one request on the caller's thread, no retry, no database, no
// state; several recognitions may run at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"

namespace lumora::ai_tasks {

// The photo goes out whole, with the caller's MIME type written into its data
// URL unchanged (never compared with the file's content). Returns the facts,
// or the first failure: "尚未配置随拍图识别模型" (before the file is touched),
// "无法读取随拍图: " + the system's text, "随拍图为空或超过 20 MB", the media
// client's build text, then the answer texts labelled "随拍图识别" (with the
// provider-balance test). The answer object is taken out with repair of a
// cut-off answer and shortened before it is read; a repeated key keeps its
// last value.
Result<RecognizedListingPhoto> recognize_listing_photo(const VisionService& service,
                                                       const std::filesystem::path& photo,
                                                       std::string_view mime_type);

}  // namespace lumora::ai_tasks
