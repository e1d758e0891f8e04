// Rendering one listing image against a fake image service, with the small
// segmentation model for the cut-out and the foreground check.
#include "listing_images/listing_rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "listing_images/rendering_errors.h"
#include "rendering_home.h"
#include "support/file_probe.h"
#include "support/oriented_jpeg.h"
#include "support/png_bytes.h"
#include "support/scoped_tmpdir.h"
#include "support/temp_dir.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using lumora::testing::FakeAnswer;
using testing::RenderingHome;

// Renders one image at a time and checks the request sent, the files written and the refusals.
// Each test takes a job from here and changes the fields that pick the route: a plain job is drawn
// from its prompt, a source_ref sends the photo to the edit endpoint, and preserve_source_pixels
// lays a local cut-out on a generated background. The fixture gives both endpoints a standing
// answer, which a test can override for one call with enqueue. The output folder has to exist
// before anything is saved, so tests that expect files create it first.
imaging::ListingImageJob job_of(std::string kind, std::uint64_t index, std::uint32_t width, std::uint32_t height) {
  imaging::ListingImageJob job;
  job.kind = std::move(kind);
  job.index = index;
  job.width = width;
  job.height = height;
  // The blanks around this and the background prompt are deliberate: the tests expect the service
  // to receive both texts trimmed.
  job.prompt = "  白色桌面上的保温杯，柔和侧光  ";
  job.background_prompt = " 浅色木纹桌面，柔和晨光 ";
  job.headline = "保温杯";
  job.supporting_copy = "一杯暖到下午";
  return job;
}

// Takes the value without checking for an error, so call it only once the render has been
// asserted.
imaging::ImageFileSize size_of(const std::string& file) { return imaging::read_image_file_size(file).value(); }

class ListingRendering : public ::testing::Test {
 protected:
  // Both endpoints answer with a 1024 x 1024 picture, large enough for the targets used here
  // without enlargement. The longest side asked for is 1000.
  ListingRendering() {
    home_.images.on("POST", "/images/generations", testing::image_answer(testing::png_bytes(
                                                        testing::light_scene(1024, 1024))));
    home_.images.on("POST", "/images/edits",
                    testing::image_answer(testing::png_bytes(testing::light_scene(1024, 1024))));
  }

  // The job is the only thing that varies between calls; settings, folders and output directory
  // stay the same for the whole test.
  Result<RenderedListingImage> render(const imaging::ListingImageJob& job) {
    return render_listing_item(job, home_.settings(), home_.folders(), output_dir_);
  }

  RenderingHome home_;
  // Declared after home_, because members are initialised in order and this one reads
  // home_.listing_assets. The draft id holds a slash, a space and a non-Latin character, each of
  // which becomes one underscore: draft_7__.
  fs::path output_dir_ = generated_output_dir(home_.listing_assets, "draft/7 样");
};

TEST_F(ListingRendering, ModelGeneratedImageSendsThePromptAloneAndIsTypesetAtTheTargetSize) {
  fs::create_directories(output_dir_);
  auto rendered = render(job_of("main", 1, 800, 800));
  ASSERT_TRUE(rendered) << rendered.error();

  const auto request = home_.images.last_request();
  EXPECT_TRUE(request.path.ends_with("/images/generations"));
  // Only the trimmed prompt goes out, with no constraint line added as the other two routes do.
  EXPECT_EQ(request.json()->find("prompt")->as_string(), "白色桌面上的保温杯，柔和侧光");
  EXPECT_EQ(request.json()->find("size")->as_string(), "1024x1024");

  EXPECT_EQ(rendered->generation_route, "BACKGROUND_GENERATION");
  EXPECT_EQ(rendered->preservation_mode, "MODEL_GENERATED");
  EXPECT_EQ(rendered->background_model, "gpt-image-1");
  EXPECT_EQ(rendered->actual_model, "gpt-image-1");
  EXPECT_TRUE(rendered->source_text_regions.empty());
  // These fields belong to the cut-out route. They must stay unset here, so that a reader of the
  // result can tell "not measured" from a low score.
  EXPECT_FALSE(rendered->product_cutout_path || rendered->product_mask_path || rendered->mask_quality_score ||
               rendered->background_contamination_score || rendered->commercial_fusion_quality);
  // The model answered at 1024 x 1024, so the size shows that the layer as well as the final image
  // was fitted to the target.
  for (const std::string& file : {rendered->output_path, rendered->model_layer_path}) {
    EXPECT_EQ(size_of(file).width, 800u);
    EXPECT_EQ(size_of(file).height, 800u);
  }
  // The copy is drawn on the final image only; the model layer stays text-free.
  EXPECT_NE(lumora::testing::read_bytes(rendered->output_path), lumora::testing::read_bytes(rendered->model_layer_path));
}

// The font the image is typeset with names the characters of its headline
// and copy it draws as boxes (plane 16's private use: no face holds them),
// each once; text every face draws names none.
TEST_F(ListingRendering, NamesTheCharactersItsFontDrawsAsBoxes) {
  fs::create_directories(output_dir_);
  // The baseline: ordinary copy must give an empty list, or the second half would prove little.
  auto plain = render(job_of("main", 1, 800, 800));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->undrawable_characters.empty());

  imaging::ListingImageJob job = job_of("main", 2, 800, 800);
  // The first private-use character stands twice in the headline and the second once in the copy.
  // The expected list names each once, headline first, and leaves out the two ordinary characters
  // beside them.
  job.headline = "\U0010FFFD杯\U0010FFFD";
  job.supporting_copy = "钢\U0010FFFE";
  auto boxed = render(job);
  ASSERT_TRUE(boxed) << boxed.error();
  EXPECT_EQ(boxed->undrawable_characters, (std::vector<std::string>{"\U0010FFFD", "\U0010FFFE"}));
}

TEST_F(ListingRendering, ReferenceEditSendsThePhotoWithItsTypeAndTheEditConstraint) {
  fs::create_directories(output_dir_);
  struct Case {
    const char* photo;
    const char* mime;
  };
  // The type follows the file extension whatever its case, so "front.JPG" is image/jpeg. An
  // extension without a type of its own, such as .gif, is sent as image/png.
  for (const Case& c : {Case{"front.JPG", "image/jpeg"}, Case{"front.webp", "image/webp"}, Case{"front.gif", "image/png"}}) {
    auto job = job_of("scene", 2, 750, 1000);
    job.source_ref = home_.import_photo(c.photo, testing::dark_box_photo(300, 400));
    auto rendered = render(job);
    ASSERT_TRUE(rendered) << rendered.error();

    const auto request = home_.images.last_request();
    EXPECT_TRUE(request.path.ends_with("/images/edits"));
    // The trimmed prompt, one line break, then the constraint.
    EXPECT_EQ(request.part("prompt")->data,
              "白色桌面上的保温杯，柔和侧光\n" + std::string(kReferenceEditConstraint));
    EXPECT_EQ(request.part("image")->content_type, c.mime) << c.photo;
    EXPECT_EQ(request.part("size")->data, "1024x1536");  // portrait: taller than wide
    EXPECT_EQ(rendered->generation_route, "REFERENCE_EDIT_UNCONTROLLED");
    EXPECT_EQ(rendered->preservation_mode, "UNCONTROLLED_REFERENCE_EDIT");
    EXPECT_EQ(size_of(rendered->output_path).width, 750u);
    EXPECT_EQ(size_of(rendered->output_path).height, 1000u);
  }
  // A blank prompt still carries the constraint after its line break.
  auto job = job_of("scene", 2, 800, 800);
  // A blank prompt is refused when there is no photo, but accepted here because the constraint and
  // the photo still tell the model what to do.
  job.prompt = "   ";
  job.source_ref = home_.import_photo("blank.png", testing::dark_box_photo(300, 400));
  ASSERT_TRUE(render(job));
  EXPECT_EQ(home_.images.last_request().part("prompt")->data, "\n" + std::string(kReferenceEditConstraint));
}

// A phone photo stored sideways with EXIF orientation 6 goes to the edit
// model upright, as the cut-out and every local step see it; the upright
// copy is gone once the call is over.
TEST_F(ListingRendering, ReferenceEditSendsASidewaysPhonePhotoUpright) {
  fs::create_directories(output_dir_);
  // The temporary directory points at an empty folder for this test, so a leftover upright copy
  // can be found at the end. The folder is declared first and therefore outlives the redirection.
  lumora::testing::TempDir scratch;
  const lumora::testing::ScopedTmpdir tmpdir(scratch.path());
  // Stored 400 wide and 300 tall: upright, the photo is 300 x 400.
  imaging::VipsImagePtr upright = *imaging::vips_image_from(testing::dark_box_photo(300, 400));
  VipsImage* stored = nullptr;
  // Turning the upright 300 x 400 photo by 270 degrees gives 400 x 300 stored pixels. Orientation
  // 6 asks for a further 90 degrees clockwise, which makes a full turn and so the upright photo
  // again.
  ASSERT_EQ(vips_rot(upright.get(), &stored, VIPS_ANGLE_D270, nullptr), 0);
  // vips_rot hands back a new image that the caller must release, so it gets an owner at once.
  imaging::VipsImagePtr stored_owner(stored);
  // The file name holds a space, quotes and non-Latin characters, so the reference and the upload
  // have to cope with those as well as with the rotation.
  lumora::testing::write_bytes(home_.listing_assets / "imports" / "侧拍 \"手机\".jpg",
                               lumora::testing::jpeg_with_orientation(*imaging::rgba_from_vips(stored), 6));
  auto job = job_of("scene", 2, 750, 1000);
  job.source_ref = "asset://listing-assets/imports/侧拍 \"手机\".jpg";
  auto rendered = render(job);
  ASSERT_TRUE(rendered) << rendered.error();

  const auto request = home_.images.last_request();
  // This points into the captured request above, which must stay in scope while the image bytes
  // are read.
  const auto* image = request.part("image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->content_type, "image/jpeg");
  // The stored pixels, as the service reads them.
  imaging::VipsImagePtr sent(vips_image_new_from_buffer(image->data.data(), image->data.size(), "", nullptr));
  ASSERT_TRUE(sent);
  // Width and height are those of the stored pixels, since loading does not apply the orientation
  // tag. A photo sent on unchanged would show 400 x 300 here.
  EXPECT_EQ(imaging::image_width(sent.get()), 300);
  EXPECT_EQ(imaging::image_height(sent.get()), 400);
  // The tag must be neutral too. Upright pixels that still carried orientation 6 would be turned a
  // second time by a service that honours it.
  EXPECT_EQ(vips_image_get_orientation(sent.get()), 1);
  // Checked after the call has returned, when no temporary copy may remain.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(ListingRendering, SourceCompositeCutsThePhotoOutAndLaysItOnABackgroundDrawnWithoutIt) {
  fs::create_directories(output_dir_);
  auto job = job_of("main", 1, 800, 800);
  // This flag, not the mere presence of a photo, selects the composite. With source_ref alone the
  // photo would go to the edit endpoint.
  job.preserve_source_pixels = true;
  job.source_ref = home_.import_photo("box.png", testing::dark_box_photo(600, 800));
  auto rendered = render(job);
  ASSERT_TRUE(rendered) << rendered.error();

  const auto request = home_.images.last_request();
  EXPECT_TRUE(request.path.ends_with("/images/generations"));
  // The background has a prompt of its own, so the text describing the product is not sent on this
  // route.
  EXPECT_EQ(request.json()->find("prompt")->as_string(),
            "浅色木纹桌面，柔和晨光\n" + std::string(kBackgroundConstraint));
  EXPECT_EQ(rendered->generation_route, "SOURCE_COMPOSITE");
  EXPECT_EQ(rendered->preservation_mode, "SOURCE_COMPOSITE");
  ASSERT_EQ(rendered->source_text_regions.size(), 1u);
  // The region marks where the product's own pixels lie in the finished image, and so must have an
  // area and end inside the 800 x 800 frame.
  const auto& region = rendered->source_text_regions[0];
  EXPECT_EQ(region.source, "SOURCE_PRODUCT_PIXELS");
  EXPECT_GT(region.width, 0u);
  EXPECT_LE(region.x + region.width, 800u);
  EXPECT_LE(region.y + region.height, 800u);
  // Asserted before the paths are dereferenced below.
  ASSERT_TRUE(rendered->product_cutout_path && rendered->product_mask_path);
  EXPECT_TRUE(rendered->product_cutout_path->ends_with("-layer.png"));
  EXPECT_TRUE(rendered->product_mask_path->ends_with("-mask.png"));
  // Cut-outs are kept in a shared folder under the listing assets, not in the draft's output
  // folder, so a later render of the same photo can reuse them.
  EXPECT_TRUE(fs::path(*rendered->product_cutout_path).parent_path() == home_.listing_assets / "cutouts");
  // 85 is the lowest score the quality gate accepts, so a render that succeeded cannot report
  // less.
  EXPECT_GE(*rendered->mask_quality_score, 85);
  EXPECT_GE(*rendered->background_contamination_score, 85);
  EXPECT_TRUE(rendered->commercial_fusion_quality.has_value());
  EXPECT_EQ(size_of(rendered->output_path).width, 800u);
}

TEST_F(ListingRendering, FitsTheModelPictureByCoveringTheTargetAndCuttingTheCentre) {
  fs::create_directories(output_dir_);
  // Rows coloured by their position: green is y / 6 of the 1536 rows.
  imaging::RgbaImage tall(1024, 1536);
  for (std::uint32_t y = 0; y < 1536; ++y) {
    // The last row gives 1535 / 6 = 255, so the green value just fits in a byte and rises steadily
    // from top to bottom.
    for (std::uint32_t x = 0; x < 1024; ++x) tall.set(x, y, {200, static_cast<std::uint8_t>(y / 6), 200, 255});
  }
  // The picture is portrait although a square was requested, so the fitting has to work from the
  // size received and not from the size asked for.
  home_.images.enqueue("POST", "/images/generations", testing::image_answer(testing::png_bytes(tall)));
  auto rendered = render(job_of("main", 1, 800, 800));
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(home_.images.last_request().json()->find("size")->as_string(), "1024x1024");

  // Scaled to 800 x 1200, then rows 200 to 999 kept: the top row of the
  // layer is source row 256, the bottom one source row 1279.
  const auto layer = imaging::decode_rgba_file(rendered->model_layer_path).value();
  // Asserted first, because the pixel reads below go up to row 799.
  ASSERT_EQ(layer.width(), 800u);
  ASSERT_EQ(layer.height(), 800u);
  // The three expected values are 42, 128 and 213 by integer division. A tolerance of one allows
  // for resampling, while squeezing the whole height into 800 rows would put the first near 0 and
  // the last near 255.
  EXPECT_NEAR(layer.at(400, 0).g, 256 / 6, 1);
  EXPECT_NEAR(layer.at(400, 400).g, 768 / 6, 1);
  EXPECT_NEAR(layer.at(400, 799).g, 1279 / 6, 1);
}

TEST_F(ListingRendering, NamesBothFilesAfterKindNumberAndOneIdAndRefersToThemInTheDraftFolder) {
  fs::create_directories(output_dir_);
  struct Case {
    const char* kind;
    std::uint64_t index;
    const char* start;
  };
  // Numbers are padded to two digits but never cut, so 3 becomes 03 and 123 stays as it is. A kind
  // without a label of its own, such as "image", is filed under detail.
  for (const Case& c : {Case{"scene", 3, "scene-03-"}, Case{"image", 1, "detail-01-"}, Case{"main", 123, "main-123-"}}) {
    auto rendered = render(job_of(c.kind, c.index, 800, 800));
    ASSERT_TRUE(rendered) << rendered.error();
    const std::string final_name = fs::path(rendered->output_path).filename().string();
    const std::string layer_name = fs::path(rendered->model_layer_path).filename().string();
    EXPECT_TRUE(final_name.starts_with(c.start)) << final_name;
    // A UUID in text form has 36 characters. Taking it from the final name and looking for it in
    // the layer name proves that the two files share one id.
    const std::string id = final_name.substr(std::string(c.start).size(), 36);
    EXPECT_EQ(final_name, c.start + id + ".png");
    EXPECT_EQ(layer_name, c.start + id + "-model.png");
    // The version digit is the character at index 14, after eight digits, a dash, four digits and
    // another dash.
    EXPECT_EQ(id[14], '4');  // version-4 UUID
    EXPECT_EQ(fs::path(rendered->output_path).parent_path(), home_.listing_assets / "generated" / "draft_7__");
    // The reference uses the cleaned folder name, so it matches the path on disk and not the raw
    // draft id.
    EXPECT_EQ(rendered->output_ref, "asset://listing-assets/generated/draft_7__/" + final_name);
    EXPECT_EQ(rendered->model_layer_ref, "asset://listing-assets/generated/draft_7__/" + layer_name);
  }
}

TEST(ListingRenderingNames, KindLabelsMimeTypesAndFolderNames) {
  EXPECT_EQ(image_kind_label("main"), "main");
  EXPECT_EQ(image_kind_label("scene"), "scene");
  // Labels are matched exactly, unlike file extensions: a capital letter is enough to fall back to
  // detail.
  EXPECT_EQ(image_kind_label("Main"), "detail");
  EXPECT_EQ(image_kind_label(""), "detail");
  struct MimeCase {
    const char* file;
    const char* mime;
  };
  // The last name ends in a byte that is not valid UTF-8, and must fall back to image/png instead
  // of failing.
  for (const MimeCase& c : {MimeCase{"a.jpg", "image/jpeg"}, MimeCase{"a.JPEG", "image/jpeg"},
                            MimeCase{"a.WebP", "image/webp"}, MimeCase{"a.png", "image/png"},
                            MimeCase{"a.tiff", "image/png"}, MimeCase{"noextension", "image/png"},
                            MimeCase{"a.\xff", "image/png"}}) {
    EXPECT_EQ(image_mime_type(c.file), c.mime) << c.file;
  }
  EXPECT_EQ(generated_asset_ref("/x/generated/d-1", "a.png"), "asset://listing-assets/generated/d-1/a.png");
  // A trailing slash must not leave the folder name empty.
  EXPECT_EQ(generated_asset_ref("/x/generated/d-1/", "a.png"), "asset://listing-assets/generated/d-1/a.png");
  // The root has no folder name, and the next case has one that is not valid UTF-8. Both use
  // "listing" in its place.
  EXPECT_EQ(generated_asset_ref("/", "a.png"), "asset://listing-assets/generated/listing/a.png");
  EXPECT_EQ(generated_asset_ref("/x/\xff\xfe", "a.png"), "asset://listing-assets/generated/listing/a.png");
  // Each non-Latin character gives one underscore however many bytes it takes. The dash is kept,
  // while the dot is replaced.
  EXPECT_EQ(generated_output_dir("/a", "草稿-1.x"), fs::path("/a/generated/__-1_x"));
}

TEST_F(ListingRendering, RefusesBeforeAnyImageCallWithoutAPromptOrAPhotoToPreserve) {
  auto blank = job_of("main", 1, 800, 800);
  // U+3000 is the full-width space, so trimming has to know more than the ASCII blanks to see this
  // prompt as empty.
  blank.prompt = " \u3000 ";
  auto preserved = job_of("main", 1, 800, 800);
  preserved.preserve_source_pixels = true;
  auto outside = job_of("main", 1, 800, 800);
  // Only references to imported assets are accepted. A file address is refused for its form,
  // before anything is read or sent.
  outside.source_ref = "file:///etc/passwd";
  struct Case {
    imaging::ListingImageJob job;
    const char* expected;
  };
  for (const Case& c : {Case{blank, "本张图片缺少可执行的视觉提示词"}, Case{preserved, "原图保真模式缺少可读取的商品参考图"},
                        Case{outside, "当前只允许使用软件已导入的本地商品图片作为参考图"}}) {
    auto rendered = render(c.job);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), c.expected);
  }
  // A refused job must cost nothing, so the check runs once after all three.
  EXPECT_EQ(home_.images.request_count(), 0u);
}

TEST_F(ListingRendering, ModelAnswersThatAreNoUsableImageFailWithoutWritingAFile) {
  fs::create_directories(output_dir_);
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string expected;
  };
  // A picture the service sent cut short, inline or at its address with the
  // Content-Length of the bytes it did send.
  const std::string whole = testing::png_bytes(testing::light_scene(1024, 1024));
  // Three quarters of the file keeps the PNG header whole and loses later image data. The size can
  // still be read, so only decoding the pixels shows the damage.
  const std::string cut = whole.substr(0, whole.size() * 3 / 4);
  home_.images.on("GET", "/files/cut.png", FakeAnswer::text(200, cut, "image/png"));
  const std::string cut_address = home_.images.url("/files/cut.png");
  // Expected texts are compared as prefixes, because the decoder may add details of its own, as in
  // the first case. The declared 60000 x 60000 comes to 3,600,000,000 pixels, far over the limit
  // of 256,000,000, and has to be refused on its header.
  const Case cases[] = {
      {"no image", testing::image_answer("GIF89a but not really"), "模型返回内容不是可用图片: "},
      {"a PNG cut short", testing::image_answer(cut), "模型返回内容不是可用图片: 图片已损坏或格式不受支持，无法读取"},
      {"a PNG cut short at its address", FakeAnswer::json(200, R"({"data":[{"url":")" + cut_address + R"("}]})"),
       "模型返回内容不是可用图片: 图片已损坏或格式不受支持，无法读取"},
      {"header of 60000 x 60000", testing::image_answer(lumora::testing::png_declaring(60000, 60000)),
       "模型返回内容不是可用图片: 图片尺寸 60000×60000 超过 256000000 像素上限"},
      {"401", FakeAnswer::error(401, "Invalid token"), "文生图返回 HTTP 401 Unauthorized: Invalid token"},
      {"429", FakeAnswer::error(429, "rate limited"), "文生图返回 HTTP 429 Too Many Requests: rate limited"},
  };
  for (const Case& c : cases) {
    // Queued for one call, so each case meets its own answer instead of the fixture's standing
    // picture.
    home_.images.enqueue("POST", "/images/generations", c.answer);
    auto rendered = render(job_of("main", 1, 800, 800));
    ASSERT_FALSE(rendered) << c.name;
    EXPECT_TRUE(rendered.error().starts_with(c.expected)) << c.name << ": " << rendered.error();
    // No case here succeeds, so the folder must stay empty throughout and can be compared with
    // zero.
    EXPECT_EQ(RenderingHome::file_count(output_dir_), 0u) << c.name;
  }
}

// A picture far below the planned size (a thumbnail, the 1 x 1 placeholder
// of a failing service) is no image to enlarge into a finished one: up to
// four times it is fitted, beyond that the item fails and says why.
TEST_F(ListingRendering, AModelPictureIsEnlargedAtMostFourTimes) {
  fs::create_directories(output_dir_);
  struct Case {
    std::uint32_t width, height;        // the model's picture
    std::uint32_t target_w, target_h;   // the planned image
    const char* refusal;                // empty: rendered at the planned size
  };
  // The larger of the two scale factors counts, since the picture has to cover the target. 200 to
  // 800 is exactly 4 and passes, 256 to 1000 is about 3.9, and 199 to 800 is just over 4 and
  // fails. With 1024 x 199 the width is ample, yet the height alone decides.
  const Case cases[] = {
      {200, 200, 800, 800, ""},
      {1024, 200, 800, 800, ""},
      {256, 256, 750, 1000, ""},
      {199, 199, 800, 800, "模型返回内容不是可用图片: 图片只有 199×199，要放大四倍以上才够 800×800，放大后会模糊失真"},
      {1024, 199, 800, 800, "模型返回内容不是可用图片: 图片只有 1024×199，要放大四倍以上才够 800×800，放大后会模糊失真"},
      {1, 1, 800, 800, "模型返回内容不是可用图片: 图片只有 1×1，要放大四倍以上才够 800×800，放大后会模糊失真"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{} for {}x{}", c.width, c.height, c.target_w, c.target_h));
    // Counted per case, because the successful cases leave their files in the same folder.
    const std::size_t files_before = RenderingHome::file_count(output_dir_);
    home_.images.enqueue("POST", "/images/generations",
                         testing::image_answer(testing::png_bytes(testing::light_scene(c.width, c.height))));
    auto rendered = render(job_of("main", 1, c.target_w, c.target_h));
    if (std::string_view(c.refusal).empty()) {
      ASSERT_TRUE(rendered) << rendered.error();
      EXPECT_EQ(size_of(rendered->output_path).width, c.target_w);
      EXPECT_EQ(size_of(rendered->output_path).height, c.target_h);
      // The checks below are for refusals only.
      continue;
    }
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), c.refusal);
    EXPECT_EQ(RenderingHome::file_count(output_dir_), files_before) << "a refused picture writes no file";
  }
}

TEST_F(ListingRendering, ModelLayerThatCannotBeSavedFailsWithTheWritersCause) {
  // The output folder is the run's to create; without it the first save fails.
  auto rendered = render(job_of("main", 1, 800, 800));
  ASSERT_FALSE(rendered);
  // The cause after the prefix comes from the writer and may vary by system, so the next line asks
  // only that there is one.
  EXPECT_TRUE(rendered.error().starts_with("无法保存模型视觉底图: ")) << rendered.error();
  EXPECT_GT(rendered.error().size(), std::string("无法保存模型视觉底图: ").size());
}

TEST_F(ListingRendering, CutoutReceiptGatesTheCompositeOnBothScores) {
  fs::create_directories(output_dir_);
  struct Case {
    const char* receipt;
    const char* expected;  // empty: rendered
    bool remade = false;   // a receipt the gate cannot read: the cut-out is made again
  };
  // Both scores must reach 85. The first receipt misses by a single point on the second score, and
  // the next sits exactly on the limit and passes.
  const Case cases[] = {
      {R"({"maskQualityScore":85,"backgroundContaminationScore":84})",
       "商品主体提取质量不足，已阻断样片：maskQualityScore=85, backgroundContaminationScore=84"},
      {R"({"maskQualityScore":85,"backgroundContaminationScore":85})", ""},
      // Damaged receipts never block the photo for good: the cut-out step
      // computes the entry again and the gate reads the new receipt.
      {R"({"maskQualityScore":"90","backgroundContaminationScore":90})", "", true},
      {R"({"maskQualityScore":90.0,"backgroundContaminationScore":-90})", "", true},
      {R"({"maskQualityScore":90)", "", true},
  };
  int photo = 0;
  for (const Case& c : cases) {
    auto job = job_of("main", 1, 800, 800);
    job.preserve_source_pixels = true;
    // Each case has a photo (and so a cut-out cache entry) of its own.
    ++photo;
    // The width changes with the counter, so the photos differ in content as well as in name.
    // Sharing a cache entry would let one case read another's receipt.
    job.source_ref = home_.import_photo("p" + std::to_string(photo) + ".png",
                                        testing::dark_box_photo(300 + photo, 400));
    // Seeding comes before the render, so the cut-out step finds an entry already there. The
    // returned layer path also leads to the receipt beside it.
    const fs::path layer = home_.seed_cutout(*job.source_ref, c.receipt);
    auto rendered = render(job);
    if (c.remade) {
      ASSERT_TRUE(rendered) << c.receipt << ": " << rendered.error();
      const std::string name = layer.filename().string();
      const std::string receipt = lumora::testing::read_bytes(
          layer.parent_path() / (name.substr(0, name.size() - std::string_view("-layer.png").size()) + "-quality.json"));
      // The receipt on disk must hold the score that the render returned. The seeded receipts have
      // no space after the colon, so a match also shows that the file was written anew.
      EXPECT_NE(receipt.find(fmt::format("\"maskQualityScore\": {}", *rendered->mask_quality_score)),
                std::string::npos)
          << receipt;
      EXPECT_GE(*rendered->mask_quality_score, 85);
    } else if (std::string(c.expected).empty()) {
      ASSERT_TRUE(rendered) << c.receipt << ": " << rendered.error();
      // Exactly 85 proves that the scores came from the seeded receipt and that the cut-out was
      // not computed again.
      EXPECT_EQ(*rendered->mask_quality_score, 85);
      EXPECT_EQ(*rendered->background_contamination_score, 85);
    } else {
      ASSERT_FALSE(rendered) << c.receipt;
      EXPECT_EQ(rendered.error(), c.expected);
    }
  }
}

TEST_F(ListingRendering, SourceCompositeWithoutAUsableModelSaysTheForegroundCheckCannotRunAndCallsNothing) {
  fs::create_directories(output_dir_);
  auto job = job_of("main", 1, 800, 800);
  job.preserve_source_pixels = true;
  job.source_ref = home_.import_photo("box.png", testing::dark_box_photo(600, 800));
  // A cached cut-out needs no model run: only the check stands in the way.
  home_.seed_cutout(*job.source_ref, R"({"maskQualityScore":90,"backgroundContaminationScore":90})");
  // The model is looked up in this home's own resources folder, so removing or replacing it
  // affects this test only.
  const fs::path shipped = home_.resources / "models" / "u2netp.onnx";
  struct Case {
    const char* name;
    const char* model;  // nullptr: no file
    const char* named;
  };
  for (const Case& c : {Case{"missing", nullptr, "缺少本地抠图模型"}, Case{"other bytes", "not the model", "不一致"}}) {
    // Removing a file that is already gone is no error, which lets the second case start from the
    // state the first one left.
    fs::remove(shipped);
    if (c.model != nullptr) lumora::testing::write_bytes(shipped, c.model);
    const std::size_t before = home_.images.request_count();
    auto rendered = render(job);
    ASSERT_FALSE(rendered) << c.name;
    // The helper is called with an empty cause to get the fixed start of the message. The next
    // check then tells a missing model from one with the wrong content.
    EXPECT_TRUE(rendered.error().starts_with(foreground_check_unavailable_error(""))) << rendered.error();
    EXPECT_NE(rendered.error().find(c.named), std::string::npos) << rendered.error();
    // The check has to fail before the background is requested, or an image would be paid for and
    // thrown away.
    EXPECT_EQ(home_.images.request_count(), before) << c.name;
  }
}

TEST_F(ListingRendering, CutoutCacheThatLeadsOutOfListingAssetsIsRefused) {
  fs::create_directories(output_dir_);
  // The cache folder is a link to a sibling whose name only starts alike.
  const fs::path elsewhere = home_.temp / "listing-assets2" / "cutouts";
  fs::create_directories(elsewhere);
  // The link must exist before the cut-out is seeded, so that the seeded files pass through it.
  fs::create_directory_symlink(elsewhere, home_.listing_assets / "cutouts");
  auto job = job_of("main", 1, 800, 800);
  job.preserve_source_pixels = true;
  job.source_ref = home_.import_photo("linked.png", testing::dark_box_photo(300, 400));
  // Scores of 95 clear the quality gate, which leaves the location as the only reason to refuse.
  const fs::path layer = home_.seed_cutout(*job.source_ref, R"({"maskQualityScore":95,"backgroundContaminationScore":95})");
  // Confirms that the entry really landed outside the assets folder. Otherwise the refusal could
  // have another cause.
  ASSERT_TRUE(fs::exists(elsewhere / layer.filename()));
  auto rendered = render(job);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), kProductLayerDirInvalid);
}

TEST_F(ListingRendering, CutoutWithoutMaskOrReceiptBesideItIsRefused) {
  fs::create_directories(output_dir_);
  // Good scores, so that only the missing file can stop the render.
  const char* kGood = R"({"maskQualityScore":95,"backgroundContaminationScore":95})";
  struct Case {
    const char* removed;
    std::string expected;
  };
  const Case cases[] = {{"-mask.png", "商品主体掩码缺失，禁止继续生成样片"},
                        {"-quality.json", std::string(kProductQualityReceiptMissing)}};
  int photo = 0;
  for (const Case& c : cases) {
    auto job = job_of("main", 1, 800, 800);
    job.preserve_source_pixels = true;
    ++photo;
    job.source_ref = home_.import_photo("q" + std::to_string(photo) + ".png",
                                        testing::dark_box_photo(320 + photo, 400));
    const fs::path layer = home_.seed_cutout(*job.source_ref, kGood);
    // The cut-out step reuses a cache entry only when all three stand, so
    // the file goes once the cut-out is made: replace the image call's
    // answer by one that removes it first.
    std::string name = layer.filename().string();
    // Ten is the length of "-layer.png". Cutting it off leaves the stem shared by the layer, the
    // mask and the receipt.
    const fs::path gone = layer.parent_path() / (name.substr(0, name.size() - 10) + c.removed);
    const std::string png = testing::png_bytes(testing::light_scene(1024, 1024));
    // Clears the answers set up by the fixture, so the handler below is what responds.
    home_.images.reset();
    // The path and the picture are captured by value, so the handler does not depend on variables
    // of this loop when it runs.
    home_.images.on_request([gone, png](const lumora::testing::CapturedRequest&) -> std::optional<FakeAnswer> {
      // The background is requested after the cut-out has been made and before the mask and
      // receipt are read. Removing the file here hits exactly the gap between those two steps.
      fs::remove(gone);
      return testing::image_answer(png);
    });
    auto rendered = render(job);
    ASSERT_FALSE(rendered) << c.removed;
    EXPECT_EQ(rendered.error(), c.expected);
  }
}

}  // namespace
}  // namespace lumora::listing_images
