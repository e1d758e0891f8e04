#include "stores/profile_cleanup.h"

#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "common/json/value.h"
#include "common/system_error.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/recovery/recovery_layout.h"
#include "platform/file_lock.h"
#include "platform/tree_removal.h"
#include "shell/browser_process.h"
#include "stores/account_windows.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;

struct ProfileFolder {
  std::string profile_id;
  fs::path path;      // the live folder
  fs::path approval;  // the approval window's own folder, when its back office has one
};

// The folders of the valid ids, in the job's order.
std::vector<ProfileFolder> valid_folders(const ProfileCleanupJob& job) {
  std::vector<ProfileFolder> folders;
  for (const std::string& profile_id : job.profile_ids) {
    auto path = account_profile_dir(job.local_data_dir, profile_id);
    auto approval = separate_approval_profile_dir(job.local_data_dir, profile_id);
    if (path && approval) folders.push_back({profile_id, std::move(*path), std::move(*approval)});
  }
  return folders;
}

// Holds off the recovery copy's writers (the start-up refresh, the close
// hook) while folders and their mirrors go, so a copy running meanwhile
// cannot mirror a half-deleted folder back. Without a recovery folder there
// is nothing to hold off; a lock that cannot be had does not stop the
// clean-up, which is worth more than the copy's tidiness.
std::optional<platform::FileLock> lock_recovery_copy(const fs::path& recovery_dir) {
  std::error_code error;
  if (recovery_dir.empty() || !fs::is_directory(recovery_dir, error)) return std::nullopt;
  auto lock = platform::FileLock::acquire(recovery_dir / db::kCurrentStateName);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

// The profile's own lock (db/recovery/recovery_layout.h), waited for while a
// restore copies the profile back; like the copy's lock, one that cannot be
// had does not stop the clean-up.
std::optional<platform::FileLock> lock_profile(const fs::path& recovery_dir, std::string_view profile_id) {
  const fs::path target = db::profile_lock_target(recovery_dir, profile_id);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return std::nullopt;
  auto lock = platform::FileLock::acquire(target);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

constexpr std::string_view kRecordedProfilesSql =
    "SELECT item_id FROM store_purge_files WHERE kind = 'login_profile' "
    "AND item_id NOT IN (SELECT profile_id FROM platform_accounts) ORDER BY item_id";
constexpr std::string_view kDropRecordSql =
    "DELETE FROM store_purge_files WHERE kind = 'login_profile' AND item_id = ?1";

void record_failure(db::DbConnection& connection, const ProfileCleanupJob& job, std::string_view profile_id,
                    std::string error) {
  (void)db::write_audit_event(connection, kProfileCleanupFailedAction, "store", job.store_id,
                              json::Value::object({{"error", std::move(error)}, {"profileId", profile_id}}));
}

}  // namespace

void cleanup_profile_folders(const ProfileCleanupJob& job) {
  auto connection = db::open_database(job.database_path);
  if (!connection) return;
  const std::vector<ProfileFolder> folders = valid_folders(job);
  // An id that names no folder has nothing to wait for.
  for (const std::string& profile_id : job.profile_ids) {
    if (!account_profile_dir(job.local_data_dir, profile_id)) {
      (void)db::execute(*connection, kDropRecordSql, {db::SqlValue(profile_id)});
    }
  }

  // A browser still running on a folder would keep writing into it.
  if (job.shell != nullptr) {
    for (const ProfileFolder& folder : folders) {
      (void)job.shell->close_profile(folder.path);
      (void)job.shell->close_profile(folder.approval);
    }
  }

  const auto recovery_lock = lock_recovery_copy(job.recovery_dir);
  std::error_code no_copy;
  const bool has_copy = !job.recovery_dir.empty() && fs::is_directory(job.recovery_dir, no_copy);
  const fs::path mirror_base = job.recovery_dir / db::kCurrentStateName;
  for (const ProfileFolder& folder : folders) {
    // A browser still on the folder is the desktop program's, the removal
    // having come from another process (lumora-invoke), which cannot end
    // it: deleted under it, the folder would be written again with the
    // login in it after its record went. Folder, mirror and record stay
    // for that program, which ends its browser and takes the record up
    // (end_profiles_removed_elsewhere).
    if (shell::browser_runs_on_folder(folder.path) || shell::browser_runs_on_folder(folder.approval)) continue;
    // The folder is account_profile_dir's; it is reached step by step below
    // the local data folder, as the recovery copy lays it out too.
    const fs::path relative = db::webview_accounts_relative() / folder.profile_id;
    // The mirror goes first, under the profile's own lock, which every
    // restore from the copy takes: an opening of the home meanwhile, or a
    // kill between the two deletions, cannot bring the live folder back.
    const auto profile_lock = has_copy ? lock_profile(job.recovery_dir, folder.profile_id) : std::nullopt;
    // A mirror that stays would bring the live folder back at the next
    // opening: the live folder then stays as it is, and the failure is recorded.
    if (!job.recovery_dir.empty()) {
      auto mirror_removed = platform::remove_tree_beneath(mirror_base, relative);
      if (!mirror_removed && !platform::is_not_found_errno(mirror_removed.error())) {
        record_failure(*connection, job, folder.profile_id,
                       std::string(kRecoveryMirrorErrorPrefix) + system_errno_text(mirror_removed.error()));
        continue;
      }
    }
    auto removed = platform::remove_tree_beneath(job.local_data_dir, relative);
    // The approval window's own folder keeps the back office's login: it
    // goes too, and the record stays until it has.
    if (removed || platform::is_not_found_errno(removed.error())) {
      removed = platform::remove_tree_beneath(job.local_data_dir, folder.approval.lexically_relative(job.local_data_dir));
    }
    if (!removed && !platform::is_not_found_errno(removed.error())) {
      record_failure(*connection, job, folder.profile_id, system_errno_text(removed.error()));
    } else {
      (void)db::execute(*connection, kDropRecordSql, {db::SqlValue(folder.profile_id)});
    }
    // With the mirror gone, a restore that takes a new lock file finds
    // nothing to bring back; the old file would stay for ever.
    if (profile_lock) {
      std::error_code ignored;
      fs::remove(platform::lock_file_path(db::profile_lock_target(job.recovery_dir, folder.profile_id)), ignored);
    }
  }
}

void end_profiles_removed_elsewhere(db::DbConnection& connection, const platform::AppPaths& paths,
                                    shell::WindowShell& shell) {
  auto recorded = db::query_rows(connection, kRecordedProfilesSql, db::text_column0);
  if (!recorded) return;
  ProfileCleanupJob job{.database_path = paths.database_path,
                        .profile_ids = {},
                        .local_data_dir = paths.local_data_dir,
                        .store_id = {},
                        .recovery_dir = paths.recovery_dir,
                        .shell = &shell};
  for (std::string& profile_id : *recorded) {
    const auto folder = account_profile_dir(paths.local_data_dir, profile_id);
    const auto approval = separate_approval_profile_dir(paths.local_data_dir, profile_id);
    if (folder && approval &&
        (shell::browser_runs_on_folder(*folder) || shell::browser_runs_on_folder(*approval))) {
      job.profile_ids.push_back(std::move(profile_id));
    }
  }
  if (!job.profile_ids.empty()) cleanup_profile_folders(job);
}

void resume_profile_cleanup(db::DbConnection& connection, const platform::AppPaths& paths,
                            platform::DetachedWork& detached_work) {
  auto recorded = db::query_rows(connection, kRecordedProfilesSql, db::text_column0);
  if (!recorded || recorded->empty()) return;
  ProfileCleanupJob job{.database_path = paths.database_path,
                        .profile_ids = std::move(*recorded),
                        .local_data_dir = paths.local_data_dir,
                        .store_id = {},
                        .recovery_dir = paths.recovery_dir,
                        .shell = nullptr};
  (void)detached_work.start(std::string(kProfileCleanupThreadName),
                            [job = std::move(job)] { cleanup_profile_folders(job); });
}

void remove_orphaned_approval_folders(db::DbConnection& connection, const fs::path& local_data_dir) {
  // Listed before the accounts are read: a folder is only ever made for an
  // account stored already, so one listed here that no account names is
  // one whose account went.
  const fs::path relative_root = fs::path("webview2") / "approval";
  std::vector<std::string> listed;
  std::error_code error;
  fs::directory_iterator it(local_data_dir / relative_root, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (is_valid_profile_id(name)) listed.push_back(std::move(name));
  }
  if (error || listed.empty()) return;
  auto named = db::query_rows(connection, "SELECT profile_id FROM platform_accounts", db::text_column0);
  if (!named) return;
  const std::set<std::string> accounts_profiles(named->begin(), named->end());
  for (const std::string& profile_id : listed) {
    if (accounts_profiles.contains(profile_id)) continue;
    const fs::path relative = relative_root / profile_id;
    if (shell::browser_runs_on_folder(local_data_dir / relative)) continue;
    (void)platform::remove_tree_beneath(local_data_dir, relative);
  }
}

}  // namespace lumora::stores
