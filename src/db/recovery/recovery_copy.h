// Writing the recovery copy: a consistent copy of the live database, the
// mirror of the browser profiles and the key files with their manifest, kept
// under <recovery folder>/"current-state". The database copy is made with
// SQLite's online backup from one read snapshot while other connections keep
// writing, written under a pending name, flushed to the disk and only then
// renamed, so "kestrelon.sqlite3" always holds a complete, consistent copy.
//
// Thread-safety: every call may come from any thread. Writers of the copy
// (the delayed start-up refresh, the close hook) are serialised by the
// application's RecoveryCopyWriters, which the application state owns and
// hands to them, and by a file lock beside the copy's folder
// (platform/file_lock.h) that also holds off other processes on the same
// home, so they never share the pending file or the key-file manifest.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "platform/file_lock.h"
#include "platform/user_secret.h"

namespace lumora::db {

// A copy whose last write lies at most this many whole seconds in the past
// is fresh.
inline constexpr long long kFreshCopySeconds = 1799;

// Lets one application's writers of its recovery copy take turns; another
// application in the same process has its own and never waits on this one.
// `protector`, when set, is the user's: a key file that no longer opens
// under it never replaces a sound copy (recovery_secrets.h).
struct RecoveryCopyWriters {
  std::mutex turn;
  std::shared_ptr<platform::UserSecretProtector> protector;
};

// Takes the lock every writer of the recovery folder under `recovery_dir`
// holds (creating the folder when missing), waiting while another process
// has it: the copy's partial files and its key-file manifest have fixed
// names, and the start-up restore over a damaged database must not meet a
// copy of that database in flight. Refused for a home moved, removed or
// replaced since its set-up.
Result<platform::FileLock> lock_recovery_folder(const std::filesystem::path& recovery_dir);

// Refreshes the whole recovery copy: checkpoints the live database's WAL,
// copies the database, mirrors app_local_data_dir/"webview2"/"accounts" when
// it is a folder, and copies the key files of the database's folder with a
// new manifest. Stops at the first failing step and returns its error text;
// what earlier steps wrote stays, and the database copy is then either the
// old one or the new complete one. Never creates the live database, and
// refuses one without a single table ("当前数据库是空的，不能创建恢复副本：…")
// and a home that was moved, removed or replaced since its set-up
// (platform/home_place.h), so the last good copy stays.
Status write_recovery_copy(RecoveryCopyWriters& writers, const std::filesystem::path& db_path,
                           const std::filesystem::path& app_local_data_dir,
                           const std::filesystem::path& recovery_dir);

// Calls write_recovery_copy unless the database copy exists, is not empty,
// and was last written at most kFreshCopySeconds whole seconds before now
// (the process clock). A last-write time in the future counts as stale.
Status write_recovery_copy_if_stale(RecoveryCopyWriters& writers, const std::filesystem::path& db_path,
                                    const std::filesystem::path& app_local_data_dir,
                                    const std::filesystem::path& recovery_dir);

// Deletes the live key file at `key_path` (db::delete_secret_file) so that
// no opening of the home brings it back from the recovery copy under
// `recovery_dir` before the next copy leaves it out: holding the lock every
// writer of the copy holds, the file's name first leaves the copy's key-file
// manifest (drop_from_secret_manifest), then the live file goes. An empty
// `recovery_dir` deletes only the live file. Failures: the lock's or the
// manifest's text, the live file then untouched, or delete_secret_file's.
Status delete_key_file_beside_recovery_copy(const std::filesystem::path& key_path,
                                            const std::filesystem::path& recovery_dir);

}  // namespace lumora::db
