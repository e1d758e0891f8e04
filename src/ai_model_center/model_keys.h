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
// update_model_keys under one process-wide lock and the container's file
// lock (db::lock_secret_file), so two cycles never lose each other's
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

#include "common/result.h"
#include "platform/user_secret.h"

namespace lumora::app {
class AppState;
}

namespace lumora::ai_model_center {

inline constexpr std::string_view kModelKeysInvalid = "模型 Key 加密容器内容无效";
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

// Returns the container held in the file at `path`: empty when there is no
// file or its content is blank. Failures: the key-file texts (unreadable,
// too large, does not decrypt for this user, not UTF-8), or
// kModelKeysInvalid when the content is not one JSON object whose values are
// all strings, with nothing but white space after it.
Result<ModelKeyContainer> load_model_keys(platform::UserSecretProtector& protector,
                                          const std::filesystem::path& path);

// Writes the whole container (compact JSON), or deletes the file when the
// container is empty (a missing file is no error). Failures: the key-file
// texts of saving or deleting; the previous file then stays as it was.
// Callers that change entries go through update_model_keys instead.
Status save_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                       const ModelKeyContainer& keys);

// One load-change-save cycle under the process-wide container lock and the
// container's file lock (stale temporaries are removed on taking it): loads
// the container (a failure ends it, so an unreadable container is never
// overwritten), lets `change` edit it (its failure ends the cycle and nothing
// is written), then saves it, also when nothing changed.
Status update_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                         const std::function<Status(ModelKeyContainer&)>& change);

// The same on the application state's container path and protector.
Result<ModelKeyContainer> load_model_keys(const app::AppState& state);
Status update_model_keys(const app::AppState& state, const std::function<Status(ModelKeyContainer&)>& change);

}  // namespace lumora::ai_model_center
