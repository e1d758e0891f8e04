// What the opening of a home does with a studio run that a kill, a crash or
// a failed last save left behind: a task still marked SAMPLE_GENERATING or
// BATCH_GENERATING while no step holds its guard. The guard is a lock the
// operating system drops with its holder, so a free guard beside such a
// status means the run that set it is gone. The task becomes BLOCKED with
// kStudioRunInterrupted, which the sample (without a confirmed sample), the
// set and the remaining run (with one) accept again, and the files in the
// task's output folder that no image of the task names are removed (a
// picture finished after the last save, a writer's temporary). A task whose
// confirmed sample waits for its remaining images, none made yet, is not a
// run and keeps BATCH_GENERATING. A photo
// analysis left ANALYZING the same way goes back to IMPORTED with
// kStudioAnalysisInterrupted: the status it had before the analysis began,
// from which the analysis and the confirmation of the facts start again.
//
// Runs on the caller's connection; a task whose guard is held elsewhere is
// left to its run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_records.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::string_view kStudioRunInterrupted =
    "上次生成在完成前中断（程序意外退出或磁盘写入失败），已生成的图片已保留；请重新生成";

// The answer of a run that the program's close stopped before its next
// image; the row stays as the run last saved it, for the start after.
inline constexpr std::string_view kStudioRunClosed = "程序正在关闭，本次生成已停止；下次启动后请重新生成";

inline constexpr std::string_view kStudioAnalysisInterrupted =
    "上次识别商品图片在完成前中断（程序意外退出），没有得到识别结果，请重新识别";

// Removes the files of the task's output folder that no image of `task`
// names: pictures of a run that ended before its save, and the images a
// later run replaced (a set made again, a sample drawn again, a redo).
// Called with the task as saved, by the holder of its guard.
void remove_files_no_image_names(const platform::AppPaths& paths, const ImageStudioTask& task);

// A settled task whose save failed: as it would have been saved, and the
// updatedAt of the row it was settled from.
struct UnsavedStudioRecovery {
  ImageStudioTask task;
  std::string loaded_updated_at;
};

// Every interrupted run of the home as above. Fails with the database's
// text when the tasks cannot be listed; a task that cannot be saved (a full
// disk) stays as it is, for the next opening, and goes into `unsaved`, so
// that a listing shows the run ended rather than still generating.
Status recover_interrupted_studio_runs(db::DbConnection& connection, const platform::AppPaths& paths,
                                       std::vector<UnsavedStudioRecovery>* unsaved = nullptr);

// `listed` with each task that `unsaved` settled shown settled, when the
// row listed is still the one it was settled from (same updatedAt): a row
// another save changed meanwhile is newer than the settled copy, and stays.
void show_unsaved_recoveries(std::vector<ImageStudioTask>& listed, std::vector<UnsavedStudioRecovery> unsaved);

}  // namespace lumora::image_studio
