#include "image_studio/studio_task_guard.h"

#include <string>
#include <utility>

#include "common/hashing.h"

namespace lumora::image_studio {

std::filesystem::path studio_task_lock_dir(const std::filesystem::path& local_data_dir) {
  return local_data_dir / "image-studio-task-locks";
}

Result<StudioTaskGuard> StudioTaskGuard::take(const std::filesystem::path& local_data_dir, std::string_view task_id) {
  // A digest names the file, so any id maps to one safe file name.
  auto lock = LUMORA_TRY(platform::try_lock_now(studio_task_lock_dir(local_data_dir), "task-" + sha256_hex(task_id)));
  if (!lock) return fail(std::string(kStudioTaskBusy));
  return StudioTaskGuard(std::move(*lock));
}

}  // namespace lumora::image_studio
