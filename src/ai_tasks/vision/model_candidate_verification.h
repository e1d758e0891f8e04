// Model candidate verification: when a listing draft is identified from the
// seller's casual photo, the recognised brand and model are only guesses.
// Pictures of the guessed product found on the web are shown to the vision
// model beside the seller's photo, in one request, and for each the model
// says whether it is exactly the same model (not merely the same brand,
// series or a similar shell) and which brand and model it visibly bears. The
// identity discovery turns the verdicts into a verified model or none.
//
// Blocking: one request on the caller's thread, no retry, no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "ai_tasks/vision/reference_verification.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::size_t kMaxModelCandidates = 8;

// Returns the cleaned verdicts (clean_reference_verdicts), or the first
// failure: "尚未配置随拍图识别模型"; with no candidates an empty list and no
// request; more than eight: "一次最多核验 8 张候选商品图" and nothing sent; an
// image's preparation text (the seller's photo first); the media client's
// build text; then the answer texts labelled "商品型号候选核验" (no balance
// test; plain "{" to "}" rule read strictly: a repeated key or anything but
// white space after the object inside the cut-out text fails the read).
// `photo_name` labels the seller's photo for the model (its file name, or
// "上传商品图" when it has none).
Result<ReferenceVerdicts> verify_model_candidates(const VisionService& service,
                                                  const std::filesystem::path& seller_photo,
                                                  std::string_view photo_name, std::string_view clues,
                                                  std::span<const ReferenceCandidateImage> candidates);

}  // namespace lumora::ai_tasks
