/*
 * Settles studio tasks whose stored status says they are running although no run holds them. The
 * ids are listed first; each task is then guarded, loaded, given a settled status and saved, and
 * only after that are leftover output files removed. A settled task that could not be saved is
 * handed to the caller's list, which show_unsaved_recoveries later lays over a listing, so the
 * seller sees the settled state even though the table still has the old one.
 */
#include "image_studio/studio_run_recovery.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/time_text.h"
#include "db/row_list.h"
#include "image_studio/reference_sources.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;

// The texts must match the stored status names, and the set must agree with the statuses
// recover_task accepts.
constexpr std::string_view kRunningTasksSql =
    "SELECT id FROM image_studio_tasks WHERE status IN ('ANALYZING', 'SAMPLE_GENERATING', 'BATCH_GENERATING') "
    "ORDER BY id";

// The file-name stems of the task's images ("main-01-1a2b3c4d"); a file of
// the output folder belongs to an image when its name begins with one (the
// picture itself, its model layer, its cut-out).
std::set<std::string> image_stems(const ImageStudioTask& task) {
  std::set<std::string> stems;
  const auto add = [&](const ImageStudioAsset& asset) {
    if (asset.output_path) stems.insert(fs::path(*asset.output_path).stem().string());
  };
  if (task.sample_asset) add(*task.sample_asset);
  for (const ImageStudioAsset& asset : task.remaining_assets) add(asset);
  return stems;
}

// An empty stem is skipped because every name starts with it. A name containing ".tmp-" is never
// claimed, so "main-01-1a2b3c4d.png.tmp-7" is removed even when its image is listed.
bool named_by(const std::set<std::string>& stems, const std::string& file_name) {
  for (const std::string& stem : stems) {
    if (!stem.empty() && file_name.starts_with(stem) && file_name.find(".tmp-") == std::string::npos) return true;
  }
  return false;
}

// With no stems, every regular file in the folder goes; subfolders and symbolic links are left
// alone. Names are collected before anything is deleted, so the folder does not change under the
// iterator. A folder that cannot be opened yields no entries, and a failed removal is passed over.
void remove_unnamed_files(const fs::path& folder, const std::set<std::string>& stems) {
  std::error_code error;
  std::vector<fs::path> unnamed;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    if (!named_by(stems, entry.path().filename().string())) unnamed.push_back(entry.path());
  }
  for (const fs::path& file : unnamed) fs::remove(file, error);
}

Status recover_task(db::DbConnection& connection, const platform::AppPaths& paths, const std::string& id,
                    std::vector<UnsavedStudioRecovery>* unsaved) {
  // Taken before the load, so the status tested below is read while no run holds the task, and
  // kept in scope until the files are removed.
  auto guard = StudioTaskGuard::take(paths.local_data_dir, id);
  if (!guard) return {};  // a run holds it: not interrupted
  auto loaded = LUMORA_TRY(load_image_studio_task(connection, id, paths.listing_assets_dir()));
  if (!loaded) return {};
  ImageStudioTask task = std::move(*loaded);
  const bool analysis = task.status == ImageStudioStatus::kAnalyzing;
  const bool run =
      task.status == ImageStudioStatus::kSampleGenerating || task.status == ImageStudioStatus::kBatchGenerating;
  // The status is tested again because the task may have moved on since its id was listed.
  if (!analysis && !run) return {};
  // A confirmed sample waits in BATCH_GENERATING for its remaining images
  // with none made yet: no run of them began, or one ended before its first
  // picture (whose unfinished files go), and the remaining run starts from
  // here either way.
  const bool awaiting_remaining = task.status == ImageStudioStatus::kBatchGenerating && task.sample_confirmed &&
                                  task.remaining_assets.empty();
  if (awaiting_remaining) {
    remove_files_no_image_names(paths, task);
    return {};
  }
  // Kept before updated_at is overwritten: the save receives it, and an unsaved recovery is later
  // matched by it.
  const std::string loaded_at = task.updated_at;
  // An interrupted analysis goes back to kImported, while an interrupted image run becomes
  // kBlocked.
  task.status = analysis ? ImageStudioStatus::kImported : ImageStudioStatus::kBlocked;
  task.error = std::string(analysis ? kStudioAnalysisInterrupted : kStudioRunInterrupted);
  task.updated_at = now_offset_text();
  if (Status saved = save_loaded_image_studio_task(connection, task, loaded_at, nullptr, paths.listing_assets_dir());
      !saved) {
    // Returning here leaves the output folder untouched when the new status did not reach the
    // table.
    if (unsaved != nullptr) unsaved->push_back({std::move(task), loaded_at});
    return saved;
  }
  if (run) remove_files_no_image_names(paths, task);
  return {};
}

}  // namespace

// The task passed in must be current: files of an image it does not list are deleted.
void remove_files_no_image_names(const platform::AppPaths& paths, const ImageStudioTask& task) {
  remove_unnamed_files(studio_output_dir(paths.listing_assets_dir(), task.id), image_stems(task));
}

Status recover_interrupted_studio_runs(db::DbConnection& connection, const platform::AppPaths& paths,
                                       std::vector<UnsavedStudioRecovery>* unsaved) {
  const std::vector<std::string> ids = LUMORA_TRY(db::query_rows(
      connection, kRunningTasksSql, [](const db::Row& row) -> db::DbResult<std::string> { return row.column_text(0); }));
  // One task's failure does not stop the rest and is not returned, so success here means only that
  // the ids could be listed; failed saves show up in `unsaved`, if given.
  for (const std::string& id : ids) (void)recover_task(connection, paths, id, unsaved);
  return {};
}

void show_unsaved_recoveries(std::vector<ImageStudioTask>& listed, std::vector<UnsavedStudioRecovery> unsaved) {
  for (ImageStudioTask& task : listed) {
    for (UnsavedStudioRecovery& settled : unsaved) {
      // Both id and the old updated_at must match. A row loaded at T1 and still listed with T1 is
      // replaced; one listed with T2 has been written since, and stands.
      if (settled.task.id == task.id && settled.loaded_updated_at == task.updated_at) task = std::move(settled.task);
    }
  }
}

}  // namespace lumora::image_studio
