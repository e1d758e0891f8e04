#include "ai_model_center/settings_key_change.h"

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_model_center/model_center_store.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "common/text.h"
#include "db/execute.h"
#include "db/recovery/file_copy.h"
#include "db/recovery/recovery_copy.h"
#include "db/row_list.h"
#include "db/run_marks.h"
#include "db/secret_files.h"
#include "platform/durable_file.h"
#include "platform/process_run.h"

namespace lumora::ai_model_center {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkPrefix = "settings.keys ";

// What stood at a key file's name before the save, as its mark names it.
constexpr std::string_view kBeforeKept = "kept";      // a file, kept under "kept"
constexpr std::string_view kBeforeNone = "none";      // no file
constexpr std::string_view kBeforeUnkept = "unkept";  // a file whose second name could not be made

json::Value key_entry(const fs::path& path, const command::KeysBefore::Key& before,
                      const command::KeyChange& change) {
  json::Value entry = json::Value::object({{"file", path.filename().string()}});
  if (before.kept) {
    entry["before"] = kBeforeKept;
    entry["kept"] = before.kept->kept_path().filename().string();
  } else {
    entry["before"] = before.sealed_file ? kBeforeUnkept : kBeforeNone;
  }
  // A clear writes no file; a new key writes exactly its sealed blob.
  if (!change.clear && change.sealed) entry["written"] = sha256_hex(*change.sealed);
  return entry;
}

// Whether the file the killed save left at `path` still stands: its sealed
// file, or for a clear no file at all; nothing when the file cannot be read.
std::optional<bool> killed_change_stands(const fs::path& path, const json::Value& entry) {
  auto current = db::read_sealed_secret_file(path);
  if (!current) return std::nullopt;
  const json::Value* written = entry.find("written");
  if (written == nullptr || written->is_null()) return !current->has_value();
  const std::optional<std::string_view> digest = written->string_if();
  return current->has_value() && digest && sha256_hex(**current) == *digest;
}

// Undoes one key file's change of a killed save; false when it could not
// be undone and should be tried again at the next opening.
bool undo_key_change(const platform::AppPaths& paths, const json::Value& entry) {
  const std::optional<std::string_view> file = entry.find("file") ? entry.find("file")->string_if() : std::nullopt;
  // Only the key files of the settings and the shared image service, never
  // a name read from the database that points elsewhere.
  fs::path path;
  if (file && *file == paths.model_key_path.filename().string()) path = paths.model_key_path;
  if (file && *file == paths.media_key_path.filename().string()) path = paths.media_key_path;
  if (file && *file == paths.shared_media_key_path.filename().string()) path = paths.shared_media_key_path;
  if (path.empty()) return true;
  auto lock = db::lock_secret_file(path);
  if (!lock) return false;
  const std::optional<bool> stands = killed_change_stands(path, entry);
  if (!stands) return false;
  if (!*stands) return true;
  const std::optional<std::string_view> before =
      entry.find("before") ? entry.find("before")->string_if() : std::nullopt;
  if (before == kBeforeNone) {
    return static_cast<bool>(db::delete_key_file_beside_recovery_copy(path, paths.recovery_dir));
  }
  if (before != kBeforeKept) return true;
  const std::optional<std::string_view> kept_name =
      entry.find("kept") ? entry.find("kept")->string_if() : std::nullopt;
  if (!kept_name || kept_name->find('/') != std::string_view::npos ||
      !kept_name->starts_with(path.filename().string() + std::string(db::KeptSecretFile::kMark))) {
    return true;
  }
  const fs::path kept = path.parent_path() / std::string(*kept_name);
  if (::rename(kept.c_str(), path.c_str()) != 0) return errno == ENOENT;
  platform::sync_folder(path.parent_path());
  return true;
}

// The record file a shared image service save names as its commit, when
// it holds the text the save wrote: that save went through and its key
// stays. Only the shared image service's record, never another name.
bool change_committed(const platform::AppPaths& paths, const json::Value& mark) {
  const json::Value* committed = mark.find("committed");
  if (committed == nullptr || !committed->is_object()) return false;
  const json::Value* file = committed->find("file");
  const json::Value* written = committed->find("written");
  const fs::path record = paths.shared_image_service_record_path();
  if (file == nullptr || file->string_if() != record.filename().string()) return false;
  if (written == nullptr || !written->string_if()) return false;
  std::error_code error;
  if (!fs::is_regular_file(record, error)) return false;
  auto bytes = db::recovery_files::read_file(record);
  return bytes && sha256_hex(*bytes) == *written->string_if();
}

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

// The key entries of a mark, or none when it does not read or its save went
// through.
std::vector<json::Value> mark_entries(const platform::AppPaths& paths, std::string_view subject) {
  std::vector<json::Value> entries;
  auto mark = json::parse(subject.substr(kMarkPrefix.size()));
  if (!mark || mark->find("keys") == nullptr || !mark->find("keys")->is_array()) return entries;
  // A save whose record went through has nothing left to undo or wait for.
  if (change_committed(paths, *mark)) return entries;
  for (const json::Value& entry : mark->find("keys")->as_array()) {
    if (entry.is_object()) entries.push_back(entry);
  }
  return entries;
}

// Undoes the key change of every mark whose process has ended and removes
// the mark; true when `key_file` (when given) still holds what the change
// of a save that has not ended yet wrote there: a change not committed.
bool settle_key_changes(db::DbConnection& connection, const platform::AppPaths& paths,
                        const fs::path& key_file) {
  using Mark = std::pair<std::string, std::string>;  // subject, owner
  auto marks = db::query_rows(connection,
                              "SELECT subject, owner FROM run_marks WHERE substr(subject, 1, length(?1)) = ?1",
                              {kMarkPrefix}, [](const db::Row& row) -> db::DbResult<Mark> {
                                std::string subject = LUMORA_TRY(row.column_text(0));
                                std::string owner = LUMORA_TRY(row.column_text(1));
                                return Mark{std::move(subject), std::move(owner)};
                              });
  if (!marks) return false;
  bool awaits_commit = false;
  for (const auto& [subject, owner] : *marks) {
    const std::vector<json::Value> entries = mark_entries(paths, subject);
    if (platform::process_run_state(owner) != platform::ProcessRunState::kEnded) {
      for (const json::Value& entry : entries) {
        const json::Value* file = entry.find("file");
        if (key_file.empty() || file == nullptr || file->string_if() != key_file.filename().string()) continue;
        if (killed_change_stands(key_file, entry).value_or(false)) awaits_commit = true;
      }
      continue;
    }
    bool undone = true;
    for (const json::Value& entry : entries) {
      if (!undo_key_change(paths, entry)) undone = false;
    }
    if (undone) (void)db::execute(connection, "DELETE FROM run_marks WHERE subject = ?1", {subject});
  }
  return awaits_commit;
}

}  // namespace

Result<MarkedKeyChange> mark_key_change(db::DbConnection& connection, command::AppState& state,
                                        command::KeyChange model, command::KeyChange media) {
  static std::atomic<std::uint64_t> counter{0};
  MarkedKeyChange change{.model = std::move(model), .media = std::move(media)};
  LUMORA_TRY(seal_new_key(state, change.model));
  LUMORA_TRY(seal_new_key(state, change.media));
  for (int attempt = 1;; ++attempt) {
    db::Transaction marking = LUMORA_TRY(begin_change(connection));
    change.before = LUMORA_TRY(command::keys_before_change(state, change.model, change.media));
    const std::vector<KeptStamp> kept = kept_stamps(state, change.before);
    json::Value keys = json::Value::array();
    if (change.before.model) keys.push_back(key_entry(state.model_key_path(), *change.before.model, change.model));
    if (change.before.media) keys.push_back(key_entry(state.media_key_path(), *change.before.media, change.media));
    if (keys.size() == 0) {
      change.transaction.emplace(std::move(marking));
      return change;
    }
    const json::Value mark = json::Value::object(
        {{"run", platform::current_process_run()}, {"change", counter.fetch_add(1)}, {"keys", std::move(keys)}});
    change.mark = std::string(kMarkPrefix) + json::to_text(mark);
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

Result<std::string> mark_shared_service_key_change(db::DbConnection& connection, const platform::AppPaths& paths,
                                                   const command::KeysBefore::Key& before, std::string_view sealed,
                                                   std::string_view record_text) {
  static std::atomic<std::uint64_t> counter{0};
  const command::KeyChange change{.sealed = std::string(sealed)};
  json::Value keys = json::Value::array();
  keys.push_back(key_entry(paths.shared_media_key_path, before, change));
  const json::Value mark = json::Value::object(
      {{"run", platform::current_process_run()},
       {"change", counter.fetch_add(1)},
       {"keys", std::move(keys)},
       {"committed", json::Value::object({{"file", paths.shared_image_service_record_path().filename().string()},
                                          {"written", sha256_hex(record_text)}})}});
  std::string subject = std::string(kMarkPrefix) + json::to_text(mark);
  LUMORA_TRY(db::set_run_mark(connection, subject));
  return subject;
}

void undo_interrupted_settings_key_changes(db::DbConnection& connection, const platform::AppPaths& paths) {
  (void)settle_key_changes(connection, paths, {});
}

bool key_file_awaits_commit(db::DbConnection& connection, const platform::AppPaths& paths,
                            const fs::path& key_file) {
  return settle_key_changes(connection, paths, key_file);
}

}  // namespace lumora::ai_model_center
