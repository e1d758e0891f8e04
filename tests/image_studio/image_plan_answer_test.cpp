/*
 * Covers both directions of the exchange that plans an image set: the request built from a task,
 * and the mapping of a JSON answer onto plan items. Most tests go through map_answer, which parses
 * the text, builds the local plan for one fixed task and passes both to map_image_plan_answer, so
 * gaps in an answer can be filled from local data. Single fields are checked first, then
 * duplicates, order and numbering, then answers refused as a whole. The expected values depend on
 * the task made by side_photo_task, so a change there reaches nearly every test.
 */
#include "image_studio/image_plan_answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "image_studio/local_image_plan.h"

namespace lumora::image_studio {
namespace {

ImageStudioSourceImage photo_at(std::string path, std::string angle) {
  ImageStudioSourceImage image;
  image.path = std::move(path);
  image.angle = std::move(angle);
  image.source = "user_photo";
  return image;
}

// A mouse photographed from the side only: "front" is not covered and the
// preferred real angle is "side".
ImageStudioTask side_photo_task() {
  ImageStudioTask task;
  // Differs from the name in the facts, so that the request test can tell which of the two is
  // used: the one in the facts.
  task.product_name = "任务名";
  task.platform = "淘宝";
  // Main, scene, selling, detail and sku. The last two are above what a request may ask for and
  // come out as 10 and 6.
  task.counts = {2, 1, 0, 12, 9};
  // "Left" is expected to be read as the side view, whatever its case.
  task.source_images = {photo_at("/p/side.png", "Left")};
  ImageStudioFacts facts;
  facts.product_name = "无线鼠标";
  facts.category = "鼠标";
  // The padding must be gone when the brand appears in the request.
  facts.brand = " 象牌 ";
  facts.selling_points = {"静音", "长续航"};
  facts.unknown_facts = {"model"};
  task.facts = facts;
  return task;
}

// Text that is not JSON marks the test as failed and goes on with a null value, so a typing error
// in a case shows up as its own failure and does not end in a bad dereference.
Result<std::vector<ImageStudioPlanItem>> map_answer(std::string_view answer_text) {
  auto answer = json::parse(answer_text);
  EXPECT_TRUE(answer) << answer_text;
  const ImageStudioTask task = side_photo_task();
  const LocalImagePlan local = build_local_image_plan(task, false);
  return map_image_plan_answer(answer ? *answer : json::Value(), task, local.items);
}

// A usable item that sorts last, so that a case's own item comes first.
constexpr std::string_view kUsableSku =
    R"({"kind":"sku","index":9,"scene":"浅灰背景，正上方柔光，商品居中摆正","composition":"居中"})";
// Members without braces, to be spliced into an item. The text is long enough and concrete enough
// to pass the scene check, so a case using it tests something else.
constexpr std::string_view kScene = R"("scene":"浅色台面上，顶侧柔光箱斜打，背景虚化")";

TEST(ImagePlanAnswer, EachItemIsCheckedFieldByField) {
  using Field = std::function<std::string(const ImageStudioPlanItem&)>;
  // Each of these picks the one value a case compares, so a row need not spell out a whole item.
  const Field kind = [](const ImageStudioPlanItem& item) { return item.kind; };
  const Field angle = [](const ImageStudioPlanItem& item) { return item.required_angle; };
  const Field ratio = [](const ImageStudioPlanItem& item) { return item.aspect_ratio; };
  const Field headline = [](const ImageStudioPlanItem& item) { return item.headline; };
  const Field texts = [](const ImageStudioPlanItem& item) {
    return fmt::format("{}|{}|{}|{}|{}|{}", item.purpose, item.supporting_copy, item.claim, item.evidence,
                       item.visual_focus, item.status);
  };
  struct Case {
    std::string members;  // of the item, besides the scene unless it names one
    Field field;          // none: the item is dropped
    std::string expected;
  };
  // Longer than some limits and, doubled to 50 characters, longer than the others. The cases below
  // show the cuts: 18 characters for a headline, 20 for a claim, 30 for the supporting copy and 40
  // for the evidence.
  const std::string twenty_five = "一二三四五六七八九十一二三四五六七八九十一二三四五";
  // The rows meet at their limits. Index 4294967295 is the largest 32-bit value and passes; one
  // more drops the item. A scene of 11 characters is dropped and one of 12, counted after
  // trimming, is kept; a long scene of pure mood is dropped until 光 is added. A missing or
  // non-text kind means main, but a blank one drops the item. A front view or no angle becomes
  // side, while back stays. An unknown ratio becomes 3:4 for detail and 1:1 for scene.
  const std::vector<Case> cases = {
      {R"("kind":"detail","index":0,"composition":"c")", nullptr, ""},
      {R"("kind":"detail","index":-2,"composition":"c")", nullptr, ""},
      {R"("kind":"detail","index":1.5,"composition":"c")", nullptr, ""},
      {R"("kind":"detail","index":"3","composition":"c")", nullptr, ""},
      {R"("kind":"detail","composition":"c")", nullptr, ""},
      {R"("kind":"detail","index":4294967296,"composition":"c")", nullptr, ""},
      {R"("kind":"detail","index":4294967295,"composition":"c")", kind, "detail"},
      {R"("kind":" DETAIL_PAGE ","index":1,"composition":"c")", kind, "detail"},
      {R"("kind":"detailpage","index":1,"composition":"c")", kind, "detail"},
      {R"("kind":"banner","index":1,"composition":"c")", nullptr, ""},
      {R"("kind":" ","index":1,"composition":"c")", nullptr, ""},
      {R"("index":1,"composition":"c")", kind, "main"},
      {R"("kind":7,"index":1,"composition":"c")", kind, "main"},
      {R"("kind":"scene","index":1,"composition":"  ")", nullptr, ""},
      {R"("kind":"scene","index":1,"scene":"浅色台面，顶侧柔光斜打","composition":"c")", nullptr, ""},
      {R"("kind":"scene","index":1,"scene":" 浅色台面，顶侧柔光箱斜打 ","composition":"c")", kind, "scene"},
      {R"("kind":"scene","index":1,"scene":"让人心情愉悦的温暖氛围感与高级质感呈现","composition":"c")", nullptr, ""},
      {R"("kind":"scene","index":1,"scene":"让人心情愉悦的温暖氛围感与高级质感呈现光","composition":"c")", kind,
       "scene"},
      {R"("kind":"scene","index":1,"composition":"c","required_angle":"45度")", angle, "three_quarter"},
      {R"("kind":"scene","index":1,"composition":"c","required_angle":" FRONT ")", angle, "side"},
      {R"("kind":"scene","index":1,"composition":"c","required_angle":"back")", angle, "back"},
      {R"("kind":"scene","index":1,"composition":"c","required_angle":"正面")", angle, "side"},
      {R"("kind":"scene","index":1,"composition":"c")", angle, "side"},
      {R"("kind":"detail","index":1,"composition":"c","aspect_ratio":"16:9")", ratio, "3:4"},
      {R"("kind":"scene","index":1,"composition":"c","aspect_ratio":"16:9")", ratio, "1:1"},
      {R"("kind":"scene","index":1,"composition":"c","aspect_ratio":" 4:3")", ratio, "4:3"},
      {R"("kind":"detail","index":1,"composition":"c","aspect_ratio":"4:3")", ratio, "4:3"},
      {R"("kind":"main","index":1,"composition":"c","headline":")" + twenty_five + R"(")", headline,
       "一二三四五六七八九十一二三四五六七八"},
      {R"("kind":"selling","index":1,"composition":"c","headline":"  ")", headline, "静音"},
      {R"("kind":"main","index":1,"composition":"c","goal":" ","supporting_copy":")" + twenty_five + twenty_five +
           R"(","claim":")" + twenty_five + R"(","evidence":")" + twenty_five + twenty_five +
           R"(","visual_focus":" 滚轮 ")",
       texts,
       "商品展示|一二三四五六七八九十一二三四五六七八九十一二三四五一二三四五|一二三四五六七八九十一二三四五六七八九十|"
       "一二三四五六七八九十一二三四五六七八九十一二三四五一二三四五六七八九十一二三四五|滚轮|PLANNED"},
  };
  for (const Case& c : cases) {
    // A case that names its own scene must not get a second one, since the object would then hold
    // the key twice.
    const std::string members = c.members.find("\"scene\":") == std::string::npos
                                    ? c.members + "," + std::string(kScene)
                                    : c.members;
    // Doubled braces stand for literal ones in the format string, so the three in a row are one
    // literal brace and the placeholder for the members.
    const std::string answer = fmt::format(R"({{"items":[{{{}}},{}]}})", members, kUsableSku);
    auto mapped = map_answer(answer);
    // An empty function marks an item that must be dropped. The usable sku is then alone, and one
    // item is too few for a plan, so the drop shows as an error.
    if (!c.field) {
      ASSERT_FALSE(mapped) << c.members;
      EXPECT_EQ(mapped.error(), kTooFewPlanItems) << c.members;
      continue;
    }
    ASSERT_TRUE(mapped) << c.members << ": " << mapped.error();
    ASSERT_EQ(mapped->size(), 2u) << c.members;
    // The sku sorts behind the other kinds, so the front item is the one under test.
    EXPECT_EQ(c.field(mapped->front()), c.expected) << c.members;
  }
}

TEST(ImagePlanAnswer, AnEmptySkuHeadlineTakesTheLocalPlansSkuHeadline) {
  auto mapped = map_answer(
      R"({"items":[{"kind":"main","index":1,"composition":"c","headline":"主图",)" + std::string(kScene) +
      R"(},{"kind":"sku","index":2,"composition":"c",)" + std::string(kScene) + "}]}");
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->at(1).headline, "无线鼠标 · 规格可选");
}

TEST(ImagePlanAnswer, ItemsAreDeduplicatedSortedAndNumberedAgain) {
  const std::string scene = std::string(kScene);
  auto mapped = map_answer(R"({"items":[)"
                           R"({"kind":"detail","index":1,"composition":"d1",)" + scene + "},"
                           R"({"kind":"main","index":2,"composition":"m2",)" + scene + "},"
                           R"({"kind":"main","index":1,"composition":"m1",)" + scene + "},"
                           R"({"kind":"main","index":2,"composition":"m2 again",)" + scene + "},"
                           R"({"kind":"scene","index":2,"composition":"s2",)" + scene + "},"
                           R"({"kind":"scene","index":1,"composition":"s1",)" + scene + "}]}");
  ASSERT_TRUE(mapped) << mapped.error();
  std::vector<std::string> order;
  for (const ImageStudioPlanItem& item : *mapped) order.push_back(fmt::format("{} {}", item.index, item.composition));
  // The second "main 2" is dropped and the first one kept. The rest are sorted by kind (main,
  // scene, detail) and then by their given index, and numbered from 1 across all kinds: detail 1
  // ends up as 5.
  EXPECT_EQ(order, (std::vector<std::string>{"1 m1", "2 m2", "3 s1", "4 s2", "5 d1"}));
}

TEST(ImagePlanAnswer, AnswersWithoutAnItemsListOrWithTooFewItemsFail) {
  // The list must sit under the exact key "items" of an object: an object or a text in its place,
  // a bare array and a capital letter all count as having no list.
  for (std::string_view answer : {R"({})", R"({"items":{}})", R"({"items":"1,2"})", R"([1,2])", R"({"Items":[]})"}) {
    auto mapped = map_answer(answer);
    ASSERT_FALSE(mapped) << answer;
    EXPECT_EQ(mapped.error(), kPlanAnswerWithoutItems) << answer;
  }
  // Four entries but one usable item: the second sku repeats the first, and the text and the null
  // are no objects.
  const std::string one_twice = fmt::format(R"({{"items":[{},{},"x",null]}})", kUsableSku, kUsableSku);
  for (std::string_view answer : {std::string_view(R"({"items":[]})"), std::string_view(one_twice)}) {
    auto mapped = map_answer(answer);
    ASSERT_FALSE(mapped) << answer;
    EXPECT_EQ(mapped.error(), kTooFewPlanItems) << answer;
  }
}

TEST(ImagePlanAnswer, TheRequestCarriesTheFactsTargetsAndAllowedAngles) {
  const ai_tasks::ImageSetPlanRequest request = image_plan_request(side_photo_task());
  EXPECT_EQ(request.product, "无线鼠标");
  // Fields without a value are left out of the text altogether, and list entries are joined with
  // 、.
  EXPECT_EQ(request.facts, "商品名：无线鼠标；类目：鼠标；品牌：象牌；卖点：静音、长续航；未知信息（不得编造）：model");
  EXPECT_EQ(request.platform, "淘宝");
  // Compared as text. The zero for selling is passed on, while 12 details and 9 skus are cut to 10
  // and 6.
  EXPECT_EQ(ai_tasks::screens_text(request.screens), ai_tasks::screens_text(std::vector<ai_tasks::ScreensWanted>{
                                                         {"main", 2}, {"scene", 1}, {"selling", 0}, {"detail", 10},
                                                         {"sku", 6}}));
  // The photo's side view and the default angles, each once, in byte order.
  EXPECT_EQ(request.available_angles, (std::vector<std::string>{"back", "bottom", "detail", "front", "side", "size",
                                                                "three_quarter", "top"}));
}

}  // namespace
}  // namespace lumora::image_studio
