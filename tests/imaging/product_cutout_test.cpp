#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/hashing.h"
#include "image_fixtures.h"
#include "imaging/image_decoder.h"
#include "imaging/product_cutout.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;
using lumora::testing::read_bytes;
using lumora::testing::TempDir;
using lumora::testing::write_bytes;
using namespace imaging::testing;

// Marks dark pixels as product and remembers what it was given.
class DarkPixelRunner : public MaskRunner {
 public:
  Result<GreyImage> run(const MaskRunnerSettings& settings, const RgbaImage& photo) override {
    ++runs;
    last_model = settings.model_file;
    last_width = photo.width();
    last_height = photo.height();
    if (!failure.empty()) return fail(failure);
    GreyImage mask(photo.width(), photo.height());
    for (std::uint32_t y = 0; y < photo.height(); ++y) {
      for (std::uint32_t x = 0; x < photo.width(); ++x) mask.set(x, y, photo.at(x, y).r < 100 ? 255 : 0);
    }
    return mask;
  }
  int runs = 0;
  fs::path last_model;
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::string failure;
};

struct CutoutHome {
  TempDir temp;
  SegmentationPlace place;
  DarkPixelRunner runner;

  CutoutHome() {
    const std::string model = "stand-in model";
    fs::create_directories(temp / "resources" / "models");
    write_bytes(temp / "resources" / "models" / "u2netp.onnx", model);
    place = {temp / "listing-assets", temp / "resources", sha256_hex(model)};
  }

  // A 120 x 160 upright bottle photo stored turned, with orientation 6.
  fs::path turned_photo(const std::string& name) {
    const fs::path file = temp / name;
    write_bytes(file, jpeg_with_orientation(turned_counter_clockwise(bottle_on_table(120, 160)), 6));
    return file;
  }
};

fs::path beside(const fs::path& layer, std::string_view suffix) {
  std::string name = layer.filename().string();
  return layer.parent_path() / (name.substr(0, name.size() - std::string("-layer.png").size()) + std::string(suffix));
}

TEST(ProductCutout, CutsTheUprightPhotoOnceAndWritesLayerMaskAndReceipt) {
  CutoutHome home;
  const fs::path photo = home.turned_photo("photo.jpg");
  auto layer = cut_out_product(photo, home.place, home.runner);
  ASSERT_TRUE(layer) << layer.error();

  const std::string digest = sha256_hex(read_bytes(photo));
  EXPECT_EQ(*layer, home.place.asset_dir / "cutouts" / ("product-" + digest.substr(0, 16) + "-v6-layer.png"));
  EXPECT_EQ(home.runner.last_model, home.place.asset_dir / "models" / "u2netp.onnx");
  // The model saw the upright photo, and layer and mask have its size.
  EXPECT_EQ(home.runner.last_width, 120u);
  EXPECT_EQ(home.runner.last_height, 160u);
  auto decoded_layer = decode_rgba_file(*layer);
  ASSERT_TRUE(decoded_layer) << decoded_layer.error();
  EXPECT_EQ(decoded_layer->width(), 120u);
  EXPECT_EQ(decoded_layer->at(60, 100).a, 255);  // the bottle's body
  EXPECT_EQ(decoded_layer->at(60, 5), (Rgba{0, 0, 0, 0}));  // the wall above it
  auto mask = decode_rgba_file(beside(*layer, "-mask.png"));
  ASSERT_TRUE(mask) << mask.error();
  EXPECT_EQ(mask->at(60, 100), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(mask->at(60, 5), (Rgba{0, 0, 0, 255}));

  const std::string receipt = read_bytes(beside(*layer, "-quality.json"));
  EXPECT_TRUE(receipt.starts_with("{\n  \"backgroundContaminationScore\": ")) << receipt;
  std::size_t at = 0;
  for (const char* key : {"backgroundContaminationScore", "decontaminatedEdgePixels", "edgeIntegrityScore",
                          "maskQualityScore", "removedFringePixels"}) {
    const std::size_t found = receipt.find(std::string("\n  \"") + key + "\": ", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << receipt;
    at = found + 1;
  }
  EXPECT_TRUE(receipt.ends_with("\n}")) << receipt;
  EXPECT_EQ(cutout_quality_receipt(98, 8, 96, 96, 100),
            "{\n  \"backgroundContaminationScore\": 98,\n  \"decontaminatedEdgePixels\": 8,\n"
            "  \"edgeIntegrityScore\": 96,\n  \"maskQualityScore\": 96,\n  \"removedFringePixels\": 100\n}");

  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(home.place.asset_dir / "cutouts")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(ProductCutout, ReusesATrustworthyEntryAndRecomputesABrokenOne) {
  CutoutHome home;
  const fs::path photo = home.turned_photo("photo.jpg");
  const fs::path layer = *cut_out_product(photo, home.place, home.runner);
  ASSERT_EQ(home.runner.runs, 1);
  const std::string good_layer = read_bytes(layer);
  const std::string good_receipt = read_bytes(beside(layer, "-quality.json"));

  // Same bytes under another name: the same entry, no model run.
  fs::copy_file(photo, home.temp / "copy.jpeg");
  EXPECT_EQ(*cut_out_product(home.temp / "copy.jpeg", home.place, home.runner), layer);
  EXPECT_EQ(home.runner.runs, 1);

  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"a transparent layer", [&] { write_bytes(layer, png_of(RgbaImage(120, 160))); }},
      {"a layer that is no picture", [&] { write_bytes(layer, "not a png"); }},
      {"a missing receipt", [&] { fs::remove(beside(layer, "-quality.json")); }},
      {"a missing mask", [&] { fs::remove(beside(layer, "-mask.png")); }},
      // A receipt the listing images' gate could not read would keep the
      // photo blocked for ever if the entry counted as a hit.
      {"an empty receipt", [&] { write_bytes(beside(layer, "-quality.json"), ""); }},
      {"a cut-off receipt", [&] { write_bytes(beside(layer, "-quality.json"), good_receipt.substr(0, 40)); }},
      {"a receipt without its mask score",
       [&] { write_bytes(beside(layer, "-quality.json"), R"({"backgroundContaminationScore":98})"); }},
  };
  int runs = home.runner.runs;
  for (const Case& c : cases) {
    c.spoil();
    auto again = cut_out_product(photo, home.place, home.runner);
    ASSERT_TRUE(again) << c.name << ": " << again.error();
    EXPECT_EQ(home.runner.runs, ++runs) << c.name;
    EXPECT_EQ(read_bytes(layer), good_layer) << c.name;
    EXPECT_TRUE(fs::is_regular_file(beside(layer, "-mask.png"))) << c.name;
    EXPECT_EQ(read_bytes(beside(layer, "-quality.json")), good_receipt) << c.name;
  }
}

// A product PNG whose ground was already cleared: the clear pixels hold
// black (as most exporters and palette PNGs leave them), the seller's
// viewer shows white. Cut out as shown, the dark product stands alone; cut
// out on the hidden black, the whole picture reads as product.
TEST(ProductCutout, CutsATransparentProductPngAsItIsShownOnWhite) {
  CutoutHome home;
  RgbaImage cleared(120, 160, Rgba{0, 0, 0, 0});
  for (std::uint32_t y = 30; y < 130; ++y) {
    for (std::uint32_t x = 40; x < 80; ++x) cleared.set(x, y, Rgba{30, 50, 90, 255});
  }
  // A half-clear fringe, as a soft cut-out edge leaves it.
  for (std::uint32_t y = 30; y < 130; ++y) cleared.set(80, y, Rgba{30, 50, 90, 128});
  const fs::path photo = home.temp / "cleared.png";
  write_bytes(photo, png_of(cleared));

  auto layer = cut_out_product(photo, home.place, home.runner);
  ASSERT_TRUE(layer) << layer.error();
  auto cut = decode_rgba_file(*layer);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->at(60, 80), (Rgba{30, 50, 90, 255}));
  for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{100u, 150u}, std::pair{20u, 80u}}) {
    EXPECT_EQ(cut->at(x, y).a, 0) << x << "," << y;
  }
  // The fringe is a blend with white, light enough to stay out of the layer.
  EXPECT_EQ(cut->at(80, 80).a, 0);
}

TEST(ProductCutout, ReportsEachFailureWithItsOwnText) {
  CutoutHome home;
  write_bytes(home.temp / "huge.png", png_declaring(60000, 60000));
  EXPECT_EQ(cut_out_product(home.temp / "huge.png", home.place, home.runner).error(),
            "无法读取商品原图: 图片尺寸 60000×60000 超过 256000000 像素上限");
  EXPECT_EQ(home.runner.runs, 0);

  const fs::path photo = home.turned_photo("photo.jpg");
  home.runner.failure = "boom";
  EXPECT_EQ(cut_out_product(photo, home.place, home.runner).error(), "本地商品分割失败: boom");

  EXPECT_TRUE(cut_out_product(home.temp / "missing.jpg", home.place, home.runner)
                  .error()
                  .starts_with("无法读取本地模型或图片文件: "));

  SegmentationPlace wrong = home.place;
  wrong.expected_digest = std::string(64, '0');
  EXPECT_EQ(cut_out_product(photo, wrong, home.runner).error(), "本地商品分割模型校验失败，未调用生图服务");

  // A plain light photo gives no solid region.
  home.runner.failure.clear();
  write_bytes(home.temp / "empty.png", png_of(RgbaImage(50, 50, Rgba{240, 240, 240, 255})));
  EXPECT_EQ(cut_out_product(home.temp / "empty.png", home.place, home.runner).error(),
            "本地商品分割没有形成主体掩码");
}

}  // namespace
}  // namespace lumora::imaging
