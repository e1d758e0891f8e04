// After a store's removal: the picture folders of the studio tasks its
// purge deleted ("generated/image-studio/<slug>" and
// "references/image-studio/<slug>"), which the purge recorded in
// store_purge_files before it deleted their rows. A task's creation records
// its folders alike until its row is stored, so a creation killed on the
// way leaves no folder of photo copies that nothing names.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "platform/paths.h"

namespace lumora::image_studio {

// Removes the folders of every recorded task, unless a task that still
// exists has the same slug; each record goes once its folders are gone. A
// task whose guard a step still holds (a run that began before the removal
// and may write another picture until its next save finds the row gone) is
// left with its record for the next time. Best effort; the database's text
// when the records cannot be read.
Status remove_purged_studio_folders(db::DbConnection& connection, const platform::AppPaths& paths);

// Records the task's folders for remove_purged_studio_folders, once; the
// database's text on failure.
Status record_studio_task_folders(db::DbConnection& connection, std::string_view task_id);

// Drops that record; the database's text on failure.
Status forget_studio_task_folders(db::DbConnection& connection, std::string_view task_id);

}  // namespace lumora::image_studio
