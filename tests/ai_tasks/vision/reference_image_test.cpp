// Preparation of reference pictures: the 720-pixel box, the size and format
// checks, and the refusal of a picture whose header declares more pixels
// than the cap before any pixel is decoded.
#include <gtest/gtest.h>

#include <cerrno>

#include <glib.h>
#include <vips/vips.h>

#include "ai_tasks/vision/reference_image.h"
#include "common/system_error.h"
#include "vision_task_fixture.h"

namespace lumora::ai_tasks {
namespace {

using vision_test::data_url_png_size;

class ReferenceImageTest : public vision_test::VisionTaskTest {};

TEST(ReferenceBoxSize, FitsTheLongerSideTo720RoundingHalvesUp) {
  struct Case {
    int width, height;
    ResampledSize expected;
  };
  const Case cases[] = {
      {100, 100, {720, 720}},   {1440, 720, {720, 360}}, {95, 300, {228, 720}},
      {333, 1000, {240, 720}},  {1440, 1, {720, 1}},     {1440, 3, {720, 2}},
      {10000, 1, {720, 1}},     {720, 720, {720, 720}},  {4000, 3000, {720, 540}},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(reference_box_size(entry.width, entry.height), entry.expected) << entry.width << "x" << entry.height;
  }
}

TEST_F(ReferenceImageTest, ResamplesDecodablePicturesIntoThe720Box) {
  struct Case {
    std::string name;
    std::string bytes;
    std::pair<int, int> expected;
  };
  const std::vector<Case> cases = {
      {"small.png", vision_test::png_bytes(100, 100), {720, 720}},
      {"wide.png", vision_test::png_bytes(1440, 720), {720, 360}},
      {"smallest.png", vision_test::png_bytes(96, 96), {720, 720}},
      {"tall.png", vision_test::png_bytes(300, 1000), {216, 720}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto url = prepare_reference_image_data_url(write_file(entry.name, entry.bytes));
    ASSERT_TRUE(url) << url.error();
    EXPECT_TRUE(url->starts_with("data:image/png;base64,"));
    EXPECT_EQ(data_url_png_size(*url), entry.expected);
  }
}

TEST_F(ReferenceImageTest, GuessesTheFormatFromTheContent) {
  vision_test::start_image_library();
  VipsImage* grey = nullptr;
  ASSERT_EQ(vips_black(&grey, 200, 100, "bands", 3, nullptr), 0);
  void* jpeg = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(vips_jpegsave_buffer(grey, &jpeg, &size, nullptr), 0);
  g_object_unref(grey);
  const std::string bytes(static_cast<const char*>(jpeg), size);
  g_free(jpeg);

  auto url = prepare_reference_image_data_url(write_file("download.bin", bytes));
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(data_url_png_size(*url), (std::pair{720, 360}));
}

TEST_F(ReferenceImageTest, RefusesWhatCannotBeVerifiedReliably) {
  const std::string not_an_image = "候选参考图不是有效图片: ";
  const std::string png = vision_test::png_bytes(120, 120);
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::string expected;
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"missing file", dir_ / "none.png", "无法读取候选参考图: " + errno_text(ENOENT)},
      {"a folder", dir_.path(), "无法读取候选参考图: " + errno_text(EISDIR)},
      {"empty file", write_file("empty.png", ""), "候选参考图为空或超过 10 MB"},
      {"one byte over 10 MiB", write_file("big.png", std::string(kMaxReferenceImageBytes + 1, 'x')),
       "候选参考图为空或超过 10 MB"},
      {"text", write_file("page.png", "<html>not found</html>"), not_an_image, true},
      {"a cut-off PNG", write_file("cut.png", png.substr(0, png.size() / 2)), not_an_image, true},
      {"a vector picture", write_file("logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"/>)"),
       not_an_image + "不支持的图片格式（SVG 矢量图）"},
      {"95 pixels wide", write_png("narrow.png", 95, 300), "候选参考图尺寸过小，无法可靠核验"},
      {"95 pixels high", write_png("low.png", 300, 95), "候选参考图尺寸过小，无法可靠核验"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto url = prepare_reference_image_data_url(entry.file);
    ASSERT_FALSE(url);
    if (entry.prefix) {
      EXPECT_TRUE(url.error().starts_with(entry.expected)) << url.error();
      EXPECT_GT(url.error().size(), entry.expected.size());
    } else {
      EXPECT_EQ(url.error(), entry.expected);
    }
  }
}

TEST_F(ReferenceImageTest, AFileOfExactlyTenMebibytesIsAccepted) {
  // A real picture padded with a private ancillary chunk, which decoders
  // pass over, up to the limit.
  std::string png = vision_test::png_bytes(100, 100);
  const std::size_t iend = png.size() - 12;
  const std::size_t padding = kMaxReferenceImageBytes - png.size() - 12;
  png.insert(iend, vision_test::png_chunk("prVt", std::string(padding, '\0')));
  ASSERT_EQ(png.size(), kMaxReferenceImageBytes);

  auto url = prepare_reference_image_data_url(write_file("limit.png", png));
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(data_url_png_size(*url), (std::pair{720, 720}));
}

TEST_F(ReferenceImageTest, ADecompressionBombIsRefusedFromItsHeader) {
  // 60000 x 60000 RGB would be about 10 GB of pixels from a file of a few
  // dozen bytes. The text names the declared size: it comes from the header
  // check, before the decoder was asked for a single pixel.
  const auto bomb = write_file("bomb.png", vision_test::png_declaring(60000, 60000));
  auto url = prepare_reference_image_data_url(bomb);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "候选参考图不是有效图片: 图片尺寸 60000×60000 超过 256000000 像素上限");

  // One pixel row above the largest readable picture is refused the same
  // way; a header within it goes on to decoding (reduced when over the
  // pixel cap), where the missing pixel data fails it.
  auto over = prepare_reference_image_data_url(write_file("over.png", vision_test::png_declaring(16000, 16001)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "候选参考图不是有效图片: 图片尺寸 16000×16001 超过 256000000 像素上限");
  auto at_cap = prepare_reference_image_data_url(write_file("cap.png", vision_test::png_declaring(16000, 16000)));
  ASSERT_FALSE(at_cap);
  EXPECT_TRUE(at_cap.error().starts_with("候选参考图不是有效图片: ")) << at_cap.error();
  EXPECT_EQ(at_cap.error().find("像素上限"), std::string::npos) << at_cap.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
