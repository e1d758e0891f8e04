// The rows of image_studio_tasks: one row per studio task, its plain fields
// in columns and each member as the compact JSON its writer produces. Saves,
// loads, the list, the delete and the mapping of a stored row back into a
// task, with the substitutes for stored values that cannot be read.
//
// Every operation runs on the caller's connection and shares its one-thread
// rule. Error texts are the database's or the JSON writer's, unprefixed.
//
// `assets_dir`, the home's asset folder, is where the files a task names are
// written down against (studio_file_paths.h): saves store the paths below it
// relative to it, loads give them as they stand today. Left empty, paths are
// stored and read as they are.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {

inline constexpr std::string_view kStudioTaskMissing = "商品图片任务不存在";
inline constexpr std::string_view kStudioTaskChanged = "商品图片任务已被修改，请刷新后重试";
// The entity type of the studio's audit events.
inline constexpr std::string_view kStudioTaskEntity = "image_studio_task";

// The audit event of a step, written by the step's last save in that save's
// own transaction: a refused event refuses the save, so a step that answers
// an error has not changed its task either. `detail` is given the task as it
// is saved. A step whose last save did not carry the event (one that saved
// nothing) leaves `written` false and its caller writes the event alone.
struct StudioStepAudit {
  std::string_view action;
  std::function<json::Value(const ImageStudioTask&)> detail;
  bool written = false;
};

// Writes the event on its own (in one transaction of its own outside the
// caller's) unless a save already did, and marks it written.
Status write_step_audit(db::DbConnection& connection, StudioStepAudit& audit, const ImageStudioTask& task);

// Inserts the task or, for an existing id, updates every column except
// created_at, platform and counts_json, which keep their first values. The
// caller sets updatedAt (and, for a new task, id and createdAt) first. With
// `audit`, the row and the event are one transaction.
Status save_image_studio_task(db::DbConnection& connection, const ImageStudioTask& task,
                              StudioStepAudit* audit = nullptr, const std::filesystem::path& assets_dir = {});

// The save of a step that loaded the task: in one immediate transaction,
// updates the row (the same columns as the upsert's update) only when it
// still exists with `loaded_updated_at`. Failures: kStudioTaskMissing when
// the row is gone (it is never created again), kStudioTaskChanged when
// another save changed it since the load, else the database's text. With
// `audit`, its event is written in the same transaction.
Status save_loaded_image_studio_task(db::DbConnection& connection, const ImageStudioTask& task,
                                     std::string_view loaded_updated_at, StudioStepAudit* audit = nullptr,
                                     const std::filesystem::path& assets_dir = {});

// The task with that id; none when no row has it or its store was removed
// (the purge deletes the row later).
Result<std::optional<ImageStudioTask>> load_image_studio_task(db::DbConnection& connection,
                                                              std::string_view task_id,
                                                              const std::filesystem::path& assets_dir = {});

// The task that a step or command needs: kStudioTaskMissing when no row
// has the id, else the load's own failure.
Result<ImageStudioTask> require_image_studio_task(db::DbConnection& connection, std::string_view task_id,
                                                  const std::filesystem::path& assets_dir = {});

// Every task, newest update first (ties by id ascending), those of removed
// stores left out. The first row that
// cannot be read ends the list with its error.
Result<std::vector<ImageStudioTask>> get_image_studio_tasks(db::DbConnection& connection,
                                                            const std::filesystem::path& assets_dir = {});

// Removes the row; succeeds whether or not one had that id.
Status delete_image_studio_task_row(db::DbConnection& connection, std::string_view task_id);

// One row of the twenty columns in the save's order. Fails only on a column
// that cannot be read as its type; stored JSON that does not parse takes its
// substitute (facts and sample absent, lists empty, the default counts, the
// empty knowledge) and an unknown status reads as kFailed.
db::DbResult<ImageStudioTask> map_image_studio_task_row(const db::Row& row);

// The reply of a command that answers with one task: its compact JSON.
Result<std::string> image_studio_task_to_json(const ImageStudioTask& task);

// The reply of the list: a JSON array of the tasks in order.
Result<std::string> image_studio_tasks_to_json(const std::vector<ImageStudioTask>& tasks);

}  // namespace lumora::image_studio
