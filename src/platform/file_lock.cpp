/*
 * The lock is an exclusive flock on a file beside the target, held for as long as a FileLock owns
 * the open descriptor. It is not taken on the target itself, because a rename over the target
 * would leave the lock on the old file. flock is advisory, so it holds off only those who take it
 * too.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/system_error.h"
#include "platform/home_place.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRetryPause{5};

std::string lock_failure(int error) {
  std::string text(kFileLockFailedPrefix);
  text += errno_text(error);
  return text;
}

}  // namespace

fs::path lock_file_path(const fs::path& target) {
  fs::path lock = target;
  lock += ".lock";
  return lock;
}

Result<FileLock> FileLock::acquire(const fs::path& target, std::chrono::milliseconds wait) {
  LUMORA_TRY(check_home_in_place(target));
  const fs::path path = lock_file_path(target);
  // O_NOFOLLOW: a symlink planted under the lock's name must not make us
  // create or open a file elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return fail(lock_failure(errno));
  // The guard owns the descriptor from here, so every early return below closes it.
  FileLock lock(fd);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  // flock has no time limit of its own, hence the polling. The attempt comes before the deadline
  // check, so a wait of 0 still tries once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return fail(lock_failure(error));
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(kFileLockTimeout));
    std::this_thread::sleep_for(kRetryPause);
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this check a self-move would release the lock and keep -1.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file drops the flock.
  ::close(fd_);
  fd_ = -1;
}

Result<std::optional<FileLock>> try_lock_now(const fs::path& folder, std::string_view name) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(std::string(kFileLockFailedPrefix) + error_code_text(error));
  auto lock = FileLock::acquire(folder / name, std::chrono::milliseconds{0});
  if (lock) return std::optional<FileLock>(std::move(*lock));
  // The timeout is recognised by its exact text, so acquire must return it without a prefix.
  if (lock.error() == kFileLockTimeout) return std::optional<FileLock>();
  return std::unexpected(std::move(lock).error());
}

}  // namespace lumora::platform
