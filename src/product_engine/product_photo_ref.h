// Turning the photo named in an analysis input into a local file the
// analysis may read: a controlled asset reference
// ("asset://listing-assets/<name>") resolves to its canonical file inside
// the asset folder, and a path given by the caller is only taken when it
// resolves to a regular file inside that folder, which then becomes the
// input's reference too. Nothing outside the asset folder is ever handed on
// to be read or sent. Pure file-system checks; any thread.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "product_engine/product_analysis_input.h"

namespace lumora::product_engine {

// Fills `source_path` with the photo's canonical path and settles the MIME
// type (for a given path, also `source_ref` with that file's asset
// reference), or fails with the operator's text. Leaves the input alone when it
// names no local photo (no path and a reference not of the asset form).
Status resolve_product_photo_ref(ProductAnalysisInput& input, const std::filesystem::path& listing_assets_dir);

}  // namespace lumora::product_engine
