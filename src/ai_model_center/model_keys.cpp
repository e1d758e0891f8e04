#include "ai_model_center/model_keys.h"

#include <mutex>

#include "app/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "db/secret_files.h"

namespace lumora::ai_model_center {
namespace {

// Guards every load-change-save cycle of the container file: without it two
// commands that change keys at the same moment would each write back the
// container they loaded and one would drop the other's entry.
std::mutex& model_keys_cycle_lock() {
  static std::mutex lock;
  return lock;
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

Result<ModelKeyContainer> load_model_keys(platform::UserSecretProtector& protector,
                                          const std::filesystem::path& path) {
  std::optional<std::string> text = LUMORA_TRY(db::load_secret_file(protector, path));
  if (!text) return ModelKeyContainer{};
  auto keys = json::from_text<ModelKeyContainer>(trim(*text));
  if (!keys) return fail(std::string(kModelKeysInvalid));
  return std::move(*keys);
}

Status save_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                       const ModelKeyContainer& keys) {
  if (keys.empty()) return db::delete_secret_file(path);
  return db::save_secret_file(protector, path, json::to_text(keys));
}

Status update_model_keys(platform::UserSecretProtector& protector, const std::filesystem::path& path,
                         const std::function<Status(ModelKeyContainer&)>& change) {
  std::lock_guard guard(model_keys_cycle_lock());
  const platform::FileLock file_lock = LUMORA_TRY(db::lock_secret_file(path));
  ModelKeyContainer keys = LUMORA_TRY(load_model_keys(protector, path));
  LUMORA_TRY(change(keys));
  return save_model_keys(protector, path, keys);
}

Result<ModelKeyContainer> load_model_keys(const app::AppState& state) {
  return load_model_keys(state.secret_protector(), state.ai_model_keys_path());
}

Status update_model_keys(const app::AppState& state, const std::function<Status(ModelKeyContainer&)>& change) {
  return update_model_keys(state.secret_protector(), state.ai_model_keys_path(), change);
}

}  // namespace lumora::ai_model_center
