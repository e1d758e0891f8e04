// The key change of a settings save, made safe against a kill: the save
// changes the key files before it commits the settings row, so a process
// killed between the two would leave the new key beside the address and
// model saved before it, and the next run would send that key to a service
// the seller never gave it to. Before it touches a key file the save
// commits a run mark (db/run_marks.h) naming each key file it changes, the
// second name its earlier file is kept under (db::KeptSecretFile) and a
// digest of the sealed file it writes (none for a clear); the settings
// commit removes the mark in the same transaction.
//
// A mark whose process has ended is a save that never committed: the next
// opening of the home puts each earlier key file back, as long as the file
// the killed save wrote (or the absence its clear left) still stands, so a
// key saved since by another process is never undone.
//
// Runs on the caller's connection and shares its one-thread rule; errors are
// the database's or the key files' texts.
#pragma once

#include <string>

#include "command/app_state.h"
#include "common/result.h"
#include "db/connection.h"
#include "platform/paths.h"

namespace lumora::ai_model_center {

// Seals the new key of `change` (db::seal_secret) into change.sealed, so
// that its digest is known before the file is written; a clear or a blank
// key is left as it is. Failures: seal_secret's texts, nothing written.
Status seal_new_key(command::AppState& state, command::KeyChange& change);

// Commits the mark of a save about to change the keys `before` kept, with
// the sealed files of `model` and `media`; the mark's subject, or an empty
// text when the save changes no key (nothing is written then).
Result<std::string> mark_settings_key_change(db::DbConnection& connection, const command::AppState& state,
                                             const command::KeysBefore& before, const command::KeyChange& model,
                                             const command::KeyChange& media);

// Removes the mark `subject` (no-op for an empty one): inside the settings
// transaction, or on its own after the save failed and put the keys back.
Status remove_settings_key_change_mark(db::DbConnection& connection, const std::string& subject);

// At the opening of a home, before the stale key temporaries and kept
// files are swept: undoes the key change of every settings save whose mark
// outlived its process, then removes the mark. Best effort; a key file
// that cannot be put back is left, and its mark with it for the next
// opening.
void undo_interrupted_settings_key_changes(db::DbConnection& connection, const platform::AppPaths& paths);

}  // namespace lumora::ai_model_center
