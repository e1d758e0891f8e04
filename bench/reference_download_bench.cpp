// One reference picture fetched as identity discovery and reference
// research fetch them: a 4800 x 3600 JPEG (a photo-like gradient with
// noise, ≈ 4 MB) from the loopback HTTPS fixture host through the checked
// client (pinned host, TLS with the fixture's own certificate), decoded
// after its header check, shrunk by box average to 2400 x 1800 and saved as
// a PNG file. Goal: ≤ 500 ms and ≤ 200 MB peak.
//
// Memory, from /proc/self/status: `first_peak_mb` is the process's peak
// resident size (VmHWM) during its first download, the peak being reset
// (clear_refs) once the picture and the in-process fixture server are
// ready, whose resident memory (`setup_rss_mb`) it includes. `peak_rss_mb`
// is the peak over all timed downloads and `kept_rss_mb` the resident size
// after the last one: the image library's operation cache keeps each
// encoded picture's conversions (bounded by the cache's own limits, 100 MB
// by default), so repeated downloads in one process settle higher than the
// first. `jpeg_mb` is the body's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/service_config.h"
#include "fakes/fixture_page_server.h"
#include "imaging/image_library.h"
#include "listing/reference_download.h"
#include "net/address_screen.h"

namespace {

using namespace lumora;

// Owns the library images of one picture's making.
struct Images {
  std::vector<VipsImage*> held;
  VipsImage* keep(VipsImage* image) {
    held.push_back(image);
    return image;
  }
  ~Images() {
    for (VipsImage* image : held) {
      if (image != nullptr) g_object_unref(image);
    }
  }
};

// Soft stripes over a vertical gradient with sensor-like noise (sigma 5):
// compresses about as a product photo does.
std::string photo_like_jpeg(int width, int height) {
  imaging::start_image_library();
  Images images;
  VipsImage* out = nullptr;
  vips_xyz(&out, width, height, nullptr);
  VipsImage* xyz = images.keep(out);
  vips_extract_band(xyz, &out, 0, nullptr);
  VipsImage* x = images.keep(out);
  vips_extract_band(xyz, &out, 1, nullptr);
  VipsImage* y = images.keep(out);
  vips_linear1(x, &out, 0.03, 0.0, nullptr);
  VipsImage* phase = images.keep(out);
  vips_sin(phase, &out, nullptr);
  VipsImage* wave = images.keep(out);
  vips_linear1(wave, &out, 60.0, 100.0, nullptr);
  VipsImage* stripes = images.keep(out);
  vips_linear1(y, &out, 0.02, 0.0, nullptr);
  VipsImage* gradient = images.keep(out);
  vips_gaussnoise(&out, width, height, "sigma", 5.0, "mean", 0.0, nullptr);
  VipsImage* noise = images.keep(out);
  VipsImage* parts[3] = {stripes, gradient, noise};
  vips_sum(parts, &out, 3, nullptr);
  VipsImage* grey = images.keep(out);
  VipsImage* bands[3] = {};
  vips_linear1(grey, &out, 1.0, 0.0, "uchar", TRUE, nullptr);
  bands[0] = images.keep(out);
  vips_linear1(grey, &out, 0.8, 20.0, "uchar", TRUE, nullptr);
  bands[1] = images.keep(out);
  vips_linear1(grey, &out, 0.6, 60.0, "uchar", TRUE, nullptr);
  bands[2] = images.keep(out);
  vips_bandjoin(bands, &out, 3, nullptr);
  VipsImage* joined = images.keep(out);
  vips_copy(joined, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  VipsImage* srgb = images.keep(out);
  void* bytes = nullptr;
  std::size_t size = 0;
  vips_jpegsave_buffer(srgb, &bytes, &size, "Q", 90, nullptr);
  std::string jpeg(static_cast<const char*>(bytes), size);
  g_free(bytes);
  return jpeg;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in MB.
double status_mb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

void BM_DownloadDecodeShrinkSave(benchmark::State& state) {
  const ServiceConfig honoured(json::Value::object(), TestOverrides::kHonoured);
  ScopedServiceConfigOverride honouring(honoured);
  const std::string host = "images.example.test";
  testing::FixturePageServer pages({host});
  const std::string jpeg = photo_like_jpeg(4800, 3600);
  pages.set_page("/photo.jpg", {.content_type = "image/jpeg", .body = jpeg});
  listing::WebReferenceServices services;
  services.download.ca_file = pages.certificate_file().string();
  services.download.host_pins = {{host, "127.0.0.1"}};
  const std::string url = "https://" + host + ":" + std::to_string(pages.port()) + "/photo.jpg";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("reference-download-bench-" + std::to_string(::getpid()));

  static double setup_rss = 0;
  static double first_peak = 0;
  if (first_peak == 0) setup_rss = status_mb("VmRSS:");
  reset_peak_rss();
  for (auto _ : state) {
    auto saved = listing::download_reference_image(services, url, folder);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    state.PauseTiming();
    if (first_peak == 0) first_peak = status_mb("VmHWM:");
    std::filesystem::remove(saved->local_path);
    state.ResumeTiming();
  }
  state.counters["setup_rss_mb"] = setup_rss;
  state.counters["first_peak_mb"] = first_peak;
  state.counters["peak_rss_mb"] = status_mb("VmHWM:");
  state.counters["kept_rss_mb"] = status_mb("VmRSS:");
  state.counters["jpeg_mb"] = static_cast<double>(jpeg.size()) / (1024.0 * 1024.0);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DownloadDecodeShrinkSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
