#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "imaging/image_library.h"

namespace lumora::imaging {
namespace {

// Box reduction of one sample type: every source pixel belongs to exactly
// one target pixel (columns x*w/W up to (x+1)*w/W, rows likewise), and each
// target pixel is the average of its source pixels, rounded to the nearest
// for integer samples. A target row's source rows are summed into one
// accumulator row (exact integer sums for integer samples), then each run
// of columns; the extra memory is a row, not a copy of the picture.
//
// The pixel cap and the 96-pixel floor bound the longer side at 416,666
// pixels, so a target pixel gathers at most 175 columns by 260 rows (the
// shorter side's rounding included): 32-bit sums hold 8- and 16-bit
// samples (175 x 260 x 65535 < 2^32).
template <class Sample>
void box_reduce(const VipsImage* source, VipsImage* target) {
  constexpr bool kNarrowUnsigned = std::is_unsigned_v<Sample> && sizeof(Sample) <= 2;
  using Sum = std::conditional_t<kNarrowUnsigned, std::uint32_t, double>;
  const std::size_t w = static_cast<std::size_t>(source->Xsize), h = static_cast<std::size_t>(source->Ysize);
  const std::size_t bands = static_cast<std::size_t>(source->Bands);
  const std::size_t tw = static_cast<std::size_t>(target->Xsize), th = static_cast<std::size_t>(target->Ysize);
  std::vector<Sum> row_sums(w * bands);
  for (std::size_t y = 0; y < th; ++y) {
    const std::size_t y0 = y * h / th, y1 = (y + 1) * h / th;
    std::fill(row_sums.begin(), row_sums.end(), Sum{0});
    for (std::size_t sy = y0; sy < y1; ++sy) {
      // Restrict: 8-bit samples could otherwise alias the sums, which keeps
      // the compiler from vectorising the loop.
      const Sample* __restrict row = reinterpret_cast<const Sample*>(VIPS_IMAGE_ADDR(source, 0, static_cast<int>(sy)));
      Sum* __restrict sums = row_sums.data();
      for (std::size_t i = 0, n = row_sums.size(); i < n; ++i) sums[i] += static_cast<Sum>(row[i]);
    }
    auto* out = reinterpret_cast<Sample*>(VIPS_IMAGE_ADDR(target, 0, static_cast<int>(y)));
    for (std::size_t x = 0; x < tw; ++x) {
      const std::size_t x0 = x * w / tw, x1 = (x + 1) * w / tw;
      const Sum* first = row_sums.data() + x0 * bands;
      const std::size_t span = (x1 - x0) * bands;
      const std::size_t count = (x1 - x0) * (y1 - y0);
      for (std::size_t b = 0; b < bands; ++b) {
        Sum sum = 0;
        for (std::size_t i = b; i < span; i += bands) sum += first[i];
        if constexpr (kNarrowUnsigned) {
          out[x * bands + b] = static_cast<Sample>((sum + count / 2) / count);
        } else if constexpr (std::is_integral_v<Sample>) {
          out[x * bands + b] = static_cast<Sample>(std::floor(sum / static_cast<double>(count) + 0.5));
        } else {
          out[x * bands + b] = static_cast<Sample>(sum / static_cast<double>(count));
        }
      }
    }
  }
}

}  // namespace

Result<VipsImagePtr> shrink_by_box(VipsImage* source, int width, int height) {
  VipsImagePtr target(vips_image_new_memory());
  if (!target) return fail(image_library_error());
  vips_image_init_fields(target.get(), width, height, source->Bands, source->BandFmt, source->Coding, source->Type,
                         source->Xres, source->Yres);
  if (vips_image_write_prepare(target.get()) != 0) return fail(image_library_error());
  switch (source->BandFmt) {
    case VIPS_FORMAT_UCHAR:
      box_reduce<std::uint8_t>(source, target.get());
      break;
    case VIPS_FORMAT_CHAR:
      box_reduce<std::int8_t>(source, target.get());
      break;
    case VIPS_FORMAT_USHORT:
      box_reduce<std::uint16_t>(source, target.get());
      break;
    case VIPS_FORMAT_SHORT:
      box_reduce<std::int16_t>(source, target.get());
      break;
    case VIPS_FORMAT_UINT:
      box_reduce<std::uint32_t>(source, target.get());
      break;
    case VIPS_FORMAT_INT:
      box_reduce<std::int32_t>(source, target.get());
      break;
    case VIPS_FORMAT_FLOAT:
      box_reduce<float>(source, target.get());
      break;
    case VIPS_FORMAT_DOUBLE:
      box_reduce<double>(source, target.get());
      break;
    default:
      return fail(std::string("unsupported sample format"));
  }
  return target;
}

}  // namespace lumora::imaging
