// Deleting the browser-profile folders of a removed store's accounts, after
// the removal has committed: each account's profile folder under the local
// application-data folder and its mirror in the recovery copy (which would
// otherwise bring the folder back at the next start). Before a folder goes,
// the profile's browser is ended, so no running browser writes into a
// folder being deleted. The mirror goes before the live folder, under the
// profile's lock that every restore from the copy takes
// (db/recovery/recovery_layout.h), so neither an opening of the home in
// between nor a kill there brings the folder back.
//
// Each folder is tried once. A folder that is already gone counts as done;
// any other failure leaves the audit event
// "store.login_profile_cleanup_failed" and the next folder is still handled.
// The removal records each profile in store_purge_files ("login_profile")
// in its transaction; a profile's record goes once its mirror and folder
// are gone, and every opening of the home takes up the profiles still
// recorded (a kill, a close, a failure), on a thread of its own.
// Only valid profile ids name a folder (account_windows.h); any other id is
// skipped without a trace, and no symbolic link is ever followed.
//
// Thread-safety: runs on its own thread with its own connection and shares
// nothing with the command that started it; the shell it is given must
// outlive it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "platform/detached_work.h"
#include "platform/paths.h"
#include "shell/window_shell.h"

namespace lumora::stores {

// The OS name of the thread running the clean-up (the system keeps 15 bytes).
inline constexpr std::string_view kProfileCleanupThreadName = "profile-cleanup";
inline constexpr std::string_view kProfileCleanupFailedAction = "store.login_profile_cleanup_failed";
// Leads the error text of a failure to delete a folder's recovery mirror.
inline constexpr std::string_view kRecoveryMirrorErrorPrefix = "恢复副本: ";

struct ProfileCleanupJob {
  std::filesystem::path database_path;
  // Of every account of the removed store, in the order the removal read them.
  std::vector<std::string> profile_ids;
  std::filesystem::path local_data_dir;
  std::string store_id;  // the entity of the audit events; empty when taken up at an opening
  // The recovery folder whose copy mirrors the profile folders; empty: none.
  std::filesystem::path recovery_dir;
  // Ends each profile's browser first; none without the desktop program,
  // where no browser of ours runs.
  shell::WindowShell* shell = nullptr;
};

// The whole body of the clean-up thread. Opens the database first; when it
// cannot be opened nothing is deleted and nothing is recorded. A folder a
// browser still runs on after the job's shell ended its own (the desktop
// program's browser, for a removal made by another process) is left with
// its mirror and record for end_profiles_removed_elsewhere.
void cleanup_profile_folders(const ProfileCleanupJob& job);

// In the desktop program, on every pass of the background job, with or
// without a model key: the recorded profiles of removed accounts that a
// browser of this program still runs on (a removal by lumora-invoke, which
// could not end it) are cleaned up as the removal's own clean-up would:
// their windows and browser end, then mirror and folder go. On the caller's
// thread; nothing to do, and no write, when none is left so.
void end_profiles_removed_elsewhere(db::DbConnection& connection, const platform::AppPaths& paths,
                                    shell::WindowShell& shell);

// At an opening: starts the clean-up on `detached_work` for the profiles
// still recorded that no account names (none: nothing is started). A failed
// read or start is left to the next opening.
void resume_profile_cleanup(db::DbConnection& connection, const platform::AppPaths& paths,
                            platform::DetachedWork& detached_work);

// At an opening: removes the approval back offices' own folders
// (separate_approval_profile_dir) that no account names, left with their
// login by removals made before those folders went with their account. A
// folder a browser runs on is passed over; a failed read changes nothing.
void remove_orphaned_approval_folders(db::DbConnection& connection, const std::filesystem::path& local_data_dir);

}  // namespace lumora::stores
