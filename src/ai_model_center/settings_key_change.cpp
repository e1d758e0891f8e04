#include "ai_model_center/settings_key_change.h"

#include <utility>
#include <vector>

#include "ai_model_center/model_center_store.h"
#include "common/text.h"
#include "db/key_file_change.h"
#include "db/run_marks.h"
#include "db/secret_files.h"

namespace lumora::ai_model_center {
namespace {

// How often a change keeps the key files again when another writer changed
// them between its mark and its write lock; the last keeping stands.
constexpr int kKeepAttempts = 5;

// The key files a change kept, as they stand: compared once the write lock
// is taken again.
struct KeptStamp {
  bool model = false;
  command::KeyFileStamp stamp{};
  bool operator==(const KeptStamp&) const = default;
};

std::vector<KeptStamp> kept_stamps(const command::AppState& state, const command::KeysBefore& before) {
  std::vector<KeptStamp> stamps;
  if (before.model) stamps.push_back({.model = true, .stamp = command::key_file_stamp(state.model_key_path())});
  if (before.media) stamps.push_back({.model = false, .stamp = command::key_file_stamp(state.media_key_path())});
  return stamps;
}

// Seals the new key of `change` into change.sealed, so that its digest is
// known before the file is written; a clear or a blank key stays as it is.
Status seal_new_key(command::AppState& state, command::KeyChange& change) {
  if (change.clear || !change.new_key || trim(*change.new_key).empty()) return {};
  change.sealed = LUMORA_TRY(db::seal_secret(state.secret_protector(), *change.new_key));
  return {};
}

// What the mark names of one key file the change kept: a clear writes no
// file, a new key exactly its sealed blob.
db::MarkedKeyFile marked_file(const std::filesystem::path& path, const command::KeysBefore::Key& before,
                              const command::KeyChange& change) {
  db::MarkedKeyFile file{.path = path, .before = before.file};
  if (!change.clear && change.sealed) file.written = *change.sealed;
  return file;
}

}  // namespace

Result<MarkedKeyChange> mark_key_change(db::DbConnection& connection, command::AppState& state,
                                        command::KeyChange model, command::KeyChange media) {
  MarkedKeyChange change{.model = std::move(model), .media = std::move(media)};
  LUMORA_TRY(seal_new_key(state, change.model));
  LUMORA_TRY(seal_new_key(state, change.media));
  for (int attempt = 1;; ++attempt) {
    db::Transaction marking = LUMORA_TRY(begin_change(connection));
    change.before = LUMORA_TRY(command::keys_before_change(state, change.model, change.media));
    const std::vector<KeptStamp> kept = kept_stamps(state, change.before);
    std::vector<db::MarkedKeyFile> files;
    if (change.before.model) files.push_back(marked_file(state.model_key_path(), *change.before.model, change.model));
    if (change.before.media) files.push_back(marked_file(state.media_key_path(), *change.before.media, change.media));
    if (files.empty()) {
      change.transaction.emplace(std::move(marking));
      return change;
    }
    change.mark = db::key_change_mark_subject(files);
    LUMORA_TRY(db::set_run_mark(connection, change.mark));
    LUMORA_TRY(commit_change(marking));

    auto begun = begin_change(connection);
    if (!begun) {
      (void)remove_key_change_mark(connection, change);
      return std::unexpected(std::move(begun).error());
    }
    db::Transaction writing = std::move(*begun);
    if (kept_stamps(state, change.before) == kept || attempt == kKeepAttempts) {
      change.transaction.emplace(std::move(writing));
      return change;
    }
    // Another writer changed a key file between the mark and the write
    // lock: what was kept is no longer what this change would undo.
    { db::Transaction dropped = std::move(writing); }
    (void)remove_key_change_mark(connection, change);
    change.before = command::KeysBefore{};
    change.mark.clear();
  }
}

Status remove_key_change_mark(db::DbConnection& connection, const MarkedKeyChange& change) {
  if (change.mark.empty()) return {};
  return db::clear_run_mark(connection, change.mark);
}

void put_back_key_change(db::DbConnection& connection, command::AppState& state, MarkedKeyChange& change) {
  change.transaction.reset();
  if (command::restore_keys(state, change.before)) (void)remove_key_change_mark(connection, change);
}

}  // namespace lumora::ai_model_center
