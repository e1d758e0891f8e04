// The stage transitions of a creative task and the one rule that names its
// first image.
//
// A task makes its images sample first: the first image alone, then, once
// the seller confirmed that sample, every other image. The first image is
// the image task with the smallest image_number, the earliest in the list
// among equals; the sample stage runs exactly that image task and the
// remaining stage every other one, so a plan that numbers from 2 or holds
// two images numbered 1 still has one sample and one complement. Every step
// that needs the first image (the starts, the finish, the confirmation, the
// acceptance checklist) asks this header.
//
// The transitions change an in-memory task and store nothing; the commands
// that call them read and save the task in one immediate transaction. Pure
// apart from reading the clock; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

// The stage texts of a creative execution, compared case-sensitively.
inline constexpr std::string_view kSampleStage = "SAMPLE";
inline constexpr std::string_view kRemainingStage = "REMAINING";

// The position of the first image in `image_tasks`: the smallest
// image_number, the earliest of equals; none when the list is empty.
std::optional<std::size_t> first_image_index(std::span<const ProductCreativeImageTask> image_tasks);

// The task's first image, or null when it has no image tasks. The pointer
// lives as long as the task's image list is left unchanged.
const ProductCreativeImageTask* first_image(const ProductCreativeTask& task);

// The positions of the image tasks a stage runs, in task order, whatever
// their status: the first image for exactly kSampleStage, every other image
// task for any other stage text.
std::vector<std::size_t> select_image_tasks_for_stage(std::span<const ProductCreativeImageTask> image_tasks,
                                                      std::string_view stage);

// The image numbers of those image tasks, in the same order.
std::vector<std::uint32_t> select_image_numbers_for_stage(std::span<const ProductCreativeImageTask> image_tasks,
                                                          std::string_view stage);

// "creative-execution-" and the task id with every character other than an
// ASCII letter, digit or "_" replaced by one "-" (a Chinese character gives
// one "-").
std::string creative_execution_draft_id(std::string_view task_id);

// The listing draft a task runs through: its stored execution_draft_id,
// else the one derived from its id.
std::string execution_draft_id_of(const ProductCreativeTask& task);

// The execution preconditions, then: image tasks ("没有可执行的首图任务"),
// a first image in exactly "READY" ("首图任务不在准备执行状态") and with
// its required facts (facts_missing_reason). On
// success the first image and the task are "GENERATING", the task carries
// `draft_id` as its execution draft, no last error and a new updated_at.
Result<ProductCreativeTask> mark_first_image_generating(ProductCreativeTask task, std::string_view draft_id);

inline constexpr std::string_view kSampleOfRejectedTask = "创作方案已被驳回，不能确认首图样片";

// The keys of `image`'s required facts that the task does not hold as a
// confirmed fact with a non-blank value (keys compared without regard to
// ASCII case), in the image's order. An image with any is never generated.
std::vector<std::string> missing_required_facts(const ProductCreativeTask& task,
                                                const ProductCreativeImageTask& image);

// The text the seller reads on an image held back for those facts.
std::string facts_missing_reason(const std::vector<std::string>& missing);

// Nothing when the task's sample may be confirmed: it is not rejected
// (kSampleOfRejectedTask), it has image tasks ("没有首图任务") and its first image is exactly "PASSED"
// ("首图尚未取得真实文件和完整质检通过回执，不能解锁剩余图片"). The
// confirmation asks this on the task it read before it touches the listing
// draft.
Status check_sample_confirmable(const ProductCreativeTask& task);

// check_sample_confirmable, then the task is "READY" with sample_confirmed_at
// set, no last error and a new updated_at. No execution precondition applies.
Result<ProductCreativeTask> mark_creative_sample_confirmed(ProductCreativeTask task);

// The execution preconditions, then a "PASSED" first image and a set
// sample_confirmed_at ("请先人工确认通过首图样片，再生成其余图片"); every
// image task in exactly "READY" becomes "GENERATING", except one missing
// required facts, which stays "READY" with facts_missing_reason as its
// failure_reason (when none started: the first such reason, else
// "没有等待生成的图片任务"); the task is "GENERATING" with no last error and
// a new updated_at.
Result<ProductCreativeTask> mark_remaining_images_generating(ProductCreativeTask task);

}  // namespace lumora::product_creative
