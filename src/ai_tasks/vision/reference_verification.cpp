/*
 * Compares candidate pictures with a seller's photo or a named target, one request for each batch.
 * The public calls check the model and prepare the photo once, then hand both to verify_batch,
 * which builds the parts, sends them and cleans the answer. verify_in_batches only slices,
 * collects and remembers the last failure, and knows nothing of the service. A failure in the
 * shared steps ends the whole call, while one inside a batch loses that batch alone.
 */
#include "ai_tasks/vision/reference_verification.h"

#include <algorithm>

#include "ai_tasks/vision/reference_image.h"
#include "ai_tasks/vision/vision_prompts.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "多角度参考图核验";
constexpr std::int64_t kMaxTokens = 4000;
constexpr std::string_view kModelMissing = "尚未配置多角度参考图核验模型";

// The seller's photo as the model sees it, or nothing without one.
Result<std::optional<std::string>> prepare_seller_photo(const std::optional<std::filesystem::path>& seller_photo) {
  // No photo is a success with an empty optional, so callers can tell it from a photo that could
  // not be prepared.
  if (!seller_photo) return std::optional<std::string>();
  return std::optional<std::string>(LUMORA_TRY(prepare_reference_image_data_url(*seller_photo)));
}

// One request for a batch, once the model was checked and the seller's photo
// prepared: every batch of a call shares that one prepared photo.
Result<ReferenceVerdicts> verify_batch(const VisionService& service, const ReferenceTarget& target,
                                       const std::optional<std::string>& seller_photo_url,
                                       std::span<const ReferenceCandidateImage> candidates) {
  json::Array parts;
  if (seller_photo_url) {
    parts.push_back(text_part(prompts::reference_angles_text_with_photo()));
    parts.push_back(text_part(prompts::kReferenceSellerPhotoLabel));
    parts.push_back(image_part(*seller_photo_url));
  } else {
    parts.push_back(text_part(prompts::reference_angles_text_for_target(target.brand, target.model,
                                                                        target.product_type)));
  }
  LUMORA_TRY(append_reference_candidate_parts(parts, candidates));
  auto body = vision_request_body(service, prompts::kReferenceAnglesSystem, std::move(parts), kMaxTokens);

  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, true)));
  json::Value verdicts = LUMORA_TRY(extract_json_object(answer.content, kLabel));
  // Shortening works on the generic JSON value, so it has to happen before the value is read into
  // the typed batch.
  shorten_answer_value(verdicts);
  auto batch = LUMORA_TRY(read_json_record_value<ReviewedListingReferenceBatch>(verdicts, kLabel));
  // Only this batch's candidates are passed, so a verdict that names a candidate of another batch
  // is dropped.
  return clean_reference_verdicts(std::move(batch.candidates), candidates);
}

}  // namespace

Result<ReferenceVerdicts> verify_in_batches(std::span<const ReferenceCandidateImage> candidates,
                                            const ReferenceBatchVerifier& verify_batch) {
  ReferenceVerdicts collected;
  std::optional<std::string> last_failure;
  for (std::size_t start = 0; start < candidates.size(); start += kReferenceBatchSize) {
    // Ten candidates give starts 0, 4 and 8 with counts 4, 4 and 2. The subtraction cannot wrap,
    // because the loop runs only while start is below the size.
    const std::size_t count = std::min(kReferenceBatchSize, candidates.size() - start);
    // Here verify_batch is the parameter, which hides the function of the same name above.
    auto verdicts = verify_batch(candidates.subspan(start, count));
    if (!verdicts) {
      last_failure = std::move(verdicts).error();
      continue;
    }
    std::ranges::move(*verdicts, std::back_inserter(collected));
  }
  // If one slice fails and the others succeed with empty lists, the call still fails; a single
  // collected verdict is enough to turn it into a success and discard the failure text.
  if (collected.empty() && last_failure) return fail(std::move(*last_failure));
  return collected;
}

Status append_reference_candidate_parts(json::Array& parts, std::span<const ReferenceCandidateImage> candidates) {
  for (const auto& candidate : candidates) {
    parts.push_back(text_part(prompts::reference_candidate_label(candidate.id, candidate.title,
                                                                 candidate.source_domain)));
    // The label is already in the list when its picture fails, so after a failure the caller must
    // discard the parts, as both callers here do by returning.
    parts.push_back(image_part(LUMORA_TRY(prepare_reference_image_data_url(candidate.image_path))));
  }
  return {};
}

Result<ReferenceVerdicts> verify_reference_candidates(const VisionService& service, const ReferenceTarget& target,
                                                      const std::optional<std::filesystem::path>& seller_photo,
                                                      std::span<const ReferenceCandidateImage> candidates) {
  if (candidates.empty()) return ReferenceVerdicts();
  // Every batch would fail alike on these two, with the same text.
  if (vision_model_missing(service)) return fail(std::string(kModelMissing));
  const auto seller_photo_url = LUMORA_TRY(prepare_seller_photo(seller_photo));
  // Capturing by reference is sound because verify_in_batches calls the function only while it
  // runs and does not store it.
  return verify_in_batches(candidates, [&](std::span<const ReferenceCandidateImage> batch) {
    return verify_batch(service, target, seller_photo_url, batch);
  });
}

Result<ReferenceVerdicts> verify_reference_angles(const VisionService& service, const ReferenceTarget& target,
                                                  const std::optional<std::filesystem::path>& seller_photo,
                                                  std::span<const ReferenceCandidateImage> candidates) {
  if (vision_model_missing(service)) return fail(std::string(kModelMissing));
  const auto seller_photo_url = LUMORA_TRY(prepare_seller_photo(seller_photo));
  // There is no test for an empty list on this path: without candidates a request still goes out,
  // and the clean-up then drops whatever verdicts come back.
  return verify_batch(service, target, seller_photo_url, candidates);
}

}  // namespace lumora::ai_tasks
