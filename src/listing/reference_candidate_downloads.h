// The road shared by identity discovery and reference research from search
// results to candidates with verdicts: the results are walked in page order
// (an image address taken once), at most a given number are tried, each one's
// page address is checked and its picture downloaded into the draft's
// references folder; the downloads become candidates numbered in download
// order; the vision model's verdicts are then merged into them by id.
//
// Blocking (the downloads run one after another on the caller's thread);
// no state of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/reference_verdicts.h"
#include "listing/reference_candidate.h"
#include "listing/web_image_search.h"
#include "listing/web_reference_services.h"

namespace lumora::listing {

// "<listing assets>/references/<slugify_ascii(draft id)>".
std::filesystem::path reference_folder(const std::filesystem::path& listing_assets_dir, std::string_view draft_id);
// slugify_ascii of the draft id: the folder's name inside "references".
std::string reference_folder_name(std::string_view draft_id);

// Tries at most `limit` of `results` (already filtered by the caller), one
// per image address, in order; each counts whether or not it succeeds. A
// result whose page address is refused or whose download fails is dropped
// without a trace. Candidates are numbered "{id_prefix}1", "{id_prefix}2", …
// in download order; their verdict fields are empty.
std::vector<ListingReferenceCandidate> download_reference_candidates(const WebReferenceServices& services,
                                                                     std::span<const ImageSearchResult> results,
                                                                     std::size_t limit,
                                                                     const std::filesystem::path& listing_assets_dir,
                                                                     std::string_view draft_id,
                                                                     std::string_view id_prefix);

// What the vision model is shown of each candidate: id, title, source domain
// and the saved picture.
std::vector<ai_tasks::ReferenceCandidateImage> candidate_verification_inputs(
    std::span<const ListingReferenceCandidate> candidates);

// The same-model rule applied to a candidate's title and its verdict.
using SameModelRule = std::function<bool(std::string_view title, const ai_tasks::ReviewedListingReference&)>;

// Fills each candidate from the verdict with its exact id (the first such
// verdict); a candidate without one gets angle "unknown", confidence 0,
// empty brand and model and `missing_issue` as its only issue, and is never
// the same product. Verdicts of no candidate are ignored; order is kept.
std::vector<ListingReferenceCandidate> merge_candidate_verdicts(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference> verdicts,
    std::string_view missing_issue, const SameModelRule& same_model);

}  // namespace lumora::listing
