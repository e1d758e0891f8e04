// The listing-draft input a creative stage hands to the listing chain: the
// image counts, the note lines, the corrections of "correct" and the fixed
// fields that mark the request as the creative pipeline's.
#include "product_creative/listing_draft_input.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "product_creative/runnable_task.h"

namespace lumora::product_creative {
namespace {

using testing::fact;
using testing::image_task;
using testing::runnable_task;

// Every image built here gets number 1, so in the count cases below the numbers tie and the image
// listed first is the one taken as the main item.
ProductCreativeImageTask usage_purpose(std::string usage, std::string purpose) {
  ProductCreativeImageTask image = image_task(1, std::move(usage));
  image.purpose = std::move(purpose);
  return image;
}

// Each image adds to exactly one of the three counts. The first image goes to main, and the others
// are sorted by their usage and purpose, with detail as the fallback. The draft builder is run on
// a full runnable task whose images are replaced by the case's list.
TEST(ListingDraftInput, ImageCounts) {
  struct Case {
    std::string name;
    std::vector<ProductCreativeImageTask> images;
    // In each case these add up to the number of images, except for the empty list, which still
    // expects one main image.
    std::int64_t main, detail, scene;
  };
  // Traced for three details: "a" comes first and becomes the main item, while "b" and "c" stay
  // details, giving 1, 2, 0. With a scene followed by a main, the scene is counted as main because
  // it is first and the other by its usage, giving 2, 0, 0. Letter case is ignored in usages, but
  // surrounding white space is not trimmed.
  const std::vector<Case> cases = {
      {"main, detail, purpose naming a scene",
       {usage_purpose("Main", "首图"), usage_purpose("detail", "细节"), usage_purpose("lifestyle", "家居场景展示")},
       1, 1, 1},
      {"all details still give one main",
       {usage_purpose("detail", "a"), usage_purpose("detail", "b"), usage_purpose("detail", "c")}, 1, 2, 0},
      {"主图 and SCENE usages",
       {usage_purpose("白底主图", ""), usage_purpose("MAIN", ""), usage_purpose("SCENE", ""), usage_purpose("场景图", "")},
       2, 0, 2},
      {"one image is one item: a main named a scene is the main item",
       {usage_purpose("main", "场景"), usage_purpose("detail", "")}, 1, 1, 0},
      {"the first image is the main item whatever its usage",
       {usage_purpose("scene", ""), usage_purpose("main", "")}, 2, 0, 0},
      {"usage compared whole: ' main' is a detail", {usage_purpose(" main", "")}, 1, 0, 0},
      {"no image tasks", {}, 1, 0, 0},
      {"beyond the draft's limits, passed unchanged",
       std::vector<ProductCreativeImageTask>(25, usage_purpose("main", "")),
       25, 0, 0},
  };
  for (const auto& c : cases) {
    ProductCreativeTask task = runnable_task();
    // Assignment replaces the three images that the default task brings, so only the case's own
    // images are counted.
    task.image_tasks = c.images;
    auto input = build_listing_draft_input(task, "d", "identify");
    EXPECT_EQ(input.main_image_count, c.main) << c.name;
    EXPECT_EQ(input.detail_image_count, c.detail) << c.name;
    EXPECT_EQ(input.scene_image_count, c.scene) << c.name;
  }
}

// Each image that may be drawn asks for the listing item that makes it, by
// its own id; the first image asks for the sample, and an image whose
// facts are missing asks for nothing and is not counted.
TEST(ListingDraftInput, EachDrawableImageAsksForItsOwnItem) {
  // Starting without images leaves the numbering to this test. The task's own facts are brand and
  // material, so a "usage" requirement stays unmet.
  ProductCreativeTask task = runnable_task({});
  // A confirmed value for this key is what lets image 4, which requires it, be drawn.
  task.product_facts.push_back(fact("specification", "规格", "120x80x40mm"));
  // Image 2 is added before image 1 on purpose: the sample has to be found by its number and not
  // by its place in the list.
  for (auto [number, usage, required] : {std::tuple{2u, "main", ""}, {1u, "feature", ""}, {3u, "scene", "usage"},
                                         {4u, "dimension", "specification"}, {5u, "steps", "usage"}}) {
    task.image_tasks.push_back(image_task(number, usage));
    // An empty third entry means the image requires no fact, so its list is left empty.
    if (*required != '\0') task.image_tasks.back().required_facts = {required};
  }
  const auto input = build_listing_draft_input(task, "d", "plan");
  std::vector<std::string> requests;
  // Each request is flattened to "id number kind usage", so that one comparison checks the fields
  // and the order together.
  for (const auto& request : input.image_requests) {
    requests.push_back(request.image_id + " " + std::to_string(request.image_number) + " " + request.kind + " " +
                       request.usage);
  }
  // Image 1 leads although it was added second, and its kind is main although its usage is
  // "feature", because it is the sample. Images 3 and 5 wait for the missing "usage" fact and so
  // have no request.
  EXPECT_EQ(requests, (std::vector<std::string>{"creative-task-t-image-1 1 main feature",
                                                "creative-task-t-image-2 2 main main",
                                                "creative-task-t-image-4 4 detail dimension"}));
  // The two mains are image 1 as the sample and image 2 by its usage. The scene count is 0 because
  // image 3, the only scene, cannot be drawn.
  EXPECT_EQ(input.main_image_count, 2);
  EXPECT_EQ(input.detail_image_count, 1);
  EXPECT_EQ(input.scene_image_count, 0);
}

// One task is built for three actions. The common fields are checked once, on "identify", and the
// other two actions are checked only where they differ: the confirmation flag and the corrections.
TEST(ListingDraftInput, FieldsOfEachWorkflowAction) {
  ProductCreativeTask task = runnable_task();
  // Each fact covers one rule: a value to be trimmed, an unconfirmed fact, a confirmed fact with
  // only blanks, and a leading space. Only brand and capacity can reach the notes.
  task.product_facts = {fact("Brand", "品牌", "  暖山 "), fact("model", "型号", "WS-1", false),
                        fact("color", "颜色", "  "), fact("capacity", "容量", " 500ml")};
  task.strategy_plan.product_positioning = " 通勤保温 ";
  task.strategy_plan.target_customer = "上班族";
  // A blank strategy field must drop its whole line, label included, so the notes go straight from
  // the customer to the strategy.
  task.strategy_plan.customer_problem = " ";
  task.strategy_plan.commerce_strategy = "主打长效保温";
  task.creative_plan.visual_style = "清爽极简";

  auto identify = build_listing_draft_input(task, "creative-execution-t", "identify");
  EXPECT_EQ(identify.id, "creative-execution-t");
  EXPECT_EQ(identify.store_id, "store-1");
  EXPECT_EQ(identify.product_id, "product-1");
  EXPECT_EQ(identify.product_name, "保温杯");
  EXPECT_EQ(identify.category, "杯具");
  EXPECT_EQ(identify.target_audience, "上班族");
  // The visual style fills both the tone and the image style, so a change to it shows in two
  // fields of the draft.
  EXPECT_EQ(identify.tone, "清爽极简");
  EXPECT_EQ(identify.image_style, "清爽极简");
  EXPECT_TRUE(identify.manufacturers.empty());
  // Without variants the field is an empty JSON array, not null.
  EXPECT_EQ(identify.variants, json::Value::array());
  EXPECT_EQ(identify.source_images, std::vector<std::string>{"asset://listing-assets/photo.png"});
  // Confirmed facts with a value, then the strategy lines that have one.
  EXPECT_EQ(identify.extra_notes, "品牌：暖山\n容量：500ml\n产品定位：通勤保温\n目标客户：上班族\n电商策略：主打长效保温");
  // Platform and image model stay empty and image generation stays off, whatever the task holds.
  // These belong to the fixed fields of a request from this pipeline.
  EXPECT_EQ(identify.target_platform, "");
  EXPECT_EQ(identify.image_model, "");
  EXPECT_FALSE(identify.generate_images);
  EXPECT_EQ(identify.workflow_action, "identify");
  EXPECT_FALSE(identify.facts_confirmed);
  EXPECT_FALSE(identify.fact_corrections.has_value());
  EXPECT_EQ(identify.requested_by, "product_engine_v5");

  auto correct = build_listing_draft_input(task, "d", "correct");
  EXPECT_FALSE(correct.facts_confirmed);
  // Corrections exist only for "correct". The assertion stops the test here, because the lines
  // below read through the optional.
  ASSERT_TRUE(correct.fact_corrections.has_value());
  EXPECT_EQ(correct.fact_corrections->product_name, "保温杯");
  EXPECT_EQ(correct.fact_corrections->brand, "暖山");
  EXPECT_EQ(correct.fact_corrections->model, "WS-1");  // an unconfirmed fact still names the model
  EXPECT_EQ(correct.fact_corrections->product_type, "杯具");
  // This list holds confirmed facts with a value and no strategy lines. The model is therefore
  // absent here even though it fills its own field above.
  EXPECT_EQ(correct.fact_corrections->facts, (std::vector<std::string>{"品牌：暖山", "容量：500ml"}));

  // Of the three actions, "plan" is the one that declares the facts confirmed, and it carries no
  // corrections.
  auto plan = build_listing_draft_input(task, "d", "plan");
  EXPECT_TRUE(plan.facts_confirmed);
  EXPECT_FALSE(plan.fact_corrections.has_value());
}

// Fact keys match without regard to letter case but are not trimmed. The search for a key ends at
// its first match, even when that fact has no value.
TEST(ListingDraftInput, CorrectionsFallBackAndFirstMatchDecides) {
  ProductCreativeTask task = runnable_task();
  // A blank category counts as absent, so the product type comes from the "Category" fact, trimmed
  // from " 水杯 " to "水杯".
  task.category = "  ";
  task.product_facts = {fact("BRAND", "品牌", "  "), fact("brand", "品牌", "后来者"), fact(" model", "型号", "X"),
                        fact("Category", "类目", " 水杯 ")};
  auto correct = build_listing_draft_input(task, "d", "correct");
  ASSERT_TRUE(correct.fact_corrections.has_value());
  EXPECT_EQ(correct.fact_corrections->brand, "");   // the first "brand" fact is blank, and it decides
  EXPECT_EQ(correct.fact_corrections->model, "");   // " model" is not "model"
  EXPECT_EQ(correct.fact_corrections->product_type, "水杯");
}

TEST(ListingDraftInput, AbsentAndBlankValues) {
  ProductCreativeTask task = runnable_task();
  // An id of spaces only must come out as no id at all, not as a blank string.
  task.product_id = "   ";
  task.source_image.reset();
  // The only fact is unconfirmed and the task has no strategy texts, so nothing is left to write
  // and the notes are an empty string.
  task.product_facts = {fact("brand", "品牌", "暖山", false)};
  auto input = build_listing_draft_input(task, "d", "identify");
  EXPECT_FALSE(input.product_id.has_value());
  EXPECT_TRUE(input.source_images.empty());
  EXPECT_EQ(input.extra_notes, "");
}

}  // namespace
}  // namespace lumora::product_creative
