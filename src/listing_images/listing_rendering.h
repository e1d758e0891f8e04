// Rendering one listing image: the image model draws a text-free picture (the
// whole scene, an edit of the seller's photo, or only a background for the
// seller's cut-out), the picture is fitted to the planned size and kept as
// the item's model layer, the verified cut-out is composited onto it when the
// item keeps the product's own pixels, the Chinese copy is typeset locally,
// and the final PNG is written and its size checked. No retry inside one
// rendering; every failure is one text.
//
// Runs on a worker thread of the generation run: it reads the shared inputs
// only and writes only files whose names carry its own random id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "imaging/listing_image_records.h"
#include "imaging/listing_item_spec.h"

namespace lumora::listing_images {

// The image service a draft's images are drawn with.
struct ImageGenerationSettings {
  std::string base_url;  // as the settings hold it
  std::string model;     // trimmed
  std::string api_key;
};

// The listing-assets folder (asset references, the cut-out cache, the
// verified model copy) and the installation's resource folder (the shipped
// segmentation model).
struct ListingImageFolders {
  std::filesystem::path listing_assets;
  std::filesystem::path resources;
};

struct RenderedListingImage {
  std::string output_ref;
  std::string output_path;
  std::string model_layer_ref;
  std::string model_layer_path;
  std::string background_model;
  std::string actual_model;
  std::string generation_route;
  std::string preservation_mode;
  std::vector<imaging::ListingSourceTextRegion> source_text_regions;
  std::optional<std::string> product_cutout_path;
  std::optional<std::string> product_mask_path;
  std::optional<std::uint8_t> mask_quality_score;
  std::optional<std::uint8_t> background_contamination_score;
  std::optional<imaging::ListingCommercialBlendQuality> commercial_fusion_quality;
};

// "image/jpeg" for jpg/jpeg, "image/webp" for webp (extension, ASCII case
// folded), "image/png" for anything else.
std::string image_mime_type(const std::filesystem::path& file);
// "main" for exactly "main", "scene" for exactly "scene", else "detail".
std::string_view image_kind_label(std::string_view kind);
// "<label>-<index, at least two digits>": the common start of an item's file
// names.
std::string image_file_stem(const imaging::ListingImageJob& job);
// "asset://listing-assets/generated/<folder>/<file>", folder being the last
// component of `output_dir` ("listing" when it has none or is not UTF-8).
std::string generated_asset_ref(const std::filesystem::path& output_dir, std::string_view file_name);
// <listing-assets>/generated/<slugify_ascii(draft id)>.
std::filesystem::path generated_output_dir(const std::filesystem::path& listing_assets, std::string_view draft_id);

Result<RenderedListingImage> render_listing_item(const imaging::ListingImageJob& job,
                                                 const ImageGenerationSettings& settings,
                                                 const ListingImageFolders& folders,
                                                 const std::filesystem::path& output_dir);

}  // namespace lumora::listing_images
