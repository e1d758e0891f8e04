// Multi-angle reference verification: downloaded candidate pictures of the
// seller's product are shown to the vision model a few at a time, and for
// each the model says whether it is the same product, which brand and model
// it can read, which kind of view it is, and what is wrong with it. With the
// seller's photo the photo is the yardstick; without it the target brand,
// model and product type are.
//
// A failed batch costs only its own candidates: the other batches still run
// and their verdicts count. Blocking: the batches of one call run one after
// another on the caller's thread, each one request on a fresh client, no
// retry, no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai_tasks/vision/reference_verdicts.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::size_t kReferenceBatchSize = 4;

// What the candidates are compared with when there is no seller's photo;
// any of the three may be empty.
struct ReferenceTarget {
  std::string brand;
  std::string model;
  std::string product_type;
};

using ReferenceVerdicts = std::vector<ReviewedListingReference>;
using ReferenceBatchVerifier = std::function<Result<ReferenceVerdicts>(std::span<const ReferenceCandidateImage>)>;

// Runs verify_batch over the candidates in input order in slices of at most
// four and appends each slice's verdicts in the order returned. Returns the
// collected verdicts when at least one was collected or no slice failed;
// otherwise (nothing collected, some slice failed) the last failure's text.
// No candidates: an empty list and no call.
Result<ReferenceVerdicts> verify_in_batches(std::span<const ReferenceCandidateImage> candidates,
                                            const ReferenceBatchVerifier& verify_batch);

// verify_reference_angles over any number of candidates, in batches of four
// (see verify_in_batches). No candidates: an empty list, not even the model
// is checked.
Result<ReferenceVerdicts> verify_reference_candidates(const VisionService& service, const ReferenceTarget& target,
                                                      const std::optional<std::filesystem::path>& seller_photo,
                                                      std::span<const ReferenceCandidateImage> candidates);

// One request for a few candidates (the batches give it one to four). With
// a seller's photo the target is not sent at all. Returns the cleaned
// verdicts (clean_reference_verdicts), or the first failure:
// "尚未配置多角度参考图核验模型", an image's preparation text (seller's photo
// first, then the candidates in order; no request is sent), the media
// client's build text, then the answer texts labelled "多角度参考图核验" (with
// the provider-balance test). The answer object is taken out with repair of
// a cut-off answer and shortened (so at most 12 verdicts are read); a
// repeated key keeps its last value.
Result<ReferenceVerdicts> verify_reference_angles(const VisionService& service, const ReferenceTarget& target,
                                                  const std::optional<std::filesystem::path>& seller_photo,
                                                  std::span<const ReferenceCandidateImage> candidates);

// The text part and picture of each candidate, in order, after `parts`:
// "候选 id：…；搜索标题：…；来源域名：…" then its prepared picture. The first
// picture that cannot be prepared ends the build with its text.
Status append_reference_candidate_parts(json::Array& parts, std::span<const ReferenceCandidateImage> candidates);

}  // namespace lumora::ai_tasks
