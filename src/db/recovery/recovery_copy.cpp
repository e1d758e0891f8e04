#include "db/recovery/recovery_copy.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/clock.h"
#include "common/system_error.h"
#include "db/connection.h"
#include "db/recovery/database_check.h"
#include "db/recovery/file_copy.h"
#include "db/recovery/file_tree.h"
#include "db/recovery/recovery_layout.h"
#include "db/recovery/recovery_secrets.h"
#include "db/secret_files.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/home_place.h"
#include "platform/paths.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using namespace recovery_files;
using namespace std::chrono_literals;

constexpr auto kBackupBusyWait = 5s;

// Closes an SQLite handle when the scope ends.
struct HandleCloser {
  sqlite3*& handle;
  ~HandleCloser() {
    if (handle != nullptr) sqlite3_close_v2(handle);
  }
};

std::string sqlite_text(sqlite3* handle, int code) { return db_error_text(sqlite_failure(handle, code)); }

// A connection to the live file with a busy timeout and no other settings:
// the copy must not change the live database's configuration. The file must
// be there: a copy never creates the database it copies.
Result<DbConnection> open_live_database(const fs::path& db_path) {
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(db_path.c_str(), &handle, flags, nullptr);
  DbConnection connection(handle);
  if (opened != SQLITE_OK) return fail(sqlite_text(handle, opened));
  const int timeout = use_write_lock_wait(handle);
  if (timeout != SQLITE_OK) return fail(sqlite_text(handle, timeout));
  return connection;
}

// Removes a file, a missing one being fine.
Status remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  return {};
}

// Copies the live database into `pending` from one read snapshot of the
// source, then flushes it. The pending file is scratch space, so it is
// written without a journal; only the final rename makes it the copy.
Status back_up_database(sqlite3* source, const fs::path& pending, mode_t mode) {
  for (const char* leftover : {"", "-journal", "-wal", "-shm"}) {
    LUMORA_TRY(remove_if_present(pending.string() + leftover));
  }
  sqlite3* target = nullptr;
  HandleCloser closer{target};
  const int opened = sqlite3_open_v2(pending.c_str(), &target,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) return fail(sqlite_text(target, opened));
  const int tuned =
      sqlite3_exec(target, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
  if (tuned != SQLITE_OK) return fail(sqlite_text(target, tuned));

  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr) return fail(sqlite_text(target, SQLITE_ERROR));
  // One step for all pages: the whole copy comes from a single read
  // transaction, which in WAL mode never holds off the writers.
  const auto give_up_at = std::chrono::steady_clock::now() + kBackupBusyWait;
  int stepped = SQLITE_OK;
  while (true) {
    stepped = sqlite3_backup_step(backup, -1);
    if (stepped != SQLITE_BUSY && stepped != SQLITE_LOCKED) break;
    if (std::chrono::steady_clock::now() >= give_up_at) break;
    sqlite3_sleep(20);
  }
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return fail(sqlite_text(target, stepped));
  if (finished != SQLITE_OK) return fail(sqlite_text(target, finished));

  const int closed = sqlite3_close(target);
  if (closed != SQLITE_OK) return fail(sqlite_text(target, closed));
  target = nullptr;
  if (::chmod(pending.c_str(), mode) != 0) return fail(errno_text(errno));
  return sync_file(pending);
}

// True for rename failures that a file or empty folder standing at the
// target causes; removing it may let a second rename through.
bool is_target_in_the_way(const std::error_code& error) {
  const int code = error.value();
  return code == EISDIR || code == EEXIST || code == ENOTEMPTY || code == EBUSY;
}

// Gives the finished pending file the copy's name. A rename replaces the old
// copy in one step; the old copy is removed first only when it is what stops
// the rename, so an unrelated failure never costs the last good copy.
Status replace_database_copy(const fs::path& pending, const fs::path& copy) {
  std::error_code first;
  fs::rename(pending, copy, first);
  if (first) {
    if (is_target_in_the_way(first)) {
      std::error_code ignored;
      fs::remove(copy, ignored);
    }
    std::error_code second;
    fs::rename(pending, copy, second);
    if (second) {
      return fail(fmt::format("无法替换恢复数据库 {}: {}; {}", copy.string(), error_code_text(first),
                              error_code_text(second)));
    }
  }
  // The rename is done; a failed flush of the folder entry only loses
  // durability, not the copy.
  platform::sync_folder(copy.parent_path());
  return {};
}

Status copy_database(const fs::path& db_path, const fs::path& current) {
  struct stat live {};
  const mode_t mode = ::stat(db_path.c_str(), &live) == 0 ? (live.st_mode & 0777) : 0600;
  auto connection = LUMORA_TRY(open_live_database(db_path));
  // A database without a single table is one that an opening created where
  // the home used to be, never the seller's: its copy would take the place
  // of the last good one.
  const std::int64_t schema_entries = LUMORA_TRY(query_count(connection, "SELECT COUNT(*) FROM sqlite_schema"));
  if (schema_entries == 0) {
    return fail(fmt::format("当前数据库是空的，不能创建恢复副本：{}", db_path.string()));
  }
  if (auto checkpoint = run_sql_batch(connection, "PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
    return fail(fmt::format("整理恢复数据库失败: {}", db_error_text(checkpoint.error())));
  }
  if (auto created = create_folders(current); !created) {
    return fail(fmt::format("无法创建恢复目录 {}: {}", current.string(), created.error()));
  }
  const fs::path pending = current / kPendingDatabaseName;
  if (auto backed_up = back_up_database(connection.handle(), pending, mode); !backed_up) {
    (void)remove_if_present(pending);
    return fail(fmt::format("无法写入恢复数据库 {}: {}", pending.string(), backed_up.error()));
  }
  // The backup copies pages as they are: a live file damaged where the
  // program does not read (a disk's torn or zeroed page) passes whole into
  // the copy. Such a copy never takes the place of the last one, which may be
  // the only sound state left.
  const fs::path copy = current / platform::kDatabaseFileName;
  if (auto damage = database_damage(pending)) {
    (void)remove_if_present(pending);
    const std::string kept = look_at(copy).kind == EntryKind::kRegular
                                 ? fmt::format("保留了 {} 写入的上一份恢复副本", local_write_time_text(copy))
                                 : std::string("此前没有恢复副本");
    return fail(fmt::format("当前数据库 {} 已损坏（{}），未用它替换恢复副本，{}；请先备份应用数据目录，再联系技术支持",
                            db_path.string(), *damage, kept));
  }
  return replace_database_copy(pending, copy);
}

// The folder holding the database file; none for a root or an empty path.
std::optional<fs::path> database_folder(const fs::path& db_path) {
  if (!db_path.has_relative_path()) return std::nullopt;
  return db_path.parent_path();
}

Status write_copy_locked(const fs::path& db_path, const fs::path& app_local_data_dir,
                         const fs::path& recovery_dir, platform::UserSecretProtector* protector) {
  std::error_code ignored;
  if (!fs::exists(db_path, ignored)) {
    return fail(fmt::format("当前数据库不存在，不能创建恢复副本：{}", db_path.string()));
  }
  const fs::path current = recovery_dir / kCurrentStateName;
  LUMORA_TRY(copy_database(db_path, current));

  const fs::path accounts = app_local_data_dir / webview_accounts_relative();
  if (look_at(accounts).kind == EntryKind::kDirectory) {
    LUMORA_TRY(copy_dir_tree(accounts, current / webview_accounts_relative()));
  }

  auto data_dir = database_folder(db_path);
  if (!data_dir) return fail("当前数据库没有应用数据目录");
  return copy_secret_files_to_recovery(*data_dir, current, protector);
}

// True when the database copy was written recently enough to stand.
bool is_copy_fresh(const fs::path& copy) {
  struct stat info {};
  if (::stat(copy.c_str(), &info) != 0 || info.st_size == 0) return false;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  const auto now = lumora::clock().now();
  if (written > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - written).count() <= kFreshCopySeconds;
}

}  // namespace

// The lock file sits beside the copy's folder.
Result<platform::FileLock> lock_recovery_folder(const fs::path& recovery_dir) {
  LUMORA_TRY(platform::check_home_in_place(recovery_dir));
  if (auto created = create_folders(recovery_dir); !created) {
    return fail(fmt::format("无法创建恢复目录 {}: {}", recovery_dir.string(), created.error()));
  }
  // The copy holds the whole database and the login profiles: only the
  // user may enter, as the data folder (a folder made before this was
  // open to every user of the computer, and is closed at its next copy).
  ::chmod(recovery_dir.c_str(), 0700);
  return platform::FileLock::acquire(recovery_dir / kCurrentStateName);
}

// Two writers at once would write the same pending file and could rename
// each other's half-written copy: the application's writers take turns.
Status write_recovery_copy(RecoveryCopyWriters& writers, const fs::path& db_path, const fs::path& app_local_data_dir,
                           const fs::path& recovery_dir) {
  std::lock_guard guard(writers.turn);
  const platform::FileLock folder_lock = LUMORA_TRY(lock_recovery_folder(recovery_dir));
  return write_copy_locked(db_path, app_local_data_dir, recovery_dir, writers.protector.get());
}

Status write_recovery_copy_if_stale(RecoveryCopyWriters& writers, const fs::path& db_path,
                                    const fs::path& app_local_data_dir, const fs::path& recovery_dir) {
  std::lock_guard guard(writers.turn);
  if (is_copy_fresh(recovery_dir / kCurrentStateName / platform::kDatabaseFileName)) return {};
  const platform::FileLock folder_lock = LUMORA_TRY(lock_recovery_folder(recovery_dir));
  return write_copy_locked(db_path, app_local_data_dir, recovery_dir, writers.protector.get());
}

Status delete_key_file_beside_recovery_copy(const fs::path& key_path, const fs::path& recovery_dir) {
  if (recovery_dir.empty()) return delete_secret_file(key_path);
  const platform::FileLock folder_lock = LUMORA_TRY(lock_recovery_folder(recovery_dir));
  LUMORA_TRY(drop_from_secret_manifest(recovery_dir / kCurrentStateName, key_path.filename().string()));
  return delete_secret_file(key_path);
}

}  // namespace lumora::db
