// The one first-image rule and what is built on it: the stage selection,
// the sample start, the confirmation and the start of the remaining
// images, with their refusals; the execution draft's id.
#include "product_creative/stage_transitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "product_creative/runnable_task.h"

namespace lumora::product_creative {
namespace {

using testing::fact;
using testing::image_task;
using testing::runnable_task;

// Lists the numbers in stored order without sorting, so a comparison of two tasks also shows
// whether a transition has moved an image.
std::vector<std::uint32_t> numbers_of(const ProductCreativeTask& task) {
  std::vector<std::uint32_t> numbers;
  for (const auto& image : task.image_tasks) numbers.push_back(image.image_number);
  return numbers;
}

// The sample is the image with the smallest number, and the earliest one on a tie; everything else
// belongs to the remaining stage. For 3, 1, 2 the smallest number stands at index 1, so the sample
// is {1} and the rest is {0, 2}.
TEST(FirstImage, SmallestNumberFirstOfEqualsAndTheStageSplit) {
  struct Case {
    std::vector<std::uint32_t> numbers;
    // Positions in the list, not image numbers. Empty when there is no image to choose.
    std::optional<std::size_t> first;
    std::vector<std::size_t> remaining;
  };
  // Numbers need not start at 1 or be unique, and 0 counts as an ordinary number: in 5, 0, 0 the
  // first zero wins, at index 1.
  const std::vector<Case> cases = {
      {{3, 1, 2}, 1, {0, 2}},
      {{2, 3, 4}, 0, {1, 2}},          // a plan that numbers from 2
      {{1, 1, 2}, 0, {1, 2}},          // two images numbered 1: the earlier one is the sample
      {{5, 0, 0}, 1, {0, 2}},
      {{7}, 0, {}},
      {{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ProductCreativeTask task = runnable_task({});
    for (std::uint32_t n : c.numbers) task.image_tasks.push_back(image_task(n));
    SCOPED_TRACE(::testing::PrintToString(c.numbers));
    EXPECT_EQ(first_image_index(task.image_tasks), c.first);
    // The pointer form must be null exactly when the index form has no value.
    EXPECT_EQ(first_image(task) == nullptr, !c.first.has_value());
    std::vector<std::size_t> sample = c.first ? std::vector<std::size_t>{*c.first} : std::vector<std::size_t>{};
    EXPECT_EQ(select_image_tasks_for_stage(task.image_tasks, kSampleStage), sample);
    EXPECT_EQ(select_image_tasks_for_stage(task.image_tasks, kRemainingStage), c.remaining);
    // Only the exact "SAMPLE" is the sample stage.
    EXPECT_EQ(select_image_tasks_for_stage(task.image_tasks, "sample"), c.remaining);
  }
  // The number form returns the images' own numbers, not indices. The remaining ones keep their
  // stored order, 3 then 2, and are not sorted.
  ProductCreativeTask task = runnable_task({3, 1, 2});
  EXPECT_EQ(select_image_numbers_for_stage(task.image_tasks, kSampleStage), std::vector<std::uint32_t>{1});
  EXPECT_EQ(select_image_numbers_for_stage(task.image_tasks, kRemainingStage), (std::vector<std::uint32_t>{3, 2}));
}

// ASCII letters, digits, dashes and underscores stay. Each other character becomes one dash,
// however many bytes it has: in "a.b 中" the dot, the space and the three-byte character give three
// dashes.
TEST(ExecutionDraftId, ReplacesEveryOtherCharacterByOneDash) {
  EXPECT_EQ(creative_execution_draft_id("a.b 中"), "creative-execution-a-b--");
  EXPECT_EQ(creative_execution_draft_id("creative-task-0123abcdef_Z"), "creative-execution-creative-task-0123abcdef_Z");
  EXPECT_EQ(creative_execution_draft_id(""), "creative-execution-");
  // 0xE4 would open a three-byte UTF-8 character, but the string ends there, so it is replaced on
  // its own, just like the invalid 0xFF.
  EXPECT_EQ(creative_execution_draft_id("\xff" "x\xe4"), "creative-execution--x-");  // stray bytes one each

  // While the task stores no draft id, one is derived from its task id. A stored id is returned as
  // it is, without the prefix or any replacement.
  ProductCreativeTask task = runnable_task();
  EXPECT_EQ(execution_draft_id_of(task), "creative-execution-creative-task-t");
  task.execution_draft_id = "kept-draft";
  EXPECT_EQ(execution_draft_id_of(task), "kept-draft");
}

// With 3, 2, 2 the sample is index 1, the earlier of the two images numbered 2. It alone moves to
// GENERATING, and the others stay READY for the later stage.
TEST(SampleStart, MarksTheFirstImageAndTheTask) {
  ProductCreativeTask task = runnable_task({3, 2, 2});
  // Set beforehand so the test can see that a new start clears the error of an earlier attempt.
  task.last_error = "earlier failure";
  auto started = mark_first_image_generating(task, "draft-1");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->status, ProductCreativeStatus::kGenerating);
  EXPECT_EQ(started->execution_draft_id, "draft-1");
  EXPECT_FALSE(started->last_error.has_value());
  // The start works on a copy: the passed task still has its old time, which makes this comparison
  // possible.
  EXPECT_NE(started->updated_at, task.updated_at);
  std::vector<std::string> statuses;
  for (const auto& image : started->image_tasks) statuses.push_back(image.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"READY", "GENERATING", "READY"}));
}

// The general preconditions are checked before the first image's own status, so a task failing
// both reports the precondition.
TEST(SampleStart, Refusals) {
  struct Case {
    std::string name;
    // Breaks one thing in a task that could otherwise start, so the refusal can come only from
    // that change.
    std::function<void(ProductCreativeTask&)> change;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"precondition first", [](auto& t) { t.approval_status = ProductCreativeApprovalStatus::kPending; },
       "创作方案尚未通过人工确认"},
      {"first image already running", [](auto& t) { t.image_tasks[1].status = "GENERATING"; },
       "首图任务不在准备执行状态"},
      {"another image's status does not matter, the first's does",
       [](auto& t) {
         // Index 0 holds number 2 and index 1 holds number 1, so the READY image is not the sample
         // and cannot make up for the PASSED one.
         t.image_tasks[0].status = "READY";
         t.image_tasks[1].status = "PASSED";
       },
       "首图任务不在准备执行状态"},
  };
  for (const auto& c : cases) {
    ProductCreativeTask task = runnable_task({2, 1});
    c.change(task);
    auto started = mark_first_image_generating(task, "d");
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.refusal) << c.name;
  }
  // Without image tasks the preconditions refuse before the first-image check.
  auto empty = mark_first_image_generating(runnable_task({}), "d");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "没有可执行的图片生产任务");
}

// Only the first image's status counts. For 3, 2 with PASSED, FAILED the sample is index 1, so the
// failure refuses the confirmation; for 1, 1 the earlier image decides, and a PASSED second one
// does not help.
TEST(SampleConfirmation, OnlyAPassedFirstImage) {
  struct Case {
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> statuses;
    std::string refusal;  // empty: confirmed
    bool rejected = false;
  };
  const std::vector<Case> cases = {
      {{2, 3}, {"PASSED", "READY"}, ""},
      {{1, 1}, {"PASSED", "READY"}, ""},
      {{1, 1}, {"GENERATED", "PASSED"}, "首图尚未取得真实文件和完整质检通过回执，不能解锁剩余图片"},
      {{3, 2}, {"PASSED", "FAILED"}, "首图尚未取得真实文件和完整质检通过回执，不能解锁剩余图片"},
      {{}, {}, "没有首图任务"},
      {{1}, {"PASSED"}, "创作方案已被驳回，不能确认首图样片", /*rejected=*/true},
  };
  for (const auto& c : cases) {
    ProductCreativeTask task = runnable_task({});
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      task.image_tasks.push_back(image_task(c.numbers[i], "detail", c.statuses[i]));
    }
    // A status and an error that a confirmation must change, to READY and to none.
    task.status = ProductCreativeStatus::kQualityCheck;
    task.last_error = "x";
    task.approval_status = ProductCreativeApprovalStatus::kPending;  // no precondition applies here
    if (c.rejected) task.approval_status = ProductCreativeApprovalStatus::kRejected;
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    // The check alone and the confirmation must give the same refusal, so a caller may ask first
    // without getting a different answer.
    Status confirmable = check_sample_confirmable(task);
    EXPECT_EQ(confirmable ? std::string() : confirmable.error(), c.refusal);
    auto confirmed = mark_creative_sample_confirmed(task);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(confirmed);
      EXPECT_EQ(confirmed.error(), c.refusal);
      // A refused case has no confirmed task to look at, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->status, ProductCreativeStatus::kReady);
    EXPECT_TRUE(confirmed->sample_confirmed_at.has_value());
    EXPECT_FALSE(confirmed->last_error.has_value());
    // Confirming only records the time and frees the task. It starts no image; that takes the
    // separate start of the remaining ones.
    EXPECT_EQ(confirmed->image_tasks, task.image_tasks);
  }
}

// Number 2 at index 0 is the sample and has passed. Index 1 is READY and starts, index 2 failed
// with a file and stays, and index 3 failed without a file and starts again.
TEST(RemainingStart, StartsEveryReadyImageAfterAConfirmedSample) {
  ProductCreativeTask task = runnable_task({2, 4, 3, 5});
  task.image_tasks[0].status = "PASSED";
  // An image judged on its own file stays as judged; one whose stage never
  // made it is made again.
  task.image_tasks[2].status = "FAILED";
  task.image_tasks[2].generated_path = "listing-assets/generated/d/detail-02.png";
  task.image_tasks[3].status = "FAILED";
  // A quality summary alone does not mark the image as judged. The generated path decides, and
  // this image has none.
  task.image_tasks[3].quality_summary = {"商品 p1 不存在或不属于店铺 s1"};
  task.sample_confirmed_at = "2026-01-02T03:04:06+00:00";
  auto started = mark_remaining_images_generating(task);
  ASSERT_TRUE(started) << started.error();
  std::vector<std::string> statuses;
  for (const auto& image : started->image_tasks) statuses.push_back(image.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"PASSED", "GENERATING", "FAILED", "GENERATING"}));
  EXPECT_EQ(started->status, ProductCreativeStatus::kGenerating);
  // The start changes statuses in place, so the images must come back in the same order.
  EXPECT_EQ(numbers_of(*started), numbers_of(task));
}

// An image is drawn only when every required fact is a confirmed fact with
// a value (keys without regard to ASCII case); the others stay unstarted
// with the reason the seller reads, and a first image among them refuses
// the sample.
TEST(RemainingStart, ImagesWaitingForFactsStayUnstartedWithTheirReason) {
  ProductCreativeTask task = runnable_task({1, 2, 3, 4});
  // A confirmed but blank fact does not end the search here: the later "USAGE" fact has a value
  // and satisfies the requirement. The brand and model corrections of a listing draft differ, as
  // there the first match decides.
  task.product_facts.push_back(fact("Usage", "用法", "  "));
  task.product_facts.push_back(fact("specification", "规格", ""));
  task.product_facts.push_back(fact("USAGE", "用法", "倒入热水"));
  task.image_tasks[1].required_facts = {"usage"};
  task.image_tasks[2].required_facts = {"specification"};
  // The empty entry is ignored and "usage" is met, so only the comparison is reported as missing.
  task.image_tasks[3].required_facts = {"confirmed_comparison", "usage", ""};
  EXPECT_EQ(missing_required_facts(task, task.image_tasks[1]), std::vector<std::string>{});
  EXPECT_EQ(missing_required_facts(task, task.image_tasks[3]), std::vector<std::string>{"confirmed_comparison"});

  // The start of the remaining images runs on a copy, because the original, with its first image
  // still READY, is needed below for the sample start.
  ProductCreativeTask confirmed = task;
  confirmed.image_tasks[0].status = "PASSED";
  confirmed.sample_confirmed_at = "2026-01-02T03:04:06+00:00";
  auto started = mark_remaining_images_generating(confirmed);
  ASSERT_TRUE(started) << started.error();
  std::vector<std::string> outcome;
  // Status and reason are joined, so an image without a reason ends in a single space.
  for (const auto& image : started->image_tasks) outcome.push_back(image.status + " " + image.failure_reason.value_or(""));
  EXPECT_EQ(outcome, (std::vector<std::string>{"PASSED ", "GENERATING ",
                                               "READY 所需事实未确认（specification），该图片暂不生成，不计入正式素材",
                                               "READY 所需事实未确认（confirmed_comparison），该图片暂不生成，不计入正式素材"}));

  // The missing fact now falls on the sample itself. Instead of leaving it aside with a reason,
  // the start is refused as a whole with that same reason.
  task.image_tasks[0].required_facts = {"specification"};
  auto sample = mark_first_image_generating(task, "d");
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), "所需事实未确认（specification），该图片暂不生成，不计入正式素材");
}

// Each case starts from a task whose second and third images would start, then breaks one
// condition. The preconditions are checked first, then the confirmed sample, then whether any
// image is left to start.
TEST(RemainingStart, Refusals) {
  // Shared by two cases: the confirmation time and the PASSED status of the first image are both
  // required, and either one missing gives this same text.
  constexpr std::string_view kConfirmFirst = "请先人工确认通过首图样片，再生成其余图片";
  struct Case {
    std::string name;
    std::function<void(ProductCreativeTask&)> change;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"precondition first", [](auto& t) { t.product_facts[0].confirmed = false; }, "仍有商品事实未确认，不能生成图片"},
      {"sample never confirmed", [](auto& t) { t.sample_confirmed_at.reset(); }, std::string(kConfirmFirst)},
      {"first image only generated", [](auto& t) { t.image_tasks[0].status = "GENERATED"; },
       std::string(kConfirmFirst)},
      {"nothing left to start",
       [](auto& t) {
         t.image_tasks[1].status = "GENERATED";
         t.image_tasks[2].status = "FAILED";
         // The path makes this failure a judged one. Without it the image would be started again
         // and the task would not be refused.
         t.image_tasks[2].generated_path = "listing-assets/generated/d/detail-03.png";
       },
       "没有等待生成的图片任务"},
      {"every ready image waits for a fact",
       [](auto& t) {
         t.image_tasks[1].status = "GENERATED";
         // The name is trimmed before the search, so " material " finds the confirmed fact and
         // only "usage" is named in the refusal. As no other image can start, the reason becomes
         // the refusal of the whole start.
         t.image_tasks[2].required_facts = {"usage", " material "};
       },
       "所需事实未确认（usage），该图片暂不生成，不计入正式素材"},
  };
  for (const auto& c : cases) {
    // Image 1 is the sample at index 0, so the cases change index 0 to spoil the sample and
    // indices 1 and 2 to leave nothing to start.
    ProductCreativeTask task = runnable_task({1, 2, 3});
    task.image_tasks[0].status = "PASSED";
    task.sample_confirmed_at = "2026-01-02T03:04:06+00:00";
    c.change(task);
    auto started = mark_remaining_images_generating(task);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace lumora::product_creative
