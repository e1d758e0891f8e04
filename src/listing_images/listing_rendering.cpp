#include "listing_images/listing_rendering.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "ai_gateway/image_generation.h"
#include "common/ids.h"
#include "common/text.h"
#include "imaging/background_foreground.h"
#include "imaging/image_decoder.h"
#include "imaging/opaque_picture.h"
#include "imaging/image_library.h"
#include "imaging/listing_font.h"
#include "imaging/mask_runner.h"
#include "imaging/product_compositing.h"
#include "imaging/product_cutout.h"
#include "imaging/product_layer.h"
#include "imaging/segmentation_model.h"
#include "imaging/typesetting.h"
#include "imaging/upright_upload.h"
#include "listing/listing_photo_import.h"
#include "listing/review_reasons.h"
#include "listing_images/rendering_errors.h"
#include "platform/asset_reference.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSourceComposite = "SOURCE_COMPOSITE";
constexpr std::uint64_t kCutoutPassScore = 85;
// The image model is asked for 1024 pixels or more a side. A picture that
// must grow more than four times to cover the planned image (a thumbnail, or
// the 1 x 1 placeholder a failing service may answer with HTTP 200) would be
// stored as a blur that the local checks and the review can let through.
constexpr std::uint64_t kMaxModelPictureEnlargement = 4;

// The refusal of a model picture too small for the planned image, if it is.
std::optional<std::string> too_small_for_target(VipsImage* picture, std::uint32_t width, std::uint32_t height) {
  const auto picture_width = static_cast<std::uint64_t>(std::max(imaging::image_width(picture), 0));
  const auto picture_height = static_cast<std::uint64_t>(std::max(imaging::image_height(picture), 0));
  if (picture_width * kMaxModelPictureEnlargement >= width &&
      picture_height * kMaxModelPictureEnlargement >= height) {
    return std::nullopt;
  }
  return fmt::format("图片只有 {}×{}，要放大四倍以上才够 {}×{}，放大后会模糊失真", picture_width, picture_height,
                     width, height);
}

// What step 1 settles: the text sent to the image model, the seller's photo
// sent with it, and the cut-out layer to composite afterwards.
struct ImageRequest {
  std::string prompt;
  std::optional<imaging::UprightUpload> upload;  // the photo sent, alive until the call
  std::optional<fs::path> cutout_layer;

  std::optional<ai_gateway::ImageEditReference> reference() const {
    if (!upload) return std::nullopt;
    return ai_gateway::ImageEditReference{upload->path(), image_mime_type(upload->path())};
  }
};

Result<ImageRequest> prepare_request(const imaging::ListingImageJob& job, const ListingImageFolders& folders,
                                     const imaging::SegmentationPlace& place, imaging::MaskRunner& runner) {
  ImageRequest request;
  if (!job.source_ref) {
    if (job.preserve_source_pixels) return fail(std::string("原图保真模式缺少可读取的商品参考图"));
    request.prompt = std::string(trim(job.prompt));
    if (request.prompt.empty()) return fail(std::string("本张图片缺少可执行的视觉提示词"));
    return request;
  }
  const fs::path photo = LUMORA_TRY(listing::resolve_listing_photo_ref(*job.source_ref, folders.listing_assets));
  if (!platform::path_is_within_directory(photo, folders.listing_assets)) {
    return fail(std::string("商品图片引用不在本地素材目录内"));
  }
  if (job.preserve_source_pixels) {
    // The background drawn for the seller's product must pass the
    // foreground check after it is paid for; without the model that check
    // cannot run, so nothing is asked of the image service (a cached
    // cut-out would otherwise let the call go out).
    const std::string model_problem = imaging::segmentation_model_problem(
        imaging::segmentation_model_state(place.asset_dir, place.resource_dir, place.expected_digest));
    if (!model_problem.empty()) return fail(foreground_check_unavailable_error(model_problem));
    request.cutout_layer = LUMORA_TRY(imaging::cut_out_product(photo, place, runner));
    request.prompt = std::string(trim(job.background_prompt)) + "\n" + std::string(kBackgroundConstraint);
    return request;
  }
  request.prompt = std::string(trim(job.prompt)) + "\n" + std::string(kReferenceEditConstraint);
  // Sent upright, as the local steps see it.
  request.upload = LUMORA_TRY(imaging::UprightUpload::of(photo));
  return request;
}

std::uint8_t stored_score(std::uint64_t score) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(score, 255));
}

struct CheckedCutout {
  fs::path mask;
  std::uint64_t mask_quality_score = 0;
  std::uint64_t background_contamination_score = 0;
  imaging::RgbaImage layer;
};

// The cached layer with its mask and receipt beside it, gated on the
// receipt's scores before any product pixel is used.
Result<CheckedCutout> check_cutout(const fs::path& layer, const fs::path& listing_assets) {
  const std::string stem = layer.stem().string();
  constexpr std::string_view kLayerSuffix = "-layer";
  if (!is_valid_utf8(stem) || !stem.ends_with(kLayerSuffix)) return fail(std::string(kProductLayerNameInvalid));
  const std::string base = stem.substr(0, stem.size() - kLayerSuffix.size());
  const fs::path folder = layer.parent_path();
  if (folder.empty() || !platform::path_is_within_directory(layer, listing_assets)) {
    return fail(std::string(kProductLayerDirInvalid));
  }
  CheckedCutout cutout;
  cutout.mask = folder / (base + "-mask.png");
  std::error_code error;
  if (!fs::exists(cutout.mask, error)) return fail(std::string("商品主体掩码缺失，禁止继续生成样片"));

  // A receipt score counts only as a non-negative JSON integer.
  const std::optional<imaging::CutoutReceiptScores> receipt =
      imaging::read_cutout_quality_receipt(folder / (base + "-quality.json"));
  if (!receipt) return fail(std::string(kProductQualityReceiptMissing));
  cutout.mask_quality_score = receipt->mask_quality_score.value_or(0);
  cutout.background_contamination_score = receipt->background_contamination_score.value_or(0);
  if (cutout.mask_quality_score < kCutoutPassScore || cutout.background_contamination_score < kCutoutPassScore) {
    return fail(fmt::format("商品主体提取质量不足，已阻断样片：maskQualityScore={}, backgroundContaminationScore={}",
                            cutout.mask_quality_score, cutout.background_contamination_score));
  }

  auto pixels = imaging::decode_rgba_file(layer);
  if (!pixels) return fail(cutout_read_error(pixels.error()));
  LUMORA_TRY(imaging::check_cutout_coverage(*pixels));
  cutout.layer = std::move(*pixels);
  return cutout;
}

// The source-composite steps: the model layer cleaned of any product the
// model drew anyway, the cut-out checked against its receipts, and the
// seller's own product laid onto the cleaned background. Fills the
// composite's members of `rendered`.
Result<imaging::RgbaImage> composite_source_product(imaging::RgbaImage picture, const fs::path& model_layer,
                                                    const fs::path& cutout_layer, const imaging::ListingImageJob& job,
                                                    const ListingImageFolders& folders,
                                                    const imaging::SegmentationPlace& place,
                                                    imaging::MaskRunner& runner, RenderedListingImage& rendered) {
  auto cleaned = LUMORA_TRY(imaging::detect_background_foreground(model_layer, place, runner));
  if (cleaned) {
    picture = std::move(*cleaned);
    if (auto written = imaging::write_png_file(model_layer, picture); !written) {
      return fail(model_base_save_error(written.error()));
    }
  }
  CheckedCutout cutout = LUMORA_TRY(check_cutout(cutout_layer, folders.listing_assets));
  auto composite = LUMORA_TRY(imaging::composite_product_layer(std::move(picture), std::move(cutout.layer), job));
  rendered.generation_route = kSourceComposite;
  rendered.preservation_mode = kSourceComposite;
  composite.source_region.source = imaging::kSourceProductPixels;
  rendered.source_text_regions.push_back(std::move(composite.source_region));
  rendered.product_cutout_path = cutout_layer.string();
  rendered.product_mask_path = cutout.mask.string();
  rendered.mask_quality_score = stored_score(cutout.mask_quality_score);
  rendered.background_contamination_score = stored_score(cutout.background_contamination_score);
  rendered.commercial_fusion_quality = std::move(composite.blend_quality);
  return std::move(composite.image);
}

}  // namespace

const std::vector<fs::path>& listing_font_candidates() {
  // Asking fontconfig costs a scan of the font folders: once per process.
  static const std::vector<fs::path> candidates = imaging::system_listing_font_candidates();
  return candidates;
}

std::string image_mime_type(const fs::path& file) {
  std::string extension = file.extension().string();
  if (extension.starts_with('.')) extension.erase(0, 1);
  if (equals_ignoring_ascii_case(extension, "jpg") || equals_ignoring_ascii_case(extension, "jpeg")) {
    return "image/jpeg";
  }
  if (equals_ignoring_ascii_case(extension, "webp")) return "image/webp";
  return "image/png";
}

std::string_view image_kind_label(std::string_view kind) {
  if (kind == "main") return "main";
  if (kind == "scene") return "scene";
  return "detail";
}

std::string image_file_stem(const imaging::ListingImageJob& job) {
  return fmt::format("{}-{:02}", image_kind_label(job.kind), job.index);
}

std::string generated_asset_ref(const fs::path& output_dir, std::string_view file_name) {
  fs::path last = output_dir.filename();
  if (last.empty()) last = output_dir.parent_path().filename();  // "…/folder/"
  std::string folder = last.string();
  if (folder.empty() || folder == "." || folder == ".." || !is_valid_utf8(folder)) folder = "listing";
  return "asset://listing-assets/generated/" + folder + "/" + std::string(file_name);
}

fs::path generated_output_dir(const fs::path& listing_assets, std::string_view draft_id) {
  return listing_assets / "generated" / listing::slugify_ascii(draft_id);
}

Result<RenderedListingImage> render_listing_item(const imaging::ListingImageJob& job,
                                                 const ImageGenerationSettings& settings,
                                                 const ListingImageFolders& folders, const fs::path& output_dir) {
  const imaging::SegmentationPlace place{folders.listing_assets, folders.resources,
                                         imaging::expected_segmentation_digest()};
  imaging::OnnxMaskRunner runner;
  ImageRequest request = LUMORA_TRY(prepare_request(job, folders, place, runner));
  const std::optional<ai_gateway::ImageEditReference> reference = request.reference();

  const bool portrait = job.height > job.width;
  auto generated = LUMORA_TRY(ai_gateway::generate_product_image(settings.base_url, settings.model, settings.api_key,
                                                                 request.prompt, reference, portrait, true));

  // The model's bytes are as hostile as any download: the one decoder
  // refuses a header above the pixel cap before taking pixel memory.
  auto decoded = imaging::decode_model_picture(std::move(generated.bytes));
  if (!decoded) return fail("模型返回内容不是可用图片: " + decoded.error());
  if (auto small = too_small_for_target(decoded->get(), job.width, job.height)) {
    return fail("模型返回内容不是可用图片: " + *small);
  }
  auto fitted = imaging::cover_fit_rgba(decoded->get(), job.width, job.height);
  decoded->reset();
  if (!fitted) return fail("模型返回内容不是可用图片: " + fitted.error());
  imaging::RgbaImage picture = std::move(*fitted);

  const std::string name = image_file_stem(job) + "-" + uuid_hyphenated(random_uuid_v4());
  const fs::path model_layer = output_dir / (name + "-model.png");
  if (auto written = imaging::write_png_file(model_layer, picture); !written) {
    return fail("无法保存模型视觉底图: " + written.error());
  }

  RenderedListingImage rendered;
  rendered.background_model = generated.model;
  rendered.actual_model = generated.model;
  rendered.generation_route = generated.route;
  rendered.preservation_mode = reference ? "UNCONTROLLED_REFERENCE_EDIT" : "MODEL_GENERATED";

  if (request.cutout_layer) {
    picture = LUMORA_TRY(composite_source_product(std::move(picture), model_layer, *request.cutout_layer, job, folders,
                                                  place, runner, rendered));
  }

  const std::unique_ptr<imaging::ListingFont> font = imaging::load_listing_font(listing_font_candidates());
  picture = LUMORA_TRY(imaging::typeset_listing_image_with_font(std::move(picture), job, font.get()));
  rendered.undrawable_characters = imaging::undrawable_characters(job, font.get());
  const fs::path final_image = output_dir / (name + ".png");
  if (auto written = imaging::write_png_file(final_image, picture); !written) {
    return fail(platform_image_save_error(written.error()));
  }
  auto size = imaging::read_image_file_size(final_image);
  if (!size) return fail(platform_image_verify_error(size.error()));
  if (size->width != job.width || size->height != job.height) {
    return fail(fmt::format("生成图片尺寸核验失败：实际 {}x{}，目标 {}x{}", size->width, size->height, job.width,
                            job.height));
  }

  rendered.output_ref = generated_asset_ref(output_dir, final_image.filename().string());
  rendered.output_path = final_image.string();
  rendered.model_layer_ref = generated_asset_ref(output_dir, model_layer.filename().string());
  rendered.model_layer_path = model_layer.string();
  return rendered;
}

}  // namespace lumora::listing_images
