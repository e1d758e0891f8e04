// Preparation of a reference picture for the vision model: a downloaded
// candidate or the seller's own photo is decoded, checked and resampled so
// that its longer side is 720 pixels, then sent as a PNG data URL. Every
// picture of a reference verification therefore reaches the model at the
// same scale whatever its source size, and the request body stays small.
//
// Candidates come from a web image search, so the file is treated as
// hostile: it is decoded by the one image decoder (imaging/image_decoder.h),
// which reads the header first and refuses a picture above its pixel and
// decoded-byte caps before any pixel memory is taken, decodes only the
// common raster formats and turns the picture upright by its EXIF
// orientation.
//
// Thread-safety: may be called from any thread at once; the image library
// is started once per process, by the decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::uint64_t kMaxReferenceImageBytes = 10 * 1024 * 1024;
inline constexpr int kMinReferenceImageSide = 96;
inline constexpr int kReferenceImageBox = 720;

struct ResampledSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ResampledSize&, const ResampledSize&) = default;
};

// The size that fits a width x height picture into the 720 x 720 box with
// its aspect ratio kept: factor min(720 / width, 720 / height), each side
// rounded to the nearest pixel (halves up) and at least 1. Smaller pictures
// are enlarged the same way, so the longer side always ends at 720.
ResampledSize reference_box_size(int width, int height);

// Returns "data:image/png;base64," + the PNG of the resampled picture, or
// one of: "无法读取候选参考图: " + the cause (errno_text; the file's metadata),
// "候选参考图为空或超过 10 MB" (0 bytes or more than 10 MiB),
// "候选参考图不是有效图片: " + cause (unknown or refused format, a pixel
// size above the cap or a decoded size above the byte cap, a decoding
// failure), "候选参考图尺寸过小，无法可靠核验"
// (a side below 96 pixels), "候选参考图预处理失败: " + cause (resampling or
// PNG encoding).
Result<std::string> prepare_reference_image_data_url(const std::filesystem::path& file);

}  // namespace lumora::ai_tasks
