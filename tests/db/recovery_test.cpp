// The recovery copy and the start-up restore on real folders: what a copy
// holds, what a restore brings back (and never replaces), the freshness rule,
// the profile mirror's change check, links that must not be followed, a copy
// taken while another connection writes, and manifests that must not be used.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/recovery/database_check.h"
#include "db/recovery/file_tree.h"
#include "db/recovery/recovery_copy.h"
#include "db/recovery/recovery_layout.h"
#include "db/recovery/recovery_restore.h"
#include "db/recovery/recovery_secrets.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/forked_holder.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::testing::TempDir;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

struct stat lstat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

void set_mtime(const fs::path& path, TimePoint when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = seconds.count();
  times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool same_mtime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

using testing::exec;
using testing::read_bytes;
using testing::open_file;

std::vector<std::string> note_bodies(const fs::path& path) {
  auto connection = open_file(path);
  std::vector<std::string> bodies;
  auto statement = prepare_statement(connection, "SELECT body FROM notes ORDER BY id");
  EXPECT_TRUE(statement.has_value());
  if (!statement) return bodies;
  while (statement->step().value_or(false)) bodies.push_back(statement->column_text(0).value_or("?"));
  return bodies;
}

std::string integrity_of(const fs::path& path) {
  auto connection = open_file(path);
  return query_single_row(connection, "PRAGMA integrity_check", {}, text_column0).value_or("failed");
}

// A data folder, a separate local data folder and the recovery folder, laid
// out as the application lays them out.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = open_file(db_path_);
    exec(connection, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                     "INSERT INTO notes (body) VALUES ('first'), ('second'), ('third');");
  }

  void copy_now() {
    auto written = write_recovery_copy(writers_, db_path_, local_dir_, recovery_dir_);
    ASSERT_TRUE(written.has_value()) << written.error();
  }

  RestoreOutcome restore() {
    auto outcome = restore_from_recovery_copy(db_path_, local_dir_, recovery_dir_);
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    return outcome.value_or(RestoreOutcome{});
  }

  TempDir root_;
  RecoveryCopyWriters writers_;
  fs::path data_dir_ = root_ / "data" / "app.lumora.workstation";
  fs::path local_dir_ = root_ / "local" / "app.lumora.workstation";
  fs::path recovery_dir_ = root_ / "local" / "RivedIzodureduRecovery" / "app.lumora.workstation";
  fs::path db_path_ = (fs::create_directories(data_dir_), data_dir_ / "kestrelon.sqlite3");
  fs::path secrets_ = data_dir_ / "secrets";
  fs::path accounts_ = local_dir_ / "webview2" / "accounts";
  fs::path current_ = recovery_dir_ / "current-state";
};

TEST(RecoveryLayout, RecoveryFolderAndStandardDataFolder) {
  const std::string bad_name_error = "无法从应用数据目录确定恢复快照隔离标识：";
  struct Case {
    std::string data_dir;
    std::string expected_dir;  // empty: an error
    bool standard;
  };
  const Case cases[] = {
      {"/d/app.lumora.workstation", "/l/RivedIzodureduRecovery/app.lumora.workstation", true},
      {"/d/app.lumora.workstation/", "/l/RivedIzodureduRecovery/app.lumora.workstation", true},
      {"/d/App.lumora.workstation", "/l/RivedIzodureduRecovery/App.lumora.workstation", false},
      {"/d/ app.lumora.workstation", "/l/RivedIzodureduRecovery/ app.lumora.workstation", false},
      {"/", "", false},
      {"/d/..", "", false},
      {"/d/ \t", "", false},
      {"/d/\xff\xfe", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir);
    auto dir = recovery_dir_for("/l", c.data_dir);
    if (c.expected_dir.empty()) {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error(), bad_name_error + c.data_dir);
    } else {
      ASSERT_TRUE(dir.has_value()) << dir.error();
      EXPECT_EQ(*dir, fs::path(c.expected_dir));
    }
    EXPECT_EQ(is_standard_data_dir(c.data_dir), c.standard);
  }
}

TEST(RecoveryLayout, ManifestNames) {
  const std::pair<std::string, bool> cases[] = {
      {"model-api-key.dpapi", true}, {"a.dpapi", true},        {".dpapi", true},
      {"dpapi", false},              {"x.txt", false},         {"x.DPAPI", false},
      {"../x.dpapi", false},         {"a/b.dpapi", false},     {"..\\x.dpapi", false},
      {"/x.dpapi", false},           {std::string("a\0b.dpapi", 9), false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_manifest_name(name), valid) << name;
}

TEST_F(RecoveryTest, DeletedDataFolderComesBackFromTheCopy) {
  write_text(secrets_ / "model-api-key.dpapi", "model blob");
  write_text(secrets_ / "media-api-key.dpapi", "media blob");
  write_text(secrets_ / "notes.txt", "not a key");
  fs::create_directories(secrets_ / "folder.dpapi");
  write_text(accounts_ / "p1" / "Cookies", "cookies");
  write_text(accounts_ / "p1" / "Local Storage" / "leveldb" / "000003.log", "log");
  copy_now();

  EXPECT_EQ(read_bytes(current_ / "encrypted-secrets.json"), R"(["media-api-key.dpapi","model-api-key.dpapi"])");
  EXPECT_FALSE(fs::exists(current_ / "kestrelon.sqlite3.pending"));
  EXPECT_FALSE(fs::exists(current_ / "secrets" / "notes.txt"));
  EXPECT_EQ(read_bytes(current_ / "webview2" / "accounts" / "p1" / "Cookies"), "cookies");

  fs::remove_all(data_dir_);
  fs::remove(accounts_ / "p1" / "Cookies");
  write_text(accounts_ / "p1" / "Local Storage" / "leveldb" / "000003.log", "live log");

  auto outcome = restore();
  EXPECT_TRUE(outcome.restored);
  // The only word is the database's: what came back and from when.
  EXPECT_EQ(outcome.warnings,
            (std::vector<std::string>{fmt::format("已从 {} 写入的恢复副本还原数据库文件 {}；此后保存的数据不在还原后的数据库中",
                                                  local_write_time_text(current_ / "kestrelon.sqlite3"),
                                                  db_path_.string())}));
  EXPECT_EQ(note_bodies(db_path_), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(integrity_of(db_path_), "ok");
  EXPECT_EQ(read_bytes(secrets_ / "model-api-key.dpapi"), "model blob");
  EXPECT_EQ(read_bytes(secrets_ / "media-api-key.dpapi"), "media blob");
  EXPECT_FALSE(fs::exists(secrets_ / "notes.txt"));
  EXPECT_EQ(read_bytes(accounts_ / "p1" / "Cookies"), "cookies");
  EXPECT_EQ(read_bytes(accounts_ / "p1" / "Local Storage" / "leveldb" / "000003.log"), "live log");

  EXPECT_FALSE(restore().restored) << "a second restore finds nothing missing";
}

TEST_F(RecoveryTest, ClearedKeyLeavesTheManifestAndIsNotRevived) {
  write_text(secrets_ / "model-api-key.dpapi", "model blob");
  write_text(secrets_ / "media-api-key.dpapi", "media blob");
  copy_now();
  fs::remove(secrets_ / "media-api-key.dpapi");
  copy_now();

  EXPECT_EQ(read_bytes(current_ / "encrypted-secrets.json"), R"(["model-api-key.dpapi"])");
  EXPECT_TRUE(fs::exists(current_ / "secrets" / "media-api-key.dpapi")) << "old copies are never pruned";
  fs::remove_all(secrets_);
  EXPECT_TRUE(restore().restored);
  EXPECT_TRUE(fs::exists(secrets_ / "model-api-key.dpapi"));
  EXPECT_FALSE(fs::exists(secrets_ / "media-api-key.dpapi"));
}

// A key cleared after the last copy leaves the manifest at once, with the
// copy's writers held off, so no restore before the next copy revives
// it; the other keys stay restorable.
TEST_F(RecoveryTest, KeyDeletedBesideTheCopyLeavesItsManifestAtOnce) {
  write_text(secrets_ / "model-api-key.dpapi", "model blob");
  write_text(secrets_ / "media-api-key.dpapi", "media blob");
  copy_now();
  ASSERT_TRUE(delete_key_file_beside_recovery_copy(secrets_ / "media-api-key.dpapi", recovery_dir_));

  EXPECT_FALSE(fs::exists(secrets_ / "media-api-key.dpapi"));
  EXPECT_EQ(read_bytes(current_ / "encrypted-secrets.json"), R"(["model-api-key.dpapi"])");
  fs::remove_all(secrets_);
  EXPECT_TRUE(restore().restored);
  EXPECT_TRUE(fs::exists(secrets_ / "model-api-key.dpapi"));
  EXPECT_FALSE(fs::exists(secrets_ / "media-api-key.dpapi"));
}

// A restore that read the manifest before a clear in another process took
// the key away: the key file is copied back only under its own lock, where
// the clear has dropped the name from the manifest by the time the lock is
// free, so the cleared key stays cleared.
TEST_F(RecoveryTest, AKeyClearedWhileTheRestoreRunsIsNotBroughtBack) {
  write_text(secrets_ / "media-api-key.dpapi", "media blob");
  copy_now();
  const fs::path key = secrets_ / "media-api-key.dpapi";
  const fs::path current = current_;
  // The other process in the middle of the clear: the file gone, its lock
  // held, the manifest still naming it until the clear ends.
  fs::remove(key);
  testing::ForkedHolder clearer([&](const std::function<void()>& keep) {
    auto lock = platform::FileLock::acquire(key, std::chrono::milliseconds(0));
    if (!lock) return false;
    keep();
    return drop_from_secret_manifest(current, "media-api-key.dpapi").has_value();
  });
  ASSERT_TRUE(clearer.held());

  auto restoring = std::async(std::launch::async, [&] { return restore(); });
  // A restore that does not wait for the lock is done long before this.
  (void)restoring.wait_for(std::chrono::milliseconds(300));
  clearer.end();
  EXPECT_FALSE(restoring.get().restored);
  EXPECT_FALSE(fs::exists(key));
}

// An account's removal in another process, at the point between deleting
// the live profile folder and its mirror (it holds the profile's lock
// throughout): an opening of the home then passes that profile over without
// waiting, while another profile's missing file still comes back; once the
// removal has taken the mirror, nothing brings the profile back.
TEST_F(RecoveryTest, AProfileBeingRemovedIsNotBroughtBack) {
  write_text(accounts_ / "removed" / "Default" / "Cookies", "removed session");
  write_text(accounts_ / "kept" / "Default" / "Cookies", "kept session");
  copy_now();
  fs::remove_all(accounts_ / "removed");
  fs::remove(accounts_ / "kept" / "Default" / "Cookies");
  const fs::path lock_target = profile_lock_target(recovery_dir_, "removed");
  fs::create_directories(lock_target.parent_path());
  const fs::path mirror = current_ / "webview2" / "accounts" / "removed";
  testing::ForkedHolder removal([&](const std::function<void()>& keep) {
    auto lock = platform::FileLock::acquire(lock_target, std::chrono::milliseconds(0));
    if (!lock) return false;
    keep();
    std::error_code ignored;
    fs::remove_all(mirror, ignored);
    return true;
  });
  ASSERT_TRUE(removal.held());

  EXPECT_TRUE(restore().restored);
  EXPECT_FALSE(fs::exists(accounts_ / "removed"));
  EXPECT_EQ(read_bytes(accounts_ / "kept" / "Default" / "Cookies"), "kept session");
  removal.end();
  (void)restore();
  EXPECT_FALSE(fs::exists(accounts_ / "removed"));
  // The locks live beside the copy, never in a profile folder or its mirror.
  EXPECT_FALSE(fs::exists(accounts_ / "kept.lock"));
  EXPECT_FALSE(fs::exists(current_ / "webview2" / "accounts" / "kept.lock"));
}

TEST_F(RecoveryTest, WithoutLiveSecretsTheManifestIsEmpty) {
  copy_now();
  EXPECT_TRUE(fs::is_directory(current_ / "secrets"));
  EXPECT_EQ(read_bytes(current_ / "encrypted-secrets.json"), "[]");
}

TEST_F(RecoveryTest, LiveFilesAreNeverReplaced) {
  write_text(secrets_ / "model-api-key.dpapi", "old blob");
  write_text(accounts_ / "p1" / "Cookies", "old cookies");
  copy_now();
  {
    auto connection = open_file(db_path_);
    exec(connection, "DELETE FROM notes; INSERT INTO notes (body) VALUES ('newer');");
  }
  write_text(secrets_ / "model-api-key.dpapi", "new blob");
  write_text(accounts_ / "p1" / "Cookies", "new cookies");

  EXPECT_FALSE(restore().restored);
  EXPECT_EQ(note_bodies(db_path_), std::vector<std::string>{"newer"});
  EXPECT_EQ(read_bytes(secrets_ / "model-api-key.dpapi"), "new blob");
  EXPECT_EQ(read_bytes(accounts_ / "p1" / "Cookies"), "new cookies");
}

TEST_F(RecoveryTest, NoCopyRestoresNothing) {
  fs::remove_all(data_dir_);
  auto outcome = restore();
  EXPECT_FALSE(outcome.restored);
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_FALSE(fs::exists(db_path_));
}

TEST_F(RecoveryTest, MissingDatabaseIsNotCopied) {
  fs::remove(db_path_);
  auto written = write_recovery_copy(writers_, db_path_, local_dir_, recovery_dir_);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "当前数据库不存在，不能创建恢复副本：" + db_path_.string());
  EXPECT_FALSE(fs::exists(current_));
}

// An opening by path where the home used to be leaves an empty database
// there; its copy must never take the place of the seller's last good one.
TEST_F(RecoveryTest, EmptyDatabaseNeverReplacesTheLastGoodCopy) {
  copy_now();
  const std::vector<std::string> saved = {"first", "second", "third"};
  const std::pair<const char*, std::function<void()>> empties[] = {
      {"as an opening leaves it", [&] { (void)open_database(db_path_); }},
      {"no bytes at all", [&] { write_text(db_path_, ""); }},
  };
  for (const auto& [name, make_empty] : empties) {
    SCOPED_TRACE(name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path_.string() + suffix);
    make_empty();
    ASSERT_TRUE(fs::exists(db_path_));
    for (auto* write : {&write_recovery_copy, &write_recovery_copy_if_stale}) {
      set_mtime(current_ / "kestrelon.sqlite3", clock().now() - 3600s);
      auto written = (*write)(writers_, db_path_, local_dir_, recovery_dir_);
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), "当前数据库是空的，不能创建恢复副本：" + db_path_.string());
      EXPECT_EQ(note_bodies(current_ / "kestrelon.sqlite3"), saved);
    }
  }
}

// A live file the disk damaged where the program does not read still opens,
// and the backup copies its pages as they are: such a copy must never take
// the place of the last good one, from the timer or at close. The refusal
// says the old copy's time; the next sound file is copied again.
TEST_F(RecoveryTest, ADamagedLiveFileNeverReplacesTheLastGoodCopy) {
  // The file's last page will be a leaf of the filler table: with it
  // damaged the notes table and the schema still read.
  std::int64_t page_size = 0;
  std::int64_t page = 0;
  {
    auto live = open_file(db_path_);
    exec(live, "CREATE TABLE filler (id INTEGER PRIMARY KEY, payload BLOB);"
               "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40) "
               "INSERT INTO filler (payload) SELECT randomblob(900) FROM k;");
    page_size = query_count(live, "PRAGMA page_size").value_or(0);
    page = query_count(live, "PRAGMA page_count").value_or(0);
  }
  copy_now();
  const fs::path copy = current_ / "kestrelon.sqlite3";
  set_mtime(copy, clock().now() - 3600s);
  const std::string good_copy = read_bytes(copy);
  const std::string sound_live = read_bytes(db_path_);
  ASSERT_GT(page, 2);
  const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
      {"a page of zeros", [&](std::string& bytes) { std::fill_n(bytes.begin() + (page - 1) * page_size, page_size, '\0'); }},
      {"flipped bytes", [&](std::string& bytes) {
         for (std::int64_t i = 0; i < page_size; i += 7) bytes[(page - 1) * page_size + i] ^= 0x5a;
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    std::string bytes = sound_live;
    damage(bytes);
    testing::write_bytes(db_path_, bytes);
    ASSERT_EQ(note_bodies(db_path_), (std::vector<std::string>{"first", "second", "third"})) << "still opens";
    for (auto* write : {&write_recovery_copy, &write_recovery_copy_if_stale}) {
      auto written = (*write)(writers_, db_path_, local_dir_, recovery_dir_);
      ASSERT_FALSE(written.has_value());
      EXPECT_NE(written.error().find("已损坏"), std::string::npos) << written.error();
      EXPECT_NE(written.error().find("保留了 " + local_write_time_text(copy) + " 写入的上一份恢复副本"),
                std::string::npos)
          << written.error();
      EXPECT_EQ(read_bytes(copy), good_copy);
      EXPECT_FALSE(fs::exists(current_ / "kestrelon.sqlite3.pending"));
    }
  }
  testing::write_bytes(db_path_, sound_live);
  copy_now();
  EXPECT_EQ(integrity_of(copy), "ok");
}

TEST_F(RecoveryTest, UnusableManifestIsSkippedWithAWarning) {
  struct Case {
    std::string manifest;
    std::string warning;
  };
  const Case cases[] = {
      {R"(["model-api-key.dpapi","../x.dpapi"])", "加密凭据恢复清单包含非法文件名"},
      {R"(["model-api-key.dpapi","notes.txt"])", "加密凭据恢复清单包含非法文件名"},
      {R"({"model-api-key.dpapi":true})",
       "加密凭据恢复清单无效：invalid type: map, expected a sequence at line 1 column 1"},
      {R"(["model-api-key.dpapi",1])", "加密凭据恢复清单无效：invalid type: integer `1`, expected a string"},
      {"[\"model-api-key.dpapi\"", "加密凭据恢复清单无效："},
  };
  write_text(secrets_ / "model-api-key.dpapi", "model blob");
  copy_now();
  // What "../x.dpapi" would reach from the copy's key folder.
  write_text(current_ / "x.dpapi", "outside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    fs::remove_all(data_dir_);
    write_text(current_ / "encrypted-secrets.json", c.manifest);

    auto outcome = restore_from_recovery_copy(db_path_, local_dir_, recovery_dir_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->restored) << "the database still comes back";
    ASSERT_EQ(outcome->warnings.size(), 2u) << "the database's restore, then the manifest";
    EXPECT_TRUE(outcome->warnings[1].starts_with(c.warning)) << outcome->warnings[1];
    EXPECT_FALSE(fs::exists(secrets_ / "model-api-key.dpapi"));
    EXPECT_FALSE(fs::exists(data_dir_ / "x.dpapi"));
    EXPECT_EQ(note_bodies(db_path_).size(), 3u);
  }
}

// A database copy damaged on the disk is never put where the database is
// missing (the start would then fail on it at every start): the restore
// leaves both as they are, says why, and still brings back the key files.
TEST_F(RecoveryTest, ADamagedDatabaseCopyIsNotRestored) {
  write_text(secrets_ / "model-api-key.dpapi", "model blob");
  copy_now();
  const fs::path copy = current_ / "kestrelon.sqlite3";
  std::string damaged = read_bytes(copy);
  damaged.replace(0, 100, 100, 'x');
  write_text(copy, damaged);
  fs::remove_all(data_dir_);

  auto outcome = restore();
  EXPECT_TRUE(outcome.restored) << "the key file";
  EXPECT_FALSE(fs::exists(db_path_));
  EXPECT_EQ(read_bytes(copy), damaged);
  EXPECT_EQ(read_bytes(secrets_ / "model-api-key.dpapi"), "model blob");
  EXPECT_EQ(outcome.warnings,
            (std::vector<std::string>{fmt::format("{} 写入的恢复副本 {} 已损坏（file is not a database），未用它还原数据库",
                                                  local_write_time_text(copy), copy.string())}));
}

TEST_F(RecoveryTest, ListedKeyMissingFromTheCopyIsSkipped) {
  write_text(secrets_ / "model-api-key.dpapi", "model blob");
  copy_now();
  write_text(current_ / "encrypted-secrets.json", R"(["gone.dpapi","model-api-key.dpapi"])");
  fs::remove_all(secrets_);
  auto outcome = restore();
  EXPECT_TRUE(outcome.restored);
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_EQ(read_bytes(secrets_ / "model-api-key.dpapi"), "model blob");
  EXPECT_FALSE(fs::exists(secrets_ / "gone.dpapi"));
}

TEST_F(RecoveryTest, LeftoverLogFilesAreMovedAsideBeforeTheDatabaseReturns) {
  copy_now();
  // A valid log of another database, as a deleted database could leave it.
  const fs::path ghost = root_ / "ghost" / "kestrelon.sqlite3";
  fs::create_directories(ghost.parent_path());
  auto ghost_connection = open_file(ghost);
  exec(ghost_connection, "PRAGMA wal_autocheckpoint = 0; CREATE TABLE notes (id INTEGER PRIMARY KEY, x);"
                         "INSERT INTO notes (x) VALUES (zeroblob(5000)), (zeroblob(5000));");
  fs::remove(db_path_);
  fs::copy_file(ghost.string() + "-wal", db_path_.string() + "-wal");
  const std::string ghost_log = read_bytes(db_path_.string() + "-wal");
  write_text(db_path_.string() + "-shm", "stale shared memory");

  auto outcome = restore();
  EXPECT_TRUE(outcome.restored);
  EXPECT_EQ(integrity_of(db_path_), "ok");
  EXPECT_EQ(note_bodies(db_path_), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(read_bytes(db_path_.string() + "-wal.stale"), ghost_log);
  EXPECT_EQ(read_bytes(db_path_.string() + "-shm.stale"), "stale shared memory");
  ASSERT_EQ(outcome.warnings.size(), 3u) << "two files set aside, then the restore";
  EXPECT_NE(outcome.warnings[0].find(db_path_.string() + "-wal.stale"), std::string::npos) << outcome.warnings[0];
}

TEST_F(RecoveryTest, CopyIsFreshUpTo1799WholeSeconds) {
  const TimePoint now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
  FixedClock fixed(now);
  ScopedClockOverride override_clock(fixed);
  const fs::path copy = current_ / "kestrelon.sqlite3";
  struct Case {
    std::chrono::milliseconds age;
    bool empty;
    bool rewritten;
  };
  const Case cases[] = {
      {0ms, false, false},     {1799s, false, false}, {1799s + 999ms, false, false},
      {1800s, false, true},    {-5s, false, true},    {10s, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.age.count() << " ms, empty " << c.empty);
    copy_now();
    if (c.empty) fs::resize_file(copy, 0);
    set_mtime(copy, now - c.age);
    const struct stat before = lstat_of(copy);

    auto written = write_recovery_copy_if_stale(writers_, db_path_, local_dir_, recovery_dir_);
    ASSERT_TRUE(written.has_value()) << written.error();
    const struct stat after = lstat_of(copy);
    EXPECT_EQ(!same_mtime(before, after) || before.st_ino != after.st_ino, c.rewritten);
    EXPECT_EQ(after.st_size > 0, true);
  }
}

TEST(ProfileMirror, CopiesOnlyNewResizedOrNewerFiles) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& source, const fs::path& copy);
    bool recopied;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&, const fs::path&) {}, false},
      {"source newer", [](const fs::path& s, const fs::path&) {
         write_text(s, "v2-same");
         set_mtime(s, std::chrono::system_clock::now() + 10s);
       }, true},
      {"source resized", [](const fs::path& s, const fs::path& c) {
         const auto copy_time = lstat_of(c).st_mtim;
         write_text(s, "longer content");
         timespec times[2] = {{0, UTIME_OMIT}, copy_time};
         ::utimensat(AT_FDCWD, s.c_str(), times, 0);
       }, true},
      {"copy older", [](const fs::path&, const fs::path& c) {
         set_mtime(c, std::chrono::system_clock::now() - 24h);
       }, true},
      {"copy newer", [](const fs::path&, const fs::path& c) {
         set_mtime(c, std::chrono::system_clock::now() + 24h);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / "accounts" / "p1" / "Preferences";
    const fs::path copy = dir / "mirror" / "p1" / "Preferences";
    write_text(source, "v1-same");
    set_mtime(source, std::chrono::system_clock::now() - 1h);
    ASSERT_TRUE(copy_dir_tree(dir / "accounts", dir / "mirror"));
    EXPECT_TRUE(same_mtime(lstat_of(source), lstat_of(copy))) << "the copy keeps the last-write time";

    c.change(source, copy);
    const struct stat before = lstat_of(copy);
    ASSERT_TRUE(copy_dir_tree(dir / "accounts", dir / "mirror"));
    const struct stat after = lstat_of(copy);
    EXPECT_EQ(before.st_ino != after.st_ino, c.recopied);
    if (c.recopied) {
      EXPECT_EQ(read_bytes(copy), read_bytes(source));
      EXPECT_TRUE(same_mtime(lstat_of(source), after));
    }
  }
}

TEST_F(RecoveryTest, LinksAreNeverFollowed) {
  const fs::path outside = root_ / "outside";
  write_text(outside / "private.txt", "private");
  write_text(accounts_ / "p1" / "Cookies", "cookies");
  fs::create_directory_symlink(outside, accounts_ / "p1" / "escape");
  fs::create_symlink(outside / "private.txt", accounts_ / "p1" / "file-link");
  copy_now();

  const fs::path mirror = current_ / "webview2" / "accounts" / "p1";
  EXPECT_TRUE(fs::exists(mirror / "Cookies"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mirror / "escape")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mirror / "file-link")));

  // On the way back: a link planted in the copy is not restored, and a live
  // link standing where a profile folder belongs is not written through.
  fs::create_directory_symlink(outside, mirror / "planted");
  write_text(current_ / "webview2" / "accounts" / "p2" / "Cookies", "p2 cookies");
  fs::remove_all(accounts_);
  fs::create_directories(accounts_);
  fs::create_directory_symlink(outside, accounts_ / "p2");

  EXPECT_TRUE(restore().restored);
  EXPECT_EQ(read_bytes(accounts_ / "p1" / "Cookies"), "cookies");
  EXPECT_FALSE(fs::exists(fs::symlink_status(accounts_ / "p1" / "planted")));
  EXPECT_FALSE(fs::exists(outside / "Cookies"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// What a copy must agree with: the counter kept by the triggers equals the
// rows it counts, in every consistent state of the file.
std::string counted_rows_check(const fs::path& path) {
  auto connection = open_file(path);
  auto rows = query_count(connection, "SELECT COUNT(*) FROM filler");
  auto counted = query_count(connection, "SELECT n FROM counter");
  if (!rows || !counted) return "unreadable";
  return *rows == *counted ? "agree" : fmt::format("{} rows, counter {}", *rows, *counted);
}

TEST_F(RecoveryTest, CopyTakenDuringWritesIsConsistent) {
  {
    auto connection = open_file(db_path_);
    exec(connection,
         "CREATE TABLE filler (id INTEGER PRIMARY KEY, payload BLOB);"
         "CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0);"
         "CREATE TRIGGER filler_added AFTER INSERT ON filler BEGIN UPDATE counter SET n = n + 1; END;"
         "CREATE TRIGGER filler_removed AFTER DELETE ON filler BEGIN UPDATE counter SET n = n - 1; END;"
         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 8000) "
         "INSERT INTO filler (payload) SELECT randomblob(1000) FROM k;");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    auto connection = open_file(db_path_);
    // Small automatic checkpoints keep rewriting pages of the main file
    // while the copy reads it.
    exec(connection, "PRAGMA wal_autocheckpoint = 8; PRAGMA synchronous = OFF;");
    while (!stop.load()) {
      (void)execute_sql(connection, "INSERT INTO filler (payload) VALUES (randomblob(500 + abs(random() % 3000)))", {});
      (void)execute_sql(connection, "DELETE FROM filler WHERE id = (SELECT min(id) + abs(random() % 500) FROM filler)", {});
      ++writes;
      // A short pause, as real writers leave, lets the copy's checkpoint in.
      std::this_thread::sleep_for(500us);
    }
  });

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    copy_now();
    const fs::path restored_db = root_ / ("restored-" + std::to_string(round)) / "kestrelon.sqlite3";
    auto outcome = restore_from_recovery_copy(restored_db, root_ / "scratch-local", recovery_dir_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(integrity_of(restored_db), "ok");
    EXPECT_EQ(counted_rows_check(restored_db), "agree");
    EXPECT_EQ(note_bodies(restored_db).size(), 3u);
  }
  stop = true;
  writer.join();
  EXPECT_GT(writes.load(), 0) << "the writer ran during the copies";
}

TEST(StartUpRestore, FallsBackToTheLegacyLayoutOnlyForTheStandardDataFolder) {
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard);
    TempDir home;
    auto resolved = platform::resolve_app_paths_for_home(home.path(), platform::MapEnvironment{});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    platform::AppPaths paths = *resolved;
    if (!standard) {
      paths.data_dir = paths.local_data_root / "portable";
      paths.local_data_dir = paths.data_dir;
      paths.database_path = paths.data_dir / "kestrelon.sqlite3";
    }
    // Only the legacy layout holds a copy.
    const fs::path source = home / "source" / "kestrelon.sqlite3";
    fs::create_directories(source.parent_path());
    {
      auto connection = open_file(source);
      exec(connection, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('legacy');");
    }
    RecoveryCopyWriters writers;
    ASSERT_TRUE(write_recovery_copy(writers, source, home / "source", paths.legacy_recovery_root));

    auto outcome = restore_at_start_up(paths);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->restored, standard);
    EXPECT_EQ(fs::exists(paths.database_path), standard);
    if (standard) {
      EXPECT_EQ(note_bodies(paths.database_path), std::vector<std::string>{"legacy"});
    }
  }
}

// A crash or a full disk can leave a database file of zero length: it is
// renamed aside (never deleted) with its log, then the copy comes back when
// there is one, else a new database starts; every move is a warning.
TEST(StartUpRestore, ZeroLengthDatabaseIsMovedAsideAndRestoredWhenACopyExists) {
  for (bool with_copy : {true, false}) {
    SCOPED_TRACE(with_copy);
    TempDir home;
    auto resolved = platform::resolve_app_paths_for_home(home.path(), platform::MapEnvironment{});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    const platform::AppPaths paths = *resolved;
    fs::create_directories(paths.data_dir);
    if (with_copy) {
      {
        auto connection = open_file(paths.database_path);
        exec(connection, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                         "INSERT INTO notes (body) VALUES ('kept');");
      }
      auto recovery_dir = recovery_dir_for(paths.local_data_root, paths.data_dir);
      ASSERT_TRUE(recovery_dir.has_value()) << recovery_dir.error();
      RecoveryCopyWriters writers;
      ASSERT_TRUE(write_recovery_copy(writers, paths.database_path, paths.local_data_dir, *recovery_dir));
      fs::remove(paths.database_path.string() + "-wal");
      fs::remove(paths.database_path.string() + "-shm");
    }
    write_text(paths.database_path, "");
    write_text(paths.database_path.string() + "-wal", "log of the empty file");

    auto outcome = restore_at_start_up(paths);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->restored, with_copy);
    EXPECT_TRUE(fs::exists(paths.database_path.string() + ".stale"));
    EXPECT_EQ(fs::file_size(paths.database_path.string() + ".stale"), 0u);
    EXPECT_EQ(read_bytes(paths.database_path.string() + "-wal.stale"), "log of the empty file");
    EXPECT_FALSE(fs::exists(paths.database_path.string() + "-wal"));
    ASSERT_FALSE(outcome->warnings.empty());
    EXPECT_NE(outcome->warnings[0].find(paths.database_path.string() + ".stale"), std::string::npos)
        << outcome->warnings[0];
    if (with_copy) {
      EXPECT_EQ(note_bodies(paths.database_path), std::vector<std::string>{"kept"});
      EXPECT_EQ(integrity_of(paths.database_path), "ok");
    } else {
      EXPECT_FALSE(fs::exists(paths.database_path)) << "left for the new database";
      EXPECT_NE(outcome->warnings.back().find("新建数据库"), std::string::npos) << outcome->warnings.back();
    }
    auto again = restore_at_start_up(paths);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->warnings.empty()) << "nothing more to move once the file is gone";
  }
}

// A database of zero length that another process is creating right now (its
// first transaction open, nothing on disk yet: two processes opening a new
// home at once) is no crash's leftover: the restore leaves it and its
// journal in place, warns of nothing, and the other process's work lands in
// the database. Once that process is gone, the same file is moved aside.
TEST(StartUpRestore, AZeroLengthDatabaseAnotherProcessIsCreatingStays) {
  TempDir home;
  auto resolved = platform::resolve_app_paths_for_home(home.path(), platform::MapEnvironment{});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const platform::AppPaths paths = *resolved;
  fs::create_directories(paths.data_dir);
  const fs::path database = paths.database_path;
  {
    // A bare connection, as a database's first write is made before any
    // journal mode is set: the file stays empty until the commit.
    testing::ForkedHolder creator([database](const std::function<void()>& keep) {
      sqlite3* connection = nullptr;
      if (sqlite3_open(database.c_str(), &connection) != SQLITE_OK ||
          sqlite3_exec(connection, "BEGIN IMMEDIATE; CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                       "INSERT INTO notes (body) VALUES ('first');",
                       nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
      }
      keep();
      const bool committed = sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(connection);
      return committed;
    });
    ASSERT_TRUE(creator.held());
    ASSERT_EQ(fs::file_size(database), 0u);

    auto outcome = restore_at_start_up(paths);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->warnings.empty()) << outcome->warnings.front();
    EXPECT_FALSE(fs::exists(database.string() + ".stale"));
    creator.end();
  }
  EXPECT_EQ(note_bodies(database), std::vector<std::string>{"first"});

  fs::remove(database);
  write_text(database, "");
  auto left = restore_at_start_up(paths);
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_TRUE(fs::exists(database.string() + ".stale")) << "a crash's empty file still goes aside";
}

// Whether this process has `path` open.
bool open_here(const fs::path& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == path) return true;
  }
  return false;
}

// A new database between its opening's journal mode and its first read is
// one page and no table, with no lock of SQLite's on it: a start beside the
// opening waits for the opening's lock instead of moving the file aside,
// and the opening's work lands in the database.
TEST(StartUpRestore, AOnePageDatabaseBeingOpenedStays) {
  TempDir home;
  auto resolved = platform::resolve_app_paths_for_home(home.path(), platform::MapEnvironment{});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const platform::AppPaths paths = *resolved;
  fs::create_directories(paths.data_dir);
  const fs::path database = paths.database_path;
  testing::ForkedHolder opening([database](const std::function<void()>& keep) {
    auto creating = lock_while_database_is_new(database);
    sqlite3* connection = nullptr;
    if (!creating || !creating->has_value() || sqlite3_open(database.c_str(), &connection) != SQLITE_OK ||
        sqlite3_exec(connection, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    keep();
    const bool read = sqlite3_exec(connection, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
    creating->reset();
    const bool written = read && sqlite3_exec(connection, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                                              "INSERT INTO notes (body) VALUES ('first');",
                                              nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(connection);
    return written;
  });
  ASSERT_TRUE(opening.held());
  ASSERT_TRUE(holds_no_schema(database)) << "what a leftover looks like";

  auto start = std::async(std::launch::async, [&] { return restore_at_start_up(paths); });
  // The start is done, or waits for the opening's lock.
  while (start.wait_for(1ms) != std::future_status::ready && !open_here(database.string() + ".lock")) {
  }
  opening.end();
  auto outcome = start.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->warnings.empty()) << outcome->warnings.front();
  EXPECT_FALSE(fs::exists(database.string() + ".stale"));
  EXPECT_EQ(note_bodies(database), std::vector<std::string>{"first"});
}

// The other side: the opening of a new database waits while a start holds
// that lock (deciding whether the file is a leftover), and creates the file
// only once the start is done.
TEST(StartUpRestore, ANewDatabaseIsOpenedOnlyOnceAStartBesideItIsDone) {
  TempDir home;
  auto resolved = platform::resolve_app_paths_for_home(home.path(), platform::MapEnvironment{});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const fs::path database = resolved->database_path;
  fs::create_directories(database.parent_path());
  testing::ForkedHolder start([database](const std::function<void()>& keep) {
    auto creating = lock_while_database_is_new(database);
    if (!creating || !creating->has_value()) return false;
    keep();
    return true;
  });
  ASSERT_TRUE(start.held());

  auto opening = std::async(std::launch::async, [&] { return open_current_database(database); });
  while (opening.wait_for(1ms) != std::future_status::ready && !open_here(database.string() + ".lock")) {
  }
  EXPECT_FALSE(fs::exists(database)) << "created under the start's feet";
  start.end();
  auto connection = opening.get();
  ASSERT_TRUE(connection.has_value()) << connection.error();
  EXPECT_EQ(integrity_of(database), "ok");
}

}  // namespace
}  // namespace lumora::db
