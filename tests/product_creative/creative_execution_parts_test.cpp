// Which plan items a stage judges (the first main item in the sample,
// everything else in any other stage), and what a failed run marks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "product_creative/creative_execution.h"

namespace lumora::product_creative {
namespace {

// Builds one image per number, in the given order.
std::vector<ProductCreativeImageTask> images(const std::vector<std::uint32_t>& numbers) {
  std::vector<ProductCreativeImageTask> tasks;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    ProductCreativeImageTask task;
    // The id comes from the position and not from the number, so equal numbers would still get
    // distinct ids.
    task.image_task_id = "t-image-" + std::to_string(i + 1);
    task.image_number = numbers[i];
    task.status = i % 2 == 0 ? "PASSED" : "READY";  // statuses never matter
    tasks.push_back(task);
  }
  return tasks;
}

// The item of kind main with index 1 belongs to the sample although it stands third. An item with
// neither member goes with it, so a missing kind reads as main and a missing index as 1.
TEST(CreativeStageSelection, PlanItemsSplitAtTheFirstMainImage) {
  const auto plan = json::parse(R"([{"kind":"main","index":2},{"kind":"detail","index":1},)"
                                R"({"kind":"main","index":1},{"headline":"no kind, no index"}])");
  ASSERT_TRUE(plan);
  const auto sample = select_plan_items_for_stage(plan->as_array(), kSampleStage);
  ASSERT_EQ(sample.size(), 2u);
  // The input had kind before index; the text form puts index first.
  EXPECT_EQ(json::to_text(sample[0]), R"({"index":1,"kind":"main"})");
  EXPECT_EQ(json::to_text(sample[1]), R"({"headline":"no kind, no index"})");
  // Both members decide: main with index 2 and detail with index 1 each miss one half of the rule.
  // The plan's order is kept.
  const auto remaining = select_plan_items_for_stage(plan->as_array(), kRemainingStage);
  ASSERT_EQ(remaining.size(), 2u);
  EXPECT_EQ(json::to_text(remaining[0]), R"({"index":2,"kind":"main"})");
  EXPECT_EQ(json::to_text(remaining[1]), R"({"index":1,"kind":"detail"})");
}

TEST(CreativeStageSelection, AFailureMarksOnlyTheRunningImages) {
  ProductCreativeTask task;
  task.status = ProductCreativeStatus::kGenerating;
  task.image_tasks = images({1, 2, 3});
  // Replaces the statuses the helper gave, so that one image is running, one is ready and one has
  // passed.
  task.image_tasks[0].status = "GENERATING";
  // A line already present shows that the failure's text is appended to the summary and does not
  // replace it.
  task.image_tasks[0].quality_summary = {"earlier line"};
  task.image_tasks[1].status = "READY";
  task.image_tasks[2].status = "PASSED";
  // The result is a changed copy. The original stays as it was and serves below to compare the two
  // untouched images as a whole.
  const ProductCreativeTask failed = mark_creative_task_failed(task, "模型 429");
  EXPECT_EQ(failed.status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(failed.last_error, "模型 429");
  EXPECT_FALSE(failed.updated_at.empty());
  EXPECT_EQ(failed.image_tasks[0].status, "FAILED");
  EXPECT_EQ(failed.image_tasks[0].quality_summary, (std::vector<std::string>{"earlier line", "模型 429"}));
  EXPECT_EQ(failed.image_tasks[1], task.image_tasks[1]);
  EXPECT_EQ(failed.image_tasks[2], task.image_tasks[2]);
}

}  // namespace
}  // namespace lumora::product_creative
