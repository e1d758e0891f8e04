#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>
#include <string>

#include "image_fixtures.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "support/bad_photos.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

using namespace imaging::testing;

// An upright 40 x 24 scene: red in the top-left corner, blue in the
// bottom-right, grey elsewhere; easy to tell after lossy coding.
RgbaImage marked_scene() {
  RgbaImage image(40, 24, Rgba{128, 128, 128, 255});
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      image.set(x, y, Rgba{230, 20, 20, 255});
      image.set(39 - x, 23 - y, Rgba{20, 20, 230, 255});
    }
  }
  return image;
}

bool near(Rgba a, Rgba b) {
  return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40 && a.a == b.a;
}

TEST(ImageDecoder, TurnsEveryPhotoUprightByItsOrientation) {
  const RgbaImage upright = marked_scene();
  struct Case {
    int orientation;
    std::function<RgbaImage(const RgbaImage&)> stored;  // what a camera writes for the upright scene
  };
  const Case cases[] = {
      {1, [](const RgbaImage& image) { return image; }},
      {3, [](const RgbaImage& image) { return turned_clockwise(turned_clockwise(image)); }},
      {6, [](const RgbaImage& image) { return turned_counter_clockwise(image); }},
      {8, [](const RgbaImage& image) { return turned_clockwise(image); }},
  };
  lumora::testing::TempDir temp;
  for (const Case& c : cases) {
    const auto file = temp / ("photo-" + std::to_string(c.orientation) + ".jpg");
    lumora::testing::write_bytes(file, jpeg_with_orientation(c.stored(upright), c.orientation));
    auto decoded = decode_rgba_file(file);
    ASSERT_TRUE(decoded) << c.orientation << ": " << decoded.error();
    ASSERT_EQ(decoded->width(), upright.width()) << c.orientation;
    ASSERT_EQ(decoded->height(), upright.height()) << c.orientation;
    EXPECT_TRUE(near(decoded->at(3, 3), upright.at(3, 3))) << c.orientation;
    EXPECT_TRUE(near(decoded->at(36, 20), upright.at(36, 20))) << c.orientation;
    EXPECT_TRUE(near(decoded->at(20, 12), upright.at(20, 12))) << c.orientation;
  }
}

TEST(ImageDecoder, RefusesByTheHeaderBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // a prefix of the cause
  };
  const Case cases[] = {
      {"60000 x 60000 declared", png_declaring(60000, 60000), "图片尺寸 60000×60000 超过 256000000 像素上限"},
      {"a long strip just over the largest readable", png_declaring(1000000, 257),
       "图片尺寸 1000000×257 超过 256000000 像素上限"},
      // Over the pixel cap but readable reduced: the missing pixels fail it.
      {"declared over the cap, without its pixels", png_declaring(100000, 401), "图片已损坏或格式不受支持"},
      // Named by what a seller knows it as, not by the library's loader.
      {"a vector picture", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
       "不支持的图片格式（SVG 矢量图）"},
      {"damaged", png_of(marked_scene()).substr(0, 60), ""},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image_bytes(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_TRUE(decoded.error().starts_with(c.error)) << c.name << ": " << decoded.error();
    EXPECT_FALSE(decoded.error().empty()) << c.name;
  }
  // The file path gives the same refusal.
  lumora::testing::TempDir temp;
  lumora::testing::write_bytes(temp / "huge.png", png_declaring(60000, 60000));
  EXPECT_EQ(decode_rgba_file(temp / "huge.png").error(), "图片尺寸 60000×60000 超过 256000000 像素上限");
  EXPECT_FALSE(decode_rgba_file(temp / "missing.png"));
  // At the cap a picture passes the size check.
  EXPECT_TRUE(check_decoded_size(8000, 5000, 4));
  EXPECT_FALSE(check_decoded_size(8000, 5000, 8));
}

// A phone photo over the pixel cap (50 megapixels, stored sideways with its
// orientation) is read reduced by a power of two, upright, the same by
// every step and by the photo check; nothing is refused for its size.
TEST(ImageDecoder, ReadsAPhotoOverThePixelCapReducedAndUpright) {
  ASSERT_TRUE(start_image_library());
  lumora::testing::TempDir temp;
  // Left half black, right half white, made and written a few rows at a
  // time: the test never holds the full-size picture.
  const auto halves = [](int width, int height) {
    VipsImage* xy = nullptr;
    VipsImage* x = nullptr;
    VipsImage* right = nullptr;
    EXPECT_EQ(vips_xyz(&xy, width, height, nullptr), 0);
    EXPECT_EQ(vips_extract_band(xy, &x, 0, nullptr), 0);
    EXPECT_EQ(vips_more_const1(x, &right, width / 2.0, nullptr), 0);
    g_object_unref(xy);
    g_object_unref(x);
    return VipsImagePtr(right);
  };
  // The same as 16-bit RGBA, opaque: 8 bytes a pixel.
  const auto deep = [](VipsImagePtr grey) {
    VipsImage* wide = nullptr;
    VipsImage* rgb = nullptr;
    VipsImage* rgba = nullptr;
    EXPECT_EQ(vips_linear1(grey.get(), &wide, 257.0, 0.0, "uchar", FALSE, nullptr), 0);
    VipsImagePtr wide_owner(wide);
    VipsImage* as_ushort = nullptr;
    EXPECT_EQ(vips_cast_ushort(wide, &as_ushort, nullptr), 0);
    VipsImagePtr ushort_owner(as_ushort);
    VipsImage* bands[] = {as_ushort, as_ushort, as_ushort};
    EXPECT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    VipsImagePtr rgb_owner(rgb);
    EXPECT_EQ(vips_bandjoin_const1(rgb, &rgba, 65535.0, nullptr), 0);
    VipsImagePtr rgba_owner(rgba);
    VipsImage* tagged = nullptr;
    EXPECT_EQ(vips_copy(rgba, &tagged, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr), 0);
    return VipsImagePtr(tagged);
  };
  struct Case {
    const char* file;
    int width, height, orientation;
    bool sixteen_bit_rgba;
    std::uint32_t upright_width, upright_height;
    bool dark_on_top;  // else dark on the left
  };
  const Case cases[] = {
      {"phone 50MP.jpg", 8160, 6144, 6, false, 3072, 4080, true},
      {"scan.png", 8000, 5001, 1, false, 4000, 2501, false},
      // Within the pixel cap, but 200 MB decoded: the bytes count too.
      {"deep 16-bit RGBA.png", 5000, 5000, 1, true, 2500, 2500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    VipsImagePtr stored = c.sixteen_bit_rgba ? deep(halves(c.width, c.height)) : halves(c.width, c.height);
    VipsImage* tagged = nullptr;
    ASSERT_EQ(vips_copy(stored.get(), &tagged, nullptr), 0);
    VipsImagePtr tagged_owner(tagged);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, c.orientation);
    const auto path = temp / c.file;
    const int written = std::string(c.file).ends_with(".jpg")
                            ? vips_jpegsave(tagged, path.c_str(), "Q", 80, nullptr)
                            : vips_pngsave(tagged, path.c_str(), "compression", 1, nullptr);
    ASSERT_EQ(written, 0) << image_library_error();

    EXPECT_TRUE(check_photo_file(path)) << check_photo_file(path).error();
    auto decoded = decode_rgba_file(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width(), c.upright_width);
    EXPECT_NEAR(decoded->height(), c.upright_height, 1);
    EXPECT_LE(std::uint64_t{decoded->width()} * decoded->height(), kMaxImagePixels);
    const std::uint32_t w = decoded->width();
    const std::uint32_t h = decoded->height();
    const Rgba near_start = c.dark_on_top ? decoded->at(w / 2, h / 8) : decoded->at(w / 8, h / 2);
    const Rgba near_end = c.dark_on_top ? decoded->at(w / 2, h - h / 8) : decoded->at(w - w / 8, h / 2);
    EXPECT_LT(near_start.r, 40);
    EXPECT_GT(near_end.r, 215);
  }
}

// A picture cut short (a download broken off, a file whose end was lost in
// a crash) fails on every road, every time, however many worker threads the
// library runs: with the library's threaded copy into memory, the strip the
// decoder failed on could reach the picture as black pixels and the decode
// answer success, about one read in ten of this small picture at sixteen
// threads. Sixteen threads whatever the machine's cores; each cut is read
// ten times. The whole picture still decodes to its own pixels.
TEST(ImageDecoder, FailsEveryTimeOnAPictureCutShortWhateverTheThreads) {
  ASSERT_TRUE(start_image_library());
  const ScopedImageConcurrency sixteen_threads(16);
  // Grain everywhere, as a photo has: many bytes to every row, so a cut
  // lands inside the rows, not in a few bytes of flat colour.
  RgbaImage picture(128, 128, Rgba{0, 0, 0, 255});
  std::uint32_t grain = 12345;
  for (std::uint32_t y = 0; y < picture.height(); ++y) {
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      grain = grain * 1103515245u + 12345u;
      const auto level = static_cast<std::uint8_t>(64 + (grain >> 16) % 128);
      picture.set(x, y, Rgba{level, static_cast<std::uint8_t>(255 - level), static_cast<std::uint8_t>(level / 2), 255});
    }
  }
  VipsImagePtr vips = *vips_image_from(picture);
  VipsImage* rgb = nullptr;
  ASSERT_EQ(vips_extract_band(vips.get(), &rgb, 0, "n", 3, nullptr), 0);
  VipsImagePtr rgb_owner(rgb);
  const std::string png = *encode_png(picture);
  const std::string jpeg = *encode_jpeg(rgb);
  lumora::testing::TempDir temp;
  using Road = std::function<bool(const std::string&)>;
  const std::pair<const char*, Road> roads[] = {
      {"bytes", [](const std::string& bytes) { return static_cast<bool>(decode_image_bytes(bytes)); }},
      {"file",
       [&temp](const std::string& bytes) {
         lumora::testing::write_bytes(temp / "cut", bytes);
         return static_cast<bool>(decode_image_file(temp / "cut"));
       }},
      {"photo check",
       [&temp](const std::string& bytes) {
         lumora::testing::write_bytes(temp / "cut", bytes);
         return static_cast<bool>(check_photo_file(temp / "cut"));
       }},
  };
  for (const auto& [format, whole] : {std::pair{"png", png}, std::pair{"jpeg", jpeg}}) {
    SCOPED_TRACE(format);
    auto decoded = decode_image_bytes(whole);
    ASSERT_TRUE(decoded) << decoded.error();
    if (std::string_view(format) == "png") {
      auto pixels = rgba_from_vips(decoded->get());
      ASSERT_TRUE(pixels) << pixels.error();
      EXPECT_TRUE(*pixels == picture);
    }
    for (const auto& [road, decodes] : roads) {
      SCOPED_TRACE(road);
      EXPECT_TRUE(decodes(whole));
      std::vector<std::size_t> accepted;
      for (const double kept : {0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.93, 0.96, 0.98, 0.99}) {
        const std::string cut = whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * kept));
        for (int time = 0; time < 10; ++time) {
          if (decodes(cut)) accepted.push_back(cut.size());
        }
      }
      EXPECT_TRUE(accepted.empty()) << accepted.size() << " decodes of a picture cut short answered success, the first cut at "
                                    << (accepted.empty() ? 0 : accepted.front()) << " of " << whole.size() << " bytes";
    }
  }
}

// The one photo check of every step: each bad file is refused with a text
// naming it (a FIFO without waiting for a writer), each whole photo passes.
TEST(PhotoCheck, RefusesEveryFileThatIsNotAWholePictureAndNamesIt) {
  ASSERT_TRUE(start_image_library());
  lumora::testing::TempDir temp;
  for (const lumora::testing::BadPhoto& photo : lumora::testing::bad_photos()) {
    if (photo.reference_only) continue;
    SCOPED_TRACE(photo.name);
    const auto path = lumora::testing::write_bad_photo(photo, temp / "photos", temp / "outside");
    const Status checked = check_photo_file(path);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find("照片「" + photo.file_name + "」"), std::string::npos) << checked.error();
    bool named = false;
    for (const std::string& fragment : photo.fragments) named = named || checked.error().find(fragment) != std::string::npos;
    EXPECT_TRUE(named) << checked.error();
  }
  EXPECT_EQ(check_photo_file(temp / "missing.png").error(), "照片「missing.png」无法打开");
  for (const char* format : {"png", "jpg", "webp"}) {
    SCOPED_TRACE(format);
    lumora::testing::write_bytes(temp / (std::string("whole.") + format), lumora::testing::whole_photo(format));
    EXPECT_TRUE(check_photo_file(temp / (std::string("whole.") + format)));
  }
}

}  // namespace
}  // namespace lumora::imaging
