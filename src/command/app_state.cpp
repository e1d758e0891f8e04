/*
 * Serves and changes the API keys and ERP secrets held in an AppState, each access inside a
 * section of the BreakableLock that guards them. A KeyFileStamp ties a held API key to its file:
 * load_api_keys records it, readers compare it with the file as it stands, and writers renew it
 * after their own change. Writers take the key lock, then the key file's lock, and change file,
 * memory and stamp in that order. A caller that may have to undo a change calls keys_before_change
 * ahead of apply_key_changes and hands the result to restore_keys. ERP secrets have neither file
 * nor stamp.
 */
#include "command/app_state.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <utility>

#include "common/text.h"
#include "db/key_file_change.h"
#include "db/recovery/recovery_copy.h"
#include "db/secret_files.h"

namespace lumora::command {
namespace {

namespace fs = std::filesystem;

std::string_view broken_text_of(ApiKeyKind kind) {
  return kind == ApiKeyKind::kModel ? kModelKeyLockBroken : kMediaKeyLockBroken;
}

const fs::path& key_path_of(const AppState& state, ApiKeyKind kind) {
  return kind == ApiKeyKind::kModel ? state.model_key_path() : state.media_key_path();
}

std::optional<std::string>& held_key_of(ApiKeys& keys, ApiKeyKind kind) {
  return kind == ApiKeyKind::kModel ? keys.model_key : keys.media_key;
}

std::optional<KeyFileStamp>& held_stamp_of(ApiKeys& keys, ApiKeyKind kind) {
  return kind == ApiKeyKind::kModel ? keys.model_file : keys.media_file;
}

// The key of the file at `path`, stamped before it is read: a file replaced
// between the stamp and the reading is read again by the next reader.
std::optional<std::string> read_key_file(platform::UserSecretProtector& protector, const fs::path& path,
                                         std::optional<KeyFileStamp>& stamp, std::string* failure = nullptr) {
  stamp = key_file_stamp(path);
  auto loaded = db::load_secret_file(protector, path);
  if (!loaded && failure != nullptr) *failure = loaded.error();
  // A failed load and a load that found no key both come back as no key; only `failure` tells them
  // apart, and it stays untouched when the load succeeded.
  return loaded ? std::move(*loaded) : std::nullopt;
}

// The words for a key file that is there and does not read.
std::string unreadable_key_notice(const fs::path& path, std::string_view key_name, std::string_view failure) {
  return fmt::format("{}文件 {} 无法读取，本次启动按未设置处理，文件原样保留：{}；请在设置中重新填写{}", key_name,
                     path.string(), failure, key_name);
}

// Reads the held key of `kind` again when its file is no longer the one
// this process last read or wrote (another process saved or cleared it).
// Under the key lock.
void follow_key_file(const AppState& state, ApiKeys& keys, ApiKeyKind kind) {
  const fs::path& path = key_path_of(state, kind);
  std::optional<KeyFileStamp>& stamp = held_stamp_of(keys, kind);
  // No failure text is asked for here, so a changed file that does not load simply empties the
  // held key. The new stamp is kept even then, so the same file is not read again on every call.
  if (stamp && key_file_stamp(path) != *stamp) {
    held_key_of(keys, kind) = read_key_file(state.secret_protector(), path, stamp);
  }
}

// The common path costs one stat: an equal stamp returns the held copy at once. Only a differing
// stamp leads to the check and then, if that does not object, to a new reading.
Result<std::optional<std::string>> held_key(const AppState& state, ApiKeyKind kind) {
  return state.refreshed_api_keys().run(broken_text_of(kind), [&](ApiKeys& keys) {
    // A file changed by a save that was killed before its commit goes back
    // first, and one a save still under way wrote is followed only once it
    // commits: the key read is the one the committed settings go with.
    const fs::path& path = key_path_of(state, kind);
    const std::optional<KeyFileStamp>& stamp = held_stamp_of(keys, kind);
    if (!stamp || key_file_stamp(path) == *stamp) return Result<std::optional<std::string>>(held_key_of(keys, kind));
    // The held stamp is left as it was on this path, so the next reader sees the difference again
    // and asks again. No key file lock is held here, because the check takes those locks itself.
    if (state.changed_key_file_check() && state.changed_key_file_check()(path)) {
      return Result<std::optional<std::string>>(held_key_of(keys, kind));
    }
    // Stamped again: the check may have put an earlier file back.
    follow_key_file(state, keys, kind);
    return Result<std::optional<std::string>>(held_key_of(keys, kind));
  });
}

bool something_exists_at(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as something
  // there.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

KeyFileStamp key_file_stamp(const fs::path& path) {
  struct stat info {};
  // Any stat failure gives the stamp of a missing file. Two such stamps are equal, so after a
  // clear the held key stays empty without further reading until a file appears.
  if (::stat(path.c_str(), &info) != 0) return {};
  return {.present = true,
          .device = static_cast<std::uint64_t>(info.st_dev),
          .inode = static_cast<std::uint64_t>(info.st_ino),
          .size = static_cast<std::int64_t>(info.st_size),
          .modified_s = static_cast<std::int64_t>(info.st_mtim.tv_sec),
          .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

AppState::AppState(platform::AppPaths paths,
                   std::shared_ptr<platform::UserSecretProtector> protector, ApiKeys keys)
    : paths_(std::move(paths)),
      protector_(std::move(protector)),
      api_keys_(std::move(keys)) {
  // Taken from the member, since the parameter was already moved from in the initialiser list.
  recovery_copy_writers_.protector = protector_;
}

AppState::~AppState() = default;

LoadedApiKeys load_api_keys(const platform::AppPaths& paths,
                            platform::UserSecretProtector& protector) {
  LoadedApiKeys loaded;
  // A key that cannot be loaded counts as not configured; the user can save
  // it again from the settings.
  std::string model_failure;
  std::string media_failure;
  loaded.keys.model_key = read_key_file(protector, paths.model_key_path, loaded.keys.model_file, &model_failure);
  loaded.keys.media_key = read_key_file(protector, paths.media_key_path, loaded.keys.media_file, &media_failure);
  // An empty text means the load did not fail, which includes a key that was merely not set; only
  // a real failure leaves a notice.
  if (!model_failure.empty()) {
    loaded.unreadable_key_notices.push_back(
        unreadable_key_notice(paths.model_key_path, "模型 API 密钥", model_failure));
  }
  if (!media_failure.empty()) {
    loaded.unreadable_key_notices.push_back(
        unreadable_key_notice(paths.media_key_path, "视觉与生图 API 密钥", media_failure));
  }
  loaded.media_key_present =
      loaded.keys.media_key.has_value() || something_exists_at(paths.media_key_path);
  return loaded;
}

Result<std::optional<std::string>> model_api_key(const AppState& state) {
  return held_key(state, ApiKeyKind::kModel);
}

Result<std::optional<std::string>> media_api_key(const AppState& state) {
  return held_key(state, ApiKeyKind::kMedia);
}

Status save_media_api_key(AppState& state, std::string_view value) {
  const std::string_view key = trim(value);
  if (key.empty()) return fail(std::string(kMediaKeyBlank));
  return state.api_keys().run(kMediaKeyLockBroken, [&](ApiKeys& keys) -> Status {
    const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(state.media_key_path()));
    // A failure here leaves the section before the two assignments below, so the held key and its
    // stamp still describe the earlier state.
    LUMORA_TRY(db::save_secret_file(state.secret_protector(), state.media_key_path(), key));
    keys.media_key = std::string(key);
    // Stamped while the file lock is still held, so that the next reader does not take this save
    // for another process's change.
    keys.media_file = key_file_stamp(state.media_key_path());
    return {};
  });
}

namespace {

// Whether the change touches the key at all: a clear, or a key that is not blank.
bool changes_key(const KeyChange& change) {
  // A new key of only spaces with `clear` false gives false; `clear` gives true whatever the new
  // key holds.
  return change.clear || (change.new_key && !trim(*change.new_key).empty());
}

}  // namespace

Result<bool> apply_key_change(AppState& state, ApiKeyKind kind, const KeyChange& change) {
  const fs::path& path = key_path_of(state, kind);
  return state.api_keys().run(broken_text_of(kind), [&](ApiKeys& keys) -> Result<bool> {
    std::optional<std::string>& held = held_key_of(keys, kind);
    // Tested inside the section, so even a change that asks for nothing reports a broken key lock
    // instead of answering false.
    if (!changes_key(change)) return false;
    const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(path));
    // Brings the held key up to date before it is judged. If another process saved a key while
    // this one held none, a clear then finds it held and returns true; without this step it would
    // return false.
    follow_key_file(state, keys, kind);
    if (change.clear) {
      LUMORA_TRY(db::delete_key_file_beside_recovery_copy(path, state.paths().recovery_dir));
      const bool was_held = held.has_value();
      held.reset();
      held_stamp_of(keys, kind) = key_file_stamp(path);
      return was_held;
    }
    const std::string_view key = trim(*change.new_key);
    // The held key is taken from `new_key` in both branches, so `sealed` must be the sealed form
    // of that same key. Nothing here compares the two, and a mismatch would leave memory and file
    // with different keys.
    if (change.sealed) {
      LUMORA_TRY(db::write_sealed_secret_file(path, *change.sealed));
    } else {
      LUMORA_TRY(db::save_secret_file(state.secret_protector(), path, key));
    }
    held = std::string(key);
    held_stamp_of(keys, kind) = key_file_stamp(path);
    return true;
  });
}

Result<KeyChangeOutcome> apply_key_changes(AppState& state, const KeyChange& model,
                                           const KeyChange& media) {
  KeyChangeOutcome outcome;
  // The two calls run one after the other, each releasing the key lock before the next takes it.
  // Nesting them would lock the same std::mutex twice.
  outcome.model_key_changed = LUMORA_TRY(apply_key_change(state, ApiKeyKind::kModel, model));
  outcome.media_key_changed = LUMORA_TRY(apply_key_change(state, ApiKeyKind::kMedia, media));
  return outcome;
}

namespace {

Result<std::optional<KeysBefore::Key>> key_before(AppState& state, ApiKeyKind kind, const KeyChange& change) {
  using Found = std::optional<KeysBefore::Key>;
  if (!changes_key(change)) return Found();
  const fs::path& path = key_path_of(state, kind);
  // A folder or other odd entry at the key's name: the save fails on it
  // with its own text and leaves it, so there is nothing to put back.
  struct stat info {};
  // With lstat a symbolic link is not a regular file either, so it is passed over too. When
  // nothing exists at the name lstat fails and the section below still runs, so that a key file
  // the save creates can be undone.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Found();
  return state.api_keys().run(broken_text_of(kind), [&](ApiKeys& keys) -> Result<Found> {
    const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(path));
    // Makes the held key match the file kept on the next line; otherwise a restore could pair the
    // file with an older key in memory.
    follow_key_file(state, keys, kind);
    KeysBefore::Key key{.file = LUMORA_TRY(db::keep_key_file(path)), .held = held_key_of(keys, kind)};
    return Found(std::move(key));
  });
}

Status restore_key(AppState& state, ApiKeyKind kind, std::optional<KeysBefore::Key>& before) {
  if (!before) return {};
  const fs::path& path = key_path_of(state, kind);
  return state.api_keys().run(broken_text_of(kind), [&](ApiKeys& keys) -> Status {
    const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(path));
    // The file goes back first: if that fails, memory and stamp keep describing the change that
    // could not be undone.
    LUMORA_TRY(db::put_back_key_file(path, before->file, state.paths().recovery_dir));
    held_key_of(keys, kind) = before->held;
    // The file put back need not carry the stamp it had before the change, so it is taken afresh
    // rather than kept in KeysBefore.
    held_stamp_of(keys, kind) = key_file_stamp(path);
    return {};
  });
}

}  // namespace

Result<KeysBefore> keys_before_change(AppState& state, const KeyChange& model, const KeyChange& media) {
  KeysBefore before;
  before.model = LUMORA_TRY(key_before(state, ApiKeyKind::kModel, model));
  before.media = LUMORA_TRY(key_before(state, ApiKeyKind::kMedia, media));
  return before;
}

Status restore_keys(AppState& state, KeysBefore& before) {
  // Both keys are attempted before either result is looked at, so a model key that cannot be put
  // back does not keep the media key from being restored. When both fail, the model key's text is
  // returned.
  const Status model = restore_key(state, ApiKeyKind::kModel, before.model);
  const Status media = restore_key(state, ApiKeyKind::kMedia, before.media);
  return model ? media : model;
}

Result<std::optional<std::string>> erp_secret(const AppState& state,
                                              std::string_view connection_id) {
  return state.erp_secrets().run(kErpSecretLockBroken, [&](const ErpSecrets& secrets) {
    const auto found = secrets.find(connection_id);
    if (found == secrets.end()) return Result<std::optional<std::string>>(std::nullopt);
    return Result<std::optional<std::string>>(found->second);
  });
}

Status set_erp_secret(AppState& state, std::string_view connection_id,
                      std::optional<std::string_view> value) {
  return state.erp_secrets().run(kErpSecretLockBroken, [&](ErpSecrets& secrets) -> Status {
    // The blank test only chooses between storing and removing; a secret such as " a " is stored
    // with its spaces.
    if (value && !is_blank(*value)) {
      secrets.insert_or_assign(std::string(connection_id), std::string(*value));
    } else if (const auto found = secrets.find(connection_id); found != secrets.end()) {
      secrets.erase(found);
    }
    return {};
  });
}

Result<std::vector<std::string>> erp_secret_connection_ids(const AppState& state) {
  return state.erp_secrets().run(kErpSecretLockBroken, [](const ErpSecrets& secrets) {
    std::vector<std::string> ids;
    ids.reserve(secrets.size());
    // The map iterates in key order, which gives the byte order promised to callers; the secrets
    // themselves are not copied out.
    for (const auto& [id, secret] : secrets) ids.push_back(id);
    return Result<std::vector<std::string>>(std::move(ids));
  });
}

}  // namespace lumora::command
