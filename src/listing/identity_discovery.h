// Identity discovery: when the vision model recognised a product from the
// seller's photo but read no model number, the recognised clues become a web
// image search; the first distinct results are downloaded into the draft's
// references folder and shown to the vision model beside the seller's photo.
// A model is chosen only when the vision model is highly confident and the
// candidate's own web title names the model it read, so a search title is
// never taken for the product's model on its own.
//
// Blocking: one search, at most eight sequential downloads and one vision
// call on the caller's thread. No state; the downloaded files stay in the
// draft's references folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "ai_tasks/vision/reference_verdicts.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/json/value.h"
#include "common/result.h"
#include "listing/reference_candidate.h"
#include "listing/web_reference_services.h"

namespace lumora::listing {

// Search results tried per discovery (the verification call's own limit).
inline constexpr std::size_t kIdentitySearchLimit = 8;
// The query is cut to this many characters.
inline constexpr std::size_t kIdentityQueryMaxChars = 220;
inline constexpr std::string_view kNoIdentityClues = "随拍图没有提取到可用于联网核验的品牌、类型、文字或外观特征";
inline constexpr std::string_view kUnnamedPhoto = "上传商品图";
inline constexpr std::string_view kIdentityCandidateMissing = "视觉核验没有返回此候选，已拒绝使用";

struct IdentityDiscoveryRequest {
  std::filesystem::path photo_path{};          // the draft's first photo
  std::string photo_name{};                    // its file name, or "上传商品图"
  ai_tasks::RecognizedListingPhoto recognized{};
  std::string name_hint{};                     // the draft's product name at this point
  ai_tasks::VisionService vision{};            // as used for the recognition
  std::filesystem::path listing_assets_dir{};  // the "listing-assets" folder
  std::string draft_id{};
};

struct IdentityDiscovery {
  std::string query;
  std::vector<ListingReferenceCandidate> candidates{};  // download order
  std::string selected_brand{};  // trimmed; empty when none was chosen
  std::string selected_model{};  // trimmed; empty when none was chosen
  double confidence = 0.0;     // 0 when none was chosen
};

// The search query of a recognition: brand, product type, category, the name
// hint (not the placeholder) and four texts of visible_text then
// visual_features, each once, then "商品型号" and "多角度图"; joined by
// spaces, cut to 220 characters.
std::string build_identity_query(const ai_tasks::RecognizedListingPhoto& recognized, std::string_view name_hint);

// The verification inputs of downloaded candidates: id, title, source domain
// and local path.
std::vector<ai_tasks::ReferenceCandidateImage> identity_verification_inputs(
    std::span<const ListingReferenceCandidate> candidates);

// The candidates with the verdict of the same id filled in and sameProduct
// decided from the title; a candidate without a verdict is rejected with the
// issue "视觉核验没有返回此候选，已拒绝使用".
std::vector<ListingReferenceCandidate> build_identity_candidates(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference> verdicts);

// The chosen candidate's brand, model and confidence over the candidates:
// the same-model one with the highest confidence, the later of a tie.
void choose_identity_candidate(IdentityDiscovery& discovery);

// Runs the discovery. Answers the query and the candidates (none when no
// download succeeded), or one error text: no clues (kNoIdentityClues), the
// search's or the verification's text unchanged.
Result<IdentityDiscovery> discover_product_identity(const WebReferenceServices& services,
                                                    const IdentityDiscoveryRequest& request);

// The workflow document of an answered discovery: status, query,
// candidateCount, candidates, selectedBrand, selectedModel, confidence,
// searchedAt.
json::Value identity_discovery_to_json(const IdentityDiscovery& discovery, std::string_view status,
                                       std::string_view searched_at);
// The workflow document of a failed discovery: status "BLOCKED", reason,
// searchedAt, no candidates.
json::Value blocked_identity_discovery_json(std::string_view reason, std::string_view searched_at);

}  // namespace lumora::listing
