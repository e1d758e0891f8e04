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

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "common/hashing.h"
#include "imaging/image_library.h"
#include "imaging/onnx_model_facts.h"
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

// --- the runtimes side by side ---------------------------------------------

// ONNX Runtime's CPU library from the npm package, run by
// cutout_ort_runner.mjs through its Node API: the script is started once,
// makes its sessions, and then runs one on every line written to it.
class OrtNodeRunner {
 public:
  OrtNodeRunner(const fs::path& package_dir, const fs::path& model, const fs::path& tensor, int height, int width) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    const std::string script = std::string(LUMORA_BENCH_SOURCE_DIR) + "/cutout_ort_runner.mjs";
    const char* node = std::getenv("LUMORA_NODE") != nullptr ? std::getenv("LUMORA_NODE") : "node";
    const std::vector<std::string> arguments = {node,          script,
                                                package_dir,   model,
                                                tensor,        std::to_string(height),
                                                std::to_string(width)};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      std::vector<char*> argv;
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    const std::string first = line();
    ready_ = first.starts_with("ready");
    version_ = ready_ && first.size() > 6 ? first.substr(6) : first;
  }
  ~OrtNodeRunner() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  const std::string& version() const { return version_; }

  // One run on `threads` intra-op threads: its milliseconds as the script
  // timed them, and the sum of the output; none when the script failed.
  std::optional<std::pair<double, double>> run(int threads) {
    std::fprintf(in_, "%d\n", threads);
    std::fflush(in_);
    double ms = 0;
    double sum = 0;
    if (std::sscanf(line().c_str(), "%lf %lf", &ms, &sum) != 2) return std::nullopt;
    return std::pair{ms, sum};
  }

 private:
  std::string line() {
    char buffer[512];
    if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) return {};
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  bool ready_ = false;
  std::string version_;
};

// The network's input for the photo, as the runner builds it: scaled to
// the model's side with the triangle filter, normalised with ImageNet's
// means and deviations, channel-first.
cv::Mat network_input(const RgbaImage& photo, int side) {
  const auto scaled = resize_rgba(photo, static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side),
                                  ResizeFilter::kTriangle);
  const int shape[] = {1, 3, side, side};
  cv::Mat blob(4, shape, CV_32F);
  if (!scaled) return blob;
  const float means[] = {0.485F, 0.456F, 0.406F};
  const float deviations[] = {0.229F, 0.224F, 0.225F};
  const std::size_t plane = static_cast<std::size_t>(side) * side;
  auto* values = blob.ptr<float>();
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      values[channel * plane + i] =
          (static_cast<float>(scaled->bytes()[i * 4 + channel]) / 255.0F - means[channel]) / deviations[channel];
    }
  }
  return blob;
}

double output_sum(const cv::Mat& output) {
  const cv::Mat first = output.reshape(1, 1);
  return cv::sum(first)[0];
}

struct Sample {
  std::vector<double> ms;
  double output_sum = 0;
  std::string failure;
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const double position = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(position);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (position - static_cast<double>(low));
}

std::string backend_name(int backend) {
  switch (backend) {
    case cv::dnn::DNN_BACKEND_OPENCV: return "opencv";
    case cv::dnn::DNN_BACKEND_HALIDE: return "halide";
    case cv::dnn::DNN_BACKEND_INFERENCE_ENGINE: return "openvino";
    case cv::dnn::DNN_BACKEND_VKCOM: return "vulkan";
    case cv::dnn::DNN_BACKEND_CUDA: return "cuda";
    case cv::dnn::DNN_BACKEND_WEBNN: return "webnn";
    case cv::dnn::DNN_BACKEND_TIMVX: return "timvx";
    default: return std::to_string(backend);
  }
}

std::string target_name(int target) {
  switch (target) {
    case cv::dnn::DNN_TARGET_CPU: return "cpu";
    case cv::dnn::DNN_TARGET_OPENCL: return "opencl";
    case cv::dnn::DNN_TARGET_OPENCL_FP16: return "opencl_fp16";
    case cv::dnn::DNN_TARGET_VULKAN: return "vulkan";
    default: return std::to_string(target);
  }
}

// The u2netp-shaped model's network run, the same input tensor, under every
// CPU runtime at hand, one run of each in turn per round (the order rotates
// from round to round) so that the load of the shared machine falls on all
// of them alike: OpenCV DNN on 1 and 2 threads with each backend and target
// this build offers, OpenCV's INT8 net (Net::quantize, calibrated on the
// input), the whole mask runner (model file read and verified, scaling in
// and out) on 2 threads, and ONNX Runtime's CPU library from the npm
// package onnxruntime-node on 1 and 2 intra-op threads when
// LUMORA_ONNXRUNTIME_NODE_DIR names the folder it was installed into
// (`npm install --ignore-scripts onnxruntime-node`; see README). Counters:
// each way's median and its 10th-90th percentile spread in ms, and the
// ratios of OpenCV's runs to ONNX Runtime's. LUMORA_RUNTIME_ROUNDS sets the
// rounds (15). Run it on two cores: `taskset -c 2,3`.
void BM_MaskRuntimesAlternating(benchmark::State& state) {
  Setup setup("u2netp");
  const fs::path file = setup.folder / "resources" / "models" / "u2netp.onnx";
  const std::string model = read_all(file);
  const auto facts = read_onnx_model_facts(model);
  if (!facts) {
    state.SkipWithError(facts.error().c_str());
    return;
  }
  const int side = facts->input_height > 0 ? facts->input_height : 320;
  const RgbaImage photo = photo_of_product(1000);
  const cv::Mat input = network_input(photo, side);
  const fs::path tensor_file = setup.folder / "input.f32";
  write_all(tensor_file, std::string(reinterpret_cast<const char*>(input.ptr<float>()), input.total() * sizeof(float)));
  const int rounds = std::getenv("LUMORA_RUNTIME_ROUNDS") != nullptr ? std::atoi(std::getenv("LUMORA_RUNTIME_ROUNDS")) : 15;

  struct Way {
    std::string name;
    std::function<std::optional<std::pair<double, double>>()> run;
  };
  std::vector<Way> ways;
  std::map<std::string, Sample> samples;
  std::vector<cv::dnn::Net> nets;
  nets.reserve(16);

  const auto timed_forward = [&](cv::dnn::Net& net, int threads) -> std::optional<std::pair<double, double>> {
    cv::setNumThreads(threads);
    const auto started = std::chrono::steady_clock::now();
    net.setInput(input);
    cv::Mat output = net.forward(facts->first_output);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return std::pair{ms, output_sum(output)};
  };
  std::string offered;
  for (const auto& [backend, target] : cv::dnn::getAvailableBackends()) {
    const std::string pair = backend_name(backend) + "/" + target_name(target);
    offered += pair + " ";
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data(), model.size());
    net.setPreferableBackend(backend);
    net.setPreferableTarget(target);
    try {
      timed_forward(net, 2);  // the first run sets the net up
    } catch (const cv::Exception& error) {
      samples["opencv_" + pair].failure = error.err;
      continue;
    }
    nets.push_back(std::move(net));
    cv::dnn::Net* kept = &nets.back();
    for (int threads : {1, 2}) {
      const std::string name = "cv_" + backend_name(backend) + "_" + target_name(target) + "_t" + std::to_string(threads);
      ways.push_back({name, [=, &timed_forward] { return timed_forward(*kept, threads); }});
    }
  }
  try {
    cv::dnn::Net fp32 = cv::dnn::readNetFromONNX(model.data(), model.size());
    cv::dnn::Net int8 = fp32.quantize(std::vector<cv::Mat>{input}, CV_32F, CV_32F);
    int8.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    int8.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    timed_forward(int8, 2);
    nets.push_back(std::move(int8));
    cv::dnn::Net* kept = &nets.back();
    for (int threads : {1, 2}) {
      ways.push_back({"cv_int8_t" + std::to_string(threads), [=, &timed_forward] { return timed_forward(*kept, threads); }});
    }
  } catch (const cv::Exception& error) {
    samples["cv_int8"].failure = error.err;
  }

  // The whole runner (it keeps one network per thread, so it runs only the
  // one model here; BM_MaskRunOnly/tiny gives its work around a network
  // that costs next to nothing).
  OnnxMaskRunner runner;
  const MaskRunnerSettings settings{.model_file = file, .expected_digest = setup.place.expected_digest};
  const auto timed_runner = [&](const MaskRunnerSettings& chosen) -> std::optional<std::pair<double, double>> {
    const auto started = std::chrono::steady_clock::now();
    auto mask = runner.run(chosen, photo);
    if (!mask) return std::nullopt;
    return std::pair{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
                     0.0};
  };
  ways.push_back({"runner_t2", [&] { return timed_runner(settings); }});

  std::optional<OrtNodeRunner> ort;
  std::string ort_version = "not run: LUMORA_ONNXRUNTIME_NODE_DIR unset";
  if (const char* package = std::getenv("LUMORA_ONNXRUNTIME_NODE_DIR"); package != nullptr) {
    ort.emplace(package, file, tensor_file, side, side);
    ort_version = ort->ready() ? "onnxruntime-node " + ort->version() : "failed: " + ort->version();
    if (ort->ready()) {
      for (int threads : {1, 2}) {
        ort->run(threads);  // a first run, as OpenCV's
        ways.push_back({"ort_t" + std::to_string(threads), [&ort, threads] { return ort->run(threads); }});
      }
    }
  }

  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < ways.size(); ++i) {
        Way& way = ways[(i + static_cast<std::size_t>(round)) % ways.size()];
        auto result = way.run();
        Sample& sample = samples[way.name];
        if (!result) {
          sample.failure = "run failed";
          continue;
        }
        sample.ms.push_back(result->first);
        sample.output_sum = result->second;
      }
    }
  }

  std::string label = "offered: " + offered + "| " + ort_version;
  for (const auto& [name, sample] : samples) {
    if (!sample.failure.empty()) label += " | " + name + ": " + sample.failure;
    if (sample.ms.empty()) continue;
    state.counters[name + "_ms"] = quantile(sample.ms, 0.5);
    state.counters[name + "_p10"] = quantile(sample.ms, 0.1);
    state.counters[name + "_p90"] = quantile(sample.ms, 0.9);
    std::fprintf(stderr, "%-28s median %8.1f ms  p10 %8.1f  p90 %8.1f  min %8.1f  max %8.1f  n %zu  output sum %.1f\n",
                 name.c_str(), quantile(sample.ms, 0.5), quantile(sample.ms, 0.1), quantile(sample.ms, 0.9),
                 quantile(sample.ms, 0), quantile(sample.ms, 1), sample.ms.size(), sample.output_sum);
  }
  const auto median = [&](const std::string& name) {
    const auto found = samples.find(name);
    return found == samples.end() ? 0.0 : quantile(found->second.ms, 0.5);
  };
  for (const std::string threads : {"1", "2"}) {
    const double cv = median("cv_opencv_cpu_t" + threads);
    const double onnx = median("ort_t" + threads);
    if (cv > 0 && onnx > 0) state.counters["ratio_t" + threads] = cv / onnx;
  }
  state.SetLabel(label);
}

BENCHMARK_CAPTURE(BM_CutoutCold, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutoutCold, u2netp, std::string("u2netp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutoutWarm, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MaskRunOnly, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MaskRunOnly, u2netp, std::string("u2netp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaskRunThreads)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaskRuntimesAlternating)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
