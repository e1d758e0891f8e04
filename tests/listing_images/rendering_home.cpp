/*
 * Sets up a temporary home in which segmentation and image requests can run against a tiny model
 * and a local fake service. The constructor installs the model and holds a configuration override
 * with its digest for as long as the object lives. Tests then import a drawn photo, which yields
 * an asset reference, and may seed a cut-out for that reference. Seeding reads the stored photo
 * back to form the cache name, so the import has to come first.
 */
#include "rendering_home.h"

#include "common/base64.h"
#include "common/hashing.h"
#include "common/json/value.h"
#include "imaging/image_library.h"
#include "imaging/segmentation_model.h"
#include "listing/listing_photo_import.h"
#include "support/file_probe.h"

namespace lumora::listing_images::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kTinyModel = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "tiny.onnx";

// The digest is computed from the model file itself, so exchanging the tiny model needs no change
// here.
ServiceConfig digest_setting() {
  const std::string digest = sha256_hex(lumora::testing::read_bytes(kTinyModel));
  return ServiceConfig(json::Value::object({{imaging::kSegmentationDigestSetting, digest}}), TestOverrides::kHonoured);
}

}  // namespace

imaging::RgbaImage light_scene(std::uint32_t width, std::uint32_t height) {
  imaging::RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool table = y > height * 2 / 3;
      // Steps of 3 from 0 to 24, in blocks 7 pixels wide and 5 high.
      const auto wave = static_cast<std::uint8_t>(((x / 7 + y / 5) % 9) * 3);
      // Runs from 200 to at most 229, so no channel below leaves 0 to 255: the lowest is 200 - 45
      // = 155 and the highest 229 + 10 = 239.
      const auto shade = static_cast<std::uint8_t>(200 + (y * 30) / height);
      image.set(x, y, table ? imaging::Rgba{static_cast<std::uint8_t>(shade - 20), static_cast<std::uint8_t>(shade - 30),
                                            static_cast<std::uint8_t>(shade - 45 + wave), 255}
                            : imaging::Rgba{static_cast<std::uint8_t>(shade - wave), shade,
                                            static_cast<std::uint8_t>(std::min(255, shade + 10)), 255});
    }
  }
  return image;
}

imaging::RgbaImage dark_box_photo(std::uint32_t width, std::uint32_t height) {
  imaging::RgbaImage image(width, height, {235, 235, 230, 255});
  // At 300 by 400 the box covers x 100 to 199 and y 100 to 299, the same area and colour that
  // seed_cutout() draws.
  for (std::uint32_t y = height / 4; y < height * 3 / 4; ++y) {
    for (std::uint32_t x = width / 3; x < width * 2 / 3; ++x) image.set(x, y, {30, 40, 60, 255});
  }
  return image;
}

std::string png_bytes(const imaging::RgbaImage& image) { return imaging::encode_png(image).value(); }

lumora::testing::FakeAnswer image_answer(std::string_view bytes) {
  // Base64 text has no quotes or backslashes, so it can be joined into the JSON without escaping.
  return lumora::testing::FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(bytes) +
                                                    R"("}]})");
}

RenderingHome::RenderingHome()
    : listing_assets(temp / "listing-assets"),
      resources(temp / "resources"),
      config_(digest_setting()),
      config_override_(config_) {
  fs::create_directories(listing_assets / "imports");
  fs::create_directories(resources / "models");
  // The tiny model takes the file name under which the real one is looked up; the digest override
  // makes it acceptable there.
  fs::copy_file(kTinyModel, resources / "models" / "u2netp.onnx");
}

ImageGenerationSettings RenderingHome::settings() const {
  return {.base_url = images.base_url("/v1"), .model = "gpt-image-1", .api_key = "sk-media"};
}

std::string RenderingHome::import_photo(const std::string& name, const imaging::RgbaImage& photo) const {
  lumora::testing::write_bytes(listing_assets / "imports" / name, png_bytes(photo));
  return "asset://listing-assets/imports/" + name;
}

fs::path RenderingHome::seed_cutout(const std::string& reference, std::string_view receipt) const {
  const fs::path photo = listing::resolve_listing_asset_ref(reference, listing_assets).value();
  // The name depends on the photo's bytes, not its file name, so two imports of the same picture
  // share one entry.
  const std::string stem = "product-" + sha256_hex(lumora::testing::read_bytes(photo)).substr(0, 16) + "-v6";
  const fs::path folder = listing_assets / "cutouts";
  fs::create_directories(folder);
  imaging::RgbaImage layer(300, 400);
  imaging::GreyImage mask(300, 400);
  for (std::uint32_t y = 100; y < 300; ++y) {
    for (std::uint32_t x = 100; x < 200; ++x) {
      layer.set(x, y, {30, 40, 60, 255});
      mask.set(x, y, 255);
    }
  }
  lumora::testing::write_bytes(folder / (stem + "-layer.png"), png_bytes(layer));
  lumora::testing::write_bytes(folder / (stem + "-mask.png"), imaging::encode_png(mask).value());
  // Written unchanged, so a test can also supply a receipt that should not be accepted.
  lumora::testing::write_bytes(folder / (stem + "-quality.json"), receipt);
  return folder / (stem + "-layer.png");
}

std::size_t RenderingHome::file_count(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  // With the error code, a folder that does not exist yields no entries and a count of 0 instead
  // of an exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

}  // namespace lumora::listing_images::testing
