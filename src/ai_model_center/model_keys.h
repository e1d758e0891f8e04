// The model key container: every API key of the model centre in one file,
// "ai-model-keys.dpapi" in the folder "secrets", as one compact JSON object
// from entry name to key, protected for the current user by the key-file
// services (db/secret_files.h). Entry names are "ai-provider:" + provider
// profile id (a key that serves all the provider's models) and "ai-model:" +
// model profile id (one model's own key); the database only ever holds such
// names, never a key.
//
// An empty container is never written: its file is deleted, so a missing
// file means that no key is stored. Each write replaces the file through a
// temporary file, fsync and rename, so a crash mid-write leaves the previous
// container whole.
//
// Thread-safety: every change is a load-change-save cycle run by
// update_model_keys under the application's container lock
// (AppState::model_keys_lock) and the container's file lock (db::lock_secret_file), so two cycles never lose each other's
// entries, also when they run in two processes on one home. Readers load
// without the lock; they see either the previous file or the complete new
// one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "common/result.h"
#include "platform/user_secret.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::ai_model_center {

// What the model centre says of a container that exists but cannot be read
// as one (empty, cut short, protected for another user, not a key object),
// followed by the name it will be kept under once a key is saved.
inline constexpr std::string_view kModelKeysDamagedPrefix =
    "模型密钥文件已损坏，无法读取已保存的密钥；重新保存密钥会另建新文件，损坏的文件会改名保留为 ";
// What the model centre says of a container sealed under another user's or
// machine's key (a home copied from there without that user's key): it
// begins as every key file that does not decrypt does, and says the file is
// not damaged and stays as it is.
inline constexpr std::string_view kModelKeysSealedElsewhereNotice =
    "Linux 无法解密 API 密钥: 模型密钥文件是在另一台电脑或另一个系统用户下加密保存的（也可能在本程序之外被改动过），"
    "当前用户无法打开；文件已原样保留，不会被覆盖。请用当初保存它的系统用户打开本程序，"
    "或把那个用户配置文件夹里的 user.key 一起复制过来后重试";
// The suffix a damaged container's new name ends in, before the time.
inline constexpr std::string_view kDamagedSuffix = ".damaged-";
inline constexpr std::string_view kProviderKeyEntryPrefix = "ai-provider:";
inline constexpr std::string_view kModelKeyEntryPrefix = "ai-model:";

// Entry name to key; names are unique and the order carries no meaning.
using ModelKeyContainer = std::map<std::string, std::string>;
using KeyEntryNames = std::set<std::string, std::less<>>;

// "ai-provider:" + the id, exactly as given.
std::string provider_key_entry(std::string_view provider_profile_id);
// "ai-model:" + the id, exactly as given.
std::string model_key_entry(std::string_view model_profile_id);

// The names of every entry, whatever its value.
KeyEntryNames key_entry_names(const ModelKeyContainer& keys);

// The entry's value when it is present and not blank after trimming; the
// value is returned as stored.
std::optional<std::string> usable_key(const ModelKeyContainer& keys, std::string_view entry_name);

// What a reader found: the keys, or, when the file is there but damaged or
// sealed under another user's key, no keys and the text saying so.
struct ModelKeysReading {
  ModelKeyContainer keys{};
  std::optional<std::string> damaged_notice{};
  // kModelKeysSealedElsewhereNotice; never with damaged_notice.
  std::optional<std::string> sealed_elsewhere_notice{};

  // The one notice the view shows, if any.
  const std::optional<std::string>& notice() const {
    return sealed_elsewhere_notice ? sealed_elsewhere_notice : damaged_notice;
  }
};

// Reads the container at `path`. A missing file or blank content is an
// empty container. A file sealed under another user's or machine's key
// (db::names_secret_sealed_elsewhere) answers no keys and
// sealed_elsewhere_notice. A damaged file (zero length, altered or cut
// short, not UTF-8, or not one JSON object whose values are all strings
// with nothing but white space after it) answers no keys and damaged_notice
// = kModelKeysDamagedPrefix + "<name>.damaged-<保存时间>". Either way the
// file is left untouched. Failures (the file cannot be read at all or is
// too large): the key-file texts.
Result<ModelKeysReading> read_model_keys(platform::UserSecretProtector& protector,
                                         const std::filesystem::path& path);

// The same, for callers that need the keys themselves: a damaged file or
// one sealed elsewhere fails with its notice.
Result<ModelKeyContainer> load_model_keys(platform::UserSecretProtector& protector,
                                          const std::filesystem::path& path);

// Writes the whole container (compact JSON), or deletes the file when the
// container is empty (a missing file is no error), leaving the key-file
// manifest of the recovery copy under `recovery_dir` first, so no restore
// brings the cleared keys back (db::delete_key_file_beside_recovery_copy;
// empty: no copy to leave). Failures: the key-file texts of saving or
// deleting; the previous file then stays as it was.
// Callers that change entries go through update_model_keys instead.
Status save_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                       const ModelKeyContainer& keys, const std::filesystem::path& recovery_dir = {});

// One load-change-save cycle under `cycle_lock` (the container's lock in
// this process) and the container's file lock (stale temporaries are removed on taking it): loads
// the container (a read failure, or a container sealed under another user's
// key, ends it with its text, so such a container is never overwritten nor
// moved), lets `change` edit it (its failure ends the cycle and nothing
// is written), then saves it, also when nothing changed. A damaged container
// counts as empty: when the change leaves no entry nothing is written and
// the damaged file stays; otherwise the damaged file is first renamed to
// "<name>.damaged-<UTC time>" (never deleted) and a new container is saved.
// The save, and an emptied container's deletion, go as save_model_keys with
// `recovery_dir`.
Status update_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                         Mutex& cycle_lock, const std::function<Status(ModelKeyContainer&)>& change,
                         const std::filesystem::path& recovery_dir = {});

// Runs `steps`: a change of the container (update_model_keys) with the rows
// that go with it, up to their commit. When they fail, the container file is
// put back as it stood before them, so the command's error has changed no
// key: the file kept under a second name (db::KeptSecretFile) takes its name
// back without writing a byte, which works on the full disk that failed the
// step; otherwise its bytes are written again, or it goes when there was
// none. The put-back is best effort. Answers the failure of `steps`, or the
// lock's or the key file's read text when the container cannot be read
// before them (nothing then runs).
Status with_model_keys_put_back(const command::AppState& state, const std::function<Status()>& steps);

// The same on the application state's container path, protector and lock.
Result<ModelKeysReading> read_model_keys(const command::AppState& state);
Result<ModelKeyContainer> load_model_keys(const command::AppState& state);
Status update_model_keys(const command::AppState& state, const std::function<Status(ModelKeyContainer&)>& change);

}  // namespace lumora::ai_model_center
