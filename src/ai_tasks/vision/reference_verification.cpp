#include "ai_tasks/vision/reference_verification.h"

#include <algorithm>

#include "ai_tasks/vision/reference_image.h"
#include "ai_tasks/vision/vision_prompts.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "多角度参考图核验";
constexpr std::int64_t kMaxTokens = 4000;

}  // namespace

Result<ReferenceVerdicts> verify_in_batches(std::span<const ReferenceCandidateImage> candidates,
                                            const ReferenceBatchVerifier& verify_batch) {
  ReferenceVerdicts collected;
  std::optional<std::string> last_failure;
  for (std::size_t start = 0; start < candidates.size(); start += kReferenceBatchSize) {
    const std::size_t count = std::min(kReferenceBatchSize, candidates.size() - start);
    auto verdicts = verify_batch(candidates.subspan(start, count));
    if (!verdicts) {
      last_failure = std::move(verdicts).error();
      continue;
    }
    std::ranges::move(*verdicts, std::back_inserter(collected));
  }
  if (collected.empty() && last_failure) return fail(std::move(*last_failure));
  return collected;
}

Status append_reference_candidate_parts(json::Array& parts, std::span<const ReferenceCandidateImage> candidates) {
  for (const auto& candidate : candidates) {
    parts.push_back(text_part(prompts::reference_candidate_label(candidate.id, candidate.title,
                                                                 candidate.source_domain)));
    parts.push_back(image_part(LUMORA_TRY(prepare_reference_image_data_url(candidate.image_path))));
  }
  return {};
}

Result<ReferenceVerdicts> verify_reference_candidates(const VisionService& service, const ReferenceTarget& target,
                                                      const std::optional<std::filesystem::path>& seller_photo,
                                                      std::span<const ReferenceCandidateImage> candidates) {
  return verify_in_batches(candidates, [&](std::span<const ReferenceCandidateImage> batch) {
    return verify_reference_angles(service, target, seller_photo, batch);
  });
}

Result<ReferenceVerdicts> verify_reference_angles(const VisionService& service, const ReferenceTarget& target,
                                                  const std::optional<std::filesystem::path>& seller_photo,
                                                  std::span<const ReferenceCandidateImage> candidates) {
  if (vision_model_missing(service)) return fail("尚未配置多角度参考图核验模型");

  json::Array parts;
  if (seller_photo) {
    parts.push_back(text_part(prompts::reference_angles_text_with_photo()));
    parts.push_back(text_part(prompts::kReferenceSellerPhotoLabel));
    parts.push_back(image_part(LUMORA_TRY(prepare_reference_image_data_url(*seller_photo))));
  } else {
    parts.push_back(text_part(prompts::reference_angles_text_for_target(target.brand, target.model,
                                                                        target.product_type)));
  }
  LUMORA_TRY(append_reference_candidate_parts(parts, candidates));
  auto body = vision_request_body(service, prompts::kReferenceAnglesSystem, std::move(parts), kMaxTokens);

  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, true)));
  json::Value verdicts = LUMORA_TRY(extract_json_object(answer.content, kLabel));
  shorten_answer_value(verdicts);
  auto batch = LUMORA_TRY(read_json_record_value<ReviewedListingReferenceBatch>(verdicts, kLabel));
  return clean_reference_verdicts(std::move(batch.candidates), candidates);
}

}  // namespace lumora::ai_tasks
