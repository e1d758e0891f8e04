/*
 * Judges one written image by plain pixel statistics and lists what it finds as warnings, a score
 * and raw figures. The file is decoded once to RGBA, and two grey thumbnails come from those
 * pixels: a larger one for detail, exposure and contrast, and a smaller one that becomes a row of
 * 0/1 marks. Those marks are compared with the ones the caller passes in from earlier images. The
 * score starts at 100 and loses a fixed amount per finding. No state is kept here, so the caller
 * has to collect fingerprints between calls.
 */
#include "imaging/local_image_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "imaging/image_decoder.h"

namespace lumora::imaging {
namespace {

// Held as double so that dividing by an integer image side gives a fraction, not a truncated 0.
constexpr double kThumbnailSide = 96.0;
constexpr double kFingerprintSide = 16.0;

// A grey of exactly 8 counts as dark and one of exactly 247 as bright, while the ratio limits
// below must be exceeded, not just reached.
constexpr std::uint8_t kDarkGrey = 8;
constexpr std::uint8_t kBrightGrey = 247;
constexpr double kDarkRatioLimit = 0.65;
constexpr double kBrightRatioLimit = 0.72;
constexpr double kVarianceFloor = 120.0;
constexpr std::uint64_t kEdgeAverageFloor = 4;
constexpr std::uint64_t kRepetitionPenaltyBelow = 26;

// The penalties add up to 125, more than the starting 100, which is why the final score is held at
// 0. A plain white image of the right size with no earlier images loses 20, 25 and 15 and ends at
// 40.
constexpr int kSizePenalty = 40;
constexpr int kLowInformationPenalty = 20;
constexpr int kExposurePenalty = 25;
constexpr int kFlatContrastPenalty = 15;
constexpr int kRepetitionPenalty = 25;

// The loader each accepted extension stands for: a file is read only in the
// format its name promises.
struct ExtensionFormat {
  std::string_view extension;
  std::string_view loader;
};
constexpr std::array<ExtensionFormat, 4> kExtensionFormats = {{
    {".png", "pngload"},
    {".jpg", "jpegload"},
    {".jpeg", "jpegload"},
    {".webp", "webpload"},
}};

// The extension is settled before the file is opened, so an unlisted one fails without any
// decoding. Lower-casing first lets ".JPG" find its entry.
Result<RgbaImage> decode_by_extension(const std::filesystem::path& file) {
  const std::string extension = ascii_lower(file.extension().string());
  const auto format = std::ranges::find(kExtensionFormats, std::string_view(extension), &ExtensionFormat::extension);
  if (format == kExtensionFormats.end()) {
    return fail("不支持的图片文件扩展名（" + (extension.empty() ? std::string("无") : extension) + "）");
  }
  VipsImagePtr decoded = LUMORA_TRY(decode_image_file(file));
  // A prefix test, because libvips has several loaders per format, such as "pngload" and
  // "pngload_buffer".
  if (!image_loader_name(decoded.get()).starts_with(format->loader)) {
    return fail("图片内容与扩展名 " + extension + " 不符");
  }
  return rgba_from_vips(decoded.get());
}

// The source positions and weights that make one output position of an axis.
struct Tap {
  // For one output position the weights sum to 1 apart from floating-point rounding, so resampling
  // keeps the overall brightness.
  std::uint32_t index;
  double weight;
};
using AxisTaps = std::vector<std::vector<Tap>>;

// Reducing averages the source pixels each output pixel covers, partial
// pixels by their covered share; enlarging interpolates between the two
// nearest source pixels, centres aligned, so a single pixel stays uniform.
AxisTaps axis_taps(std::uint32_t source, std::uint32_t target) {
  AxisTaps taps(target);
  const double scale = static_cast<double>(source) / target;
  for (std::uint32_t i = 0; i < target; ++i) {
    if (target <= source) {
      // Reducing 5 pixels to 2 gives scale 2.5. Output 0 spans 0 to 2.5 and takes pixels 0 and 1
      // at 0.4 each and pixel 2 at 0.2; output 1 takes the other half of pixel 2 at 0.2 and pixels
      // 3 and 4 at 0.4.
      const double start = i * scale;
      const double end = (i + 1) * scale;
      const auto first = static_cast<std::uint32_t>(std::floor(start));
      // Rounding may push the end just past the last pixel; the minimum keeps the index inside the
      // source.
      const auto last = std::min(source, static_cast<std::uint32_t>(std::ceil(end)));
      for (std::uint32_t j = first; j < last; ++j) {
        const double covered = std::min<double>(j + 1, end) - std::max<double>(j, start);
        if (covered > 0) taps[i].push_back({j, covered / scale});
      }
    } else {
      // Enlarging 2 pixels to 4 gives positions -0.25, 0.25, 0.75 and 1.25. The clamp moves the
      // outer two to 0 and 1, so they copy an edge pixel, and the second output mixes 0.75 of
      // pixel 0 with 0.25 of pixel 1.
      const double position = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
      const auto low = static_cast<std::uint32_t>(std::floor(position));
      const std::uint32_t high = std::min(low + 1, source - 1);
      const double share = position - low;
      taps[i].push_back({low, 1.0 - share});
      if (high != low && share > 0) taps[i].push_back({high, share});
    }
  }
  return taps;
}

// A very long, thin image would round its short side to 0: 1000 x 2 fitted to 96 gives 0.192. The
// minimum of 1 keeps the thumbnail from being empty.
std::uint32_t fitted_side(std::uint32_t side, double factor) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * factor)));
}

// Clamps before narrowing, because weights that sum to slightly over 1 could otherwise wrap a 255
// round to 0.
std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// The image resampled to fit within side x side with its aspect ratio kept
// (also enlarging), as 8-bit grey; alpha is ignored.
GreyImage grey_thumbnail(const RgbaImage& image, double side) {
  // The smaller factor wins so that both sides fit: 800 x 400 at side 96 has factors 0.12 and
  // 0.24, and 0.12 gives 96 x 48.
  const double factor = std::min(side / image.width(), side / image.height());
  const std::uint32_t width = fitted_side(image.width(), factor);
  const std::uint32_t height = fitted_side(image.height(), factor);
  const AxisTaps columns = axis_taps(image.width(), width);
  const AxisTaps rows = axis_taps(image.height(), height);

  // Rows first: every source row shrinks to `width` colour pixels.
  std::vector<std::array<double, 3>> narrowed(static_cast<std::size_t>(width) * image.height());
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::array<double, 3> sum{};
      for (const Tap& tap : columns[x]) {
        const std::uint8_t* p = image.pixel(tap.index, y);
        for (int c = 0; c < 3; ++c) sum[c] += p[c] * tap.weight;
      }
      narrowed[static_cast<std::size_t>(y) * width + x] = sum;
    }
  }
  // The second pass mixes the narrowed rows. Colours stay unrounded between the passes, so
  // rounding to bytes happens only once both directions are done.
  GreyImage thumbnail(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::array<double, 3> sum{};
      for (const Tap& tap : rows[y]) {
        const auto& p = narrowed[static_cast<std::size_t>(tap.index) * width + x];
        for (int c = 0; c < 3; ++c) sum[c] += p[c] * tap.weight;
      }
      // The three weights add up to 1, so white stays 255 and black stays 0.
      const double grey = 0.2126 * to_byte(sum[0]) + 0.7152 * to_byte(sum[1]) + 0.0722 * to_byte(sum[2]);
      thumbnail.set(x, y, to_byte(grey));
    }
  }
  return thumbnail;
}

// Marks each pixel against the image's own mean, so the result follows the light and dark layout
// more than the absolute brightness. In a uniform image each pixel equals the mean and gets 1, so
// two plain images of the same shape match whatever their colours.
ImageFingerprint fingerprint_of(const RgbaImage& image) {
  const GreyImage grey = grey_thumbnail(image, kFingerprintSide);
  std::uint64_t sum = 0;
  for (std::uint8_t value : grey.bytes()) sum += value;
  // Integer division rounds the mean down, which can only move pixels towards 1.
  const std::uint64_t mean = sum / std::max<std::size_t>(1, grey.bytes().size());
  ImageFingerprint fingerprint;
  fingerprint.reserve(grey.bytes().size());
  for (std::uint8_t value : grey.bytes()) fingerprint.push_back(value >= mean ? 1 : 0);
  return fingerprint;
}

// Mean absolute difference of each pixel to its left and upper neighbour,
// rounded down; 0 for a thumbnail one pixel wide or high.
std::uint64_t edge_average(const GreyImage& grey) {
  if (grey.width() < 2 || grey.height() < 2) return 0;
  std::uint64_t sum = 0;
  // Starting at 1 gives each visited pixel both neighbours. A 96 x 96 thumbnail therefore has 2 x
  // 95 x 95 = 18050 differences to divide by.
  for (std::uint32_t y = 1; y < grey.height(); ++y) {
    for (std::uint32_t x = 1; x < grey.width(); ++x) {
      const int value = grey.at(x, y);
      sum += static_cast<std::uint64_t>(std::abs(value - grey.at(x - 1, y)) + std::abs(value - grey.at(x, y - 1)));
    }
  }
  return sum / (2ULL * (grey.width() - 1) * (grey.height() - 1));
}

struct GreyStatistics {
  double mean = 0;
  double variance = 0;
  double dark_ratio = 0;
  double bright_ratio = 0;
};

// Takes two passes, because the variance needs the finished mean. The variance divides by the full
// pixel count, and a count of at least 1 keeps empty input from dividing by zero.
GreyStatistics grey_statistics(const GreyImage& grey) {
  const auto& values = grey.bytes();
  const double count = static_cast<double>(std::max<std::size_t>(1, values.size()));
  double sum = 0;
  std::size_t dark = 0;
  std::size_t bright = 0;
  for (std::uint8_t value : values) {
    sum += value;
    if (value <= kDarkGrey) ++dark;
    if (value >= kBrightGrey) ++bright;
  }
  GreyStatistics statistics;
  statistics.mean = sum / count;
  double squares = 0;
  for (std::uint8_t value : values) squares += (value - statistics.mean) * (value - statistics.mean);
  statistics.variance = squares / count;
  statistics.dark_ratio = static_cast<double>(dark) / count;
  statistics.bright_ratio = static_cast<double>(bright) / count;
  return statistics;
}

// Counts the differing marks over the length both fingerprints share; marks beyond the shorter one
// are ignored.
std::size_t fingerprint_distance(const ImageFingerprint& earlier, const ImageFingerprint& current) {
  const std::size_t length = std::min(earlier.size(), current.size());
  std::size_t distance = 0;
  for (std::size_t i = 0; i < length; ++i) distance += earlier[i] != current[i] ? 1 : 0;
  return distance;
}

// Halves away from zero, at `scale` (10 for one decimal, 1000 for three).
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

LocalQualityReport check_local_image_quality(const std::filesystem::path& file,
                                             std::span<const ImageFingerprint> earlier,
                                             std::uint32_t expected_width, std::uint32_t expected_height) {
  LocalQualityReport report;
  auto decoded = decode_by_extension(file);
  // The report's defaults already hold score 0 and an empty fingerprint, so just the warning and
  // the readable flag need setting here.
  if (!decoded || decoded->empty()) {
    report.warnings = {kUnreadableImageWarning};
    report.checks = json::Value::object({{"readable", false}});
    return report;
  }
  const RgbaImage& image = *decoded;
  int score = 100;

  const bool wrong_size = image.width() != expected_width || image.height() != expected_height;
  if (wrong_size) {
    report.warnings.push_back("图片尺寸错误：实际 " + std::to_string(image.width()) + "x" +
                              std::to_string(image.height()) + "，目标 " + std::to_string(expected_width) + "x" +
                              std::to_string(expected_height));
    score -= kSizePenalty;
  }

  const GreyImage thumbnail = grey_thumbnail(image, kThumbnailSide);
  const std::uint64_t edges = edge_average(thumbnail);
  // The average is already rounded down, so 3.9 counts as 3 and falls below the floor of 4. A
  // thumbnail one pixel wide or high yields 0 and is caught here too.
  if (edges < kEdgeAverageFloor) {
    report.warnings.emplace_back("画面信息量偏低，建议人工确认主体是否清晰");
    score -= kLowInformationPenalty;
  }

  const GreyStatistics grey = grey_statistics(thumbnail);
  const bool under_exposed = grey.dark_ratio > kDarkRatioLimit;
  const bool over_exposed = grey.bright_ratio > kBrightRatioLimit;
  if (under_exposed) report.warnings.emplace_back("画面大面积欠曝，商品细节可能不可见");
  if (over_exposed) report.warnings.emplace_back("画面大面积过曝或空白，商品信息不足");
  // One deduction serves both cases. They cannot occur together, since no pixel is both dark and
  // bright and the two limits sum to more than 1.
  if (under_exposed || over_exposed) score -= kExposurePenalty;
  if (grey.variance < kVarianceFloor) {
    report.warnings.emplace_back("画面对比与层次过低，不像可用的电商素材");
    score -= kFlatContrastPenalty;
  }

  // The fingerprint comes from the pixels already decoded: the file is read
  // once, and the same bytes decode to the same fingerprint.
  report.fingerprint = fingerprint_of(image);
  const ImageFingerprint& current = report.fingerprint;
  // Stays empty when there is nothing to compare with, and the checks then carry null instead of a
  // distance.
  std::optional<std::size_t> nearest;
  if (!earlier.empty()) {
    for (const ImageFingerprint& other : earlier) {
      const std::size_t distance = fingerprint_distance(other, current);
      nearest = nearest ? std::min(*nearest, distance) : distance;
    }
    // For a full 16 x 16 fingerprint 256 / 10 gives 25, so the warning and the penalty below both
    // apply up to a distance of 25.
    if (*nearest <= current.size() / 10) report.warnings.emplace_back("与前面图片构图过于相似，建议更换分镜后重试");
    if (*nearest < kRepetitionPenaltyBelow) score -= kRepetitionPenalty;
  }

  report.score = static_cast<std::uint8_t>(std::max(score, 0));
  // These figures are rounded for display, while the tests above used the exact values: a dark
  // ratio of 0.6504 exceeds the limit of 0.65 yet is stored as 0.65.
  report.checks = json::Value::object({
      {"readable", true},
      {"actualWidth", image.width()},
      {"actualHeight", image.height()},
      {"expectedWidth", expected_width},
      {"expectedHeight", expected_height},
      {"meanLuminance", rounded(grey.mean, 10)},
      {"luminanceVariance", rounded(grey.variance, 10)},
      {"darkRatio", rounded(grey.dark_ratio, 1000)},
      {"brightRatio", rounded(grey.bright_ratio, 1000)},
      {"edgeAverage", edges},
      {"nearestCompositionDistance", nearest ? json::Value(*nearest) : json::Value()},
  });
  return report;
}

// Goes through the same decoding and thumbnail steps as the quality check, so its result can be
// passed there as an earlier fingerprint.
Result<ImageFingerprint> image_fingerprint(const std::filesystem::path& file) {
  RgbaImage image = LUMORA_TRY(decode_by_extension(file));
  if (image.empty()) return fail(std::string("图片尺寸为空"));
  return fingerprint_of(image);
}

}  // namespace lumora::imaging
