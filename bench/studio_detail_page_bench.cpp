// The detail-page long image of a studio set at its largest: eight photo-like
// set images of 1000 x 2700 (each 750 x 2025 on the page) reach the 16000 px
// cap. One iteration is the whole step as a run calls it: font lookup and
// parse, decoding and resizing every image, drawing, writing the 750 x 16000
// PNG and reading it back. Goal on 2 cores (`taskset -c 0,1`): ≤ 1.5 s and
// ≤ 250 MB above idle. `above_idle_mb` is the peak resident size during the
// iterations (the high-water mark is reset first) less the resident size
// before them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_studio/detail_page.h"
#include "image_studio/studio_typesetting.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using lumora::imaging::RgbaImage;

// "VmRSS" or "VmHWM" of this process in MB.
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0.0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A product shot: a lit gradient with a darker body and fine texture, so the
// PNG decodes like a real picture rather than a flat fill.
RgbaImage photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t noise = ((x * 2654435761U) ^ (y * 40503U) ^ (seed * 97U)) >> 27;
      const bool body = x > width / 4 && x < width * 3 / 4 && y > height / 5 && y < height * 4 / 5;
      const auto base = static_cast<std::uint8_t>((body ? 90 : 200) - (y * 40) / height + noise);
      image.set(x, y, {base, static_cast<std::uint8_t>(base - 10), static_cast<std::uint8_t>(base + 20), 255});
    }
  }
  return image;
}

struct Fixture {
  fs::path folder;
  lumora::image_studio::ImageStudioTask task;
  std::vector<lumora::image_studio::ImageStudioAsset> assets;
};

bool make_fixture(Fixture& fixture) {
  fixture.folder = lumora::bench::make_temp_folder();
  const fs::path& folder = fixture.folder;
  auto& task = fixture.task;
  auto& assets = fixture.assets;
  task.id = "image-studio-bench";
  task.facts = lumora::image_studio::ImageStudioFacts{};
  task.facts->brand = "象牌";
  task.facts->product_name = "真空保温杯";
  task.facts->model = "X3";
  task.facts->material = "316不锈钢";
  task.facts->dimensions = "500ml";
  const char* kinds[] = {"main", "main", "selling", "selling", "detail", "detail", "scene", "sku"};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const fs::path file = folder / ("set-" + std::to_string(i) + ".png");
    if (!lumora::imaging::write_png_file(file, photo_like(1000, 2700, i))) return false;
    lumora::image_studio::ImageStudioAsset asset;
    asset.kind = kinds[i];
    asset.index = i + 1;
    asset.output_path = file.string();
    asset.source_label = "本地抠图合成";
    assets.push_back(asset);
    lumora::image_studio::ImageStudioPlanItem item;
    item.kind = kinds[i];
    item.index = i + 1;
    item.claim = "一杯暖到下午，十二小时长效保温";
    item.evidence = "316不锈钢内胆，双层真空结构";
    task.plan.push_back(item);
  }
  return true;
}

void BM_DetailPageEightSectionsAtTheCap(benchmark::State& state) {
  Fixture fixture;
  if (!make_fixture(fixture)) {
    state.SkipWithError("cannot write the set images");
    return;
  }
  const auto& task = fixture.task;
  const auto& assets = fixture.assets;
  const double idle_mb = status_mb("VmRSS");
  reset_peak_rss();
  std::uint32_t height = 0;
  for (auto _ : state) {
    auto page = lumora::image_studio::compose_detail_page(task, assets);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      break;
    }
    state.PauseTiming();
    height = 0;
    if (auto size = lumora::imaging::read_image_file_size(*page->output_path)) height = size->height;
    fs::remove(*page->output_path);
    state.ResumeTiming();
  }
  state.counters["page_height"] = height;
  state.counters["idle_mb"] = idle_mb;
  state.counters["above_idle_mb"] = status_mb("VmHWM") - idle_mb;
  fs::remove_all(fixture.folder);
}
BENCHMARK(BM_DetailPageEightSectionsAtTheCap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same page's parts: drawing it in memory (font parsed once), then
// writing it as PNG and decoding it back.
void BM_DetailPageParts(benchmark::State& state) {
  Fixture fixture;
  if (!make_fixture(fixture)) {
    state.SkipWithError("cannot write the set images");
    return;
  }
  auto font = lumora::image_studio::find_typesetting_font();
  if (!font) {
    state.SkipWithError(font.error().c_str());
    return;
  }
  const auto sections = lumora::image_studio::choose_detail_page_sections(fixture.task, fixture.assets);
  const fs::path file = fixture.folder / "page.png";
  double render_ms = 0, write_ms = 0, read_ms = 0;
  const auto since = [](auto start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto page = lumora::image_studio::render_detail_page(sections, *fixture.task.facts, **font);
    render_ms += since(start);
    start = std::chrono::steady_clock::now();
    (void)lumora::imaging::write_png_file(file, *page);
    write_ms += since(start);
    start = std::chrono::steady_clock::now();
    auto back = lumora::imaging::decode_rgba_file(file);
    benchmark::DoNotOptimize(back);
    read_ms += since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["render_ms"] = render_ms / n;
  state.counters["write_ms"] = write_ms / n;
  state.counters["read_back_ms"] = read_ms / n;
  fs::remove_all(fixture.folder);
}
BENCHMARK(BM_DetailPageParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
