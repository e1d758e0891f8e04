// After a store's removal: the picture folders of the studio tasks its
// purge deleted ("generated/image-studio/<slug>" and
// "references/image-studio/<slug>"), which the purge recorded in
// store_purge_files before it deleted their rows.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::image_studio {

// Removes the folders of every recorded task, unless a task that still
// exists has the same slug; each record goes once its folders are gone.
// Best effort; the database's text when the records cannot be read.
Status remove_purged_studio_folders(db::DbConnection& connection, const std::filesystem::path& listing_assets_dir);

}  // namespace lumora::image_studio
