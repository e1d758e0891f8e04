// A listing-assets folder with the small segmentation model installed as the
// shipped one (and the digest setting that accepts it), a fake image service
// on 127.0.0.1, and pictures for it: what the rendering, the generation run
// and the local repair need to run for real in a test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/service_config.h"
#include "fakes/fake_openai_server.h"
#include "imaging/rgba_image.h"
#include "listing_images/listing_rendering.h"
#include "support/temp_dir.h"

namespace lumora::listing_images::testing {

// A light, softly structured room with a table edge: a background the
// foreground check leaves alone and the local checks find detailed.
imaging::RgbaImage light_scene(std::uint32_t width, std::uint32_t height);
// The seller's photo: a dark box standing on a light ground, the object the
// small model marks.
imaging::RgbaImage dark_box_photo(std::uint32_t width, std::uint32_t height);
std::string png_bytes(const imaging::RgbaImage& image);
// A 200 image answer carrying the bytes as "b64_json".
lumora::testing::FakeAnswer image_answer(std::string_view bytes);

class RenderingHome {
 public:
  RenderingHome();

  ListingImageFolders folders() const { return {listing_assets, resources}; }
  // The fake image service with an OpenAI-form model.
  ImageGenerationSettings settings() const;
  // Writes the photo into listing-assets/imports; returns its reference.
  std::string import_photo(const std::string& name, const imaging::RgbaImage& photo) const;
  // The cut-out cache entry of an imported photo, written by hand: an opaque
  // dark box on a clear layer, its mask and the given receipt text, so that
  // the cut-out is reused without running the model. Returns the layer.
  std::filesystem::path seed_cutout(const std::string& reference, std::string_view receipt) const;
  // Files (not folders) directly in the folder, by name.
  static std::size_t file_count(const std::filesystem::path& folder);

  lumora::testing::TempDir temp;
  std::filesystem::path listing_assets;
  std::filesystem::path resources;
  lumora::testing::FakeOpenAiServer images;

 private:
  ServiceConfig config_;
  ScopedServiceConfigOverride config_override_;
};

}  // namespace lumora::listing_images::testing
