/*
 * Puts the clues, the seller's photo and the labelled candidate pictures into one request and
 * reads back one batch of verdicts. The checks that need no file run first, then the pictures are
 * prepared in the order they are sent. The same candidate list is used again at the end to match
 * the verdicts by id.
 */
#include "ai_tasks/vision/model_candidate_verification.h"

#include "ai_tasks/vision/reference_image.h"
#include "ai_tasks/vision/vision_prompts.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "商品型号候选核验";
constexpr std::int64_t kMaxTokens = 1800;

}  // namespace

Result<ReferenceVerdicts> verify_model_candidates(const VisionService& service,
                                                  const std::filesystem::path& seller_photo,
                                                  std::string_view photo_name, std::string_view clues,
                                                  std::span<const ReferenceCandidateImage> candidates) {
  if (vision_model_missing(service)) return fail("尚未配置随拍图识别模型");
  // The model check comes first, so an empty list still fails when no model is configured;
  // verify_reference_candidates has these two the other way round.
  if (candidates.empty()) return ReferenceVerdicts{};
  if (candidates.size() > kMaxModelCandidates) return fail("一次最多核验 8 张候选商品图");

  json::Array parts;
  parts.push_back(text_part(prompts::model_candidates_user_text(clues)));
  parts.push_back(text_part(prompts::model_candidates_photo_label(photo_name)));
  parts.push_back(image_part(LUMORA_TRY(prepare_reference_image_data_url(seller_photo))));
  LUMORA_TRY(append_reference_candidate_parts(parts, candidates));
  auto body = vision_request_body(service, prompts::kModelCandidatesSystem, std::move(parts), kMaxTokens);

  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, false)));
  auto batch = LUMORA_TRY(
      read_plain_json_record<ReviewedListingReferenceBatch>(answer.content, kLabel, TaskFamily::kVision));
  return clean_reference_verdicts(std::move(batch.candidates), candidates);
}

}  // namespace lumora::ai_tasks
