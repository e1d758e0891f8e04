#include "imaging/product_cutout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/ids.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/system_error.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/opaque_picture.h"
#include "imaging/product_layer.h"
#include "imaging/segmentation_model.h"
#include "platform/durable_file.h"

namespace lumora::imaging {
namespace {

constexpr std::string_view kSchemeTag = "-v6";

bool is_regular_file_followed(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The cached entry is trusted while its layer decodes and passes the
// coverage check (and its receipt reads, below); anything else makes the
// probe a miss.
bool layer_still_usable(const std::filesystem::path& layer) {
  auto decoded = decode_rgba_file(layer);
  return decoded && check_cutout_coverage(*decoded);
}

// The receipt the listing images gate on must still read as one, with the
// two scores that gate reads as unsigned integers: a damaged receipt
// beside a good layer would otherwise be a hit that every later gate
// refuses, and the photo could never pass again.
bool receipt_still_readable(const std::filesystem::path& receipt) {
  const std::optional<CutoutReceiptScores> scores = read_cutout_quality_receipt(receipt);
  return scores && scores->mask_quality_score && scores->background_contamination_score;
}

struct WriteTexts {
  std::string_view save;
  std::string_view enable;
};

// Writes `bytes` as `target` through the durable writer's steps: a
// temporary beside it flushed to disk, the rename, the folder flushed. A
// failure leaves neither a cut file under the cache's name nor the
// temporary.
Status write_then_rename(const std::filesystem::path& target, std::string_view bytes, WriteTexts texts) {
  auto temporary = platform::write_temp_file_beside(target, bytes);
  if (!temporary) return fail(std::string(texts.save) + temporary.error());
  if (::rename(temporary->c_str(), target.c_str()) != 0) {
    const int cause = errno;
    ::unlink(temporary->c_str());
    return fail(std::string(texts.enable) + errno_text(cause));
  }
  platform::sync_folder(target.parent_path());
  return {};
}

}  // namespace

std::string cutout_quality_receipt(std::uint8_t background_contamination_score,
                                   std::uint64_t decontaminated_edge_pixels, std::uint8_t edge_integrity_score,
                                   std::uint8_t mask_quality_score, std::uint64_t removed_fringe_pixels) {
  return "{\n  \"backgroundContaminationScore\": " + std::to_string(background_contamination_score) +
         ",\n  \"decontaminatedEdgePixels\": " + std::to_string(decontaminated_edge_pixels) +
         ",\n  \"edgeIntegrityScore\": " + std::to_string(edge_integrity_score) +
         ",\n  \"maskQualityScore\": " + std::to_string(mask_quality_score) +
         ",\n  \"removedFringePixels\": " + std::to_string(removed_fringe_pixels) + "\n}";
}

std::optional<CutoutReceiptScores> read_cutout_quality_receipt(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return std::nullopt;
  auto value = json::from_text<json::Value>(text);
  if (!value) return std::nullopt;
  return CutoutReceiptScores{.mask_quality_score = json::unsigned_member(*value, "maskQualityScore"),
                             .background_contamination_score =
                                 json::unsigned_member(*value, "backgroundContaminationScore")};
}

Result<std::filesystem::path> cut_out_product(const std::filesystem::path& photo, const SegmentationPlace& place,
                                              MaskRunner& runner) {
  const std::string digest = LUMORA_TRY(hash_local_file(photo));
  const std::filesystem::path folder = place.asset_dir / "cutouts";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("无法建立商品抠图缓存目录: " + error_code_text(error));

  const std::string stem = "product-" + digest.substr(0, 16) + std::string(kSchemeTag);
  const std::filesystem::path layer_path = folder / (stem + "-layer.png");
  const std::filesystem::path mask_path = folder / (stem + "-mask.png");
  const std::filesystem::path receipt_path = folder / (stem + "-quality.json");

  if (is_regular_file_followed(layer_path) && is_regular_file_followed(mask_path) &&
      is_regular_file_followed(receipt_path)) {
    if (layer_still_usable(layer_path) && receipt_still_readable(receipt_path)) return layer_path;
    // The receipt stays until the recomputation overwrites it.
    std::filesystem::remove(layer_path, error);
    std::filesystem::remove(mask_path, error);
  }

  const std::filesystem::path model = LUMORA_TRY(install_segmentation_model(place.asset_dir, place.resource_dir,
                                                                            place.expected_digest));
  auto upright = decode_rgba_file(photo);
  if (!upright) return fail("无法读取商品原图: " + upright.error());
  // The model and the layer see the photo as the seller does: a clear
  // ground is white, so it is neither segmented as product nor copied
  // into the layer as the black behind it.
  lay_on_white(*upright);
  const MaskRunnerSettings settings{.model_file = model, .expected_digest = place.expected_digest};
  auto mask = runner.run(settings, *upright);
  if (!mask) return fail("本地商品分割失败: " + mask.error());

  const ProductLayerResult cut = LUMORA_TRY(extract_product_layer(*upright, *mask));
  LUMORA_TRY(check_cutout_coverage(cut.layer));
  LUMORA_TRY(check_cutout_completeness(cut));

  auto layer_png = encode_png(cut.layer);
  if (!layer_png) return fail("无法保存本地商品抠图缓存: " + layer_png.error());
  LUMORA_TRY(write_then_rename(layer_path, *layer_png,
                               {"无法保存本地商品抠图缓存: ", "无法启用本地商品抠图缓存: "}));
  auto mask_png = encode_png(cut.region_mask);
  if (!mask_png) return fail("无法保存商品主体掩码缓存: " + mask_png.error());
  LUMORA_TRY(write_then_rename(mask_path, *mask_png,
                               {"无法保存商品主体掩码缓存: ", "无法启用商品主体掩码缓存: "}));
  const std::string receipt =
      cutout_quality_receipt(cut.background_contamination_score, cut.decontaminated_edge_pixels,
                             cut.edge_integrity_score, cut.mask_quality_score, cut.removed_fringe_pixels);
  LUMORA_TRY(write_then_rename(receipt_path, receipt,
                               {"无法保存商品主体质量回执: ", "无法启用商品主体质量回执: "}));
  return layer_path;
}

}  // namespace lumora::imaging
