// The cheap local judgement of a written listing image, made before any
// vision model sees it: does the file decode, has it the planned size, is it
// badly under- or over-exposed, flat, empty of detail, or a near copy of an
// earlier image of the same plan. Statistics run on a grey thumbnail of at
// most 96 x 96 pixels; the repetition test compares 16 x 16 fingerprints.
// Reads one file and keeps no state; any thread may call it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::imaging {

inline constexpr const char* kUnreadableImageWarning = "无法读取生成图片进行质检";

// One byte per thumbnail pixel (at most 16 x 16), 1 where the grey value is
// at least the thumbnail's mean, else 0.
using ImageFingerprint = std::vector<std::uint8_t>;

struct LocalQualityReport {
  std::vector<std::string> warnings;  // stored as "qualityWarnings"
  json::Value checks;                 // stored as "localQualityChecks"
  std::uint8_t score = 0;             // stored as "qualityScore", 0 to 100
  // The image's own fingerprint, as image_fingerprint gives it, taken from
  // the pixels already decoded (empty when the file did not read): a caller
  // that keeps the fingerprints of a run need not read the file again.
  ImageFingerprint fingerprint;
};

// Never fails: an unreadable file gives score 0, the one unreadable warning
// and {"readable": false}. The file is read in the format its extension
// names (.png, .jpg, .jpeg or .webp, any letter case) through the one
// decoder and its pixel cap; another extension, or content of another
// format, does not read. The repetition test fingerprints the pixels already
// decoded, so the file is read once.
LocalQualityReport check_local_image_quality(const std::filesystem::path& file,
                                             std::span<const ImageFingerprint> earlier,
                                             std::uint32_t expected_width, std::uint32_t expected_height);

// The fingerprint of an image file, or the image library's text.
Result<ImageFingerprint> image_fingerprint(const std::filesystem::path& file);

}  // namespace lumora::imaging
