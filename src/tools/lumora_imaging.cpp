// lumora-imaging: a test tool that runs one local image step against an
// application-data folder, with the installation resources the program
// would use (LUMORA_RESOURCE_DIR points elsewhere in tests).
//
//   lumora-imaging --home DIR cutout PHOTO
//   lumora-imaging --home DIR foreground BG OUT
//   lumora-imaging --home DIR composite BG LAYER ITEM.json OUT
//   lumora-imaging --home DIR typeset IMAGE ITEM.json OUT
//
// ITEM.json holds one plan item. Typesetting uses the system's fonts, or the
// files listed in LUMORA_LISTING_FONTS (separated by ':'; empty: none).
//
// Prints the step's result on stdout and exits 0, or prints the error text
// on stderr and exits 1. Usage errors exit 2. Service settings
// (LUMORA_SERVICE_OVERRIDES) may replace the expected model digest here.
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/json/json.h"
#include "common/json/writer.h"
#include "common/service_config.h"
#include "common/system_error.h"
#include "imaging/background_foreground.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/listing_font.h"
#include "imaging/listing_item_spec.h"
#include "imaging/mask_runner.h"
#include "imaging/product_compositing.h"
#include "imaging/product_cutout.h"
#include "imaging/segmentation_model.h"
#include "imaging/typesetting.h"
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
    if (error) return lumora::fail("无法写出结果: " + lumora::error_code_text(error));
    return std::string("{\"paintedOut\":false}");
  }
  const std::string png = LUMORA_TRY(lumora::imaging::encode_png(*painted));
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!file.flush()) return lumora::fail("无法写出结果: " + out.string());
  return std::string("{\"paintedOut\":true}");
}

Result<lumora::imaging::ListingImageItem> read_plan_item(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return lumora::fail("无法读取图片规划项: " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto item = lumora::json::from_text<lumora::json::Value>(text);
  if (!item) return lumora::fail("图片规划项不是有效 JSON: " + item.error().text());
  return lumora::imaging::listing_image_job_from_plan_item(*item);
}

Result<RgbaImage> read_picture(const std::filesystem::path& file, std::string_view refusal) {
  auto picture = lumora::imaging::decode_rgba_file(file);
  if (!picture) return lumora::fail(std::string(refusal) + picture.error());
  return picture;
}

lumora::Status write_png(const std::filesystem::path& out, const RgbaImage& image) {
  const std::string png = LUMORA_TRY(lumora::imaging::encode_png(image));
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!file.flush()) return lumora::fail("无法写出结果: " + out.string());
  return {};
}

// composite BG LAYER ITEM.json OUT:
// {"commercialFusionQuality":{...},"sourceTextRegion":{...}}
Result<std::string> composite(Step&, std::span<char*> arguments) {
  RgbaImage background = LUMORA_TRY(read_picture(arguments[0], "生图背景不是可用图片: "));
  RgbaImage layer = LUMORA_TRY(read_picture(arguments[1], "商品主体层不是可用图片: "));
  const auto item = LUMORA_TRY(read_plan_item(arguments[2]));
  auto result = LUMORA_TRY(lumora::imaging::composite_product_layer(std::move(background), std::move(layer), item));
  LUMORA_TRY(write_png(arguments[3], result.image));
  auto answer = lumora::json::Value::object(
      {{"commercialFusionQuality", lumora::imaging::commercial_blend_quality_to_json(result.blend_quality)},
       {"sourceTextRegion", lumora::json::to_value(result.source_region)}});
  return lumora::json::to_text(answer);
}

std::vector<std::filesystem::path> listing_fonts() {
  const char* listed = std::getenv("LUMORA_LISTING_FONTS");
  if (listed == nullptr) return lumora::imaging::system_listing_font_candidates();
  std::vector<std::filesystem::path> fonts;
  std::string_view rest = listed;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (colon != 0) fonts.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fonts;
}

// typeset IMAGE ITEM.json OUT: {"width":W,"height":H}
Result<std::string> typeset(Step&, std::span<char*> arguments) {
  RgbaImage picture = LUMORA_TRY(read_picture(arguments[0], "待排字图片不是可用图片: "));
  const auto item = LUMORA_TRY(read_plan_item(arguments[1]));
  const RgbaImage typeset = LUMORA_TRY(lumora::imaging::typeset_listing_image(std::move(picture), item, listing_fonts()));
  LUMORA_TRY(write_png(arguments[2], typeset));
  return "{\"width\":" + std::to_string(typeset.width()) + ",\"height\":" + std::to_string(typeset.height()) + "}";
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
    {"composite", 4, "composite BG LAYER ITEM.json OUT", composite},
    {"typeset", 3, "typeset IMAGE ITEM.json OUT", typeset},
};

// Every file argument that exists must be a regular file: a FIFO or a
// device would block the step's open or read for ever. The test is a stat,
// which never opens the file; a link is followed.
lumora::Status check_file_arguments(std::span<char*> arguments) {
  for (const char* argument : arguments) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(argument, error);
    if (status.type() == std::filesystem::file_type::not_found) continue;
    if (!error && status.type() == std::filesystem::file_type::regular) continue;
    return lumora::fail(std::string("不是普通文件，已拒绝读取或写入: ") + argument);
  }
  return {};
}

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
  // Tests run a small segmentation model of their own (a test override).
  if (auto loaded = lumora::load_service_config(lumora::TestOverrides::kHonoured); !loaded) {
    return fail_with(loaded.error());
  }
  auto paths = lumora::platform::resolve_app_paths_for_home(argv[2]);
  if (!paths) return fail_with(paths.error());

  Step step{.place = {.asset_dir = paths->listing_assets_dir(),
                      .resource_dir = paths->resource_dir,
                      .expected_digest = lumora::imaging::expected_segmentation_digest()},
            .runner = {}};
  const std::span<char*> arguments(argv + 4, static_cast<std::size_t>(argc - 4));
  if (auto checked = check_file_arguments(arguments); !checked) return fail_with(checked.error());
  auto result = chosen->run(step, arguments);
  if (!result) return fail_with(result.error());
  std::fputs(result->c_str(), stdout);
  std::fputs("\n", stdout);
  return 0;
}
