/*
 * Works through the task folders recorded for removal in store_purge_files. A record is written
 * before its folders may be left without a row, and the sweep drops it only after dealing with
 * them, so an interrupted run can be repeated. Creating a task uses the same record and forget
 * calls.
 */
#include "image_studio/studio_purged_folders.h"

#include <set>
#include <string>
#include <vector>

#include "db/execute.h"
#include "db/row_list.h"
#include "image_studio/reference_sources.h"
#include "image_studio/studio_task_guard.h"
#include "platform/tree_removal.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;

db::DbResult<std::string> text_column(const db::Row& row) { return row.column_text(0); }

// Removes base/slug; true when nothing is left there.
bool removed(const fs::path& folder) {
  auto removal = platform::remove_tree_beneath(folder.parent_path(), folder.filename());
  // A folder that was never made counts as removed; otherwise its record could never go.
  return removal || platform::is_not_found_errno(removal.error());
}

}  // namespace

Status remove_purged_studio_folders(db::DbConnection& connection, const platform::AppPaths& paths) {
  const fs::path listing_assets_dir = paths.listing_assets_dir();
  const std::vector<std::string> ids = LUMORA_TRY(db::query_rows(
      connection, "SELECT item_id FROM store_purge_files WHERE kind = 'image_studio_task' ORDER BY item_id",
      text_column));
  // If this read fails, nothing has been removed yet: without the list, an existing task's folder
  // could not be told apart.
  const std::vector<std::string> remaining =
      LUMORA_TRY(db::query_rows(connection, "SELECT id FROM image_studio_tasks", text_column));
  // Compared by slug, because folders are named by slug and two ids may share one.
  std::set<std::string> kept_slugs;
  for (const std::string& id : remaining) kept_slugs.insert(ascii_slug(id));
  for (const std::string& id : ids) {
    // Held until the record goes: no step of the task runs meanwhile.
    auto guard = StudioTaskGuard::take(paths.local_data_dir, id);
    if (!guard) continue;
    const std::string slug = ascii_slug(id);
    // With an empty or still used slug the folders stay and only the record goes.
    if (!slug.empty() && !kept_slugs.contains(slug)) {
      const bool output = removed(studio_output_dir(listing_assets_dir, id));
      const bool references = removed(studio_reference_dir(listing_assets_dir, id));
      // Both removals have been tried by now, so one failure does not hold up the other.
      if (!output || !references) continue;  // tried again next time
    }
    (void)forget_studio_task_folders(connection, id);
  }
  return {};
}

Status record_studio_task_folders(db::DbConnection& connection, std::string_view task_id) {
  return db::execute(connection,
                     "INSERT OR IGNORE INTO store_purge_files (kind, item_id) VALUES ('image_studio_task', ?1)",
                     {db::SqlValue(task_id)});
}

Status forget_studio_task_folders(db::DbConnection& connection, std::string_view task_id) {
  // Matching the kind as well leaves other records with the same id alone.
  return db::execute(connection, "DELETE FROM store_purge_files WHERE kind = 'image_studio_task' AND item_id = ?1",
                     {db::SqlValue(task_id)});
}

}  // namespace lumora::image_studio
