// The file lock: a second holder waits out its bound and gets the timeout
// text, the lock is free again once the first is dropped, and the companion
// file is private and never follows a planted symlink.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/file_lock.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(FileLock, SecondHolderTimesOutUntilTheFirstIsReleased) {
  testing::TempDir dir;
  const fs::path target = dir / "keys.bin";

  std::optional<FileLock> first;
  {
    auto taken = FileLock::acquire(target, milliseconds(100));
    ASSERT_TRUE(taken) << taken.error();
    first.emplace(std::move(*taken));
  }
  struct stat info {};
  ASSERT_EQ(::stat(lock_file_path(target).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(target)) << "the lock never creates the target";

  const auto started = std::chrono::steady_clock::now();
  auto second = FileLock::acquire(target, milliseconds(150));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kFileLockTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(150));

  // Moving the lock keeps it held; dropping the last owner frees it.
  FileLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(FileLock::acquire(target, milliseconds(0)));
  { FileLock dropped = std::move(moved); }
  EXPECT_TRUE(FileLock::acquire(target, milliseconds(0)));
}

TEST(FileLock, FailuresNameTheCause) {
  testing::TempDir dir;
  // A missing folder, and a symlink planted under the lock's name.
  auto missing = FileLock::acquire(dir / "absent" / "keys.bin", milliseconds(0));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(kFileLockFailedPrefix)) << missing.error();

  const fs::path target = dir / "keys.bin";
  fs::create_symlink(dir / "elsewhere", lock_file_path(target));
  auto planted = FileLock::acquire(target, milliseconds(0));
  ASSERT_FALSE(planted);
  EXPECT_TRUE(planted.error().starts_with(kFileLockFailedPrefix)) << planted.error();
  EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "followed the symlink";
}

}  // namespace
}  // namespace lumora::platform
