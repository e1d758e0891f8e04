// Taking a key file's lock: it creates the private folder, holds off a
// second holder, and sweeps the temporaries a killed writer left (they may
// decrypt to a key cleared since) without touching anything else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "db/secret_files.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;

TEST(SecretFileLock, CreatesThePrivateFolderExcludesAndSweepsOnlyStaleTemporaries) {
  testing::TempDir dir;
  const fs::path key = dir / "data" / "secrets" / "media.dpapi";
  {
    auto lock = lock_secret_file(key);
    ASSERT_TRUE(lock) << lock.error();
    struct stat info {};
    ASSERT_EQ(::stat(key.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto second = platform::FileLock::acquire(key, std::chrono::milliseconds(0));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), platform::kFileLockTimeout);
  }

  const fs::path folder = key.parent_path();
  testing::write_bytes(key, "live");
  testing::write_bytes(folder / "media.dpapi.tmp-a1B2c3", "stale");
  testing::write_bytes(folder / "media.dpapi.tmp-", "no suffix: not a temporary");
  testing::write_bytes(folder / "model.dpapi.tmp-a1B2c3", "another file's");
  testing::write_bytes(dir / "outside", "outside");
  fs::create_symlink(dir / "outside", folder / "media.dpapi.tmp-link");

  auto lock = lock_secret_file(key);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(fs::exists(folder / "media.dpapi.tmp-a1B2c3"));
  EXPECT_EQ(testing::read_bytes(key), "live");
  EXPECT_TRUE(fs::exists(folder / "media.dpapi.tmp-"));
  EXPECT_TRUE(fs::exists(folder / "model.dpapi.tmp-a1B2c3"));
  EXPECT_TRUE(fs::is_symlink(folder / "media.dpapi.tmp-link"));
  EXPECT_TRUE(fs::exists(dir / "outside"));
}

}  // namespace
}  // namespace lumora::db
