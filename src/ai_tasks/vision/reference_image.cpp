/*
 * Turns an image file into a PNG data URL of a fixed scale. The byte size is tested on the
 * metadata and again on the bytes read, the decoded picture is tested for its smallest side, and
 * only then is it resampled to the size reference_box_size gives and encoded. Each stage puts its
 * own text before the cause, so a caller can tell where a picture failed.
 */
#include "ai_tasks/vision/reference_image.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>

#include "ai_tasks/task_frame.h"
#include "common/system_error.h"
#include "common/text.h"
#include "imaging/image_decoder.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kUnreadable = "无法读取候选参考图: ";
constexpr std::string_view kEmptyOrTooLarge = "候选参考图为空或超过 10 MB";
constexpr std::string_view kNotAnImage = "候选参考图不是有效图片: ";
constexpr std::string_view kTooSmall = "候选参考图尺寸过小，无法可靠核验";
constexpr std::string_view kPreparationFailed = "候选参考图预处理失败: ";

// Decodes the picture whole, upright, after its header has shown that its
// pixels stay within the caps.
Result<imaging::VipsImagePtr> decode_within_pixel_cap(std::string bytes) {
  auto decoded = imaging::decode_image_bytes(std::move(bytes));
  if (!decoded) return fail(std::string(kNotAnImage) + decoded.error());
  return std::move(*decoded);
}

}  // namespace

ResampledSize reference_box_size(int width, int height) {
  // The casts matter: in whole numbers 720 / 1000 would be 0. Both sides must be above zero, which
  // the caller's smallest-side test ensures.
  const double factor = std::min(static_cast<double>(kReferenceImageBox) / width,
                                 static_cast<double>(kReferenceImageBox) / height);
  // For 1000 x 333 the factor is 0.72, giving 720 and floor(239.76 + 0.5) = 240. For 2000 x 1 the
  // short side comes to floor(0.86) = 0 and is raised to 1.
  auto side = [factor](int length) { return std::max(1, static_cast<int>(std::floor(length * factor + 0.5))); };
  return {side(width), side(height)};
}

Result<std::string> prepare_reference_image_data_url(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // This must come before the size test: on failure file_size returns the largest value of its
  // type, which would be reported as a file that is too large.
  if (error) return fail(std::string(kUnreadable) + error_code_text(error));
  if (size == 0 || size > kMaxReferenceImageBytes) return fail(std::string(kEmptyOrTooLarge));

  // The file may have changed since it was measured: read no more than the
  // limit allows and judge the bytes actually read.
  auto bytes = read_file_capped(file, kMaxReferenceImageBytes);
  if (!bytes) return fail(std::string(kNotAnImage) + bytes.error());
  if (bytes->empty() || bytes->size() > kMaxReferenceImageBytes) return fail(std::string(kEmptyOrTooLarge));

  imaging::VipsImagePtr decoded = LUMORA_TRY(decode_within_pixel_cap(std::move(*bytes)));
  const int width = imaging::image_width(decoded.get());
  const int height = imaging::image_height(decoded.get());
  // Measured before resampling, which would hide a small source: 96 x 96 passes here and leaves as
  // 720 x 720.
  if (width < kMinReferenceImageSide || height < kMinReferenceImageSide) return fail(std::string(kTooSmall));

  const ResampledSize target = reference_box_size(width, height);
  auto resized = imaging::resample_linear(decoded.get(), target.width, target.height);
  if (!resized) return fail(std::string(kPreparationFailed) + resized.error());
  auto png = imaging::encode_png_default(resized->get());
  if (!png) return fail(std::string(kPreparationFailed) + png.error());
  return data_url("image/png", *png);
}

}  // namespace lumora::ai_tasks
