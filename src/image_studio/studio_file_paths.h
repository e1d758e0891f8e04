// How a studio task writes down the files it names: the seller's photo and
// photos, the material gathered for it and the images made for it. A file
// below the home's asset folder is stored by its path relative to that
// folder, so a home moved or copied elsewhere still finds it; a file
// outside (a photo the seller chose from their own folders) by its whole
// path. Rows written before hold the absolute paths the home had then; they
// are read by their part below the asset folder (platform/asset_reference).
//
// A loaded task holds today's absolute paths, so every step and every
// answer to the view works on paths as they stand now.
//
// Pure functions over values; safe on any thread.
#pragma once

#include <filesystem>

#include "image_studio/studio_records.h"

namespace lumora::image_studio {

// Every path `task` names as it stands in today's home (a text that names
// nothing legal stays as it was).
void read_studio_file_paths(ImageStudioTask& task, const std::filesystem::path& assets_dir);

// The task as it is stored: every path below `assets_dir` relative to it.
ImageStudioTask stored_studio_file_paths(ImageStudioTask task, const std::filesystem::path& assets_dir);

}  // namespace lumora::image_studio
