// Making one studio set image for real: the three ways at every platform
// size against the fake image and vision service, with the small
// segmentation model installed; the file names, the rate-limit waits, the
// backgrounds, the drawn-text check with its redraw, the close-up window,
// the prompt and the quality texts.
#include "image_studio/set_image_generation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/hashing.h"
#include "common/json/value.h"
#include "common/service_config.h"
#include "fakes/fake_openai_server.h"
#include "imaging/fixed_advance_font.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/segmentation_model.h"
#include "support/file_probe.h"
#include "support/png_bytes.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using imaging::Rgba;
using imaging::RgbaImage;
using lumora::testing::FakeAnswer;
using namespace std::chrono_literals;

// Red is the model's first picture and blue its redraw, so one pixel of the saved copy tells which
// of the two was kept.
constexpr Rgba kRed{220, 30, 30, 255};
constexpr Rgba kBlue{30, 30, 220, 255};

std::string png_of(const RgbaImage& image) { return imaging::encode_png(image).value(); }
std::string png_of(std::uint32_t width, std::uint32_t height, Rgba colour) {
  return png_of(RgbaImage(width, height, colour));
}
// Wraps any bytes as a successful image response. The bytes are not checked, so tests can also
// pass text or a broken picture and reach the decoding step.
FakeAnswer image_answer(std::string_view bytes) {
  return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(bytes) + R"("}]})");
}
// Only the text flag varies; the brief match and the score stay good, so the flag alone decides
// what the review leads to.
FakeAnswer review(bool text) {
  return FakeAnswer::chat(std::string(R"({"unexpected_text":)") + (text ? "true" : "false") +
                          R"(,"brief_match":true,"score":90,"issues":[]})");
}

// The seller's photo: a dark box on a light ground, what the small model marks.
RgbaImage dark_box_photo() {
  // The box covers x 80 to 159 and y 60 to 179, which leaves 60 rows of ground under it and 80
  // columns at each side.
  RgbaImage image(240, 240, {235, 235, 230, 255});
  for (std::uint32_t y = 60; y < 180; ++y)
    for (std::uint32_t x = 80; x < 160; ++x) image.set(x, y, {30, 40, 60, 255});
  return image;
}

// Computes the digest from the model file at run time, so the setting follows the file if the test
// model is ever exchanged and no hash has to be kept in the source.
ServiceConfig digest_setting(const fs::path& model) {
  const std::string digest = sha256_hex(lumora::testing::read_bytes(model));
  return ServiceConfig(json::Value::object({{imaging::kSegmentationDigestSetting, digest}}), TestOverrides::kHonoured);
}

// The folder is set by the build, so the tests do not depend on the directory they are started
// from.
const fs::path kTinyModel = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "tiny.onnx";

// Gives every test a temporary home with a model, two photos, a task and a fake server. Tests
// change task_, context_ and the server's answers, call generate, and then read the files and the
// recorded requests.
class SetImageGeneration : public ::testing::Test {
 protected:
  // The digest setting is put in force in the initializer list, before the body installs the model
  // file and before any image is made.
  SetImageGeneration() : config_(digest_setting(kTinyModel)), override_(config_) {
    fs::create_directories(dir_ / "resources" / "models");
    // The tiny model is stored under the name u2netp.onnx, in the models folder of the resource
    // directory that context_ is given below.
    fs::copy_file(kTinyModel, dir_ / "resources" / "models" / "u2netp.onnx");
    fs::create_directories(dir_ / "photos");
    lumora::testing::write_bytes(photo_, png_of(dark_box_photo()));
    lumora::testing::write_bytes(official_, png_of(300, 300, {90, 160, 90, 255}));

    task_.id = "task-1";
    task_.platform = "拼多多";
    task_.product_name = "无线鼠标";
    task_.source_images.push_back({.path = photo_.string(), .angle = "front", .source = "user_photo"});
    context_.base_url = server_.base_url();
    context_.image_model = "gpt-image-1";
    context_.api_key = "sk-media";
    context_.listing_assets_dir = dir_ / "listing-assets";
    context_.resource_dir = dir_ / "resources";
    // The edit model is the starting route; tests for local composition switch it before they call
    // generate.
    context_.route = ImageStudioRoute::kEditModel;
    // Waits are recorded instead of slept, so a test can check pauses of 20 and 45 seconds without
    // taking that time.
    tools_.pause = [this](std::chrono::milliseconds wait) { waits_.push_back(wait); };
    // The tools keep a pointer, not a copy, so characters a test later marks as lacking in font_
    // are seen by the next image.
    tools_.font = &font_;
    // The standing answer for edits. Answers queued by a test are used first and this one takes
    // over when they run out.
    server_.on("POST", "/images/edits", image_answer(png_of(800, 800, kRed)));
  }

  // Adds material whose angle is "detail", the angle close_up_item asks for. Without it the
  // verified-material way has nothing to show.
  void add_official_detail() {
    task_.knowledge.materials.push_back({.angle = "detail",
                                         .kind = "局部细节",
                                         .provenance = ImageStudioProvenance::kOfficial,
                                         .source_label = "官方详情图",
                                         .local_path = official_.string()});
  }

  Result<ImageStudioAsset> generate(const ImageStudioPlanItem& item) {
    return generate_set_image(task_, item, context_, tools_);
  }

  // Only the end of the path is compared, so the count does not depend on the base path in front
  // of it. It covers every request since the last reset, which is why some tests take a
  // difference.
  std::size_t calls(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) n += request.path.ends_with(path) ? 1 : 0;
    return n;
  }

  // Builds the name of a file left beside the image from its stem: scene-12-0a1b2c3d.png with
  // "-model.png" gives scene-12-0a1b2c3d-model.png. The asset must have an output path, since it
  // is read without a check.
  static fs::path side_file(const ImageStudioAsset& asset, std::string_view suffix) {
    const fs::path file(*asset.output_path);
    return file.parent_path() / (file.stem().string() + std::string(suffix));
  }

  // Declared first because photo_ and official_ are built from it and members are initialized in
  // declaration order.
  lumora::testing::TempDir dir_;
  ServiceConfig config_;
  // Takes config_, so it has to stay below it; being destroyed first, it also ends before the
  // settings it was given go away.
  ScopedServiceConfigOverride override_;
  fs::path photo_ = dir_ / "photos" / "front.png";
  fs::path official_ = dir_ / "photos" / "official-detail.png";
  lumora::testing::FakeOpenAiServer server_;
  lumora::testing::FixedAdvanceFont font_;
  ImageStudioTask task_;
  StudioImageContext context_;
  SetImageTools tools_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Fills the fields the tests share, with the front angle that the seller's photo has. The headline
// is text the fixture font can draw, so no font warning appears unless a test sets other
// characters.
ImageStudioPlanItem item_of(std::string kind, std::uint32_t index, std::string angle = "front") {
  return {.index = index,
          .kind = std::move(kind),
          .purpose = "展示整体外观",
          .scene = "书桌上",
          .headline = "静音轻巧",
          .aspect_ratio = "1:1",
          .required_angle = std::move(angle)};
}

// A close-up of the detail angle, for which the seller's photo is no match but the official
// picture is; with that material added it is made without the image model.
ImageStudioPlanItem close_up_item() {
  ImageStudioPlanItem item = item_of("detail", 4, "detail");
  item.visual_kind = "特写";
  item.visual_focus = "按键细节";
  return item;
}

TEST(StudioImageSize, FollowsThePlatformThenTheAspectRatio) {
  struct Case {
    std::string_view platform, ratio;
    StudioImageSize size;
  };
  // 亚马逊, Shopee and 虾皮 fix the size whatever the ratio. For other names 3:4, 2:3 and 9:16 give
  // 750x1000, 4:3 and 3:2 give 1000x750, and the rest 800x800. Padding is ignored but case is not:
  // "shopee" is unknown and follows its ratio.
  const Case cases[] = {
      {"亚马逊", "3:4", {1600, 1600}},   {" 亚马逊\u3000", "4:3", {1600, 1600}}, {"Shopee", "9:16", {1024, 1024}},
      {"虾皮", "", {1024, 1024}},        {"拼多多", "9:16", {750, 1000}},         {"拼多多", " 3:4 ", {750, 1000}},
      {"拼多多", "2:3", {750, 1000}},    {"拼多多", "4:3", {1000, 750}},          {"拼多多", "3:2", {1000, 750}},
      {"拼多多", "1:1", {800, 800}},     {"", "", {800, 800}},                    {"shopee", "3:4", {750, 1000}},
  };
  for (const auto& c : cases) EXPECT_EQ(studio_image_size(c.platform, c.ratio), c.size) << c.platform << c.ratio;
}

// Every way at every platform size: the file has the size, the names follow
// kind, two-digit index and eight hex digits, the side files are there and
// the record is the way's.
TEST_F(SetImageGeneration, EachWayMakesAFileOfThePlatformSize) {
  struct Size {
    std::string_view platform, ratio;
    std::uint32_t width, height;
  };
  const Size sizes[] = {{"亚马逊", "3:4", 1600, 1600},
                        {"虾皮", "1:1", 1024, 1024},
                        {"拼多多", "3:4", 750, 1000},
                        {"拼多多", "4:3", 1000, 750},
                        {"拼多多", "1:1", 800, 800}};
  // Needed by the first way below; the other two use the front photo and are not affected by it.
  add_official_detail();
  for (const Size& size : sizes) {
    task_.platform = size.platform;
    const std::string wxh = std::to_string(size.width) + "x" + std::to_string(size.height);
    struct Way {
      std::string_view name;
      ImageStudioPlanItem item;
      ImageStudioRoute route;
      std::string_view side;  // the side file the way leaves, if any
      std::string provenance, label, quality;
    };
    ImageStudioPlanItem material = close_up_item();
    ImageStudioPlanItem local = item_of("main", 1);
    ImageStudioPlanItem model = item_of("scene", 12);
    // The first and the third way share the edit route. What separates them is the item: verified
    // material exists for the close-up, so no request is made, while the scene goes to the model.
    const Way ways[] = {
        {"verified material", material, ImageStudioRoute::kEditModel, "", "official", "官方详情图（真实素材，未做 AI 改造）",
         "本屏未走生图：直接使用核验通过的同款真实素材（官方详情图）＋本地排版主张与数据；尺寸 " + wxh},
        {"local composition", local, ImageStudioRoute::kLocalComposition, "-cutout.png", "user_photo",
         "你上传的实拍图",
         "商品为本地抠图的真实像素（正面，来源：你上传的实拍图）；背景为本地纯白底，未调用生图模型；本地排版中文；尺寸 " +
             wxh},
        {"image model", model, ImageStudioRoute::kEditModel, "-model.png", "user_photo", "你上传的实拍图",
         "本地排版中文完成；生图模型 gpt-image-1（REFERENCE_EDIT_UNCONTROLLED）；参考：你上传的实拍图；尺寸 " + wxh},
    };
    // Taken by value because the ratio of the current size is written into the item.
    for (Way way : ways) {
      way.item.aspect_ratio = size.ratio;
      context_.route = way.route;
      // The server keeps counting through all sizes and ways, so the calls of one image are the
      // difference to this number.
      const std::size_t edits_before = calls("/images/edits");
      const auto asset = generate(way.item);
      ASSERT_TRUE(asset.has_value()) << way.name << " " << wxh << ": " << asset.error();
      const auto read_back = imaging::decode_rgba_file(*asset->output_path);
      ASSERT_TRUE(read_back.has_value()) << read_back.error();
      // The server answers with 800x800 for every size, so these checks also prove that the
      // model's picture is fitted to the platform's size.
      EXPECT_EQ(read_back->width(), size.width) << way.name;
      EXPECT_EQ(read_back->height(), size.height) << way.name;
      const std::string file = fs::path(*asset->output_path).filename().string();
      // The doubled braces are fmt's escape: index 1 of a main image gives the pattern
      // main-01-[0-9a-f]{8}\.png.
      const std::string pattern = fmt::format("{}-{:02}-[0-9a-f]{{8}}\\.png", way.item.kind, way.item.index);
      EXPECT_TRUE(std::regex_match(file, std::regex(pattern))) << file;
      EXPECT_EQ(fs::path(*asset->output_path).parent_path(),
                context_.listing_assets_dir / "generated" / "image-studio" / "task-1");
      EXPECT_EQ(asset->asset_ref, "asset://listing-assets/generated/image-studio/task-1/" + file);
      if (!way.side.empty()) {
        EXPECT_TRUE(fs::is_regular_file(side_file(*asset, way.side))) << way.name;
      }
      // The "-model.png" side file stands for the model way here: one edit request for it, none
      // for the other two.
      EXPECT_EQ(calls("/images/edits") - edits_before, way.side == "-model.png" ? 1u : 0u) << way.name;
      EXPECT_EQ(asset->kind, way.item.kind);
      EXPECT_EQ(asset->index, way.item.index);
      EXPECT_EQ(asset->provenance, way.provenance) << way.name;
      EXPECT_EQ(asset->source_label, way.label) << way.name;
      EXPECT_EQ(asset->quality, way.quality) << way.name;
      EXPECT_FALSE(asset->error.has_value());
      EXPECT_FALSE(asset->confirmed);
      EXPECT_FALSE(asset->consistency_note.has_value()) << way.name;
    }
  }
  EXPECT_EQ(calls("/images/generations"), 0u);  // main is white, never a desk photo
}

// A character the font lacks stands as a box on the picture: each way of
// making the image says which, in words, after its own quality note; the
// brand tag of a main image counts, a chip of a scene (not drawn) does not.
TEST_F(SetImageGeneration, TextTheFontCannotDrawIsNamedInTheQualityNote) {
  add_official_detail();
  // Three characters are taken from the font, each placed in a different text below: one in the
  // brand, one in headlines and one in a selling point. The named characters therefore tell which
  // texts were drawn.
  font_.lack(U'\U00020BB7');
  font_.lack(U'\U0001F381');
  font_.lack(U'\U0001F600');
  ImageStudioFacts facts;
  facts.brand = "\U00020BB7野家";
  facts.selling_points = {"\U0001F600 静音"};
  task_.facts = facts;
  struct Way {
    std::string_view name;
    ImageStudioPlanItem item;
    ImageStudioRoute route;
    std::string named;
  };
  ImageStudioPlanItem local = item_of("main", 1);
  // The lacking character stands twice in the headline but is named once, and the headline's
  // character comes before the brand's in the note.
  local.headline = "静音\U0001F381鼠标 \U0001F381";
  ImageStudioPlanItem model = item_of("scene", 12);
  model.headline = "\U0001F381 书桌";
  // The facts are the same for all three ways. The scene names only its headline character, which
  // shows that neither the brand nor the selling point was drawn there.
  const Way ways[] = {
      {"verified material, chips drawn", close_up_item(), ImageStudioRoute::kEditModel, "「\U0001F600」"},
      {"local composition, brand drawn", local, ImageStudioRoute::kLocalComposition, "「\U0001F381」「\U00020BB7」"},
      {"image model, no chips", model, ImageStudioRoute::kEditModel, "「\U0001F381」"},
  };
  for (const Way& way : ways) {
    context_.route = way.route;
    const auto asset = generate(way.item);
    ASSERT_TRUE(asset.has_value()) << way.name << ": " << asset.error();
    ASSERT_TRUE(asset->quality.has_value()) << way.name;
    // The end of the text is compared, so the warning must follow the way's own quality note and
    // nothing may come after it.
    EXPECT_TRUE(asset->quality->ends_with("；注意：图上文字中的" + way.named + "本机没有字体能显示，会是方框，请改写这几个字"))
        << way.name << ": " << *asset->quality;
  }
  // Text the font holds adds nothing.
  task_.facts = ImageStudioFacts{};
  const auto plain = generate(item_of("scene", 12));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->quality->find("方框"), std::string::npos) << *plain->quality;
}

// Same-product material from the web often comes as a PNG with a cleared
// ground (its clear pixels black). A set image is uploaded to a shop as it
// is: the material is shown on white, with no pixel left to see through.
TEST_F(SetImageGeneration, VerifiedMaterialWithAClearGroundIsShownOnWhite) {
  // Clear pixels that are black underneath: dropping the alpha without blending onto white would
  // show a black ground around the product.
  RgbaImage cleared(300, 300, Rgba{0, 0, 0, 0});
  for (std::uint32_t y = 100; y < 200; ++y) {
    for (std::uint32_t x = 100; x < 200; ++x) cleared.set(x, y, Rgba{90, 160, 90, 255});
  }
  lumora::testing::write_bytes(official_, png_of(cleared));
  add_official_detail();
  const auto asset = generate(close_up_item());
  ASSERT_TRUE(asset.has_value()) << asset.error();
  const auto image = imaging::decode_rgba_file(*asset->output_path);
  ASSERT_TRUE(image.has_value()) << image.error();
  // Counts pixels that are not fully opaque, over the whole saved image and not only where the
  // clear ground was.
  std::size_t clear = 0;
  for (std::uint32_t y = 0; y < image->height(); ++y) {
    for (std::uint32_t x = 0; x < image->width(); ++x) clear += image->at(x, y).a != 255;
  }
  EXPECT_EQ(clear, 0u);
  // The material's cleared corner reads white (above the shade at the
  // bottom), its product keeps its colour.
  const Rgba corner = image->at(image->width() - 5, image->height() / 3);
  EXPECT_GT(corner.r, 240) << int(corner.r);
  // The middle of the material is the green square, whose green value is 160. The margin of 30
  // leaves room for scaling and shading.
  const Rgba centre = image->at(image->width() / 2, image->height() / 2);
  EXPECT_NEAR(centre.g, 160, 30);
}

TEST_F(SetImageGeneration, EveryCallWritesItsOwnFiles) {
  const ImageStudioPlanItem item = item_of("scene", 3);
  // The same item twice: kind and index are equal, so only the hex part of the name can keep the
  // second image from overwriting the first.
  const auto first = generate(item);
  const auto second = generate(item);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->output_path, second->output_path);
  EXPECT_TRUE(fs::path(*first->output_path).filename().string().starts_with("scene-03-"));
  EXPECT_TRUE(fs::is_regular_file(*first->output_path) && fs::is_regular_file(*second->output_path));
  EXPECT_TRUE(fs::is_regular_file(side_file(*first, "-model.png")) && fs::is_regular_file(side_file(*second, "-model.png")));

  // A stored kind with a path separator stays inside the task's folder.
  const auto odd = generate(item_of("../../escape", 5));
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_EQ(fs::path(*odd->output_path).parent_path(), fs::path(*first->output_path).parent_path());
}

TEST_F(SetImageGeneration, RateLimitsAreWaitedOutAndOtherFailuresEndTheImage) {
  struct Case {
    std::string_view name;
    std::vector<FakeAnswer> failures;
    std::vector<std::chrono::milliseconds> waits;
    std::string_view error;  // empty: made
  };
  // Two rate limits are followed by the standing good answer, which makes three requests with
  // pauses of 20 and 45 seconds between them. A 401 is final: one request, no pause, and the
  // service's message in the error.
  const Case cases[] = {
      {"two 429", {FakeAnswer::error(429, "slow"), FakeAnswer::error(429, "slower")}, {20s, 45s}, ""},
      {"401", {FakeAnswer::error(401, "bad key")}, {}, "参考图编辑返回 HTTP 401 Unauthorized: bad key"},
  };
  for (const auto& c : cases) {
    waits_.clear();
    const std::size_t before = calls("/images/edits");
    // The failures are queued in front of the standing answer, so the request after the last one
    // succeeds.
    for (const auto& failure : c.failures) server_.enqueue("POST", "/images/edits", failure);
    const auto asset = generate(item_of("scene", 2));
    EXPECT_EQ(waits_, c.waits) << c.name;
    EXPECT_EQ(calls("/images/edits") - before, c.error.empty() ? c.failures.size() + 1 : 1u) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(asset.has_value()) << c.name << ": " << asset.error();
    } else {
      EXPECT_EQ(asset.error(), c.error) << c.name;
    }
  }
}

TEST_F(SetImageGeneration, LocalBackgroundsAndTheirFailure) {
  context_.route = ImageStudioRoute::kLocalComposition;
  // These kinds get a background drawn locally, so the server must not have been asked at all.
  for (std::string_view kind : {"main", "sku", "detail"}) {
    const auto asset = generate(item_of(std::string(kind), 1));
    ASSERT_TRUE(asset.has_value()) << kind << ": " << asset.error();
    EXPECT_FALSE(asset->consistency_note.has_value()) << kind;
  }
  EXPECT_EQ(server_.request_count(), 0u);

  // A scene asks the model for its background. When that fails the image is still made, on the
  // local backdrop, and the failure is told in two places: the quality text and the consistency
  // note.
  server_.on("POST", "/images/generations", FakeAnswer::error(500, "busy"));
  const auto asset = generate(item_of("scene", 2));
  ASSERT_TRUE(asset.has_value()) << asset.error();
  const std::string note = "本张场景背景生成失败（文生图返回 HTTP 500 Internal Server Error: busy），已用本地摄影棚背景代替";
  EXPECT_EQ(asset->quality,
            "商品为本地抠图的真实像素（正面，来源：你上传的实拍图）；背景为本地摄影棚背景，未调用生图模型；本地排版中文；尺寸 "
            "800x800；注意：" +
                note);
  EXPECT_EQ(asset->consistency_note, note);
  // A server error on the background is not tried again; one request is followed directly by the
  // backdrop.
  EXPECT_EQ(calls("/images/generations"), 1u);
}

// The cut-out keeps the photo's frame, and a seller's photo leaves room
// under the product: the composed product still stands on its contact
// shadow, the shadow as wide as the product, not the frame.
TEST_F(SetImageGeneration, TheLocalProductStandsOnItsShadowWhateverRoomThePhotoLeftUnderIt) {
  // The product fills x 40 to 199 and y 60 to 139, so 100 of the 240 rows lie empty under it. A
  // shadow placed at the frame's bottom would leave the product floating.
  RgbaImage photo(240, 240, {235, 235, 230, 255});
  for (std::uint32_t y = 60; y < 140; ++y)
    for (std::uint32_t x = 40; x < 200; ++x) photo.set(x, y, {30, 40, 60, 255});
  lumora::testing::write_bytes(photo_, png_of(photo));
  context_.route = ImageStudioRoute::kLocalComposition;
  const auto asset = generate(item_of("main", 1));
  ASSERT_TRUE(asset.has_value()) << asset.error();
  // The picture before its texts: the product on the plain white ground.
  const auto picture = imaging::decode_rgba_file(side_file(*asset, "-model.png"));
  ASSERT_TRUE(picture.has_value()) << picture.error();

  // Finds the product's bounds from its dark pixels. Left and top start at the far edges and right
  // and foot at zero, so the first hit sets all four; right and foot are one past the last pixel.
  std::uint32_t left = picture->width(), top = picture->height(), right = 0, foot = 0;
  for (std::uint32_t y = 0; y < picture->height(); ++y)
    for (std::uint32_t x = 0; x < picture->width(); ++x)
      if (picture->at(x, y).r < 120) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        foot = std::max(foot, y + 1);
      }
  // The 240 x 240 frame as "main" on 800 x 800 is 528 x 528 at (136, 152):
  // the product shows at x 224 to 576, y 284 to 460, 340 pixels of white
  // frame under it.
  EXPECT_NEAR(left, 224, 3);
  EXPECT_NEAR(right, 576, 3);
  EXPECT_NEAR(top, 284, 3);
  EXPECT_NEAR(foot, 460, 3);
  // Just under the foot the shadow darkens the white; further down, and
  // beside the product past the shadow's reach, the ground is white.
  EXPECT_LT(picture->at(400, foot + 4).r, 245) << "foot at " << foot;
  EXPECT_EQ(picture->at(400, foot + 60), (Rgba{255, 255, 255, 255})) << "foot at " << foot;
  // x 160 is 64 pixels left of the product but still inside the frame, which starts at 136, so a
  // shadow as wide as the frame would be noticed here.
  EXPECT_EQ(picture->at(160, foot - 4), (Rgba{255, 255, 255, 255})) << "foot at " << foot;
}

// The scene's desk photo drawn by the image model goes through the
// foreground check (the small model marks dark objects) before the
// seller's cut-out is laid onto it: an object drawn anyway is painted out,
// one too large to remove sends the image to the studio backdrop with the
// seller's note, a clean photo is used as it is.
TEST_F(SetImageGeneration, ADrawnDeskPhotoPassesTheForegroundCheckBeforeTheProductIsLaidOnIt) {
  context_.route = ImageStudioRoute::kLocalComposition;
  struct Case {
    const char* name;
    std::uint32_t x, y, side;
    bool refused;
  };
  // A side of 0 draws no object. The small one covers 130 x 130 pixels, under 3 percent of the
  // picture; the large one 600 x 600 of 800 x 800, about 56 percent.
  const Case cases[] = {
      {"clean desk", 0, 0, 0, false},
      {"small object in a corner", 40, 40, 130, false},
      {"object over half the picture", 100, 100, 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage desk(800, 800, {236, 232, 224, 255});
    for (std::uint32_t y = c.y; y < c.y + c.side; ++y)
      for (std::uint32_t x = c.x; x < c.x + c.side; ++x) desk.set(x, y, {28, 30, 40, 255});
    // Clears the answers and the recorded requests of the case before, so the count of one
    // generation below belongs to this case alone.
    server_.reset();
    server_.on("POST", "/images/generations", image_answer(png_of(desk)));
    const auto asset = generate(item_of("scene", 2));
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(calls("/images/generations"), 1u);
    if (c.refused) {
      EXPECT_EQ(asset->consistency_note, foreground_refused_note());
      EXPECT_TRUE(asset->quality->ends_with("；注意：" + foreground_refused_note())) << *asset->quality;
    } else {
      EXPECT_FALSE(asset->consistency_note) << *asset->consistency_note;
    }
    // The picture under the texts: nothing dark is left of the object, and
    // the photo the check read is not left beside the image.
    auto picture = imaging::decode_rgba_file(side_file(*asset, "-model.png"));
    ASSERT_TRUE(picture) << picture.error();
    // The sample is the object's own middle: 40 + 65 = 105 for the small one and 100 + 300 = 400
    // for the large one. The object was drawn with red 28, so a value over 150 means it is gone.
    if (c.side > 0) {
      EXPECT_GT(picture->pixel(c.x + c.side / 2, c.y + c.side / 2)[0], 150);
    }
    EXPECT_FALSE(fs::exists(side_file(*asset, "-background.png")));
  }
}

TEST_F(SetImageGeneration, AModelAnswerThatIsNoImageFailsTheItem) {
  // The base64 is valid and only the decoded bytes are no picture, so the failure comes from the
  // image decoder and not from reading the response.
  server_.enqueue("POST", "/images/edits", image_answer("NOT AN IMAGE"));
  const auto asset = generate(item_of("scene", 2));
  ASSERT_FALSE(asset.has_value());
  EXPECT_TRUE(asset.error().starts_with("生图返回的图片无法解码：")) << asset.error();
  // The error must be longer than its fixed start, which means the decoder's reason is passed on.
  EXPECT_GT(asset.error().size(), std::string_view("生图返回的图片无法解码：").size());

  // A few bytes that declare a picture of gigabytes are refused from their
  // header, before any pixel memory is taken.
  server_.enqueue("POST", "/images/edits", image_answer(lumora::testing::png_declaring(60000, 60000)));
  const auto bomb = generate(item_of("scene", 3));
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error(), "生图返回的图片无法解码：图片尺寸 60000×60000 超过 256000000 像素上限");
}

// The drawn-text check: which reviews lead to the one redraw, which image
// stays as the model's copy, and when the warning goes into the quality.
TEST_F(SetImageGeneration, DrawnTextIsCheckedAndRedrawnOnce) {
  const std::string warning = "；注意：模型底图可能残留文字，建议重新生成这张";
  // Each case gives the answers in the order they are asked for: first picture, first review,
  // redraw, second review. The remaining fields are the edit requests expected, the colour of the
  // copy that stays and whether the warning is added.
  struct Case {
    std::string_view name;
    std::string vision_model;
    std::vector<FakeAnswer> reviews;
    FakeAnswer redraw;
    std::size_t model_calls;
    Rgba kept;
    bool warned;
  };
  // A first review that fails counts as no finding: no redraw and no warning. After a redraw the
  // rule turns round: a second review that fails leaves the warning, because text had been seen
  // and nothing has shown it gone.
  const Case cases[] = {
      {"no vision model", " ", {}, image_answer(png_of(800, 800, kBlue)), 1, kRed, false},
      {"clean at once", "qwen-vl", {review(false)}, image_answer(png_of(800, 800, kBlue)), 1, kRed, false},
      {"check fails", "qwen-vl", {FakeAnswer::error(500, "down")}, image_answer(png_of(800, 800, kBlue)), 1, kRed, false},
      {"text twice", "qwen-vl", {review(true), review(true)}, image_answer(png_of(800, 800, kBlue)), 2, kBlue, true},
      {"text then clean", "qwen-vl", {review(true), review(false)}, image_answer(png_of(800, 800, kBlue)), 2, kBlue,
       false},
      {"text, second check fails", "qwen-vl", {review(true), FakeAnswer::error(500, "down")},
       image_answer(png_of(800, 800, kBlue)), 2, kBlue, true},
      {"redraw undecodable", "qwen-vl", {review(true), review(true)}, image_answer("GARBAGE"), 2, kRed, true},
      {"redraw fails", "qwen-vl", {review(true), review(false)}, FakeAnswer::error(401, "no"), 2, kRed, false},
  };
  for (const auto& c : cases) {
    // The counts below are absolute, and some cases never use their queued redraw; without the
    // reset it would be served to the next case.
    server_.reset();
    context_.vision_model = c.vision_model;
    server_.enqueue("POST", "/images/edits", image_answer(png_of(800, 800, kRed)));
    server_.enqueue("POST", "/images/edits", c.redraw);
    for (const auto& answer : c.reviews) server_.enqueue("POST", "/chat/completions", answer);
    const auto asset = generate(item_of("scene", 2));
    ASSERT_TRUE(asset.has_value()) << c.name << ": " << asset.error();
    EXPECT_EQ(calls("/images/edits"), c.model_calls) << c.name;
    // Two reviews are expected even where the redraw failed or could not be decoded. The red
    // picture is then judged once more, and that second answer decides the warning.
    EXPECT_EQ(calls("/chat/completions"), c.reviews.size()) << c.name;
    const auto model_copy = imaging::decode_rgba_file(side_file(*asset, "-model.png"));
    ASSERT_TRUE(model_copy.has_value());
    // A pixel near the corner of the model's copy is enough, since each picture has one colour
    // throughout.
    EXPECT_EQ(model_copy->at(5, 5), c.kept) << c.name;
    EXPECT_EQ(asset->quality->ends_with(warning), c.warned) << c.name << ": " << *asset->quality;
    // Only here are there two prompts to compare. The redraw must repeat the first prompt
    // unchanged and add its extra demand at the end.
    if (c.model_calls == 2) {
      const auto prompts = server_.requests();
      std::vector<std::string> sent;
      for (const auto& request : prompts)
        if (request.path.ends_with("/images/edits")) sent.push_back(request.part("prompt")->data);
      EXPECT_EQ(sent[1].substr(0, sent[0].size()), sent[0]) << c.name;
      EXPECT_TRUE(sent[1].ends_with("画面只能有商品、台面、道具和光线。")) << c.name;
    }
  }
}

TEST_F(SetImageGeneration, AReferenceThatCannotBeResolvedEndsTheImage) {
  // With neither a photo nor researched material there is nothing to show the model, so the error
  // comes before any request is sent.
  task_.source_images.clear();
  const auto asset = generate(item_of("main", 1));
  EXPECT_EQ(asset.error(), "当前任务没有可用的商品实拍图：请上传一张商品图，或补充同款公开素材后重试。");
  EXPECT_EQ(server_.request_count(), 0u);
}

// A picture whose pixels tell their own position: red is x, green is y.
RgbaImage position_picture(std::uint32_t width, std::uint32_t height) {
  // Positions are stored in bytes, so neither side may be longer than 256 or the values would wrap
  // and no longer name one place.
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      image.set(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
  return image;
}

TEST(CropCloseUpDetail, CutsTheWindowTheTextNames) {
  const RgbaImage picture = position_picture(200, 200);
  struct Case {
    std::string_view text;
    std::uint32_t x, y, side;
  };
  // On 200 pixels the window is 112 wide, or 88 for texture words, and centred: (200 - 112) / 2 =
  // 44 and (200 - 88) / 2 = 56. Its top is at 36 for upper parts and 60 otherwise; for the base it
  // would be 100 and is held at 200 - 112 = 88.
  const Case cases[] = {
      {"按键手感", 44, 36, 112},  // upper part
      {"底座防滑", 44, 88, 112},  // as low as the window goes (100 > 200 - 112)
      {"做工精细", 56, 60, 88},   // texture: tighter, middle height
      {"按键做工", 56, 36, 88},   // both: tighter and high
      {"整体外观", 44, 60, 112},  // neither
  };
  for (const auto& c : cases) {
    // The output is asked for in the window's own size, so nothing is scaled and the first pixel's
    // colours are the window's left and top.
    const RgbaImage cut = crop_close_up_detail(picture, c.side, c.side, c.text);
    ASSERT_EQ(cut.width(), c.side) << c.text;
    ASSERT_EQ(cut.height(), c.side) << c.text;
    EXPECT_NEAR(cut.at(0, 0).r, c.x, 1) << c.text;
    EXPECT_NEAR(cut.at(0, 0).g, c.y, 1) << c.text;
    // The last pixel confirms the window's height; a smaller cut stretched to the same size would
    // begin correctly but end too early.
    EXPECT_NEAR(cut.at(c.side - 1, c.side - 1).g, c.y + c.side - 1, 1) << c.text;
  }
  // A picture only 12 pixels wide comes back whole and in its own size instead of as a sliver
  // enlarged to 800 x 800.
  const RgbaImage narrow = position_picture(12, 200);
  const RgbaImage kept = crop_close_up_detail(narrow, 800, 800, "按键");
  EXPECT_EQ(kept.width(), 12u);
  EXPECT_EQ(kept.height(), 200u);
  EXPECT_EQ(crop_close_up_detail(narrow, 800, 800, "按键").at(11, 199), narrow.at(11, 199));
  // A small picture that is not that narrow is still enlarged to the width asked for, and an empty
  // text is accepted.
  EXPECT_EQ(crop_close_up_detail(position_picture(100, 50), 300, 600, "").width(), 300u);
}

// The task and its facts carry different product names, so the prompt shows which is used. The
// empty model and the function made of one ideographic space stand for two kinds of missing value.
ImageStudioTask prompt_task() {
  ImageStudioTask task;
  task.product_name = "任务里的名字";
  ImageStudioFacts facts;
  facts.product_name = " 静音无线鼠标 ";
  facts.category = "电脑外设";
  facts.brand = " 罗技 ";
  facts.model = "";
  facts.material = "ABS";
  facts.function = "\u3000";
  facts.selling_points = {"静音", "长续航"};
  task.facts = facts;
  return task;
}

// Every text field is filled, so a line of the prompt that lost its field would show. The angle is
// "back", which matters only for derived references.
ImageStudioPlanItem prompt_item() {
  ImageStudioPlanItem item;
  item.kind = "scene";
  item.purpose = "展示办公场景";
  item.scene = "白色书桌";
  item.composition = "商品居中偏右";
  item.visual_focus = "侧面线条";
  item.avoid = "不要出现键盘";
  item.required_angle = "back";
  return item;
}

TEST(SetImagePrompt, TheTwelveLinesAreFilledFromFactsAndItem) {
  // The facts' name wins over the task's and is trimmed, as is the brand. The empty model and the
  // blank function both read 未确认, and the selling points are joined with 、.
  const std::string expected =
      "为电商商品「静音无线鼠标」制作一张场景图的商业摄影底图。\n"
      "商品事实（仅用于理解商品，不得在画面里写出来）：类目 电脑外设；品牌 罗技；型号 未确认；材质 ABS；功能 未确认；"
      "卖点 静音、长续航。\n"
      "本张职责：展示办公场景。\n"
      "场景（必须照做，不要简化成纯色背景）：白色书桌。\n"
      "构图：商品居中偏右。\n"
      "视觉焦点：侧面线条。\n"
      "商品一致性（硬性要求）：以随附的用户实拍图为准，商品本体的形状、比例、颜色、材质、按键与开口的位置布局、"
      "品牌标识必须与实拍图是同一件商品；不得换成别的款式、别的颜色或别的大小。\n"
      "拍摄角度（硬性要求）：必须保持与随附实拍图**完全相同的拍摄角度和商品朝向**，不得把商品转过来、不得换到别的视角、"
      "不得改变商品的三维形状；只允许推近、拉远、平移镜头。凭空换角度会让商品看起来是假的。\n"
      "本屏画面类型（硬性要求）：本屏是实拍场景：商品自然地放在真实使用环境里，环境元素清晰但轻微虚化。\n"
      "拍摄要求：把商品自然地放进上面描述的场景里，重建该场景的台面、道具、环境和光线；商品必须有真实的接触阴影和空间透视，"
      "画面要有商业摄影的层次、景深与质感，但商品本身不得被改造。\n"
      "禁止：画面中出现任何文字、汉字、字母、数字、二维码、水印、角标、参数表或海报版式（中文文案由软件在本地排版，"
      "不需要你生成）；禁止出现人物、人的手或手指；禁止添加未核验的功效、规格、厂家、价格信息。\n"
      "本张特别注意事项：不要出现键盘";
  ImageStudioPlanItem item = prompt_item();
  // The padding is trimmed before the picture type is looked up; otherwise the type would not
  // match its rule.
  item.visual_kind = " 实拍场景 ";
  EXPECT_EQ(set_image_prompt(prompt_task(), item, StudioReference{}), expected);

  // Without facts: the task's name as stored and the fallbacks.
  ImageStudioTask bare;
  // The task's own name is used with its spaces kept, unlike the trimmed name from the facts.
  // Missing selling points become 真实商品 and a blank avoid text becomes 无.
  bare.product_name = " 鼠标 ";
  item.avoid = " ";
  const std::string prompt = set_image_prompt(bare, item, StudioReference{});
  EXPECT_TRUE(prompt.starts_with("为电商商品「 鼠标 」制作一张场景图的商业摄影底图。\n"
                                 "商品事实（仅用于理解商品，不得在画面里写出来）：类目 未确认；品牌 未确认；型号 未确认；"
                                 "材质 未确认；功能 未确认；卖点 真实商品。\n"));
  EXPECT_TRUE(prompt.ends_with("\n本张特别注意事项：无"));
}

TEST(SetImagePrompt, PictureTypeRuleAndAppendix) {
  const std::string inferred =
      "\n这张图的机位：把同一件商品转到背面视角。只允许改变相机与商品之间的角度，商品本身的外观、颜色分区、材质、比例、"
      "品牌标识位置、按键与接口的数量和位置必须与参考图完全一致，不得增加或减少任何部件，不得改变形状和尺寸比例。"
      "画面里只能有这一件商品，不能出现第二件同类商品。不要画任何文字、字母、数字、Logo、参数、水印或界面元素。";
  const std::string diagram =
      "\n这张图是明确标注的结构示意图：只允许表现这类商品的通用内部构成，画面要一眼看出是示意（干净的剖面/分层示意），"
      "不要伪造品牌标识、型号丝印、具体参数或真实零件编号。";
  // The last two references are both inferred by AI and differ only in inferred_angle: set, it
  // brings the camera appendix; unset, the one for structure diagrams. An ordinary photo adds
  // none.
  const StudioReference photo{};
  const StudioReference derived{.provenance = ImageStudioProvenance::kAiInferred, .inferred_angle = true};
  const StudioReference structure{.provenance = ImageStudioProvenance::kAiInferred};
  struct Case {
    std::string visual_kind, kind;
    StudioReference reference;
    std::string rule, appendix;
  };
  // A known picture type gives its own rule. An unknown one falls back to the item's kind, so "其它"
  // on a detail image gets the detail rule, while a main image without a type gets an empty line.
  const Case cases[] = {
      {"结构示意", "selling", structure,
       "本屏需要展示内部结构：可以用半透明外壳或剖视的示意画法，让内部结构与关键部件清晰可见；这是示意性表达，"
       "允许弱化真实外观。",
       diagram},
      {"推导视角", "scene", derived,
       "本屏需要展示实拍图里没有的机位：只允许改变相机与商品之间的角度，商品的外观、配色分区、材质、比例、品牌标识位置、"
       "部件数量与位置必须与参考图完全一致，不得增减任何部件。",
       inferred},
      {"特写", "detail", photo,
       "本屏是特写：镜头必须推近到该局部，让这个局部占满画面 70% 以上，不要出现商品全貌；产品细节的纹理、接缝、"
       "结构必须清晰可辨。",
       ""},
      {"对比", "selling", photo,
       "本屏需要对比表达：画面中可以并排或上下呈现对比关系（例如两种模式、前后差异、与常见规格的差异），"
       "对比关系必须一眼可读。",
       ""},
      {"尺寸", "selling", photo,
       "本屏需要尺寸感：商品必须完整入画，画面里放一件买家熟悉的参照物（硬币、手机、手掌大小的常见物、尺子刻度），"
       "让买家能直接判断大小。",
       ""},
      {"其它", "detail", photo, "本屏是细节图：镜头必须推近到该局部，局部占满画面 70% 以上，不要出现商品全貌。", ""},
      {"", "main", photo, "", ""},
  };
  for (const auto& c : cases) {
    ImageStudioPlanItem item = prompt_item();
    item.visual_kind = c.visual_kind;
    item.kind = c.kind;
    const std::string prompt = set_image_prompt(prompt_task(), item, c.reference);
    // The rule is searched together with the label before it and the heading after it. An empty
    // rule alone would be found in any prompt, and a longer rule than expected would pass.
    EXPECT_NE(prompt.find("\n本屏画面类型（硬性要求）：" + c.rule + "\n拍摄要求："), std::string::npos) << c.visual_kind;
    EXPECT_TRUE(prompt.ends_with("本张特别注意事项：不要出现键盘" + c.appendix)) << c.visual_kind;
  }
  // A derived view with no canonical required angle is turned to the front.
  ImageStudioPlanItem unknown = prompt_item();
  // "left side" is no key the angle table knows, so the view name falls back to 正面.
  unknown.required_angle = "left side";
  EXPECT_NE(set_image_prompt(prompt_task(), unknown, derived).find("转到正面视角"), std::string::npos);
}

TEST(SetImageQuality, TheFourTemplates) {
  const ImageStudioPlanItem back = prompt_item();  // required angle "back"
  ImageStudioPlanItem alias = prompt_item();
  // "BACK" is recognised and shown as 背面, while the Chinese word 背面 itself is not a known key and
  // is shown as 其它 in the texts below.
  alias.required_angle = "BACK";
  ImageStudioPlanItem chinese = prompt_item();
  chinese.required_angle = "背面";
  ImageStudioPlanItem main = prompt_item();
  main.kind = "main";
  ImageStudioPlanItem sku = prompt_item();
  sku.kind = "sku";
  ImageStudioPlanItem detail = prompt_item();
  detail.kind = "detail";
  const StudioReference photo{.source_label = "你上传的实拍图"};
  // The reference was made for three_quarter while the item asks for back. The quality text then
  // names the angle really shown and the one that is missing, in place of the source label.
  const StudioReference derived{.provenance = ImageStudioProvenance::kAiInferred,
                                .source_label = "AI 推导背面视角",
                                .inferred_angle = true,
                                .angle = "three_quarter"};
  ai_gateway::GeneratedProductImage generated;
  generated.model = "Qwen/Qwen-Image-Edit";
  generated.route = "REFERENCE_EDIT_UNCONTROLLED";
  // The same text is expected after "注意：" in the derived case below, where it also switches the
  // background wording from the model to the local backdrop.
  const std::string note = background_failure_note("超时");
  const std::pair<std::string, std::string> cases[] = {
      {verified_material_quality("官方详情图", 800, 800),
       "本屏未走生图：直接使用核验通过的同款真实素材（官方详情图）＋本地排版主张与数据；尺寸 800x800"},
      {local_composition_quality(alias, photo, "Kolors", 750, 1000, std::nullopt),
       "商品为本地抠图的真实像素（背面，来源：你上传的实拍图）；背景由免费模型 Kolors 生成；本地排版中文；尺寸 750x1000"},
      {local_composition_quality(chinese, photo, "Kolors", 750, 1000, std::nullopt),
       "商品为本地抠图的真实像素（其它，来源：你上传的实拍图）；背景由免费模型 Kolors 生成；本地排版中文；尺寸 750x1000"},
      // The model is named only for a background it drew: not for the
      // backdrop that stood in for a failed one, nor for the white and the
      // backdrop drawn here for main, SKU and detail images.
      {local_composition_quality(back, derived, "Kolors", 1000, 750, note),
       "商品为本地抠图的真实像素（实际为45 度）；缺少背面真实资料，未做角度推导；背景为本地摄影棚背景，未调用生图模型；"
       "本地排版中文；尺寸 1000x750；注意：本张场景背景生成失败（超时），已用本地摄影棚背景代替"},
      {local_composition_quality(main, photo, "Kolors", 800, 800, std::nullopt),
       "商品为本地抠图的真实像素（背面，来源：你上传的实拍图）；背景为本地纯白底，未调用生图模型；本地排版中文；尺寸 800x800"},
      {local_composition_quality(sku, photo, "Kolors", 800, 800, std::nullopt),
       "商品为本地抠图的真实像素（背面，来源：你上传的实拍图）；背景为本地纯白底，未调用生图模型；本地排版中文；尺寸 800x800"},
      {local_composition_quality(detail, photo, "Kolors", 800, 800, std::nullopt),
       "商品为本地抠图的真实像素（背面，来源：你上传的实拍图）；背景为本地摄影棚背景，未调用生图模型；本地排版中文；尺寸 "
       "800x800"},
      {image_model_quality(generated, "你上传的实拍图", 1600, 1600, false, std::nullopt),
       "本地排版中文完成；生图模型 Qwen/Qwen-Image-Edit（REFERENCE_EDIT_UNCONTROLLED）；参考：你上传的实拍图；尺寸 1600x1600"},
      {image_model_quality(generated, "你上传的实拍图", 1024, 1024, true, std::nullopt),
       "本地排版中文完成；生图模型 Qwen/Qwen-Image-Edit（REFERENCE_EDIT_UNCONTROLLED）；参考：你上传的实拍图；尺寸 "
       "1024x1024；注意：模型底图可能残留文字，建议重新生成这张"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace lumora::image_studio
