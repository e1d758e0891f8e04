// The product cut out of one product photo on the seller's machine: the
// model's mask, the layer extraction and the coverage check, with a cache of
// three files in "cutouts" of the listing asset folder, named after the
// photo's content: "product-<first 16 hex digits of its SHA-256>-v6" +
// "-layer.png" (8-bit RGBA), "-mask.png" (8-bit grey) and "-quality.json"
// (the mask scores). A later cut-out of a photo with the same bytes reuses
// the cached layer without running the model, as long as that layer still
// decodes and passes the coverage check and the receipt still reads with
// its mask and contamination scores (a damaged receipt is computed again).
//
// The photo is decoded once, upright by its EXIF orientation, and the same
// pixels feed the model and the extraction, so mask and photo always line
// up. Layer and mask have the upright photo's size; the decoder's caps hold.
//
// Thread-safety: no lock. Two cut-outs of one photo at once both compute;
// each writes its own temporary files and the last rename of each file wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "imaging/mask_runner.h"

namespace lumora::imaging {

// Where a model run finds its model: the listing asset folder, the
// installation's resource folder and the digest the model must have.
struct SegmentationPlace {
  std::filesystem::path asset_dir;
  std::filesystem::path resource_dir;
  std::string expected_digest;
};

// The receipt beside a layer: the five values, two-space indentation, keys in
// alphabetical order, no newline after the closing brace.
std::string cutout_quality_receipt(std::uint8_t background_contamination_score,
                                   std::uint64_t decontaminated_edge_pixels, std::uint8_t edge_integrity_score,
                                   std::uint8_t mask_quality_score, std::uint64_t removed_fringe_pixels);

// The two scores of a receipt that the listing images gate on, each when it
// is a non-negative JSON integer.
struct CutoutReceiptScores {
  std::optional<std::uint64_t> mask_quality_score;
  std::optional<std::uint64_t> background_contamination_score;
};

// The scores of the receipt at `path`; nothing when the file cannot be read
// or holds no JSON.
std::optional<CutoutReceiptScores> read_cutout_quality_receipt(const std::filesystem::path& path);

// The cached layer's path, or the first failure: the digest texts of the
// photo, "无法建立商品抠图缓存目录: ", the model file's texts, "无法读取商品原图: " +
// cause, "本地商品分割失败: " + the runner's text, the extraction's and the
// coverage check's texts, then the write texts of the layer ("无法保存本地商品抠图缓存: ",
// "无法启用本地商品抠图缓存: "), the mask ("无法保存商品主体掩码缓存: ",
// "无法启用商品主体掩码缓存: ") and the receipt ("无法保存商品主体质量回执: ",
// "无法启用商品主体质量回执: "). The mask and receipt paths are the layer's with
// "-layer.png" replaced by "-mask.png" and "-quality.json".
Result<std::filesystem::path> cut_out_product(const std::filesystem::path& photo, const SegmentationPlace& place,
                                              MaskRunner& runner);

}  // namespace lumora::imaging
