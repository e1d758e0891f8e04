/*
 * Turns a saved picture and a model-made mask into a decision: nothing to do, refuse, or return a
 * repainted copy. The mask is smoothed and thresholded, and one scan yields both the pixel count
 * that decides refusal and the single box that gets refilled. That refill blends colours sampled
 * at two opposite sides of the box with a heavily blurred copy of the whole picture, then fades
 * into the original near the box edge. Failures travel back as results, and the input picture is
 * never modified.
 */
#include "imaging/background_foreground.h"

#include <algorithm>
#include <cmath>

#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/segmentation_model.h"

namespace lumora::imaging {
namespace {

constexpr std::uint8_t kForegroundAlpha = 96;
constexpr double kMaskBlurSigma = 1.2;

struct Box {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;  // exclusive
  std::int64_t y1 = 0;  // exclusive
};

// Clamps before the cast, since converting an out-of-range float to an 8-bit integer is undefined.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F)); }

// A blurred stand-in of the picture: scaled down, blurred, scaled back.
Result<RgbaImage> blurred_copy(const RgbaImage& picture) {
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();
  const std::uint32_t longer = std::max(width, height);
  const RgbaImage small = LUMORA_TRY(
      resize_rgba(picture, std::max(width / 4, 32U), std::max(height / 4, 32U), ResizeFilter::kTriangle));
  // The sigma is chosen for the full-size picture, then quartered because the blur runs at about
  // quarter scale: a longer side of 1024 gives 56.32, capped to 48, so 12 here.
  const double sigma = std::max(std::clamp(0.055 * longer, 3.0, 48.0) * 0.25, 1.0);
  const RgbaImage blurred = LUMORA_TRY(gaussian_blur(small, sigma));
  return resize_rgba(blurred, width, height, ResizeFilter::kLanczos3);
}

// Needs a non-empty box inside the picture and a blurred copy of the same size, as pixels are
// addressed without further checks.
void paint_box(RgbaImage& out, const RgbaImage& source, const RgbaImage& blurred, Box box, std::int64_t margin) {
  const std::int64_t width = source.width();
  const std::int64_t height = source.height();
  // Blends along the shorter dimension, so a box 100 wide and 300 tall runs from its left side to
  // its right.
  const bool across = box.x1 - box.x0 < box.y1 - box.y0;
  // Samples come from just outside the box; where it touches the picture border, the border pixel
  // itself is used.
  const std::int64_t left = std::max<std::int64_t>(box.x0 - 1, 0);
  const std::int64_t right = std::min<std::int64_t>(box.x1, width - 1);
  const std::int64_t top = std::max<std::int64_t>(box.y0 - 1, 0);
  const std::int64_t bottom = std::min<std::int64_t>(box.y1, height - 1);
  // Shorter than the margin, so foreground pixels reach full replacement wherever the border did
  // not clip the box: margin 73 gives 52.56.
  const float feather = std::max(static_cast<float>(margin) * 0.72F, 3.0F);
  for (std::int64_t y = box.y0; y < box.y1; ++y) {
    for (std::int64_t x = box.x0; x < box.x1; ++x) {
      const std::uint8_t* near;
      const std::uint8_t* far;
      float t;
      if (across) {
        near = source.pixel(left, y);
        far = source.pixel(right, y);
        t = std::min(static_cast<float>(x - left) / static_cast<float>(std::max<std::int64_t>(right - left, 1)), 1.0F);
      } else {
        near = source.pixel(x, top);
        far = source.pixel(x, bottom);
        t = std::min(static_cast<float>(y - top) / static_cast<float>(std::max<std::int64_t>(bottom - top, 1)), 1.0F);
      }
      // Zero on the box's outermost pixels, which therefore keep their original values.
      const std::int64_t edge = std::min({box.x1 - 1 - x, x - box.x0, y - box.y0, box.y1 - 1 - y});
      const float f = std::min(static_cast<float>(edge) / feather, 1.0F);
      const std::uint8_t* original = source.pixel(x, y);
      const std::uint8_t* soft = blurred.pixel(x, y);
      std::uint8_t* target = out.pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        // With near 100, far 200 and t 0.25 the fill is 125; a soft value of 175 makes it 146, and
        // f 0.5 over an original 46 writes 96.
        const float fill = std::round((1.0F - t) * near[c] + t * far[c]);
        const float mixed = std::round(0.58F * fill + 0.42F * soft[c]);
        target[c] = to_byte(f * mixed + (1.0F - f) * original[c]);
      }
      target[3] = to_byte(f * 255.0F + (1.0F - f) * original[3]);
    }
  }
}

}  // namespace

Result<std::optional<RgbaImage>> paint_out_foreground(const RgbaImage& picture, const GreyImage& alpha) {
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();
  std::uint64_t count = 0;
  // Starts inverted so the first hit sets the minima; x1 and y1 hold inclusive maxima during the
  // scan.
  Box found{width, height, 0, 0};
  for (std::uint32_t y = 0; y < alpha.height(); ++y) {
    for (std::uint32_t x = 0; x < alpha.width(); ++x) {
      if (alpha.at(x, y) <= kForegroundAlpha) continue;
      ++count;
      found.x0 = std::min<std::int64_t>(found.x0, x);
      found.y0 = std::min<std::int64_t>(found.y0, y);
      found.x1 = std::max<std::int64_t>(found.x1, x);
      found.y1 = std::max<std::int64_t>(found.y1, y);
    }
  }
  if (count == 0) return std::optional<RgbaImage>();
  const std::uint64_t area = std::max<std::uint64_t>(static_cast<std::uint64_t>(width) * height, 1);
  // Counts masked pixels, not the box: in a 1000 x 1000 picture 350,000 pass and 350,001 are
  // refused.
  if (static_cast<double>(count) / static_cast<double>(area) > kMaxForegroundShare) {
    return fail(std::string(kForegroundRefused));
  }
  if (width == 0 || height == 0) return std::optional<RgbaImage>(picture);

  const std::int64_t margin = std::max<std::int64_t>((std::max(width, height) / 2) / 7, 6);
  // The + 1 turns the inclusive maxima into exclusive ends: columns 100 to 300 with margin 73 give
  // 27 to 374.
  const Box box{std::max<std::int64_t>(found.x0 - margin, 0), std::max<std::int64_t>(found.y0 - margin, 0),
                std::min<std::int64_t>(found.x1 + 1 + margin, width),
                std::min<std::int64_t>(found.y1 + 1 + margin, height)};
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return std::optional<RgbaImage>(picture);

  const RgbaImage blurred = LUMORA_TRY(blurred_copy(picture));
  RgbaImage painted = picture;
  paint_box(painted, picture, blurred, box, margin);
  return std::optional<RgbaImage>(std::move(painted));
}

Result<std::optional<RgbaImage>> detect_background_foreground(const std::filesystem::path& saved,
                                                              const SegmentationPlace& place, MaskRunner& runner) {
  const std::filesystem::path model =
      LUMORA_TRY(install_segmentation_model(place.asset_dir, place.resource_dir, place.expected_digest));
  constexpr std::string_view kCannotCheck = "无法检查生图背景中的前景商品: ";
  auto picture = decode_rgba_file(saved);
  if (!picture) return fail(std::string(kCannotCheck) + picture.error());
  const MaskRunnerSettings settings{.model_file = model, .expected_digest = place.expected_digest};
  auto mask = runner.run(settings, *picture);
  if (!mask) return fail(std::string(kCannotCheck) + mask.error());

  constexpr std::string_view kNoMask = "无法提取生图背景前景掩码: ";
  // Mask coordinates are used directly as picture coordinates later, so the sizes must agree.
  if (mask->width() != picture->width() || mask->height() != picture->height()) {
    return fail(std::string(kNoMask) + "掩码与图片尺寸不一致");
  }
  // Smoothing drops specks: a lone 255 pixel falls to about 30, below the threshold.
  auto alpha = gaussian_blur(*mask, kMaskBlurSigma);
  if (!alpha) return fail(std::string(kNoMask) + alpha.error());
  return paint_out_foreground(*picture, *alpha);
}

}  // namespace lumora::imaging
