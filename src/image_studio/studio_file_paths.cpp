/*
 * One visitor names the path fields of a task and both conversions run through it, so a path field
 * left out of it would be turned neither absolute on load nor relative on save.
 */
#include "image_studio/studio_file_paths.h"

#include <optional>
#include <string>

#include "platform/asset_reference.h"

namespace lumora::image_studio {
namespace {

// Calls `change` on every path text the task keeps.
template <class Change>
void each_path(ImageStudioTask& task, Change change) {
  change(task.source_image_path);
  for (ImageStudioSourceImage& image : task.source_images) change(image.path);
  for (ImageStudioMaterial& material : task.knowledge.materials) change(material.local_path);
  if (task.sample_asset) change(task.sample_asset->output_path);
  for (ImageStudioAsset& asset : task.remaining_assets) change(asset.output_path);
}

}  // namespace

void read_studio_file_paths(ImageStudioTask& task, const std::filesystem::path& assets_dir) {
  each_path(task, [&](std::optional<std::string>& text) {
    if (!text) return;
    if (auto today = platform::stored_asset_path(assets_dir, *text)) *text = today->string();
  });
}

// Taken by value: a caller passing its live task keeps the absolute paths there.
ImageStudioTask stored_studio_file_paths(ImageStudioTask task, const std::filesystem::path& assets_dir) {
  each_path(task, [&](std::optional<std::string>& text) {
    // A relative text counts as already stored, so converting a stored task again leaves it alone.
    if (!text || !std::filesystem::path(*text).is_absolute()) return;
    *text = platform::stored_asset_path_text(assets_dir, *text);
  });
  return task;
}

}  // namespace lumora::image_studio
