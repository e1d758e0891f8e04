// Opening the application's data: the set-up steps that need no window,
// shared by the desktop program and the lumora-invoke test tool. The program
// then starts its threads and window; lumora-invoke runs one command.
#pragma once

#include <functional>
#include <memory>

#include "command/app_state.h"
#include "common/result.h"
#include "db/connection.h"
#include "platform/paths.h"
#include "stores/store_purge_job.h"

namespace lumora::app {

struct OpenedApplication {
  std::unique_ptr<command::AppState> state;
  bool restored = false;            // something came back from the recovery copy
  bool media_key_present = false;   // a media key loaded, or its file exists
};

// The steps the main window's browser needs before it can start beside the
// rest of the opening: read the service overrides, create the data folder
// (0700). Both may run again; open_application runs them first.
Status prepare_application(const platform::AppPaths& paths);

// In order: read the service overrides; create the data folder (0700);
// restore what is missing from the recovery copy; bring the database to the
// current schema and seeds; prune the demo stores awaiting a claim whose
// profile folders are all gone; load the model and media keys (a key that does
// not load is treated as absent); without a media key, apply the media
// settings defaults; after a restore, record it (and any warning of the
// restore) in the audit log; turn image runs whose owner is gone into their
// step's retryable failure; resume a store removal left unfinished; then
// the caller's `last_step`, if any. Every database step runs on the one
// connection the schema was brought up to date on. On failure returns the
// failing step's text. A removal purged by another process that still runs
// is left to it, or, with `purge_beside` kTakeOverWhenItEnds (the desktop
// program, which runs long), finished by this one once that one ends.
using OpeningStep = std::function<Status(db::DbConnection&)>;
Result<OpenedApplication> open_application(const platform::AppPaths& paths, const OpeningStep& last_step = {},
                                           stores::PurgeBeside purge_beside = stores::PurgeBeside::kLeaveToIt);

// The same after prepare_application has run.
Result<OpenedApplication> open_prepared_application(
    const platform::AppPaths& paths, const OpeningStep& last_step = {},
    stores::PurgeBeside purge_beside = stores::PurgeBeside::kLeaveToIt);

// When the recovery copy is written: by the timer after the start (only
// when the copy is stale) or at close (always).
enum class RecoveryCopyMoment { kTimer, kClose };

// Writes the recovery copy; a copy that fails is recorded where the seller
// reads the restore's reports, as the audit event "runtime.recovery_warning"
// with {"message": "本机恢复副本未能写入：{reason}"}. Returns the copy's
// failure too.
Status write_reported_recovery_copy(const platform::AppPaths& paths, command::AppState& state,
                                    RecoveryCopyMoment moment);

}  // namespace lumora::app
