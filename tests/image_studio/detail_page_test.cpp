/*
 * Follows a detail page from a finished image set to a saved PNG, in the three stages the code
 * offers. choose_detail_page_sections turns a task's plan and assets into sections,
 * render_detail_page draws sections and facts onto a canvas, and compose_detail_page runs from the
 * assets to a file and the asset record that describes it. The rendering tests use a font with
 * fixed advances, so text widths can be worked out by hand and read back with run_end. Each test
 * works in a temporary folder of its own, since the choice of sections depends on which files
 * exist.
 */
#include "image_studio/detail_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "image_studio/studio_typesetting.h"
#include "image_studio/canvas_probe.h"
#include "imaging/fixed_advance_font.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using imaging::Rgba;
using imaging::RgbaImage;
using lumora::testing::FixedAdvanceFont;
using testing::opaque;
using testing::run_end;
using lumora::testing::TempDir;


// A failed write is recorded as a test failure but the path is still returned, so the caller runs
// on and may fail a second time for the same cause.
fs::path write_picture(const fs::path& file, std::uint32_t width, std::uint32_t height, Rgba colour) {
  const Status written = imaging::write_png_file(file, RgbaImage(width, height, colour));
  EXPECT_TRUE(written.has_value()) << written.error();
  return file;
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete before its path is handed on.
fs::path write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

// Without a file the asset keeps an unset output_path, which is how an image that was never
// produced looks. A path to a file that does not exist is a different case, and the tests use
// both.
ImageStudioAsset asset_of(std::string kind, std::uint32_t index, std::optional<fs::path> file,
                          std::string label = "") {
  ImageStudioAsset asset;
  asset.kind = std::move(kind);
  asset.index = index;
  if (file) asset.output_path = file->string();
  asset.source_label = std::move(label);
  return asset;
}

// The two pairs matter by their order: a section's title comes from the claim before the headline,
// its subtitle from the evidence before the supporting copy.
ImageStudioPlanItem plan_item(std::string kind, std::uint32_t index, std::string claim, std::string headline,
                              std::string evidence, std::string copy) {
  ImageStudioPlanItem item;
  item.kind = std::move(kind);
  item.index = index;
  item.claim = std::move(claim);
  item.headline = std::move(headline);
  item.evidence = std::move(evidence);
  item.supporting_copy = std::move(copy);
  return item;
}


// Directory iteration has no defined order, so the names are sorted to be comparable with a fixed
// list.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DetailPageSections, KindOrderFirstOfEachPairExistingFilesAtMostEight) {
  TempDir dir;
  // One byte that is no picture is enough here: sections are chosen by whether the file exists,
  // not by whether it decodes.
  const auto file = [&](const std::string& name) { return write_bytes(dir / name, "x"); };
  // No asset names this file. It lies beside main2.png, and the expected list below shows it taken
  // in that picture's place.
  file("main2-model.png");
  ImageStudioTask task;
  // There is deliberately no item for main 4, detail or scene, so that titles without a plan are
  // covered too.
  task.plan = {
      plan_item("main", 1, "主张", "标题", "", "副文"),
      plan_item("main", 2, " ", "\u3000", "证据", "副文"),
      plan_item("selling", 2, "", "卖点", "", ""),
  };
  // The order is shuffled on purpose, so that the expected order can only come from the kinds and
  // indexes.
  const std::vector<ImageStudioAsset> given = {
      asset_of("sku", 1, file("sku1.png")),
      asset_of("main", 1, file("main1.png"), "你上传的实拍图"),
      asset_of("scene", 1, file("scene1.png")),
      asset_of("selling", 1, std::nullopt),
      asset_of("main", 2, file("main2.png")),
      asset_of("detail_page", 100, file("page.png")),
      asset_of("detail", 1, file("detail1.png")),
      asset_of("main", 3, dir / "gone.png"),  // no file: its pair is lost,
      asset_of("main", 3, file("main3.png")),  // later copies are not considered
      asset_of("selling", 2, file("selling2.png")),
      asset_of("main", 1, file("main1b.png")),
      asset_of("scene", 2, file("scene2.png")),
      asset_of("detail", 2, file("detail2.png")),
      asset_of("sku", 2, file("sku2.png")),
      asset_of("main", 4, file("main4.png")),
  };
  // Position 4, changed below, is main 2.
  std::vector<ImageStudioAsset> assets = given;
  // A derived view: its seller note stays off the page, only its marking.
  assets[4].provenance = "ai_inferred";
  assets[4].source_label = "AI 推导侧面视角（以你上传的实拍图为基准，属示意图）";
  const std::vector<DetailPageSection> sections = choose_detail_page_sections(task, assets);
  std::vector<fs::path> images;
  for (const DetailPageSection& section : sections) images.push_back(section.image_path.filename());
  // Main 1, 2 and 4, selling 2, two details and two scenes fill the eight places, so neither sku
  // file appears. Selling 1 has no path, and main1b.png repeats a pair already taken.
  EXPECT_EQ(images, (std::vector<fs::path>{"main1.png", "main2-model.png", "main4.png", "selling2.png",
                                           "detail1.png", "detail2.png", "scene1.png", "scene2.png"}));
  ASSERT_EQ(sections.size(), 8U);
  // The evidence is empty, so the supporting copy becomes the subtitle. The asset's source label
  // does not reach the section.
  EXPECT_EQ(sections[0], (DetailPageSection{"主张", "副文", dir / "main1.png", ""}));
  EXPECT_EQ(sections[1].label, "示意图");
  // A blank claim and headline give the kind's label; the evidence stays.
  EXPECT_EQ(sections[1].title, "主图");
  EXPECT_EQ(sections[1].subtitle, "证据");
  // No plan item: the label and no subtitle at all.
  EXPECT_EQ(sections[2].title, "主图");
  // Unset differs from the empty string expected for the next section, which has a plan item whose
  // evidence and copy are both empty.
  EXPECT_EQ(sections[2].subtitle, std::nullopt);
  EXPECT_EQ(sections[3].title, "卖点");
  EXPECT_EQ(sections[3].subtitle, "");
  EXPECT_EQ(sections[4].title, "细节图或详情图");
}

TEST(DetailPageRendering, HeaderSectionsTableAndFooterInOrder) {
  TempDir dir;
  const Rgba grey{128, 128, 128, 255};
  const FixedAdvanceFont font;
  // The blank material must give no table row, and the product name has none either: three rows
  // remain from the five fields set here.
  ImageStudioFacts facts;
  facts.brand = "A";
  facts.product_name = "B";
  facts.model = "三号";
  facts.material = " ";
  facts.dimensions = "五百毫升";
  const std::vector<DetailPageSection> sections = {
      {"标题", "副标题", write_picture(dir / "a.png", 1000, 1000, grey), "实拍"},
      {"乙", std::nullopt, write_bytes(dir / "b.png", "not a picture"), ""},
  };
  const auto rendered = render_detail_page(sections, facts, font);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  const RgbaImage& page = *rendered;
  // Header 82, section 750 + spacer, a spacer alone for the broken file,
  // table of three rows 260 (品牌, 型号, 规格), footer 82.
  ASSERT_EQ(page.width(), 750U);
  // 777 is the 750 px image plus a spacer of 27, so the page is 1228 rows high.
  ASSERT_EQ(page.height(), 82U + 777 + 27 + 260 + 82);

  // Header: "A", U+3000, "B" at size 30, 29 rows down.
  EXPECT_EQ(page.at(46, 28), opaque(kDeepViolet));
  // With this font ASCII advances half the size and a CJK character or U+3000 the full size: 15 +
  // 30 + 15 = 60.
  EXPECT_EQ(run_end(page, 46, 29, opaque(kWhite)), 46U + 60);
  // Section: the chip of "实拍" at (23, 23) in ink with its text at (34, 28);
  // the title at 616 and the subtitle at 668 of the 750 px image.
  EXPECT_EQ(page.at(33, 82 + 28), opaque(kInk));
  EXPECT_EQ(run_end(page, 34, 82 + 28, opaque(kWhite)), 34U + 36);
  // The row above the title lies in the shade, whose exact colour is not pinned; it must merely
  // differ from the text.
  EXPECT_NE(page.at(46, 82 + 615), opaque(kWhite));
  // Widths give the text sizes: two characters in 78 px are size 39, and the three of the subtitle
  // in 63 px are size 21.
  EXPECT_EQ(run_end(page, 46, 82 + 616, opaque(kWhite)), 46U + 78);
  EXPECT_EQ(run_end(page, 46, 82 + 668, opaque(kLavender)), 46U + 63);
  EXPECT_EQ(page.at(700, 82 + 100), grey);
  EXPECT_LT(page.at(700, 82 + 749).r, 60);  // the shade darkens the image's bottom
  // Two spacers.
  for (std::uint32_t y : {832U, 858U, 859U, 885U}) EXPECT_EQ(page.at(700, y), (Rgba{246, 246, 249, 255})) << y;
  // Table from 886: band with "规格参数", rows from 97, 44 apart.
  EXPECT_EQ(page.at(700, 886), opaque(kDeepViolet));
  // The table starts at 82 + 777 + 27 = 886. Its band is 82 rows high, so row 886 + 82 is the
  // first with the light background.
  EXPECT_EQ(run_end(page, 46, 886 + 29, opaque(kWhite)), 46U + 120);
  EXPECT_EQ(page.at(700, 886 + 82), (Rgba{248, 247, 252, 255}));
  EXPECT_EQ(run_end(page, 46, 886 + 97, opaque(kAccentViolet)), 46U + 42);
  // Values start in a column of their own at x 166, whatever the width of the label before them.
  EXPECT_EQ(page.at(166, 886 + 97), opaque(kInk));
  EXPECT_EQ(run_end(page, 166, 886 + 141, opaque(kInk)), 166U + 42);
  EXPECT_EQ(run_end(page, 166, 886 + 185, opaque(kInk)), 166U + 84);
  // Footer from 1146, its text of size 21 at 32.
  EXPECT_EQ(page.at(700, 1146), opaque(kDeepViolet));
  // 886 + 260 = 1146, and the footer's 82 rows end the page at 1228.
  EXPECT_EQ(page.at(46, 1146 + 32), opaque(kWhite));
  EXPECT_EQ(page.at(700, page.height() - 1), opaque(kDeepViolet));

  // Blank brand and name: "商品详情"; no value at all: no table.
  const auto bare = render_detail_page(sections, {}, font);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->height(), 82U + 777 + 27 + 82);
  EXPECT_EQ(run_end(*bare, 46, 29, opaque(kWhite)), 46U + 120);

  // A name that starts with the brand stands alone: five characters, not
  // brand, space and name.
  ImageStudioFacts branded;
  branded.brand = "象牌";
  branded.product_name = "象牌保温杯";
  const auto named = render_detail_page(sections, branded, font);
  ASSERT_TRUE(named.has_value());
  // Five characters at size 30 are 150 px; brand, space and name would be eight characters and 240
  // px.
  EXPECT_EQ(run_end(*named, 46, 29, opaque(kWhite)), 46U + 150);
}

TEST(DetailPageRendering, StopsAtSixteenThousandRows) {
  TempDir dir;
  const Rgba green{20, 160, 60, 255};
  // As wide as the page, so it is drawn unscaled and keeps its 2000 rows.
  const fs::path tall = write_picture(dir / "tall.png", 750, 2000, green);
  // Eight sections of 2027 rows after the header pass 16000 within the
  // last image: the table and footer are dropped.
  const std::vector<DetailPageSection> sections(8, DetailPageSection{"", std::nullopt, tall, ""});
  ImageStudioFacts facts;
  // With a model set the table would have a row, so its absence comes from the height limit and
  // not from empty facts.
  facts.model = "X3";
  const FixedAdvanceFont font;
  const auto page = render_detail_page(sections, facts, font);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->height(), kDetailPageMaxHeight);
  EXPECT_EQ(page->at(10, 0), opaque(kDeepViolet));
  EXPECT_EQ(page->at(10, 82 + 2000), (Rgba{246, 246, 249, 255}));
  // The eighth section starts at 82 + 7 x 2027 = 14271 and its image would run to 16271, so the
  // page's last row still falls inside it.
  EXPECT_EQ(page->at(10, 15999), green);
}

TEST(DetailPageComposition, SavesThePageBesideTheSetAndDescribesIt) {
  TempDir dir;
  ImageStudioTask task;
  // The underscore is there to be dropped: the folder in the expected asset_ref is
  // image-studio-ab12.
  task.id = "image-studio-ab_12";
  const std::vector<ImageStudioAsset> assets = {
      asset_of("main", 1, write_picture(dir / "main-01.png", 1000, 1000, {200, 80, 80, 255})),
      asset_of("scene", 2, write_picture(dir / "scene-02.png", 1000, 1000, {80, 80, 200, 255})),
  };
  const auto composed = compose_detail_page(task, assets);
  ASSERT_TRUE(composed.has_value()) << composed.error();
  const ImageStudioAsset& page = *composed;
  ASSERT_TRUE(page.output_path.has_value());
  const fs::path file(*page.output_path);
  EXPECT_EQ(file.parent_path(), dir.path());
  const std::string name = file.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("detail-page-[0-9a-f]{8}\\.png"))) << name;
  const auto decoded = imaging::decode_rgba_file(file);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width(), 750U);
  // 82 for the header, 2 x 777 for the sections and 82 for the footer. The task has no facts, so
  // there is no table.
  EXPECT_EQ(decoded->height(), 1718U);

  ImageStudioAsset expected;
  expected.kind = "detail_page";
  expected.index = 100;
  expected.asset_ref = "asset://listing-assets/generated/image-studio/image-studio-ab12/" + name;
  expected.output_path = file.string();
  expected.quality = "本地排版详情页长图；尺寸 750x1718，可直接上传到详情页";
  expected.provenance = "generated";
  expected.source_label = "本地确定性排版合成（图片全部来自这套图的产出）";
  // Comparing whole records also requires the members not set above, such as the error, to keep
  // their defaults.
  EXPECT_EQ(page, expected);

  // Each call writes a new file.
  const auto again = compose_detail_page(task, assets);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->output_path, page.output_path);
}

TEST(DetailPageComposition, RefusalsLeaveNoFile) {
  TempDir dir;
  const fs::path one = write_picture(dir / "main-01.png", 300, 300, {9, 9, 9, 255});
  const fs::path two = write_picture(dir / "main-02.png", 300, 300, {9, 9, 9, 255});
  ImageStudioTask task;
  task.id = "t";
  struct Case {
    std::string name;
    std::vector<ImageStudioAsset> assets;
    std::vector<fs::path> fonts;
    std::string error_start;
  };
  // The save is reached only when one of these candidates can be used on the machine running the
  // test; otherwise the last case would report the missing font instead.
  const std::vector<fs::path> system_fonts = imaging::system_listing_font_candidates();
  const Case cases[] = {
      {"one image", {asset_of("main", 1, one), asset_of("main", 2, dir / "gone.png")}, system_fonts,
       kTooFewDetailImages},
      {"no font", {asset_of("main", 1, one), asset_of("main", 2, two)}, {dir / "none.ttf"}, kNoTypesettingFont},
      // The page goes beside the first asset with a path, even a failed one.
      {"unwritable folder",
       {asset_of("scene", 1, dir / "missing" / "scene-01.png"), asset_of("main", 1, one), asset_of("main", 2, two)},
       system_fonts,
       "无法保存详情页长图："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = compose_detail_page(task, c.assets, c.fonts);
    ASSERT_FALSE(result.has_value());
    // Compared as a prefix, because the message for a failed save goes on after the colon.
    EXPECT_EQ(result.error().rfind(c.error_start, 0), 0U) << result.error();
    // The listing would show a leftover page, and also the folder "missing" had it been created.
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"main-01.png", "main-02.png"}));
  }
}

}  // namespace
}  // namespace lumora::image_studio
