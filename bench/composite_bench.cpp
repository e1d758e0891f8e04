// Compositing a product cut-out onto a background and typesetting the
// result, as one listing image is made locally: 800 x 800 (the default item
// size) and 1242 x 1660 (a tall detail image). Run with `taskset -c 0,1`.
// The font is looked up once (a setting); each typesetting call loads it,
// as every listing image does. `peak_rss_mb` is the process's peak so far.
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "imaging/listing_font.h"
#include "imaging/product_compositing.h"
#include "imaging/typesetting.h"
#include "run_checks.h"

namespace {

using lumora::bench::peak_rss_mb;

using lumora::imaging::RgbaImage;

// A warm backdrop: a soft vertical gradient with a table top from 70 % down.
RgbaImage backdrop(std::uint32_t width, std::uint32_t height) {
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool table = y >= height * 70 / 100;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto v = static_cast<std::uint8_t>(table ? 150 + (x * 20) / width : 230 - (y * 40) / height);
      image.set(x, y, {v, static_cast<std::uint8_t>(v - 8), static_cast<std::uint8_t>(v - 20), 255});
    }
  }
  return image;
}

// A bottle cut out of a 900 x 1200 photo: a round body under a neck.
RgbaImage bottle_layer() {
  RgbaImage layer(900, 1200);
  for (std::uint32_t y = 150; y < 1100; ++y) {
    for (std::uint32_t x = 0; x < 900; ++x) {
      const double dx = std::fabs(x - 449.5);
      const bool neck = y < 400 && dx < 70;
      const bool body = y >= 400 && dx < 260 - std::max(0.0, (y - 1000.0)) * 0.5;
      if (neck || body) {
        layer.set(x, y, {static_cast<std::uint8_t>(40 + dx / 4), 70, 110, 255});
      }
    }
  }
  return layer;
}

void BM_CompositeAndTypeset(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto fonts = lumora::imaging::system_listing_font_candidates();
  if (fonts.empty()) {
    state.SkipWithError("no Chinese font on this machine");
    return;
  }
  lumora::imaging::ListingImageItem item;
  item.width = width;
  item.height = height;
  item.prompt = "不锈钢保温杯 商业摄影";
  item.headline = "一杯暖到下午";
  item.supporting_copy = "316不锈钢内胆，12小时保温";
  const RgbaImage background = backdrop(width, height);
  const RgbaImage layer = bottle_layer();
  for (auto _ : state) {
    auto composite = lumora::imaging::composite_product_layer(background, layer, item);
    if (!composite) {
      state.SkipWithError(composite.error().c_str());
      return;
    }
    auto typeset = lumora::imaging::typeset_listing_image(std::move(composite->image), item, fonts);
    benchmark::DoNotOptimize(typeset);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CompositeAndTypeset)->Args({800, 800})->Args({1242, 1660})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
