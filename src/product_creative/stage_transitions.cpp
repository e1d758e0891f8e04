/*
 * Moves a creative task through its image stages on an in-memory copy. The position of the first
 * image, found by one search, decides both which images a stage runs and which status the
 * transitions test. A start checks the general preconditions, then the image's status, then its
 * required facts, and changes the task only afterwards. The calls have an order: start the first
 * image, confirm it once its status is passed, then start the rest, which needs the confirmation
 * time set by the step before.
 */
#include "product_creative/stage_transitions.h"

#include <algorithm>

#include "common/text.h"
#include "common/time_text.h"
#include "product_creative/creative_run_recovery.h"
#include "product_creative/generation_guard.h"

namespace lumora::product_creative {
namespace {

// Plain ASCII ranges keep the test independent of the locale; bytes of a multi-byte UTF-8
// character fail it.
bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Shared by both starts and called after their last check, so a refused start never clears the
// previous error.
void start_running(ProductCreativeTask& task) {
  task.status = ProductCreativeStatus::kGenerating;
  task.last_error.reset();
  task.updated_at = now_offset_text();
}

}  // namespace

std::vector<std::string> missing_required_facts(const ProductCreativeTask& task,
                                                const ProductCreativeImageTask& image) {
  std::vector<std::string> missing;
  // Walks the image's list, so the result keeps its order and a key listed twice is reported
  // twice. With required "Brand" and "size" and one confirmed, filled fact "brand", the result is
  // just "size".
  for (const std::string& required : image.required_facts) {
    const std::string_view key = trim(required);
    if (key.empty()) continue;
    const bool held = std::ranges::any_of(task.product_facts, [&](const product_engine::ProductFact& fact) {
      return fact.confirmed && !is_blank(fact.value) && equals_ignoring_ascii_case(trim(fact.key), key);
    });
    if (!held) missing.emplace_back(key);
  }
  return missing;
}

std::string facts_missing_reason(const std::vector<std::string>& missing) {
  std::string keys;
  for (const std::string& key : missing) {
    if (!keys.empty()) keys += "、";
    keys += key;
  }
  return "所需事实未确认（" + keys + "），该图片暂不生成，不计入正式素材";
}

std::optional<std::size_t> first_image_index(std::span<const ProductCreativeImageTask> image_tasks) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < image_tasks.size(); ++i) {
    // The strict comparison keeps the earlier of equals: numbers 3, 1, 1 give position 1, not 2.
    if (!first || image_tasks[i].image_number < image_tasks[*first].image_number) first = i;
  }
  return first;
}

const ProductCreativeImageTask* first_image(const ProductCreativeTask& task) {
  auto index = first_image_index(task.image_tasks);
  return index ? &task.image_tasks[*index] : nullptr;
}

std::vector<std::size_t> select_image_tasks_for_stage(std::span<const ProductCreativeImageTask> image_tasks,
                                                      std::string_view stage) {
  const auto first = first_image_index(image_tasks);
  const bool sample = stage == kSampleStage;
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < image_tasks.size(); ++i) {
    // Selects position i when "is the first image" equals "is the sample stage". For numbers 2, 1,
    // 1 the sample stage gets position 1 and any other stage gets 0 and 2, so the two never
    // overlap.
    if ((first == i) == sample) selected.push_back(i);
  }
  return selected;
}

std::vector<std::uint32_t> select_image_numbers_for_stage(std::span<const ProductCreativeImageTask> image_tasks,
                                                          std::string_view stage) {
  std::vector<std::uint32_t> numbers;
  for (std::size_t index : select_image_tasks_for_stage(image_tasks, stage)) {
    numbers.push_back(image_tasks[index].image_number);
  }
  return numbers;
}

std::string creative_execution_draft_id(std::string_view task_id) {
  std::string id = "creative-execution-";
  for (std::size_t i = 0; i < task_id.size();) {
    const char c = task_id[i];
    if (is_id_character(c)) {
      id += c;
      ++i;
      continue;
    }
    id += '-';
    // Steps over the whole character, not one byte, so a three-byte character adds a single dash:
    // "任务_7" ends the id in "--_7". The loop relies on this length being at least 1.
    i += decode_utf8_at(task_id, i).length;
  }
  return id;
}

std::string execution_draft_id_of(const ProductCreativeTask& task) {
  return task.execution_draft_id ? *task.execution_draft_id : creative_execution_draft_id(task.task_id);
}

Result<ProductCreativeTask> mark_first_image_generating(ProductCreativeTask task, std::string_view draft_id) {
  LUMORA_TRY(check_generation_preconditions(task));
  const auto first = first_image_index(task.image_tasks);
  if (!first) return fail("没有可执行的首图任务");
  ProductCreativeImageTask& image = task.image_tasks[*first];
  // A failed first image that counts as retryable may start again, as well as a ready one.
  if (image.status != kImageReady && !is_retryable_image_failure(image)) return fail("首图任务不在准备执行状态");
  if (auto missing = missing_required_facts(task, image); !missing.empty()) {
    return fail(facts_missing_reason(missing));
  }
  // Nothing above this point has changed the task, so every refusal comes before the first write.
  image.status = std::string(kImageGenerating);
  task.execution_draft_id = std::string(draft_id);
  start_running(task);
  return task;
}

Status check_sample_confirmable(const ProductCreativeTask& task) {
  // A rejection stands: the sample of a rejected plan unlocks nothing.
  if (task.approval_status == ProductCreativeApprovalStatus::kRejected) return fail(std::string(kSampleOfRejectedTask));
  const ProductCreativeImageTask* first = first_image(task);
  if (first == nullptr) return fail("没有首图任务");
  if (first->status != kImagePassed) return fail("首图尚未取得真实文件和完整质检通过回执，不能解锁剩余图片");
  return {};
}

Result<ProductCreativeTask> mark_creative_sample_confirmed(ProductCreativeTask task) {
  LUMORA_TRY(check_sample_confirmable(task));
  task.status = ProductCreativeStatus::kReady;
  task.sample_confirmed_at = now_offset_text();
  task.last_error.reset();
  task.updated_at = now_offset_text();
  return task;
}

Result<ProductCreativeTask> mark_remaining_images_generating(ProductCreativeTask task) {
  LUMORA_TRY(check_generation_preconditions(task));
  const ProductCreativeImageTask* first = first_image(task);
  // Passing alone is not enough: without a stored confirmation time the remaining images stay
  // locked.
  if (first == nullptr || first->status != kImagePassed || !task.sample_confirmed_at) {
    return fail("请先人工确认通过首图样片，再生成其余图片");
  }
  bool started = false;
  std::optional<std::string> held;
  for (auto& image : task.image_tasks) {
    if (image.status != kImageReady && !is_retryable_image_failure(image)) continue;
    // An image drawn without its facts would show what nobody confirmed:
    // it stays unstarted, and says why.
    if (auto missing = missing_required_facts(task, image); !missing.empty()) {
      image.failure_reason = facts_missing_reason(missing);
      if (!held) held = image.failure_reason;
      continue;
    }
    image.status = std::string(kImageGenerating);
    started = true;
  }
  // One started image is enough for success, and held images then carry their reasons in the
  // returned task. When none starts, the changed copy is dropped, so the first held reason is
  // passed on as the error text instead.
  if (!started) return fail(held ? *held : std::string("没有等待生成的图片任务"));
  start_running(task);
  return task;
}

}  // namespace lumora::product_creative
