// lumora-imaging: a test tool that runs one local image step against an
// application-data folder, with the installation resources the program
// would use (LUMORA_RESOURCE_DIR points elsewhere in tests).
//
//   lumora-imaging --home DIR cutout PHOTO
//   lumora-imaging --home DIR foreground BG OUT
//
// Prints the step's result on stdout and exits 0, or prints the error text
// on stderr and exits 1. Usage errors exit 2. Service settings
// (LUMORA_SERVICE_OVERRIDES) may replace the expected model digest here.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/json/writer.h"
#include "common/service_config.h"
#include "imaging/background_foreground.h"
#include "imaging/image_library.h"
#include "imaging/mask_runner.h"
#include "imaging/product_cutout.h"
#include "imaging/segmentation_model.h"
#include "platform/paths.h"

namespace {

using lumora::Result;
using lumora::imaging::GreyImage;
using lumora::imaging::MaskRunnerSettings;
using lumora::imaging::RgbaImage;

// The real runner, counting its runs so a test can tell a cache hit.
class CountingRunner : public lumora::imaging::MaskRunner {
 public:
  Result<GreyImage> run(const MaskRunnerSettings& settings, const RgbaImage& photo) override {
    ++runs;
    return real_.run(settings, photo);
  }
  int runs = 0;

 private:
  lumora::imaging::OnnxMaskRunner real_;
};

struct Step {
  lumora::imaging::SegmentationPlace place;
  CountingRunner runner;
};

// cutout PHOTO: {"layer":PATH,"modelRuns":N}
Result<std::string> cutout(Step& step, std::span<char*> arguments) {
  const std::filesystem::path layer =
      LUMORA_TRY(lumora::imaging::cut_out_product(arguments[0], step.place, step.runner));
  std::string out = "{\"layer\":";
  lumora::json::write_string(out, layer.string());
  return out + ",\"modelRuns\":" + std::to_string(step.runner.runs) + "}";
}

// foreground BG OUT: OUT holds the background to use; {"paintedOut":BOOL}.
Result<std::string> foreground(Step& step, std::span<char*> arguments) {
  const std::filesystem::path background = arguments[0];
  const std::filesystem::path out = arguments[1];
  auto painted = LUMORA_TRY(lumora::imaging::detect_background_foreground(background, step.place, step.runner));
  if (!painted) {
    std::error_code error;
    std::filesystem::copy_file(background, out, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return lumora::fail("无法写出结果: " + error.message());
    return std::string("{\"paintedOut\":false}");
  }
  const std::string png = LUMORA_TRY(lumora::imaging::encode_png(*painted));
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!file.flush()) return lumora::fail("无法写出结果: " + out.string());
  return std::string("{\"paintedOut\":true}");
}

struct Subcommand {
  std::string_view name;
  std::size_t arguments;
  std::string_view usage;
  Result<std::string> (*run)(Step&, std::span<char*>);
};

constexpr Subcommand kSubcommands[] = {
    {"cutout", 1, "cutout PHOTO", cutout},
    {"foreground", 2, "foreground BG OUT", foreground},
};

int usage() {
  std::fputs("usage: lumora-imaging --home DIR SUBCOMMAND ARGS...\n", stderr);
  for (const Subcommand& subcommand : kSubcommands) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(subcommand.usage.size()), subcommand.usage.data());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string_view(argv[1]) != "--home") return usage();
  const std::string_view name = argv[3];
  const Subcommand* chosen = nullptr;
  for (const Subcommand& subcommand : kSubcommands) {
    if (subcommand.name == name) chosen = &subcommand;
  }
  if (chosen == nullptr || static_cast<std::size_t>(argc - 4) != chosen->arguments) return usage();

  auto fail_with = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  };
  if (auto loaded = lumora::load_service_config(); !loaded) return fail_with(loaded.error());
  lumora::imaging::allow_segmentation_digest_setting();
  auto paths = lumora::platform::resolve_app_paths_for_home(argv[2]);
  if (!paths) return fail_with(paths.error());

  Step step{.place = {.asset_dir = paths->listing_assets_dir(),
                      .resource_dir = paths->resource_dir,
                      .expected_digest = lumora::imaging::expected_segmentation_digest()},
            .runner = {}};
  auto result = chosen->run(step, std::span<char*>(argv + 4, static_cast<std::size_t>(argc - 4)));
  if (!result) return fail_with(result.error());
  std::fputs(result->c_str(), stdout);
  std::fputs("\n", stdout);
  return 0;
}
