// The per-draft guard: while one command changes a listing draft, every other
// command that would change the same draft, in this process or another one on
// the same home, is refused at once instead of waiting behind it. The guard is
// a FileLock on a companion file named after a digest of the draft id, so any
// id (slashes, dots, very long ones) maps to one safe file name. The lock
// files live in their own folder of the home's data, never in the listing
// assets folder, which the asset host serves and exports read.
//
// Thread-safety: a DraftGuard belongs to one thread at a time; two guards of
// one draft exclude each other also within one process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file_lock.h"

namespace lumora::listing {

// "商品草稿 {} 正在处理中，请稍后再试" with the draft id.
std::string draft_busy_text(std::string_view draft_id);

// The folder of the per-draft lock files: <local data>/listing-draft-locks.
std::filesystem::path draft_lock_dir(const std::filesystem::path& local_data_dir);

class DraftGuard {
 public:
  // Takes the guard of `draft_id` (already trimmed) without waiting; creates
  // the lock folder when missing. Failures: draft_busy_text(draft_id) when
  // another holder has the draft, else the lock's own failure text
  // (platform::kFileLockFailedPrefix + cause).
  static Result<DraftGuard> take(const std::filesystem::path& local_data_dir, std::string_view draft_id);

 private:
  explicit DraftGuard(platform::FileLock lock) : lock_(std::move(lock)) {}

  platform::FileLock lock_;
};

}  // namespace lumora::listing
