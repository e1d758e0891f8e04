// The per-task guard of the image studio: while one step changes a studio
// task, every other step that would change the same task, in this process or
// another one on the same home, is refused at once instead of waiting behind
// it. A step holds it from its load to its save, long model calls included.
//
// Thread-safety: a StudioTaskGuard belongs to one thread at a time; two
// guards of one task exclude each other also within one process.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/file_lock.h"

namespace lumora::image_studio {

inline constexpr std::string_view kStudioTaskBusy = "商品图片任务正在处理中，请稍后再试";

// The folder of the per-task lock files: <local data>/image-studio-task-locks.
std::filesystem::path studio_task_lock_dir(const std::filesystem::path& local_data_dir);

class StudioTaskGuard {
 public:
  // Takes the guard of `task_id` without waiting; creates the lock folder
  // when missing. Failures: kStudioTaskBusy when another holder has the
  // task, else the lock's own failure text.
  static Result<StudioTaskGuard> take(const std::filesystem::path& local_data_dir, std::string_view task_id);

 private:
  explicit StudioTaskGuard(platform::FileLock lock) : lock_(std::move(lock)) {}

  platform::FileLock lock_;
};

}  // namespace lumora::image_studio
