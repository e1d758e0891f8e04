// An advisory lock shared by every process that rewrites one file whole: the
// lock is flock(LOCK_EX) on a small companion file "<target>.lock" beside the
// target (created mode 0600, never removed, never holding data). Holding it
// for a whole load-change-save cycle keeps two processes from each writing
// back what they loaded and dropping the other's change.
//
// The wait is bounded: the lock is tried without blocking and tried again
// until the time limit, then the attempt ends with kFileLockTimeout.
//
// Thread-safety: a FileLock object belongs to one thread at a time. Two
// FileLock objects on one target exclude each other also within one process
// (each opens its own descriptor), so a holder must never take the same
// target's lock again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace lumora::platform {

inline constexpr std::string_view kFileLockFailedPrefix = "无法锁定文件: ";
inline constexpr std::string_view kFileLockTimeout = "文件正被另一个程序写入，等待超时，请稍后重试";

inline constexpr std::chrono::milliseconds kDefaultFileLockWait{10'000};

// "<target>.lock": the companion file that carries the target's lock.
std::filesystem::path lock_file_path(const std::filesystem::path& target);

class FileLock {
 public:
  // Takes the lock of `target` (its folder must exist). Failures:
  // kFileLockFailedPrefix + the operating system's cause, or kFileLockTimeout
  // when another holder kept it past `wait`.
  static Result<FileLock> acquire(const std::filesystem::path& target,
                                  std::chrono::milliseconds wait = kDefaultFileLockWait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void release() noexcept;

  int fd_ = -1;
};

// A lock taken now or not at all, for guards that refuse a second holder
// instead of queueing it: the lock of `folder / name`, tried once, with the
// folder created when missing. Returns none when another holder has it;
// failures: kFileLockFailedPrefix + the operating system's cause.
Result<std::optional<FileLock>> try_lock_now(const std::filesystem::path& folder, std::string_view name);

}  // namespace lumora::platform
