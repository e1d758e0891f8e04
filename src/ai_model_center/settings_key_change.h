// The key change of a settings save, made safe against a kill: the save
// changes the key files before it commits the settings row, so a process
// killed between the two would leave the new key beside the address and
// model saved before it, and the next run would send that key to a service
// the seller never gave it to. The same holds for a relay's key save and
// the one-key set-up, which make the relay's key the media key while they
// point the media service at the relay. Before it touches a key file the save
// commits a run mark naming each key file it changes (db/key_file_change.h,
// which also undoes the change of a killed save); the settings commit
// removes the mark in the same transaction.
//
// Runs on the caller's connection and shares its one-thread rule; errors are
// the database's or the key files' texts.
#pragma once

#include <optional>
#include <string>

#include "command/app_state.h"
#include "common/result.h"
#include "db/connection.h"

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

}  // namespace lumora::ai_model_center
