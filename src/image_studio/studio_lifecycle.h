// The steps of a studio task's life that make no outside call: creating a
// task from the seller's input, confirming the product facts, and
// confirming the first sample. Each step on an existing task holds the
// task's guard from its load to its save (a second step on the same task,
// in this process or another, is refused at once), checks the status,
// changes its own copy and saves only the row it loaded: a task deleted or
// changed meanwhile is refused, never re-created or overwritten.
//
// Every step runs on the caller's thread and connection.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_command_inputs.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"

namespace lumora::image_studio {

inline constexpr std::string_view kNameOrPhotoRequired = "请填写商品名称或上传商品图片";
inline constexpr std::string_view kFactsNotConfirmable = "当前状态不能确认商品资料";
inline constexpr std::string_view kNoSampleAwaitingReview = "当前没有待确认的首图样片";
inline constexpr std::string_view kSampleNotGenerated = "首图样片尚未生成";
inline constexpr std::string_view kSampleWithoutFile = "首图样片没有真实文件，不能确认";
// Leads the import's text when a seller's photo cannot be copied into the
// new task's folder.
inline constexpr std::string_view kSellerPhotoNotCopied = "无法保存商品图片副本：";

// The platform of a task created with a blank one.
inline constexpr std::string_view kDefaultPlatform = "通用";

// Builds the new task (status IMPORTED, fresh id, one clock reading for both
// times) without storing it: texts trimmed, counts clamped (main 1..10 with
// 0 as 1, scene/selling/sku at most 6, detail at most 10), photos without a
// path or reference dropped, one "front" photo made from the main path or
// reference when none is left, facts pre-filled from the known texts.
// Fails with kNameOrPhotoRequired without a name, path or reference.
Result<ImageStudioTask> build_image_studio_task(const CreateImageStudioInput& input);

// Builds the task, copies the seller's photos (every path of a
// "user_photo" that names a photo the listing import takes) into the task's
// reference folder under `local_data_dir` and points the task at the
// copies, and stores it, holding the task's guard throughout. Returns it,
// or the guard's or the database's text, the refusal (kSellerPhotoNotCopied
// and the import's text for a photo that could not be copied) or the save's
// text with nothing stored and no copy left. A creation killed before its
// row is stored leaves its folder recorded for removal
// (remove_purged_studio_folders).
Result<ImageStudioTask> insert_image_studio_task(db::DbConnection& connection, const CreateImageStudioInput& input,
                                                 StudioStepAudit* audit, const std::filesystem::path& local_data_dir);

// Stores the seller's facts (unknown names kept only while their field is
// blank), renames the task after them, refreshes its knowledge from its
// photos and facts, and moves it to PLANNING with no error. Refusals, in
// order: the guard's busy text, kStudioTaskMissing, kFactsNotConfirmable
// (the task is past FACTS_REVIEW); then the save's texts.
Result<ImageStudioTask> apply_confirmed_facts(db::DbConnection& connection,
                                              const std::filesystem::path& local_data_dir,
                                              const ConfirmImageStudioFactsInput& input,
                                              StudioStepAudit* audit = nullptr);

// Marks the sample confirmed ("；已由人工确认" appended to its quality when it
// has one) and moves the task to BATCH_GENERATING with no error. Refusals,
// in order: the guard's busy text, kStudioTaskMissing,
// kNoSampleAwaitingReview, kSampleNotGenerated, kSampleWithoutFile (only the
// output path's presence is checked); then the save's texts.
Result<ImageStudioTask> mark_sample_confirmed(db::DbConnection& connection,
                                              const std::filesystem::path& local_data_dir, std::string_view task_id,
                                              StudioStepAudit* audit = nullptr);

}  // namespace lumora::image_studio
