// The key change of a settings save, made safe against a kill: the save
// changes the key files before it commits the settings row, so a process
// killed between the two would leave the new key beside the address and
// model saved before it, and the next run would send that key to a service
// the seller never gave it to. The same holds for a relay's key save and
// the one-key set-up, which make the relay's key the media key while they
// point the media service at the relay. Before it touches a key file the save
// commits a run mark (db/run_marks.h) naming each key file it changes, the
// second name its earlier file is kept under (db::KeptSecretFile) and a
// digest of the sealed file it writes (none for a clear); the settings
// commit removes the mark in the same transaction.
//
// A mark whose process has ended is a save that never committed: the next
// opening of the home puts each earlier key file back, as long as the file
// the killed save wrote (or the absence its clear left) still stands, so a
// key saved since by another process is never undone. A process already
// running does the same at its next reading of the key file, and until the
// save commits it keeps the key it holds (key_file_awaits_commit).
//
// Runs on the caller's connection and shares its one-thread rule; errors are
// the database's or the key files' texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/app_state.h"
#include "common/result.h"
#include "db/connection.h"
#include "platform/paths.h"

namespace lumora::ai_model_center {

// A key change about to be made, with what it keeps to undo it: the two
// changes (new keys already sealed), the key files as they were
// (command::KeysBefore), the committed mark's subject (empty when no key
// file changes) and the write transaction in which the caller makes its
// change and commits it.
struct MarkedKeyChange {
  command::KeyChange model{};
  command::KeyChange media{};
  command::KeysBefore before{};
  std::string mark{};
  std::optional<db::Transaction> transaction{};
};

// Seals the new keys, keeps the key files they change under the database's
// write lock (which every writer of the two key files holds around its
// change), commits the mark and begins the write transaction of the change;
// should another writer change a key file in between, the files are kept
// again. On `connection`, outside any transaction. Failures: seal_secret's,
// keys_before_change's or the database's texts, nothing changed.
Result<MarkedKeyChange> mark_key_change(db::DbConnection& connection, command::AppState& state,
                                        command::KeyChange model, command::KeyChange media);

// Removes the mark: inside the transaction that commits the change.
Status remove_key_change_mark(db::DbConnection& connection, const MarkedKeyChange& change);

// After the change failed: rolls its transaction back, puts the key files
// and held keys back, then removes the mark (kept when the keys could not
// be put back, for the next opening).
void put_back_key_change(db::DbConnection& connection, command::AppState& state, MarkedKeyChange& change);

// The shared image service's key beside its record
// (cloud_client/shared_image_service.h): the save writes the key file, then
// the record file, so a kill between the two would leave the cloud's new key
// beside the address of before. Its mark has the form of a settings save's
// for the one key file, `before` and `sealed` being the key file as it
// stands and the blob about to be written, and names the record text about
// to be written: the save went through once the record file holds it, and
// the next opening then leaves the key. The mark is committed here on
// `connection`, outside any transaction; the save removes it with
// db::clear_run_mark once the record stands, or once the key file is put
// back. Failures: the database's text, nothing changed.
Result<std::string> mark_shared_service_key_change(db::DbConnection& connection, const platform::AppPaths& paths,
                                                   const command::KeysBefore::Key& before, std::string_view sealed,
                                                   std::string_view record_text);

// At the opening of a home, before the stale key temporaries and kept
// files are swept: undoes the key change of every settings save whose mark
// outlived its process, then removes the mark. Best effort; a key file
// that cannot be put back is left, and its mark with it for the next
// opening.
void undo_interrupted_settings_key_changes(db::DbConnection& connection, const platform::AppPaths& paths);

// For a running process that holds the keys and finds `key_file` changed
// by another: undoes the key changes of ended saves as the opening does,
// then tells whether the file still holds what a save still under way (or
// stopped, not yet ended) wrote before its commit. Such a key goes with
// settings not committed yet; the reader keeps the key it holds and looks
// again at its next reading.
bool key_file_awaits_commit(db::DbConnection& connection, const platform::AppPaths& paths,
                            const std::filesystem::path& key_file);

}  // namespace lumora::ai_model_center
