/*
 * Rebuilds one plan item's finished picture from the text-free base image and cut-out that an
 * earlier rendering left on disk, without calling the image model. rebuild_canvas turns the item's
 * stored paths into a canvas at the planned size, and repair_listing_image_locally typesets it,
 * writes a new PNG, measures it and records the outcome in the item. Whether the canvas carries a
 * fusion quality decides the later branches: the fusion rule, the route and the stored quality.
 * The item is written only after the last step that can return an error.
 */
#include "listing_images/local_repair.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ids.h"
#include "common/system_error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/listing_item_spec.h"
#include "imaging/local_image_quality.h"
#include "imaging/product_compositing.h"
#include "imaging/product_layer.h"
#include "imaging/typesetting.h"
#include "listing_images/generation_run.h"
#include "listing_images/listing_rendering.h"
#include "listing_images/rendering_errors.h"
#include "platform/asset_reference.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;

// The file the item's path under `key` names in today's home, when it is a
// text that is not blank (untrimmed); an illegal relative text stays as it
// is, so the folder check below refuses it.
std::optional<fs::path> item_path(const json::Value& item, std::string_view key, const fs::path& listing_assets) {
  const json::Value* value = item.find(key);
  // A missing key, a null, a number and a blank text all count as no path, so the caller answers
  // each with its own "missing" error.
  if (value == nullptr || !value->is_string() || is_blank(value->as_string())) return std::nullopt;
  return platform::stored_asset_path(listing_assets, value->as_string()).value_or(fs::path(value->as_string()));
}


// What the later steps need from the rebuilding. Fusion is set and regions holds one entry exactly
// when the job preserves source pixels; otherwise both stay empty.
struct RepairedCanvas {
  imaging::RgbaImage picture;
  std::optional<imaging::ListingCommercialBlendQuality> fusion;  // only when composited
  std::vector<imaging::ListingSourceTextRegion> regions;
};

// Steps 2 to 6: the fitted base image, with the verified cut-out laid on it
// when the item keeps the product's own pixels.
Result<RepairedCanvas> rebuild_canvas(const json::Value& item, const imaging::ListingImageJob& job,
                                      const fs::path& listing_assets) {
  const auto base = item_path(item, "modelLayerPath", listing_assets);
  if (!base) return fail(std::string("本地修复缺少已生成的无字视觉底图"));
  // The path comes from stored item text, so its place is checked before the file is opened; the
  // cut-out below gets the same treatment.
  if (!platform::path_is_within_directory(*base, listing_assets)) {
    return fail(std::string("本地修复的视觉底图不在受控素材目录"));
  }
  auto decoded = imaging::decode_image_file(*base);
  if (!decoded) return fail("无法读取本地修复视觉底图：" + decoded.error());
  // Fitting again to the job's size lets a base stored at other dimensions still fill the planned
  // canvas.
  auto fitted = imaging::cover_fit_rgba(decoded->get(), job.width, job.height);
  if (!fitted) return fail("无法读取本地修复视觉底图：" + fitted.error());
  RepairedCanvas canvas{std::move(*fitted), std::nullopt, {}};
  if (!job.preserve_source_pixels) return canvas;

  const auto cutout_path = item_path(item, "productCutoutPath", listing_assets);
  if (!cutout_path) return fail(std::string("本地修复缺少已核验商品抠图"));
  if (!platform::path_is_within_directory(*cutout_path, listing_assets)) {
    return fail(std::string("本地修复的商品抠图不在受控素材目录"));
  }
  auto cutout = imaging::decode_rgba_file(*cutout_path);
  if (!cutout) return fail(repair_cutout_read_error(cutout.error()));
  LUMORA_TRY(imaging::check_cutout_coverage(*cutout));
  // The canvas picture is moved into the compositing and is unusable until the composite's image
  // is assigned back.
  auto composite =
      LUMORA_TRY(imaging::composite_product_layer(std::move(canvas.picture), std::move(*cutout), job));
  canvas.picture = std::move(composite.image);
  canvas.fusion = std::move(composite.blend_quality);
  // The source label must be set before the region is moved into the list that ends up in the
  // item.
  composite.source_region.source = imaging::kSourceProductPixels;
  canvas.regions.push_back(std::move(composite.source_region));
  return canvas;
}

}  // namespace

// The paths of the base and the cut-out are left as they are in the item, so a later repair starts
// from the same text-free files instead of typesetting over finished copy.
Status repair_listing_image_locally(json::Value& item, std::string_view draft_id,
                                    const std::filesystem::path& listing_assets_dir) {
  const imaging::ListingImageJob job = imaging::listing_image_job_from_plan_item(item);
  RepairedCanvas canvas = LUMORA_TRY(rebuild_canvas(item, job, listing_assets_dir));
  // The same font serves the typesetting and the undrawable character check, so the warning
  // matches what was drawn; it must outlive both calls, which take a raw pointer.
  const std::unique_ptr<imaging::ListingFont> font = imaging::load_listing_font(listing_font_candidates());
  const imaging::RgbaImage typeset =
      LUMORA_TRY(imaging::typeset_listing_image_with_font(std::move(canvas.picture), job, font.get()));

  const fs::path output_dir = generated_output_dir(listing_assets_dir, draft_id);
  std::error_code error;
  fs::create_directories(output_dir, error);
  if (error) return fail("无法建立本地修复目录：" + error_code_text(error));
  // The random id gives each repair its own file: kind "scene" with index 2 becomes "scene-02-",
  // the id, then "-local-repair.png".
  const std::string file_name =
      image_file_stem(job) + "-" + uuid_hyphenated(random_uuid_v4()) + "-local-repair.png";
  const fs::path file = output_dir / file_name;
  if (auto written = imaging::write_png_file(file, typeset); !written) {
    return fail(repair_image_save_error(written.error()));
  }
  // The size is read back from the written file, so the comparison covers what is on disk and not
  // the picture in memory.
  auto size = imaging::read_image_file_size(file);
  if (!size) return fail(repair_image_verify_error(size.error()));
  if (size->width != job.width || size->height != job.height) {
    return fail(fmt::format("本地修复尺寸错误：实际 {}x{}，目标 {}x{}", size->width, size->height, job.width,
                            job.height));
  }

  imaging::LocalQualityReport report = imaging::check_local_image_quality(file, {}, job.width, job.height);
  // Both follow-ups can cap the score at 59. The fusion one runs last because it sorts the
  // warnings and drops repeats, which then takes in the undrawable text warning too.
  apply_undrawable_text(report, imaging::undrawable_characters(job, font.get()));
  if (canvas.fusion) apply_commercial_fusion(report, *canvas.fusion);
  // A value that is not an object has no members to update and ends as success untouched; the
  // as_object() calls below rely on this check.
  if (!item.is_object()) return {};

  item["status"] = "GENERATED";
  item["outputRef"] = generated_asset_ref(output_dir, file_name);
  item["outputPath"] = platform::stored_asset_path_text(listing_assets_dir, file);
  item["generatedAt"] = now_text();
  item["qualityScore"] = static_cast<unsigned>(report.score);
  json::Value warnings = json::Value::array();
  for (auto& warning : report.warnings) warnings.push_back(std::move(warning));
  item["qualityWarnings"] = std::move(warnings);
  item["localQualityChecks"] = std::move(report.checks);
  // Only a repair that laid the seller's own pixels down may say so; one
  // that only retypeset keeps the route and preservation mode of its image,
  // so the fusion rule of the gate still judges what the pixels really are.
  if (canvas.fusion) {
    item["generationRoute"] = "SOURCE_COMPOSITE";
    item["preservationMode"] = "SOURCE_COMPOSITE";
  }
  // Both members are overwritten even without a composite, so regions and fusion values of an
  // earlier picture do not linger.
  item["sourceTextRegions"] = source_text_regions_value(canvas.regions);
  item["commercialFusionQuality"] =
      canvas.fusion ? imaging::commercial_blend_quality_to_json(*canvas.fusion) : json::Value();
  // These results judged the former picture and must not be read as a verdict on the new one.
  item.as_object().erase("qualityGate");
  item.as_object().erase("qualityChecks");
  item["error"] = nullptr;
  return {};
}

}  // namespace lumora::listing_images
