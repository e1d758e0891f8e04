// One web picture found for a recognised product: where it came from, the
// saved local copy, what the vision model saw and the system's own
// same-product decision. Lists of candidates live in a draft's workflow
// state (reference research, identity discovery). Every field is required;
// keys are camelCase. Plain record; safe to copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "common/json/value.h"

namespace lumora::listing {

struct ListingReferenceCandidate {
  std::string id;  // "reference-N" or "identity-candidate-N"
  std::string title;
  std::string page_url;
  std::string image_url;
  std::string source_domain;
  std::string resource_ref;  // "asset://listing-assets/references/<slug>/<file>"
  std::string local_path;
  std::string angle;  // "unknown" without a verdict
  bool same_product = false;
  double confidence = 0.0;
  std::string observed_brand;
  std::string observed_model;
  std::vector<std::string> issues;

  friend constexpr auto json_record(const ListingReferenceCandidate*) {
    using R = ListingReferenceCandidate;
    return json::record<R>("ListingReferenceCandidate", json::field("id", &R::id), json::field("title", &R::title),
                           json::field("pageUrl", &R::page_url), json::field("imageUrl", &R::image_url),
                           json::field("sourceDomain", &R::source_domain),
                           json::field("resourceRef", &R::resource_ref), json::field("localPath", &R::local_path),
                           json::field("angle", &R::angle), json::field("sameProduct", &R::same_product),
                           json::field("confidence", &R::confidence),
                           json::field("observedBrand", &R::observed_brand),
                           json::field("observedModel", &R::observed_model), json::field("issues", &R::issues));
  }
  friend bool operator==(const ListingReferenceCandidate&, const ListingReferenceCandidate&) = default;
};

// The candidate as a JSON object (keys in byte order, as stored).
json::Value reference_candidate_to_json(const ListingReferenceCandidate& candidate);
json::Value reference_candidates_to_json(const std::vector<ListingReferenceCandidate>& candidates);
// The list from a JSON array; the first bad element fails the whole read
// with the codec's error text.
Result<std::vector<ListingReferenceCandidate>> reference_candidates_from_json(const json::Value& value);

}  // namespace lumora::listing

// The record's codec is compiled once, in reference_candidate.cpp.
namespace lumora {
extern template struct json::Codec<listing::ListingReferenceCandidate>;
}  // namespace lumora
