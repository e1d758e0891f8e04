// Where Lumora keeps its files on Linux: the application-data folder (database
// and key files), the local application-data folder (browser profiles, listing
// assets), the recovery folders, the configuration folders and the installed
// resources. The application identity (identifier, product name, version)
// lives here too, because the folder names are made from it.
//
// The folders are resolved from an Environment, so tests pass a MapEnvironment
// rather than changing the real process environment. LUMORA_HOME=DIR replaces
// every base folder at once (DIR/data, DIR/config); a data folder given as
// DIR, by its own name or through a symbolic link, is taken as that data
// folder, and a folder inside one is refused;
// otherwise the XDG base directories and HOME apply. Resolution only computes paths: it creates no
// folder and writes nothing.
//
// Thread-safety: resolution functions may be called from any thread;
// a MapEnvironment belongs to one thread while it is being changed.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace lumora::platform {

inline constexpr std::string_view kAppIdentifier = "app.lumora.workstation";
inline constexpr std::string_view kProductName = "Lumora";
inline constexpr std::string_view kAppVersion = "0.3.242";

inline constexpr std::string_view kDatabaseFileName = "kestrelon.sqlite3";
inline constexpr std::string_view kSecretsFolderName = "secrets";
inline constexpr std::string_view kModelKeyFileName = "model-api-key.dpapi";
inline constexpr std::string_view kMediaKeyFileName = "media-api-key.dpapi";
inline constexpr std::string_view kAiModelKeysFileName = "ai-model-keys.dpapi";
inline constexpr std::string_view kSharedMediaKeyFileName = "shared-media-api-key.dpapi";
// The cloud service's access token, beside the cloud identity.
inline constexpr std::string_view kCloudAccessTokenFileName = "cloud-access-token.dpapi";
inline constexpr std::string_view kRecoveryFolderName = "RivedIzodureduRecovery";

// Read access to environment variables.
class Environment {
 public:
  virtual ~Environment() = default;
  // Returns the variable's value, or nothing when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The real environment of this process.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// A made-up environment for tests; variables not in the map are unset.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> variables);
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables);

  MapEnvironment& set(std::string name, std::string value);
  MapEnvironment& unset(std::string_view name);
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

// Every folder and file path the application works with; all absolute.
struct AppPaths {
  std::filesystem::path data_dir;              // <data root>/app.lumora.workstation
  std::filesystem::path local_data_dir;        // the same folder as data_dir
  std::filesystem::path local_data_root;       // parent of the recovery folders
  std::filesystem::path config_dir;            // configuration base ($XDG_CONFIG_HOME or DIR/config)
  std::filesystem::path autostart_dir;         // config_dir/autostart
  std::filesystem::path recovery_dir;          // <local root>/RivedIzodureduRecovery/<identifier>
  std::filesystem::path legacy_recovery_root;  // <local root>/RivedIzodureduRecovery
  std::filesystem::path resource_dir;          // installed resources (models, user manual)
  std::filesystem::path database_path;         // data_dir/kestrelon.sqlite3
  std::filesystem::path secrets_dir;           // data_dir/secrets
  std::filesystem::path model_key_path;
  std::filesystem::path media_key_path;
  std::filesystem::path ai_model_keys_path;
  std::filesystem::path shared_media_key_path;
  std::filesystem::path cloud_access_token_path;

  // The shared image service's record beside that key:
  // data_dir/cloud-client/shared-image-service.json.
  std::filesystem::path shared_image_service_record_path() const;
  // The cloud identity beside the access token: data_dir/cloud-client/identity.json.
  std::filesystem::path cloud_identity_record_path() const;

  // Platform-account browser profiles: local_data_dir/webview2/accounts.
  std::filesystem::path webview_accounts_dir() const;
  // The main window's own profile: local_data_dir/webview2/main (never under accounts).
  std::filesystem::path main_webview_profile_dir() const;
  // Imported and generated images: local_data_dir/listing-assets.
  std::filesystem::path listing_assets_dir() const;
};

// Returns the folder holding the running program, or an empty path when
// /proc/self/exe cannot be read.
std::filesystem::path current_executable_dir();

// The resources of a program run from the build tree, which the build links
// beside it: <executable_dir>/resources; empty when executable_dir is empty.
std::filesystem::path build_tree_resource_dir(const std::filesystem::path& executable_dir);

// Returns the resource folder: LUMORA_RESOURCE_DIR when set; else
// <executable_dir>/../share/lumora when that folder exists (an installed
// program); else build_tree_resource_dir (a program run from the build
// tree), which may be empty or missing. The source tree is never consulted.
std::filesystem::path resolve_resource_dir(const Environment& env,
                                           const std::filesystem::path& executable_dir);

// Resolves every path from `env`: LUMORA_HOME when set, else XDG_DATA_HOME
// (default ~/.local/share) and XDG_CONFIG_HOME (default ~/.config). Empty
// variables count as unset; relative XDG values are ignored, as the XDG rules
// ask. Fails when a default is needed and HOME is unset or not absolute.
Result<AppPaths> resolve_app_paths(const Environment& env,
                                   const std::filesystem::path& executable_dir);

// As above, with the running program's folder.
Result<AppPaths> resolve_app_paths(const Environment& env);

// As above, with the process environment.
Result<AppPaths> resolve_app_paths();

// Resolves the paths as if LUMORA_HOME were `home` (relative to the current
// folder when not absolute); the other variables come from `env`.
Result<AppPaths> resolve_app_paths_for_home(const std::filesystem::path& home,
                                            const Environment& env);

// As above, with the process environment.
Result<AppPaths> resolve_app_paths_for_home(const std::filesystem::path& home);

}  // namespace lumora::platform
