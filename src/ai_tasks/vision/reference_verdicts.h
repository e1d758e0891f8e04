// Downloaded reference pictures and the vision model's verdicts on them,
// shared by the multi-angle reference verification and the model candidate
// verification: the candidate a caller built after downloading a picture, one
// verdict per candidate, the answer object that holds the verdicts, the
// thirteen view names, and the clean-up that ties an answer back to the
// candidates of its request.
//
// The verdicts are read strictly: every field may be absent (empty, false,
// 0), a present key must carry its own JSON type (null, a number written as
// text or a text where true/false belongs fails the whole answer), other keys
// are ignored. Plain records and a pure function; safe on any thread.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"

namespace lumora::ai_tasks {

// One downloaded candidate picture; `id` is shown to the model and echoed
// back in its verdict.
struct ReferenceCandidateImage {
  std::string id;
  std::string title;
  std::string source_domain;
  std::filesystem::path image_path;
};

struct ReviewedListingReference {
  std::string id;
  bool same_product = false;
  double confidence = 0.0;
  std::string observed_brand;
  std::string observed_model;
  std::string angle;
  std::vector<std::string> issues;

  friend constexpr auto json_record(const ReviewedListingReference*) {
    using R = ReviewedListingReference;
    return json::record<R>("ReviewedListingReference", json::defaulted("id", &R::id),
                           json::defaulted("same_product", &R::same_product),
                           json::defaulted("confidence", &R::confidence),
                           json::defaulted("observed_brand", &R::observed_brand),
                           json::defaulted("observed_model", &R::observed_model),
                           json::defaulted("angle", &R::angle), json::defaulted("issues", &R::issues));
  }

  friend bool operator==(const ReviewedListingReference&, const ReviewedListingReference&) = default;
};

struct ReviewedListingReferenceBatch {
  std::vector<ReviewedListingReference> candidates;

  friend constexpr auto json_record(const ReviewedListingReferenceBatch*) {
    using R = ReviewedListingReferenceBatch;
    return json::record<R>("ReviewedListingReferenceBatch", json::defaulted("candidates", &R::candidates));
  }
};

// The kinds of view a verdict may name, in the order the prompts list them;
// anything else becomes "unknown".
inline constexpr std::array<std::string_view, 13> kReferenceVerdictAngles = {
    "front", "three_quarter", "side",      "back",      "top",       "bottom",  "top_detail",
    "detail", "structure",    "size",      "packaging", "lifestyle", "unknown"};

// Returns the verdicts that belong to the request's candidates, in answer
// order: a verdict whose id names no candidate (exact, case-sensitive) is
// dropped, of verdicts with the same id only the first stays, the confidence
// is held to 0..1 and an angle that is not exactly one of the thirteen names
// becomes "unknown". Candidates the model left out simply have no verdict.
std::vector<ReviewedListingReference> clean_reference_verdicts(std::vector<ReviewedListingReference> verdicts,
                                                               std::span<const ReferenceCandidateImage> candidates);

}  // namespace lumora::ai_tasks

// The records' codecs are compiled once, in reference_verdicts.cpp.
namespace lumora {
extern template struct json::Codec<ai_tasks::ReviewedListingReference>;
extern template struct json::Codec<ai_tasks::ReviewedListingReferenceBatch>;
}  // namespace lumora
