// The product cut-out of a 1000 x 1000 photo: cold (the cache is emptied
// before every run, so the photo is hashed, the model file verified, the
// photo decoded, the model run, the layer extracted and three files
// written) and warm (a cache hit: the photo hashed, the cached layer decoded
// and checked). Two models stand in for the released one: the small test
// model, and one of u2netp's real structure with random weights (about 1.1
// million parameters), whose meaningless mask is replaced, after the model
// has run, by the dark pixels of the photo so that the rest of the cut-out
// does its full work. Run it on two cores: `taskset -c 0,1`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/dnn.hpp>

#include "common/hashing.h"
#include "imaging/image_library.h"
#include "imaging/product_cutout.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::imaging;

const fs::path kModels = LUMORA_SEGMENTATION_MODELS_DIR;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A light room with a dark bottle-like shape in the middle.
RgbaImage photo_of_product(std::uint32_t side) {
  RgbaImage photo(side, side, Rgba{232, 230, 226, 255});
  for (std::uint32_t y = side / 5; y < side * 4 / 5; ++y) {
    const std::uint32_t half = y < side * 3 / 10 ? side / 20 : side / 8;
    for (std::uint32_t x = side / 2 - half; x < side / 2 + half; ++x) {
      photo.set(x, y, Rgba{30, static_cast<std::uint8_t>(40 + x % 16), 36, 255});
    }
  }
  return photo;
}

// The real model's run, then the photo's dark pixels as the mask.
class RealCostRunner : public MaskRunner {
 public:
  lumora::Result<GreyImage> run(const MaskRunnerSettings& settings, const RgbaImage& photo) override {
    auto real = real_.run(settings, photo);
    if (!real) return real;
    GreyImage mask(photo.width(), photo.height());
    for (std::size_t i = 0; i < mask.bytes().size(); ++i) mask.bytes()[i] = photo.bytes()[i * 4] < 100 ? 255 : 0;
    return mask;
  }

 private:
  OnnxMaskRunner real_;
};

struct Setup {
  fs::path folder = lumora::bench::make_temp_folder();
  SegmentationPlace place;
  fs::path photo = folder / "photo.png";

  explicit Setup(const std::string& model) {
    const fs::path file = kModels / (model + ".onnx");
    fs::create_directories(folder / "resources" / "models");
    fs::copy_file(file, folder / "resources" / "models" / "u2netp.onnx");
    place = {folder / "listing-assets", folder / "resources", lumora::sha256_hex(read_all(file))};
    write_all(photo, *encode_png(photo_of_product(1000)));
  }
  ~Setup() { fs::remove_all(folder); }
};

void BM_CutoutCold(benchmark::State& state, const std::string& model) {
  Setup setup(model);
  OnnxMaskRunner tiny_runner;
  RealCostRunner real_cost_runner;
  MaskRunner& runner = model == "tiny" ? static_cast<MaskRunner&>(tiny_runner) : real_cost_runner;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(setup.place.asset_dir / "cutouts");
    state.ResumeTiming();
    auto layer = cut_out_product(setup.photo, setup.place, runner);
    if (!layer) state.SkipWithError(layer.error().c_str());
  }
}

void BM_CutoutWarm(benchmark::State& state, const std::string& model) {
  Setup setup(model);
  OnnxMaskRunner runner;
  RealCostRunner real_cost_runner;
  MaskRunner& first = model == "tiny" ? static_cast<MaskRunner&>(runner) : real_cost_runner;
  if (auto layer = cut_out_product(setup.photo, setup.place, first); !layer) {
    state.SkipWithError(layer.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto layer = cut_out_product(setup.photo, setup.place, runner);
    if (!layer) state.SkipWithError(layer.error().c_str());
  }
}

// The model run alone (model file read and verified, network loaded, photo
// scaled, run, mask scaled back).
void BM_MaskRunOnly(benchmark::State& state, const std::string& model) {
  Setup setup(model);
  const fs::path file = setup.folder / "resources" / "models" / "u2netp.onnx";
  const RgbaImage photo = photo_of_product(1000);
  OnnxMaskRunner runner;
  const MaskRunnerSettings settings{.model_file = file, .expected_digest = setup.place.expected_digest};
  for (auto _ : state) {
    auto mask = runner.run(settings, photo);
    if (!mask) state.SkipWithError(mask.error().c_str());
  }
}

// The u2netp-shaped model's run under OpenCV DNN's CPU settings: one, two
// and four intra-op threads (run on two cores, four only adds contention).
// The label names the DNN backends and targets this OpenCV build offers; in
// Debian's 4.6 the CPU has only the OpenCV backend with the CPU target (no
// FP16 or INT8 path on the CPU, no OpenVINO or Halide).
void BM_MaskRunThreads(benchmark::State& state) {
  Setup setup("u2netp");
  const fs::path file = setup.folder / "resources" / "models" / "u2netp.onnx";
  const RgbaImage photo = photo_of_product(1000);
  OnnxMaskRunner runner;
  const MaskRunnerSettings settings{.model_file = file,
                                    .expected_digest = setup.place.expected_digest,
                                    .intra_op_threads = static_cast<int>(state.range(0))};
  std::string label;
  for (const auto& [backend, target] : cv::dnn::getAvailableBackends()) {
    label += std::to_string(backend) + "/" + std::to_string(target) + " ";
  }
  state.SetLabel("backend/target: " + label);
  for (auto _ : state) {
    auto mask = runner.run(settings, photo);
    if (!mask) state.SkipWithError(mask.error().c_str());
  }
}

BENCHMARK_CAPTURE(BM_CutoutCold, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutoutCold, u2netp, std::string("u2netp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutoutWarm, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MaskRunOnly, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MaskRunOnly, u2netp, std::string("u2netp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaskRunThreads)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
