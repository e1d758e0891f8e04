// The detail-page long image of a studio set: a header with the product
// name, up to eight of the set's own images with their titles and copy, a
// specification table from the task's facts and a service footer, 750 px
// wide and at most 16000 px high, composed locally without any model call
// and saved as a PNG beside the set images.
//
// The task is never changed: the caller stores the returned record. Every
// call writes one new file under a new random name. Any thread may call
// these; they read only the files the asset list names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "image_studio/studio_records.h"
#include "imaging/listing_font.h"
#include "imaging/rgba_image.h"

namespace lumora::image_studio {

inline constexpr std::uint32_t kDetailPageWidth = 750;
inline constexpr std::uint32_t kDetailPageMaxHeight = 16000;
inline constexpr std::size_t kDetailPageMaxSections = 8;
inline constexpr char kTooFewDetailImages[] = "可用的商品图不足，无法拼详情页";

struct DetailPageSection {
  std::string title;
  std::optional<std::string> subtitle;
  std::filesystem::path image_path;
  std::string label;
  // What the set says against the section's picture, each naming the image
  // ("第 2 张（场景图）：…"): a consistency review it failed, text the model
  // may have left in it, a thumbnail blown up.
  std::vector<std::string> warnings{};
  friend bool operator==(const DetailPageSection&, const DetailPageSection&) = default;
};

// The sections in page order: kinds main, selling, detail, scene, sku, each
// in list order; only the first asset of a (kind, index) pair; only assets
// whose file exists (drawn from its untypeset "-model.png" sibling when
// there is one); at most eight. Each section carries the warnings of its
// image.
std::vector<DetailPageSection> choose_detail_page_sections(const ImageStudioTask& task,
                                                           const std::vector<ImageStudioAsset>& assets);

// The whole page in memory. A section whose image cannot be decoded keeps
// only its spacer.
Result<imaging::RgbaImage> render_detail_page(const std::vector<DetailPageSection>& sections,
                                              const ImageStudioFacts& facts, const imaging::ListingFont& font);

// Chooses, renders and saves the page beside the first asset that has a
// file; the record of kind "detail_page", whose quality says the page may
// go up as it is only when none of its sections carries a warning, and
// otherwise names each warning. Errors: kTooFewDetailImages (fewer
// than two sections, before the font lookup), the font error, and the save
// or read-back failure after its prefix.
Result<ImageStudioAsset> compose_detail_page(const ImageStudioTask& task, const std::vector<ImageStudioAsset>& assets,
                                             const std::vector<std::filesystem::path>& font_candidates);
Result<ImageStudioAsset> compose_detail_page(const ImageStudioTask& task, const std::vector<ImageStudioAsset>& assets);

}  // namespace lumora::image_studio
