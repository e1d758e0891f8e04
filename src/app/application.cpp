#include "app/application.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "ai_model_center/media_defaults.h"
#include "ai_model_center/model_center_store.h"
#include "cloud_client/shared_image_service.h"
#include "cloud_client/update_install.h"
#include "common/service_config.h"
#include "common/system_error.h"
#include "conversations/manual_reply_intents.h"
#include "db/audit_writer.h"
#include "db/disk_error_texts.h"
#include "db/init_database.h"
#include "db/key_file_change.h"
#include "db/recovery/recovery_copy.h"
#include "db/recovery/recovery_restore.h"
#include "db/stale_secret_temporaries.h"
#include "db/write_scope.h"
#include "image_studio/studio_run_recovery.h"
#include "image_studio/studio_purged_folders.h"
#include "listing/listing_export.h"
#include "platform/home_place.h"
#include "platform/user_secret.h"
#include "product_creative/creative_run_recovery.h"
#include "stores/demo_store_pruning.h"
#include "stores/profile_cleanup.h"
#include "stores/store_purge_job.h"

namespace lumora::app {
namespace {

constexpr std::string_view kRecoveryCopyFailedPrefix = "本机恢复副本未能写入：";

Status create_data_folder(const platform::AppPaths& paths) {
  std::error_code error;
  std::filesystem::create_directories(paths.data_dir, error);
  if (error) return fail(fmt::format("无法创建应用数据目录: {}", error_code_text(error)));
  // The folder holds the database and the key files: only the user may enter.
  ::chmod(paths.data_dir.c_str(), 0700);
  return {};
}

// The start-up records that need the database once it is current.
void record_start_up(db::DbConnection& connection, const platform::AppPaths& paths,
                     const command::LoadedApiKeys& loaded, const db::RestoreOutcome& restore) {
  const bool media_key_present = loaded.media_key_present;
  // A failed media-defaults migration is not worth stopping the start for.
  if (!media_key_present) (void)ai_model_center::migrate_media_defaults(connection);
  // What was restored, this start or one that ended before its records,
  // is told once: the notice kept beside the database goes once the records
  // that tell it are committed, under the notice's lock, so that of two
  // starts on one home (the program and a lumora-invoke) only one tells it.
  // This start's own restore is in the notice (a restore whose notice
  // cannot be written fails the start); only what it has not written there
  // is added from memory.
  if (auto lock = db::lock_restore_notice(paths.database_path)) {
    const db::RestoreOutcome told = db::with_restore_notice(paths.database_path, db::not_in_notice(restore));
    auto told_in_records = [&]() -> Status {
      auto scope = LUMORA_TRY(db::WriteScope::begin(connection, "restore_records"));
      if (told.restored) {
        LUMORA_TRY(db::write_audit_event(connection, "runtime.recovery_restored", "system", "kestrelon",
                                         json::Value::object({{"source", "external_local_recovery"}})));
      }
      for (const auto& warning : told.warnings) {
        LUMORA_TRY(db::write_audit_event(connection, "runtime.recovery_warning", "system", "kestrelon",
                                         json::Value::object({{"message", warning}})));
      }
      return scope.commit();
    };
    if (told_in_records()) db::forget_restore_notice(paths.database_path);
  }
  // A key file the restore could not mend: the seller reads why the key
  // counts as not set, instead of finding it gone.
  for (const auto& notice : loaded.unreadable_key_notices) {
    (void)db::write_audit_event(connection, "runtime.recovery_warning", "system", "kestrelon",
                                json::Value::object({{"message", notice}}));
  }
}

// A removal whose rows an earlier run had not finished deleting goes on, on
// a thread of its own, in the program and in any other process that opens
// the home.
Status resume_store_purge(db::DbConnection& connection, const platform::AppPaths& paths,
                          command::AppState& state, stores::PurgeBeside beside) {
  return stores::resume_store_purge(connection, paths.database_path, state.detached_work(), state.closing(),
                                    state.kept().get<stores::StorePurgeFilesStep>().get(), beside);
}

// The picture folders of a removed store's drafts and studio tasks, after
// their rows: at every opening and at the end of each purge.
void remove_purged_picture_folders(db::DbConnection& connection, const platform::AppPaths& paths) {
  (void)listing::remove_purged_draft_folders(connection, paths);
  (void)image_studio::remove_purged_studio_folders(connection, paths);
}

// Image runs that a kill, a crash or a refused last write left marked as
// running, whose owner is gone, become their step's failure with a reason
// the seller reads, and may be started again. Not worth stopping the start
// for: what fails here is tried again at the next opening.
void recover_interrupted_runs(db::DbConnection& connection, const platform::AppPaths& paths) {
  (void)image_studio::recover_interrupted_studio_runs(connection, paths);
  (void)product_creative::recover_interrupted_creative_runs(connection);
  remove_purged_picture_folders(connection, paths);
}

}  // namespace

Status write_reported_recovery_copy(const platform::AppPaths& paths, command::AppState& state,
                                    RecoveryCopyMoment moment) {
  Status written = moment == RecoveryCopyMoment::kTimer
                       ? db::write_recovery_copy_if_stale(state.recovery_copy_writers(), paths.database_path,
                                                          paths.local_data_dir, paths.recovery_dir)
                       : db::write_recovery_copy(state.recovery_copy_writers(), paths.database_path,
                                                 paths.local_data_dir, paths.recovery_dir);
  if (written) return written;
  // The report is worth a try even when the database is what failed; a
  // report that cannot be written leaves the copy's failure as the answer.
  if (auto connection = db::open_database(paths.database_path); connection) {
    (void)db::write_audit_event(*connection, "runtime.recovery_warning", "system", "kestrelon",
                                json::Value::object({{"message", fmt::format("{}{}", kRecoveryCopyFailedPrefix,
                                                                             written.error())}}));
  }
  return written;
}

Status prepare_application(const platform::AppPaths& paths) {
  LUMORA_TRY(load_service_config());
  return create_data_folder(paths);
}

Result<OpenedApplication> open_application(const platform::AppPaths& paths, const OpeningStep& last_step,
                                           stores::PurgeBeside purge_beside) {
  LUMORA_TRY(prepare_application(paths));
  return open_prepared_application(paths, last_step, purge_beside);
}

Result<OpenedApplication> open_prepared_application(const platform::AppPaths& paths, const OpeningStep& last_step,
                                                    stores::PurgeBeside purge_beside) {
  // The set-up alone may restore or create the database; from the moment it
  // is current, nothing of this process writes at these paths once the home
  // has been moved, removed or replaced (platform/home_place.h).
  platform::forget_home_in_place(paths);
  auto restore = LUMORA_TRY(db::restore_at_start_up(paths));
  // Every step below runs on the connection the schema was brought up to
  // date on: a connection of its own would read and parse the whole schema
  // again.
  auto current = db::open_current_database(paths.database_path);
  // A file the disk damaged so that it no longer reads, or another program's
  // file in its place, would keep the seller out for good while a sound copy
  // waits in the recovery folder: that copy takes its place, the file kept
  // aside. The database is opened again either way: another start on the
  // same home may have put the copy in place a moment ago.
  if (!current &&
      (current.error() == db::kDatabaseCorruptText || current.error() == db::kOtherProgramsDatabaseText)) {
    LUMORA_TRY(db::restore_over_damaged_database(paths, restore));
    current = db::open_current_database(paths.database_path);
  }
  if (!current) return fail(std::move(current).error());
  db::DbConnection connection = std::move(*current);
  platform::remember_home_in_place(paths);
  // Demo stores awaiting a claim whose profile folders are all gone hold
  // nothing worth keeping; a failure here ends the start.
  LUMORA_TRY(stores::prune_unclaimed_demo_stores(connection, paths.webview_accounts_dir()));

  // A settings save killed between its key change and its commit left the
  // new key beside the settings saved before it: its earlier key files go
  // back (from the second names the sweep below would remove).
  db::undo_interrupted_settings_key_changes(connection, paths);
  // A model key change killed there left the models it named untested.
  ai_model_center::reset_models_of_interrupted_key_changes(connection, paths.ai_model_keys_path);
  // A key file's temporary left by a kill still decrypts to a key that was
  // never committed; it must not outlive the run that left it.
  db::remove_stale_secret_temporaries(paths);
  // So are the cloud client's queue and identity temporaries: a copy of
  // queued reports must not be sent again or read as the state.
  db::remove_stale_temporaries_in(cloud_client::cloud_client_dir(paths));
  // And an update package cut short by a kill: up to the installer's cap
  // of disk that nothing would ever use.
  cloud_client::remove_interrupted_update_downloads(paths);
  auto protector = platform::make_user_secret_protector(paths);
  auto loaded = command::load_api_keys(paths, *protector);
  record_start_up(connection, paths, loaded, restore);
  recover_interrupted_runs(connection, paths);
  // The seller's replies stored since the last start by another program or
  // under another intent reading: their intents are read here once rather
  // than at each message of their conversations. Not worth stopping the
  // start for: until then each is read where it is asked about.
  (void)conversations::read_pending_manual_reply_intents(connection);

  OpenedApplication opened;
  opened.restored = restore.restored;
  opened.media_key_present = loaded.media_key_present;
  opened.state = std::make_unique<command::AppState>(paths, std::move(protector), std::move(loaded.keys));
  // A save killed beside this running program is undone at the program's
  // next look at the key file it changed, not only at the next opening.
  opened.state->set_changed_key_file_check([paths](const std::filesystem::path& key_file) {
    auto checking = db::open_database(paths.database_path);
    return checking && db::key_file_awaits_commit(*checking, paths, key_file);
  });
  opened.state->kept().get<stores::StorePurgeFilesStep>().set(
      [paths](db::DbConnection& connection) { remove_purged_picture_folders(connection, paths); });
  LUMORA_TRY(resume_store_purge(connection, paths, *opened.state, purge_beside));
  stores::resume_profile_cleanup(connection, paths, opened.state->detached_work());
  stores::remove_orphaned_approval_folders(connection, paths.local_data_dir);
  if (last_step) LUMORA_TRY(last_step(connection));
  return opened;
}

}  // namespace lumora::app
