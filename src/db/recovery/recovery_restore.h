// The start-up restore: whatever is missing in the live folders (the
// database, browser-profile files, listed key files) is copied back from a
// recovery copy before the database is opened. A live file is never
// replaced or removed, however old it is; a zero-length database counts as
// missing and is renamed aside, never deleted, unless a connection holds a
// lock on it (another process creating it at this moment), when it stays.
//
// Problems that should not keep the program from starting come back as
// warnings for the caller to record (an unusable key-file manifest, files
// left beside a missing database that had to be moved aside).
//
// Thread-safety: meant for start-up, before any connection is open and any
// background thread runs; besides the recovery folder's lock that the
// restore over a damaged database holds, the only locks it takes are a
// missing key file's own (db/recovery/recovery_secrets.h), which other
// processes on the home hold while they change that key, and each mirrored
// browser profile's own (recovery_layout.h), tried once: a profile whose
// removal holds it is passed over, so the restore never waits on a removal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/user_secret.h"

namespace lumora::db {

struct RestoreOutcome {
  bool restored = false;              // something at all was copied back
  std::vector<std::string> warnings;  // texts for the audit log, in order
  // What of the above add_to_restore_notice has written already: only the
  // rest is added, so a notice another start has told and forgotten
  // meanwhile does not come back with it.
  bool restored_in_notice = false;
  std::vector<std::string> warnings_in_notice;
};

// Restores from recovery_dir/"current-state": the database when db_path is
// missing or zero-length (first moving an empty db_path and any "-wal", "-shm" or "-journal" left beside it to a
// ".stale" name, so the old log is not applied to the restored file), the
// profile files missing under app_local_data_dir/"webview2"/"accounts", and
// the manifest's key files missing in the "secrets" folder beside db_path.
// A recovery folder without a copy restores nothing and is no error; a
// database copy that fails SQLite's quick check is not restored either, and
// a warning says so. With
// the user's `protector`, a listed key file whose content is damaged gets
// its sound copy back too, the damaged one kept aside (recovery_secrets.h).
Result<RestoreOutcome> restore_from_recovery_copy(const std::filesystem::path& db_path,
                                                  const std::filesystem::path& app_local_data_dir,
                                                  const std::filesystem::path& recovery_dir,
                                                  platform::UserSecretProtector* protector = nullptr);

// The start-up sequence over the application's folders: restore from the
// recovery folder of the data folder, then, when the database is still
// missing and the data folder carries the application identifier, from the
// legacy layout directly under the recovery root. The outcomes are merged.
// With the database missing, a damaged database copy in the recovery folder
// (not the legacy one, which is only read) is first renamed aside there as
// "<copy>.damaged-<local date-time>", never deleted, so the next copy does
// not replace it.
// A zero-length database for which neither holds a copy is moved aside with
// its side files all the same, with warnings, so a new database is created.
Result<RestoreOutcome> restore_at_start_up(const platform::AppPaths& paths);

// For a live database that the start could not read because SQLite found it
// damaged, or refused as another program's file (is_other_programs_database,
// told as such in the warning): when the recovery folder holds a copy that passes SQLite's quick
// check, the damaged file is kept under "<db>.damaged-<local date-time>"
// (a second name, or a copy where the file system has no hard links), its
// "-wal", "-shm" and "-journal" renamed to that name with the suffix, never
// deleted, and the copy, written in full beside it, renamed over it, so the
// database path never stands empty; a warning names the file set aside and
// the copy's time, since whatever was saved after it is not in the restored
// database. All of it under the recovery folder's lock
// (lock_recovery_folder), where the live file is checked again. Nothing is
// done (false) without a copy, with a damaged copy, while another process
// holds a lock on the live file, when the live file reads as sound (another
// start restored it meanwhile), or when only its schema cannot be parsed
// ("malformed database schema": the data is all there).
Result<bool> restore_over_damaged_database(const platform::AppPaths& paths, RestoreOutcome& outcome);

// The lock of a database being created, on "<db>.lock" beside it: held by
// the opening of a new file from before SQLite opens it until its first read,
// and by a start while it decides the file is an empty leftover and moves it
// aside or restores over it. Between SQLite's first write (the journal mode
// in the header) and that read, a new file is one page and no table with no
// lock of SQLite's on it, just like a leftover. Taken only when the file is
// missing or no bigger than one page can be (64 KiB); none then, and none
// when the folder is missing. Failures: platform::FileLock's.
Result<std::optional<platform::FileLock>> lock_while_database_is_new(const std::filesystem::path& db_path);

// What a start restored, kept in "<db>.restore-notice" beside the database
// from before the restored file is put in place (a notice that cannot be
// written fails the start, nothing put in place) until the start's records
// say so: a start killed or failing in between (a full disk, a migration)
// leaves a database the next start no longer restores, whose seller would
// otherwise never learn that what was saved after the copy is gone.
// The restores above add to it themselves; the caller records the notice
// and then forgets it.
// add_to_restore_notice: `outcome` joined to the kept notice (a warning
// already there is not repeated), written in full and renamed over it;
// nothing when there is nothing to tell. On failure the file's error text.
// Marks what it wrote in `outcome`.
Status add_to_restore_notice(const std::filesystem::path& db_path, RestoreOutcome& outcome);
// The notice's lock, held by each writer of the notice and by the start that
// reads it, records it and forgets it, so two starts on one home do not both
// tell it.
Result<platform::FileLock> lock_restore_notice(const std::filesystem::path& db_path);
// The kept notice joined before `outcome`; `outcome` alone without one (or
// with one that does not read).
RestoreOutcome with_restore_notice(const std::filesystem::path& db_path, const RestoreOutcome& outcome);
void forget_restore_notice(const std::filesystem::path& db_path);
// What of `outcome` add_to_restore_notice has not written yet.
RestoreOutcome not_in_notice(const RestoreOutcome& outcome);

}  // namespace lumora::db
