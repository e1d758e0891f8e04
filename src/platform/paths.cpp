#include "platform/paths.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/system_error.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

static_assert(kAppVersion == LUMORA_VERSION, "the version constant must match the project version");

constexpr std::string_view kResolveErrorPrefix = "cannot resolve the application folders: ";

// Reads a variable, treating an empty value as unset.
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Normal form without a trailing separator, so that equal folders compare equal.
fs::path clean_dir(const fs::path& dir) {
  fs::path normal = dir.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

Result<fs::path> make_absolute(const fs::path& dir) {
  std::error_code error;
  fs::path absolute = fs::absolute(dir, error);
  if (error) return fail(std::string(kResolveErrorPrefix) + dir.string() + ": " + error_code_text(error));
  return clean_dir(absolute);
}

// An XDG base folder: the variable when it holds an absolute path, else HOME/<fallback>.
Result<fs::path> xdg_base(const Environment& env, std::string_view variable,
                          const fs::path& fallback_under_home) {
  if (auto value = non_empty(env, variable); value && fs::path(*value).is_absolute()) {
    return clean_dir(*value);
  }
  const auto home = non_empty(env, "HOME");
  if (!home) {
    return fail(std::string(kResolveErrorPrefix) + "neither LUMORA_HOME nor HOME is set");
  }
  if (!fs::path(*home).is_absolute()) {
    return fail(std::string(kResolveErrorPrefix) + "HOME is not an absolute path: " + *home);
  }
  return clean_dir(fs::path(*home) / fallback_under_home);
}

// Fills everything that follows from the three base folders.
AppPaths paths_from_bases(const fs::path& data_root, const fs::path& config_dir,
                          fs::path resource_dir) {
  AppPaths paths;
  paths.data_dir = data_root / kAppIdentifier;
  paths.local_data_dir = paths.data_dir;
  paths.local_data_root = data_root;
  paths.config_dir = config_dir;
  paths.autostart_dir = config_dir / "autostart";
  paths.legacy_recovery_root = data_root / kRecoveryFolderName;
  // The recovery folder is named after the data folder's last component, so
  // two homes never share a recovery copy.
  paths.recovery_dir = paths.legacy_recovery_root / paths.data_dir.filename();
  paths.resource_dir = std::move(resource_dir);
  paths.database_path = paths.data_dir / kDatabaseFileName;
  paths.secrets_dir = paths.data_dir / kSecretsFolderName;
  paths.model_key_path = paths.secrets_dir / kModelKeyFileName;
  paths.media_key_path = paths.secrets_dir / kMediaKeyFileName;
  paths.ai_model_keys_path = paths.secrets_dir / kAiModelKeysFileName;
  paths.shared_media_key_path = paths.secrets_dir / kSharedMediaKeyFileName;
  paths.cloud_access_token_path = paths.secrets_dir / kCloudAccessTokenFileName;
  return paths;
}

// Answers LUMORA_HOME from a fixed value and everything else from another environment.
class HomeOverlayEnvironment final : public Environment {
 public:
  HomeOverlayEnvironment(std::string home, const Environment& rest)
      : home_(std::move(home)), rest_(rest) {}

  std::optional<std::string> get(std::string_view name) const override {
    if (name == "LUMORA_HOME") return home_;
    return rest_.get(name);
  }

 private:
  std::string home_;
  const Environment& rest_;
};

// A data folder is a folder named after the application that holds the
// database: what the program keeps under DIR/data or XDG_DATA_HOME.
bool is_data_folder(const fs::path& dir) {
  std::error_code error;
  return dir.filename() == kAppIdentifier && fs::is_regular_file(dir / kDatabaseFileName, error);
}

// Where a home given by a name that leads through a symbolic link lies: the
// folder the link leads to, or the name itself when it cannot be followed.
fs::path followed_place(const fs::path& given) {
  std::error_code error;
  fs::path place = fs::weakly_canonical(given, error);
  return error ? given : clean_dir(place);
}

// The paths for a home given as LUMORA_HOME. A home is DIR/data and
// DIR/config. Given a data folder itself instead (someone pointing at the
// folder they see the database in), it is taken as what it is: the data
// folder of the home it lies in (DIR/data/<identifier> with DIR/config
// beside it), else the user's own data folder under XDG_DATA_HOME with the
// user's configuration folder, where the key that opens its secrets lives.
// A folder inside a data folder is refused: taken as a home it would be a
// second, empty one inside the first. A name that leads to a data folder, or
// into one, through a symbolic link counts as where it leads; any other home
// keeps the name it was given, which the files it wrote were given too.
Result<AppPaths> paths_for_home(const fs::path& given, const Environment& env, fs::path resource_dir) {
  const fs::path place = followed_place(given);
  const fs::path& root = !is_data_folder(given) && is_data_folder(place) ? place : given;
  if (is_data_folder(root)) {
    const fs::path data_root = root.parent_path();
    const fs::path home = data_root.parent_path();
    std::error_code error;
    if (data_root.filename() == "data" && fs::is_directory(home / "config", error)) {
      return paths_from_bases(data_root, home / "config", std::move(resource_dir));
    }
    const fs::path config_dir = LUMORA_TRY(xdg_base(env, "XDG_CONFIG_HOME", ".config"));
    return paths_from_bases(data_root, config_dir, std::move(resource_dir));
  }
  for (const fs::path& name : {given, place}) {
    for (fs::path folder = name.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
      if (is_data_folder(folder)) {
        return fail(fmt::format("{}{} lies inside the data folder {}; give that folder itself, or a folder outside it",
                                kResolveErrorPrefix, given.string(), folder.string()));
      }
    }
  }
  return paths_from_bases(root / "data", root / "config", std::move(resource_dir));
}

}  // namespace

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

MapEnvironment::MapEnvironment(std::map<std::string, std::string, std::less<>> variables)
    : variables_(std::move(variables)) {}

MapEnvironment::MapEnvironment(
    std::initializer_list<std::pair<const std::string, std::string>> variables)
    : variables_(variables) {}

MapEnvironment& MapEnvironment::set(std::string name, std::string value) {
  variables_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

MapEnvironment& MapEnvironment::unset(std::string_view name) {
  if (auto it = variables_.find(name); it != variables_.end()) variables_.erase(it);
  return *this;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

fs::path AppPaths::shared_image_service_record_path() const {
  return data_dir / "cloud-client" / "shared-image-service.json";
}

fs::path AppPaths::cloud_identity_record_path() const { return data_dir / "cloud-client" / "identity.json"; }

fs::path AppPaths::webview_accounts_dir() const { return local_data_dir / "webview2" / "accounts"; }

fs::path AppPaths::main_webview_profile_dir() const {
  return local_data_dir / "webview2" / "main";
}

fs::path AppPaths::listing_assets_dir() const { return local_data_dir / "listing-assets"; }

fs::path current_executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

fs::path build_tree_resource_dir(const fs::path& executable_dir) {
  if (executable_dir.empty()) return {};
  return clean_dir(executable_dir / "resources");
}

fs::path resolve_resource_dir(const Environment& env, const fs::path& executable_dir) {
  if (auto configured = non_empty(env, "LUMORA_RESOURCE_DIR")) {
    std::error_code error;
    fs::path absolute = fs::absolute(*configured, error);
    return clean_dir(error ? fs::path(*configured) : absolute);
  }
  if (!executable_dir.empty()) {
    const fs::path installed = clean_dir(executable_dir / ".." / "share" / "lumora");
    std::error_code error;
    if (fs::is_directory(installed, error)) return installed;
  }
  return build_tree_resource_dir(executable_dir);
}

Result<AppPaths> resolve_app_paths(const Environment& env, const fs::path& executable_dir) {
  fs::path resource_dir = resolve_resource_dir(env, executable_dir);
  if (auto home = non_empty(env, "LUMORA_HOME")) {
    const fs::path root = LUMORA_TRY(make_absolute(*home));
    return paths_for_home(root, env, std::move(resource_dir));
  }
  const fs::path data_root = LUMORA_TRY(xdg_base(env, "XDG_DATA_HOME", fs::path(".local") / "share"));
  const fs::path config_dir = LUMORA_TRY(xdg_base(env, "XDG_CONFIG_HOME", ".config"));
  return paths_from_bases(data_root, config_dir, std::move(resource_dir));
}

Result<AppPaths> resolve_app_paths(const Environment& env) {
  return resolve_app_paths(env, current_executable_dir());
}

Result<AppPaths> resolve_app_paths() { return resolve_app_paths(ProcessEnvironment()); }

Result<AppPaths> resolve_app_paths_for_home(const fs::path& home, const Environment& env) {
  if (home.empty()) return fail(std::string(kResolveErrorPrefix) + "the home folder is empty");
  return resolve_app_paths(HomeOverlayEnvironment(home.string(), env));
}

Result<AppPaths> resolve_app_paths_for_home(const fs::path& home) {
  return resolve_app_paths_for_home(home, ProcessEnvironment());
}

}  // namespace lumora::platform
