#include "db/key_file_change.h"

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/hashing.h"
#include "common/json/json.h"
#include "db/execute.h"
#include "db/recovery/file_copy.h"
#include "db/recovery/recovery_copy.h"
#include "db/row_list.h"
#include "db/run_marks.h"
#include "platform/durable_file.h"
#include "platform/process_run.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkPrefix = "settings.keys ";

// What stood at a key file's name before the change, as its mark names it.
constexpr std::string_view kBeforeKept = "kept";      // a file, kept under "kept"
constexpr std::string_view kBeforeNone = "none";      // no file
constexpr std::string_view kBeforeUnkept = "unkept";  // a file whose second name could not be made

json::Value key_entry(const MarkedKeyFile& file) {
  json::Value entry = json::Value::object({{"file", file.path.filename().string()}});
  if (file.before.kept) {
    entry["before"] = kBeforeKept;
    entry["kept"] = file.before.kept->kept_path().filename().string();
  } else {
    entry["before"] = file.before.sealed_file ? kBeforeUnkept : kBeforeNone;
  }
  // A clear writes no file; a new key writes exactly its sealed blob.
  if (file.written) entry["written"] = sha256_hex(*file.written);
  return entry;
}

std::string mark_subject(std::span<const MarkedKeyFile> files, std::optional<json::Value> committed) {
  static std::atomic<std::uint64_t> counter{0};
  json::Value keys = json::Value::array();
  for (const MarkedKeyFile& file : files) keys.push_back(key_entry(file));
  json::Value mark = json::Value::object(
      {{"run", platform::current_process_run()}, {"change", counter.fetch_add(1)}, {"keys", std::move(keys)}});
  if (committed) mark["committed"] = std::move(*committed);
  return std::string(kMarkPrefix) + json::to_text(mark);
}

// Whether the file the killed change left at `path` still stands: its
// sealed file, or for a clear no file at all; nothing when the file cannot
// be read.
std::optional<bool> killed_change_stands(const fs::path& path, const json::Value& entry) {
  auto current = read_sealed_secret_file(path);
  if (!current) return std::nullopt;
  const json::Value* written = entry.find("written");
  if (written == nullptr || written->is_null()) return !current->has_value();
  const std::optional<std::string_view> digest = written->string_if();
  return current->has_value() && digest && sha256_hex(**current) == *digest;
}

// Undoes one key file's change of a killed change; false when it could not
// be undone and should be tried again at the next opening.
bool undo_key_change(const platform::AppPaths& paths, const json::Value& entry) {
  const std::optional<std::string_view> file = entry.find("file") ? entry.find("file")->string_if() : std::nullopt;
  // Only the key files of the settings, the shared image service and the
  // cloud token, never a name read from the database that points elsewhere.
  fs::path path;
  if (file && *file == paths.model_key_path.filename().string()) path = paths.model_key_path;
  if (file && *file == paths.media_key_path.filename().string()) path = paths.media_key_path;
  if (file && *file == paths.shared_media_key_path.filename().string()) path = paths.shared_media_key_path;
  if (file && *file == paths.cloud_access_token_path.filename().string()) path = paths.cloud_access_token_path;
  if (path.empty()) return true;
  auto lock = lock_secret_file(path);
  if (!lock) return false;
  const std::optional<bool> stands = killed_change_stands(path, entry);
  if (!stands) return false;
  if (!*stands) return true;
  const std::optional<std::string_view> before =
      entry.find("before") ? entry.find("before")->string_if() : std::nullopt;
  if (before == kBeforeNone) {
    return static_cast<bool>(delete_key_file_beside_recovery_copy(path, paths.recovery_dir));
  }
  if (before != kBeforeKept) return true;
  const std::optional<std::string_view> kept_name =
      entry.find("kept") ? entry.find("kept")->string_if() : std::nullopt;
  if (!kept_name || kept_name->find('/') != std::string_view::npos ||
      !kept_name->starts_with(path.filename().string() + std::string(KeptSecretFile::kMark))) {
    return true;
  }
  const fs::path kept = path.parent_path() / std::string(*kept_name);
  if (::rename(kept.c_str(), path.c_str()) != 0) {
    if (errno != ENOENT) return false;
    // The key of before went with its second name: a restore from a
    // recovery copy written while the change was under way brings back the
    // key file it wrote, never the second name. That key never went with its
    // record, and does not stay beside the record of before.
    return static_cast<bool>(delete_key_file_beside_recovery_copy(path, paths.recovery_dir));
  }
  platform::sync_folder(path.parent_path());
  return true;
}

// The record file a save of a key beside its record (the shared image
// service's, the cloud identity's) names as its commit, when it holds the
// text the save wrote: that save went through and its key stays. Only those
// two records, never another name.
bool change_committed(const platform::AppPaths& paths, const json::Value& mark) {
  const json::Value* committed = mark.find("committed");
  if (committed == nullptr || !committed->is_object()) return false;
  const json::Value* file = committed->find("file");
  const json::Value* written = committed->find("written");
  if (file == nullptr || !file->string_if()) return false;
  fs::path record;
  for (const fs::path& known : {paths.shared_image_service_record_path(), paths.cloud_identity_record_path()}) {
    if (*file->string_if() == known.filename().string()) record = known;
  }
  if (record.empty()) return false;
  if (written == nullptr || !written->string_if()) return false;
  std::error_code error;
  if (!fs::is_regular_file(record, error)) return false;
  auto bytes = recovery_files::read_file(record);
  return bytes && sha256_hex(*bytes) == *written->string_if();
}

// The key entries of a mark, or none when it does not read or its change
// went through.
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
// of a process that has not ended yet wrote there: a change not committed.
bool settle_key_changes(DbConnection& connection, const platform::AppPaths& paths, const fs::path& key_file) {
  using Mark = std::pair<std::string, std::string>;  // subject, owner
  auto marks = query_rows(connection,
                          "SELECT subject, owner FROM run_marks WHERE substr(subject, 1, length(?1)) = ?1",
                          {kMarkPrefix}, [](const Row& row) -> DbResult<Mark> {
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
    if (undone) (void)execute(connection, "DELETE FROM run_marks WHERE subject = ?1", {subject});
  }
  return awaits_commit;
}

}  // namespace

Result<KeyFileBefore> keep_key_file(const fs::path& path) {
  KeyFileBefore before{.sealed_file = LUMORA_TRY(read_sealed_secret_file(path))};
  before.kept = KeptSecretFile::keep(path);
  return before;
}

Status put_back_key_file(const fs::path& path, KeyFileBefore& before, const fs::path& recovery_dir) {
  if (before.kept && before.kept->put_back()) return {};
  if (before.sealed_file) return write_sealed_secret_file(path, *before.sealed_file);
  return delete_key_file_beside_recovery_copy(path, recovery_dir);
}

std::string key_change_mark_subject(std::span<const MarkedKeyFile> files) { return mark_subject(files, std::nullopt); }

namespace {

// The mark of a key written before the record that commits it.
Result<std::string> mark_key_change_beside_record(DbConnection& connection, const fs::path& key_path,
                                                  const fs::path& record_path, const KeyFileBefore& before,
                                                  std::optional<std::string_view> sealed,
                                                  std::string_view record_text) {
  const MarkedKeyFile file{.path = key_path, .before = before, .written = sealed};
  std::string subject = mark_subject(
      {&file, 1},
      json::Value::object({{"file", record_path.filename().string()}, {"written", sha256_hex(record_text)}}));
  LUMORA_TRY(set_run_mark(connection, subject));
  return subject;
}

}  // namespace

Result<std::string> mark_shared_service_key_change(DbConnection& connection, const platform::AppPaths& paths,
                                                   const KeyFileBefore& before, std::string_view sealed,
                                                   std::string_view record_text) {
  return mark_key_change_beside_record(connection, paths.shared_media_key_path,
                                       paths.shared_image_service_record_path(), before, sealed, record_text);
}

Result<std::string> mark_cloud_token_change(DbConnection& connection, const platform::AppPaths& paths,
                                            const KeyFileBefore& before, std::optional<std::string_view> sealed,
                                            std::string_view identity_text) {
  return mark_key_change_beside_record(connection, paths.cloud_access_token_path, paths.cloud_identity_record_path(),
                                       before, sealed, identity_text);
}

void undo_interrupted_settings_key_changes(DbConnection& connection, const platform::AppPaths& paths) {
  (void)settle_key_changes(connection, paths, {});
}

bool key_file_awaits_commit(DbConnection& connection, const platform::AppPaths& paths, const fs::path& key_file) {
  return settle_key_changes(connection, paths, key_file);
}

}  // namespace lumora::db
