// The seller's reference links run in the test process: pictures over HTTPS
// from the fixture host under pinned names, every refusal checked against
// the stored task and the reference folder.
#include "image_studio/seller_references.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "image_studio/reference_sources.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_step_home.h"
#include "image_studio/studio_task_guard.h"
#include "listing/web_reference_fakes.h"
#include "support/forked_holder.h"

namespace lumora::image_studio {
namespace {

using lumora::testing::FixturePage;

// Joins the studio's task store with the fixture web host: SetUp serves three pictures, add runs
// one link through the real function, and the tests then read the task back from the store.
class SellerReferencesTest : public StudioStepHome, protected listing::WebReferenceFakes {
 protected:
  void SetUp() override {
    StudioStepHome::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before its results are used.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(make_picture());
    web_ = in_process_services();
    for (const char* path : {"/a.png", "/b.png", "/c.png"}) serve_picture(path);
  }

  // Hands the link to the function under test with the fixture's own connection, folders and web_,
  // which SetUp must have filled first.
  Result<ImageStudioTask> add(std::string_view id, std::string_view url, std::string_view angle) {
    return add_reference_image_from_url(step_connection_, paths(), id, url, angle, web_);
  }

  // A folder that was never made counts as empty; without the check the directory iterator would
  // throw for a missing path.
  std::size_t files_in_reference_folder(std::string_view id) {
    const auto folder = studio_reference_dir(paths().listing_assets_dir(), id);
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }

  // The path is only text and no file is written for it, so pictures made here never add to
  // files_in_reference_folder.
  static ImageStudioSourceImage reference(std::string angle, std::string source = "user_reference") {
    ImageStudioSourceImage image;
    image.angle = std::move(angle);
    image.source = std::move(source);
    image.path = "/refs/" + image.angle + ".png";
    return image;
  }

  listing::WebReferenceServices web_;
};

TEST_F(SellerReferencesTest, ALaterLinkForAnAngleReplacesTheSellersEarlierOne) {
  ImageStudioTask task = new_task(photo_);
  ImageStudioPlanItem back_item;
  back_item.index = 4;
  back_item.kind = "main";
  back_item.required_angle = "back";
  ImageStudioPlanItem detail_item = back_item;
  detail_item.index = 6;
  detail_item.kind = "detail";
  detail_item.required_angle = "detail";
  task.plan = {back_item, detail_item};
  task.missing_angles = {"back", "detail"};
  // A researched picture for the same angle as the coming links: replacing the seller's own back
  // picture must leave this one and its material alone.
  task.source_images.push_back(reference("back", "auto_reference"));
  ImageStudioMaterial researched;
  researched.angle = "back";
  researched.kind = "整机实拍";
  researched.provenance = ImageStudioProvenance::kEcommerce;
  researched.source_label = "电商公开资料（item.jd.com）";
  task.knowledge.materials.push_back(researched);
  task.error = "旧的提示";
  store(task);

  // Blanks and a tab around the link are accepted. The second link names the angle as "BACK" and
  // still replaces the picture stored under "back", so one seller's picture is left after two
  // downloads.
  ASSERT_TRUE(add(task.id, fmt::format("  {}\t", image_url("/a.png")), "back"));
  auto replaced = add(task.id, image_url("/b.png"), "BACK");
  ASSERT_TRUE(replaced) << replaced.error();
  // The store is read again so that the returned task is proved equal to what was saved, not only
  // correct in memory.
  const ImageStudioTask saved = stored(task.id);
  EXPECT_EQ(saved, *replaced);

  ASSERT_EQ(saved.source_images.size(), 3u);  // the photo, the researched back and the seller's back
  EXPECT_EQ(saved.source_images[1].source, "auto_reference");
  const ImageStudioSourceImage& added = saved.source_images[2];
  EXPECT_EQ(added.source, "user_reference");
  EXPECT_EQ(added.angle, "back");
  EXPECT_EQ(added.source_domain, "images.example.test");
  EXPECT_TRUE(added.rights_confirmed);
  EXPECT_EQ(added.asset_ref, std::nullopt);

  ASSERT_EQ(saved.knowledge.materials.size(), 2u);
  EXPECT_EQ(saved.knowledge.materials[0], researched);
  const ImageStudioMaterial& material = saved.knowledge.materials[1];
  EXPECT_EQ(material.angle, "back");
  EXPECT_EQ(material.kind, "整机实拍");
  EXPECT_EQ(material.provenance, ImageStudioProvenance::kUserPhoto);
  EXPECT_EQ(material.source_label, "客户提供的同款参考图（images.example.test）");
  EXPECT_EQ(material.note, "由客户从公开商品页复制提供");
  EXPECT_DOUBLE_EQ(material.confidence, 1.0);
  EXPECT_EQ(material.local_path, added.path);

  // The back photo moved the detail item onto the real back picture; the
  // replaced file stays on disk.
  EXPECT_EQ(saved.plan[1].required_angle, "detail");
  // The back picture clears only its own angle; nothing was added for detail, which stays listed.
  EXPECT_EQ(saved.missing_angles, std::vector<std::string>{"detail"});
  // The old message is cleared by a link that succeeds and has nothing to report.
  EXPECT_EQ(saved.error, std::nullopt);
  // Two files for one remaining reference: /a.png was saved by the first call and is not deleted
  // when /b.png takes its place.
  EXPECT_EQ(files_in_reference_folder(task.id), 2u);
  EXPECT_EQ(saved.status, task.status);
  EXPECT_EQ(saved.facts, task.facts);

  // "LEFT" is stored as side. The detail item now moves to that angle, and the message names it by
  // its plan index, 6, not by its position 1 in the vector.
  auto side = add(task.id, image_url("/c.png"), "LEFT");
  ASSERT_TRUE(side) << side.error();
  EXPECT_EQ(side->plan[1].required_angle, "side");
  EXPECT_EQ(side->error, "第 6 张改用侧面角度的真实照片");
}

TEST_F(SellerReferencesTest, AnglesAndTheLimitOfSix) {
  // Aliases and padded keys are brought to one stored key: "45度" becomes three_quarter and "box"
  // becomes packaging. Empty text and 正面 both end as side.
  const std::vector<std::pair<std::string, std::string>> angles = {
      {"LEFT", "side"}, {"45度", "three_quarter"}, {"", "side"}, {"正面", "side"}, {" top_detail ", "top_detail"},
      {"box", "packaging"}};
  for (const auto& [angle, key] : angles) {
    // A fresh task for each angle keeps the count of seller pictures at one, so the limit is not
    // met and back() is the picture just added.
    const ImageStudioTask task = new_task(photo_);
    store(task);
    auto added = add(task.id, image_url("/a.png"), angle);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->source_images.back().angle, key) << angle;
    EXPECT_EQ(added->knowledge.materials.back().kind, material_kind_label(key)) << angle;
  }

  ImageStudioTask full = new_task(photo_);
  for (const char* angle : {"front", "side", "back", "top", "bottom", "detail"}) {
    full.source_images.push_back(reference(angle));
  }
  store(full);
  // The full task already holds a back picture, yet the link is refused: the limit applies even
  // where the new picture would have replaced an old one.
  auto refused = add(full.id, image_url("/a.png"), "back");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kSellerReferencesFull);

  // Researched pictures do not count.
  ImageStudioTask five = new_task(photo_);
  // Five seller pictures and two researched ones make seven, but only the five count, so the next
  // link is taken as the sixth.
  for (const char* angle : {"front", "side", "back", "top", "bottom"}) five.source_images.push_back(reference(angle));
  for (const char* angle : {"size", "detail"}) five.source_images.push_back(reference(angle, "auto_reference"));
  store(five);
  EXPECT_TRUE(add(five.id, image_url("/a.png"), "size"));
}

TEST_F(SellerReferencesTest, RefusalsSaveNothing) {
  const auto tiny = imaging::encode_png(imaging::RgbaImage(95, 95, {1, 2, 3, 255}));
  ASSERT_TRUE(tiny);
  pages_.set_page("/tiny.png", FixturePage{.content_type = "image/png", .body = *tiny});
  // The header claims a PNG while the body is text, so the refusal has to come from the bytes
  // themselves.
  pages_.set_page("/text.png", FixturePage{.content_type = "image/png", .body = "plain text"});
  // The first address is acceptable and only the redirect leads to the loopback address, so a
  // check of the pasted link alone would not stop it.
  pages_.set_page("/loop.png", FixturePage{.status = 302, .body = "", .headers = {{"Location", "https://127.0.0.1/a.png"}}});
  const ImageStudioTask task = new_task(photo_);
  store(task);
  // The task is compared in its stored form on both sides, so a difference made by saving and
  // loading cannot be taken for a change made by a refused link.
  const ImageStudioTask before = stored(task.id);

  // An empty text means that only the refusal is checked and its wording is left open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \u3000", "请先粘贴图片链接"},
      {"http://images.example.test/a.png", "在线参考图只允许使用 HTTPS 来源"},
      {image_url("/a.png", "127.0.0.1"), "在线参考图来源不能是本机或 IP 地址"},
      {"https://localhost/a.png", "在线参考图来源不能是本机或 IP 地址"},
      {image_url("/tiny.png"), "参考图尺寸过小，无法可靠核验"},
      {image_url("/text.png"), ""},
      {image_url("/loop.png"), ""},
      {image_url("/missing.png"), ""},
  };
  for (const auto& [url, text] : cases) {
    auto added = add(task.id, url, "side");
    ASSERT_FALSE(added) << url;
    if (!text.empty()) {
      EXPECT_EQ(added.error(), text) << url;
    }
    EXPECT_EQ(stored(task.id), before) << url;
  }
  EXPECT_EQ(files_in_reference_folder(task.id), 0u);

  // Another process works on the task: the link is refused at once.
  const std::filesystem::path data_dir = paths().local_data_dir;
  // The guard is a local of the holder's function, so the task stays taken only while keep() has
  // not returned. Returning false reports that it could not be taken, which held() then shows.
  lumora::testing::ForkedHolder holder([&](const std::function<void()>& keep) {
    auto guard = StudioTaskGuard::take(data_dir, task.id);
    if (!guard) return false;
    keep();
    return true;
  });
  ASSERT_TRUE(holder.held());
  auto busy = add(task.id, image_url("/a.png"), "side");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kStudioTaskBusy);
  // An unknown id gets its own error even while the other task is held, so the two refusals cannot
  // be mixed up.
  auto missing = add("image-studio-00000000000000000000000000000000", image_url("/a.png"), "side");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kStudioTaskMissing);
  EXPECT_EQ(stored(task.id), before);
}

}  // namespace
}  // namespace lumora::image_studio
