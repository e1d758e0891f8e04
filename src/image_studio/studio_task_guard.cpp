#include "image_studio/studio_task_guard.h"

namespace lumora::image_studio {

std::filesystem::path studio_task_lock_dir(const std::filesystem::path& local_data_dir) {
  return local_data_dir / "image-studio-task-locks";
}

Result<StudioTaskGuard> StudioTaskGuard::take(const std::filesystem::path&, std::string_view) {
  return fail(std::string(kStudioTaskBusy));
}

}  // namespace lumora::image_studio
