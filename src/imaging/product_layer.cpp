/*
 * Turns a photo and its model mask into a cut-out layer and measures how good the cut is. The mask
 * is thresholded twice: the stricter result is split into connected regions, of which the largest
 * becomes the layer, while the looser one is the base for the edge scores. Boundary pixels close
 * to the background colour are repainted from inside the region, and a second pass compares the
 * kept region with the photo itself. Extraction ends with the coverage check; the completeness
 * percentages are only stored, and a caller has to pass the result to check_cutout_completeness to
 * have them enforced.
 */
#include "imaging/product_layer.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

namespace lumora::imaging {
namespace {

constexpr std::uint8_t kOn = 255;
constexpr std::size_t kSmallestRegion = 16;
// Both limits are straight-line RGB distances, and a pixel exactly at a limit counts as different.
// Against white, grey 235 is about 34.6 away and gets recoloured on the boundary, while grey 230
// is about 43.3 away and keeps its colour.
constexpr double kRecolourDistance = 42.0;
constexpr double kContaminationDistance = 72.0;
constexpr int kRecolourReach = 7;

GreyImage binarize(const GreyImage& mask, std::uint8_t lowest_on) {
  GreyImage out(mask.width(), mask.height());
  for (std::size_t i = 0; i < mask.bytes().size(); ++i) out.bytes()[i] = mask.bytes()[i] >= lowest_on ? kOn : 0;
  return out;
}

struct Colour {
  double r = 0;
  double g = 0;
  double b = 0;
};

// Alpha is ignored, so a transparent pixel is judged by the colour bytes it still holds.
double distance(const std::uint8_t* pixel, Colour colour) {
  const double dr = pixel[0] - colour.r;
  const double dg = pixel[1] - colour.g;
  const double db = pixel[2] - colour.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

// The mean colour of the clear background (mask at most 31, photo alpha at
// least 224), each mean with its remainder dropped; white when there is
// none.
Colour background_colour(const RgbaImage& photo, const GreyImage& mask) {
  std::uint64_t sums[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < photo.height(); ++y) {
    for (std::uint32_t x = 0; x < photo.width(); ++x) {
      const std::uint8_t* pixel = photo.pixel(x, y);
      // Mask values 32 to 127 belong neither to the background sample nor to the fringe, so
      // uncertain pixels do not tint the mean.
      if (mask.at(x, y) > 31 || pixel[3] < 224) continue;
      for (int c = 0; c < 3; ++c) sums[c] += pixel[c];
      ++count;
    }
  }
  if (count == 0) return {255, 255, 255};
  // The division is done on integers before the cast: a sum of 500 over 3 pixels gives 166, not
  // 166.67. frame_colour below keeps its fractions.
  return {static_cast<double>(sums[0] / count), static_cast<double>(sums[1] / count),
          static_cast<double>(sums[2] / count)};
}

// The nearest inner pixel in the 15 x 15 window around (x, y); the first of
// equally near ones in scan order.
std::optional<PixelPoint> nearest_inner(const GreyImage& region_mask, const std::vector<std::uint8_t>& boundary,
                                        std::uint32_t x, std::uint32_t y) {
  const std::int64_t width = region_mask.width();
  const std::int64_t height = region_mask.height();
  // Signed 64-bit arithmetic lets y - 7 go below zero near the top edge and then be clamped;
  // unsigned coordinates would wrap to a huge row.
  const std::int64_t top = std::max<std::int64_t>(0, static_cast<std::int64_t>(y) - kRecolourReach);
  const std::int64_t bottom = std::min<std::int64_t>(height - 1, static_cast<std::int64_t>(y) + kRecolourReach);
  const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - kRecolourReach);
  const std::int64_t right = std::min<std::int64_t>(width - 1, static_cast<std::int64_t>(x) + kRecolourReach);
  std::optional<PixelPoint> best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t row = top; row <= bottom; ++row) {
    for (std::int64_t column = left; column <= right; ++column) {
      const std::size_t at = static_cast<std::size_t>(row * width + column);
      // Boundary pixels are skipped as donors because they may carry the same background tint that
      // is being replaced.
      if (region_mask.bytes()[at] == 0 || boundary[at] != 0) continue;
      const std::int64_t dx = column - x;
      const std::int64_t dy = row - y;
      const std::int64_t squared = dx * dx + dy * dy;
      if (squared < best_distance) {
        best_distance = squared;
        best = PixelPoint{static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row)};
      }
    }
  }
  // Empty where the region is too thin to have an inner pixel within reach, such as a strip two
  // pixels wide; the caller then keeps the photo's own colour.
  return best;
}

// The mean colour of the photo's outer frame (a ring of max(2, min side /
// 50) pixels): the background as the photo shows it, whatever the mask
// says.
Colour frame_colour(const RgbaImage& photo) {
  const std::uint32_t width = photo.width();
  const std::uint32_t height = photo.height();
  // A 1000 x 800 photo gets a ring of 16 pixels; at 90 x 60 the division gives 1 and the minimum
  // of 2 applies.
  const std::uint32_t ring = std::max<std::uint32_t>(2, std::min(width, height) / 50);
  double sums[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool edge_row = y < ring || y + ring >= height;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (!edge_row && x >= ring && x + ring < width) {
        // The loop's own increment follows the continue, hence the -1: with width 100 and ring 2,
        // x jumps from 2 to 97 and resumes at 98, the first column of the right ring.
        x = width - ring - 1;  // skip the inside of the row
        continue;
      }
      const std::uint8_t* pixel = photo.pixel(x, y);
      for (int c = 0; c < 3; ++c) sums[c] += pixel[c];
      ++count;
    }
  }
  if (count == 0) return {255, 255, 255};
  return {sums[0] / static_cast<double>(count), sums[1] / static_cast<double>(count),
          sums[2] / static_cast<double>(count)};
}

// An empty whole gives 0, so a caller that wants another answer for that case must handle it
// first, as the subject coverage does.
std::uint8_t percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<std::uint8_t>(
      std::min<double>(100.0, std::round(100.0 * static_cast<double>(part) / static_cast<double>(whole))));
}

// Clamping comes before the cast because the penalties can push a score below zero: a contaminated
// share of 0.9 gives 100 - 112.5 = -12.5, which becomes 0.
std::uint8_t score(double value) {
  const double rounded = std::round(value);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0, 100.0));
}

}  // namespace

GreyImage binarize_mask_128(const GreyImage& mask) { return binarize(mask, 128); }

GreyImage binarize_mask_224(const GreyImage& mask) { return binarize(mask, 224); }

std::vector<std::vector<PixelPoint>> find_connected_regions(const GreyImage& image) {
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  std::vector<std::uint8_t> visited(image.bytes().size(), 0);
  std::vector<std::vector<PixelPoint>> regions;
  std::deque<PixelPoint> queue;
  auto index = [width](std::uint32_t x, std::uint32_t y) { return static_cast<std::size_t>(y) * width + x; };
  auto enqueue = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t at = index(x, y);
    if (image.bytes()[at] == 0 || visited[at] != 0) return;
    // Marked when queued, not when taken out, so a pixel reached from two neighbours enters the
    // region once and region sizes are true pixel counts.
    visited[at] = 1;
    queue.push_back({x, y});
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (image.bytes()[index(x, y)] == 0 || visited[index(x, y)] != 0) continue;
      std::vector<PixelPoint> region;
      enqueue(x, y);
      while (!queue.empty()) {
        const PixelPoint point = queue.front();
        queue.pop_front();
        region.push_back(point);
        if (point.x > 0) enqueue(point.x - 1, point.y);
        if (point.x + 1 < width) enqueue(point.x + 1, point.y);
        if (point.y > 0) enqueue(point.x, point.y - 1);
        if (point.y + 1 < height) enqueue(point.x, point.y + 1);
      }
      regions.push_back(std::move(region));
    }
  }
  return regions;
}

bool is_region_boundary(const GreyImage& region_mask, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t width = region_mask.width();
  const std::uint32_t height = region_mask.height();
  auto outside = [&](std::uint32_t column, std::uint32_t row) { return region_mask.at(column, row) == 0; };
  // The order of the tests matters: x + 1 >= width and y + 1 >= height short-circuit before the
  // neighbour beyond the edge would be read.
  return outside(x > 0 ? x - 1 : x, y) || x + 1 >= width || outside(x + 1, y) || outside(x, y > 0 ? y - 1 : y) ||
         y + 1 >= height || outside(x, y + 1);
}

Result<ProductLayerResult> extract_product_layer(const RgbaImage& photo, const GreyImage& mask) {
  if (photo.width() != mask.width() || photo.height() != mask.height()) {
    return fail(std::string("商品原图与分割掩码尺寸不一致"));
  }
  const GreyImage fringe = binarize_mask_128(mask);
  const GreyImage solid = binarize_mask_224(mask);
  const auto regions = find_connected_regions(solid);
  if (regions.empty()) return fail(std::string("本地商品分割没有形成主体掩码"));
  // Points into `regions`, which must stay unchanged for as long as `kept` is used.
  const std::vector<PixelPoint>* kept = &regions.front();
  for (const auto& region : regions) {
    if (region.size() >= kept->size()) kept = &region;  // the later of equal regions wins
  }
  if (kept->size() < kSmallestRegion) return fail(std::string("本地商品分割主体区域过小"));

  const Colour background = background_colour(photo, mask);
  ProductLayerResult result;
  result.region_mask = GreyImage(photo.width(), photo.height());
  for (const PixelPoint& point : *kept) result.region_mask.set(point.x, point.y, kOn);
  // Boundaries are tested only after the whole region is painted; with a half-filled region_mask,
  // neighbours not yet set would look like the outside.
  std::vector<std::uint8_t> boundary(result.region_mask.bytes().size(), 0);
  for (const PixelPoint& point : *kept) {
    if (is_region_boundary(result.region_mask, point.x, point.y)) {
      boundary[static_cast<std::size_t>(point.y) * photo.width() + point.x] = 1;
    }
  }

  result.layer = RgbaImage(photo.width(), photo.height());
  for (const PixelPoint& point : *kept) {
    // Colours are read from the photo, never from the layer being built, so one recoloured pixel
    // cannot pass its new colour on and the order of points does not matter.
    const std::uint8_t* source = photo.pixel(point.x, point.y);
    Rgba colour{source[0], source[1], source[2], 255};
    const bool on_boundary = boundary[static_cast<std::size_t>(point.y) * photo.width() + point.x] != 0;
    if (on_boundary && distance(source, background) < kRecolourDistance) {
      if (auto inner = nearest_inner(result.region_mask, boundary, point.x, point.y)) {
        const std::uint8_t* replacement = photo.pixel(inner->x, inner->y);
        colour = {replacement[0], replacement[1], replacement[2], 255};
      }
    }
    result.layer.set(point.x, point.y, colour);
  }

  std::uint64_t fg = 0;
  for (std::uint8_t value : fringe.bytes()) fg += value != 0 ? 1 : 0;
  // Every solid pixel is also a fringe pixel, so this difference holds the soft edge and any solid
  // regions that were not kept. With 1000 fringe pixels and 900 kept, it is 100.
  result.removed_fringe_pixels = fg > kept->size() ? fg - kept->size() : 0;
  for (std::uint32_t y = 0; y < photo.height(); ++y) {
    for (std::uint32_t x = 0; x < photo.width(); ++x) {
      const std::uint8_t value = mask.at(x, y);
      // 128 to 223 is the band that is in the fringe but not solid, so these pixels are already
      // absent from the layer; they are counted over the whole mask, not just around the kept
      // region.
      if (value >= 128 && value <= 223 && distance(photo.pixel(x, y), background) < kContaminationDistance) {
        ++result.decontaminated_edge_pixels;
      }
    }
  }
  // fg holds the kept region, so it is at least 16 here.
  const double total = static_cast<double>(fg);
  const double removed_share = static_cast<double>(result.removed_fringe_pixels) / total;
  const double contaminated_share = static_cast<double>(result.decontaminated_edge_pixels) / total;
  // With fg 1000, 100 removed and 40 contaminated, the shares are 0.1 and 0.04: quality is 100 -
  // 1.5 - 0.8 = 97.7, stored as 98, contamination is 100 - 5 = 95, and edge integrity takes the
  // lower, 95.
  result.mask_quality_score = score(100.0 - 15.0 * removed_share - 20.0 * contaminated_share);
  result.background_contamination_score = score(100.0 - 125.0 * contaminated_share);
  result.edge_integrity_score = std::min(result.mask_quality_score, result.background_contamination_score);

  // Completeness against the photo: a mask that kept only the cap of a
  // bottle still scores clean edges above.
  const Colour frame = frame_colour(photo);
  std::uint64_t subject = 0;
  std::uint64_t subject_kept = 0;
  for (std::uint32_t y = 0; y < photo.height(); ++y) {
    for (std::uint32_t x = 0; x < photo.width(); ++x) {
      if (distance(photo.pixel(x, y), frame) < kContaminationDistance) continue;
      ++subject;
      subject_kept += result.region_mask.at(x, y) != 0 ? 1 : 0;
    }
  }
  // A photo with no pixel far from its frame colour gives nothing to measure, so it counts as
  // complete; percent would return 0 and the completeness check would refuse it.
  result.subject_coverage_percent = subject == 0 ? 100 : percent(subject_kept, subject);
  std::uint64_t solid_count = 0;
  for (std::uint8_t value : solid.bytes()) solid_count += value != 0 ? 1 : 0;
  // The kept region is part of the solid mask, so the subtraction cannot wrap. Keeping 740 of 1000
  // solid pixels gives 26, which the completeness check refuses; 750 gives 25, which passes.
  result.detached_solid_percent = percent(solid_count - kept->size(), solid_count);

  LUMORA_TRY(check_cutout_coverage(result.layer));
  return result;
}

// Works on the rounded percentages, so a true coverage of 59.5 is stored as 60 and passes.
// Coverage is tested first, and its text is the one returned when both limits are broken.
Status check_cutout_completeness(const ProductLayerResult& cut) {
  if (cut.subject_coverage_percent < kMinSubjectCoveragePercent) {
    return fail("本地抠图只保留了照片中商品主体的约 " + std::to_string(cut.subject_coverage_percent) +
                "%，商品不完整，已停止使用这张抠图（请换一张背景更干净、商品完整的照片）");
  }
  if (cut.detached_solid_percent > kMaxDetachedSolidPercent) {
    return fail("本地抠图把商品断成了几块（约 " + std::to_string(cut.detached_solid_percent) +
                "% 的主体不在保留的部分里），已停止使用这张抠图（请换一张背景更干净、商品完整的照片）");
  }
  return {};
}

// A layer from extract_product_layer has only alpha 0 or 255, so both counts are equal there and
// the 1 % limit decides; the solid limit matters for images with partial alpha.
Status check_cutout_coverage(const RgbaImage& image) {
  const std::uint64_t area = static_cast<std::uint64_t>(image.width()) * image.height();
  if (area == 0) return fail(std::string("商品抠图尺寸为空"));
  std::uint64_t visible = 0;
  std::uint64_t solid = 0;
  const auto& bytes = image.bytes();
  for (std::size_t i = 3; i < bytes.size(); i += 4) {
    visible += bytes[i] > 15 ? 1 : 0;
    solid += bytes[i] > 223 ? 1 : 0;
  }
  const double visible_share = static_cast<double>(visible) / static_cast<double>(area);
  const double solid_share = static_cast<double>(solid) / static_cast<double>(area);
  // The limits themselves pass: a 100 x 100 image needs at least 100 visible and 50 solid pixels,
  // and may have up to 9000 visible.
  if (visible_share < 0.01 || solid_share < 0.005) return fail(std::string("本地商品分割没有识别出可靠主体"));
  if (visible_share > 0.9) return fail(std::string("本地商品分割几乎覆盖整张图片，无法确认背景已移除"));
  return {};
}

}  // namespace lumora::imaging
