#include "ai_model_center/model_keys.h"

#include <sys/stat.h>

#include <ctime>

#include "command/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "db/key_file_change.h"
#include "db/recovery/recovery_copy.h"
#include "db/secret_files.h"
#include "platform/durable_file.h"

namespace lumora::ai_model_center {
namespace {

// The name a damaged container is kept under: its own name, the suffix and
// the UTC time to the second.
std::filesystem::path damaged_name(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return std::filesystem::path(path.string() + std::string(kDamagedSuffix) + stamp);
}

// Names the pattern, not a time: the file is renamed when a key is saved,
// not when the notice is shown.
std::string damaged_notice(const std::filesystem::path& path) {
  return std::string(kModelKeysDamagedPrefix) + path.filename().string() + std::string(kDamagedSuffix) + "<保存时间>";
}

ModelKeysReading damaged_reading(const std::filesystem::path& path) {
  ModelKeysReading reading;
  reading.damaged_notice = damaged_notice(path);
  return reading;
}

// Whether a failure of the key-file services means the file's content is
// bad (as opposed to the file not being readable at all).
bool names_damaged_content(std::string_view error) {
  return error.starts_with(db::kDecryptKeyFailedPrefix) || error == db::kDecryptedKeyInvalid;
}

// Renames the damaged container aside, never over another file.
Status set_damaged_container_aside(const std::filesystem::path& path) {
  auto kept = platform::keep_under_free_name(path, damaged_name(path).string(), platform::KeepBy::rename);
  if (!kept) return fail(std::string(db::kSaveKeyFailedPrefix) + kept.error());
  if (path.has_parent_path()) platform::sync_folder(path.parent_path());
  return {};
}

}  // namespace

std::string provider_key_entry(std::string_view provider_profile_id) {
  return std::string(kProviderKeyEntryPrefix) + std::string(provider_profile_id);
}

std::string model_key_entry(std::string_view model_profile_id) {
  return std::string(kModelKeyEntryPrefix) + std::string(model_profile_id);
}

KeyEntryNames key_entry_names(const ModelKeyContainer& keys) {
  KeyEntryNames names;
  for (const auto& [name, key] : keys) names.insert(name);
  return names;
}

std::optional<std::string> usable_key(const ModelKeyContainer& keys, std::string_view entry_name) {
  const auto found = keys.find(std::string(entry_name));
  if (found == keys.end() || is_blank(found->second)) return std::nullopt;
  return found->second;
}

Result<ModelKeysReading> read_model_keys(platform::UserSecretProtector& protector,
                                         const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ModelKeysReading{};
  // A crash or a full disk can leave a zero-length file; no protector
  // ever writes one.
  if (S_ISREG(info.st_mode) && info.st_size == 0) return damaged_reading(path);
  auto text = db::load_secret_file(protector, path);
  if (!text) {
    if (db::names_secret_sealed_elsewhere(text.error())) {
      return ModelKeysReading{.sealed_elsewhere_notice = std::string(kModelKeysSealedElsewhereNotice)};
    }
    if (names_damaged_content(text.error())) return damaged_reading(path);
    return fail(std::move(text).error());
  }
  if (!*text) return ModelKeysReading{};
  auto keys = json::from_text<ModelKeyContainer>(trim(**text));
  if (!keys) return damaged_reading(path);
  return ModelKeysReading{.keys = std::move(*keys), .damaged_notice = std::nullopt};
}

Result<ModelKeyContainer> load_model_keys(platform::UserSecretProtector& protector,
                                          const std::filesystem::path& path) {
  ModelKeysReading reading = LUMORA_TRY(read_model_keys(protector, path));
  if (reading.notice()) return fail(*reading.notice());
  return std::move(reading.keys);
}

Status save_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                       const ModelKeyContainer& keys, const std::filesystem::path& recovery_dir) {
  if (keys.empty()) return db::delete_key_file_beside_recovery_copy(path, recovery_dir);
  return db::save_secret_file(protector, path, json::to_text(keys));
}

Status update_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                         Mutex& cycle_lock, const std::function<Status(ModelKeyContainer&)>& change,
                         const std::filesystem::path& recovery_dir) {
  MutexLock guard(cycle_lock);
  const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(path));
  ModelKeysReading reading = LUMORA_TRY(read_model_keys(protector, path));
  // Its keys open again where its user key is: neither cleared nor saved over.
  if (reading.sealed_elsewhere_notice) return fail(std::move(*reading.sealed_elsewhere_notice));
  ModelKeyContainer& keys = reading.keys;
  LUMORA_TRY(change(keys));
  if (!reading.damaged_notice) return save_model_keys(protector, path, keys, recovery_dir);
  if (keys.empty()) return {};
  // Seal the new container before the damaged one is moved: when the user
  // key itself is what fails (damaged, wrong owner), the container is whole
  // and must stay where the next reader looks once the key is put right.
  const std::string blob = LUMORA_TRY(db::seal_secret(protector, json::to_text(keys)));
  LUMORA_TRY(set_damaged_container_aside(path));
  return db::write_sealed_secret_file(path, blob);
}

Status with_model_keys_put_back(const command::AppState& state, const std::function<Status()>& steps) {
  const std::filesystem::path& path = state.ai_model_keys_path();
  db::KeyFileBefore before;
  {
    MutexLock guard(state.model_keys_lock());
    const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(path));
    before = LUMORA_TRY(db::keep_key_file(path));
  }
  Status done = steps();
  if (done) return done;
  MutexLock guard(state.model_keys_lock());
  if (auto file_lock = db::lock_secret_file(path); file_lock) {
    (void)db::put_back_key_file(path, before, state.paths().recovery_dir);
  }
  return done;
}

Result<ModelKeysReading> read_model_keys(const command::AppState& state) {
  return read_model_keys(state.secret_protector(), state.ai_model_keys_path());
}

Result<ModelKeyContainer> load_model_keys(const command::AppState& state) {
  return load_model_keys(state.secret_protector(), state.ai_model_keys_path());
}

Status update_model_keys(const command::AppState& state, const std::function<Status(ModelKeyContainer&)>& change) {
  return update_model_keys(state.secret_protector(), state.ai_model_keys_path(), state.model_keys_lock(), change,
                           state.paths().recovery_dir);
}

}  // namespace lumora::ai_model_center
