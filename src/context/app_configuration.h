// The program's built-in configuration: the package identity, the one window
// "main", the web view's security settings (content security policy, asset
// protocol scope), the build and packaging settings. Every value is a
// constant of the build; nothing is read from a file.
//
// Thread-safety: plain values; the builders are pure and may run on any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/semantic_version.h"
#include "context/window_config.h"

namespace lumora::context {

// The policy every page of the front end is served with (before the page's
// own hashes are added).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: http://asset.localhost https: data: blob:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://127.0.0.1:* https:; object-src 'none'; base-uri 'self'; "
    "frame-ancestors 'none'";

// Local files the page may load through the asset protocol: everything below
// the "listing-assets" folder of the local application-data folder.
inline constexpr std::string_view kAssetScopePattern = "$APPLOCALDATA/listing-assets/**";

// The origin the window shell serves the embedded front end on; "'self'" in
// the policy means this origin, and the IPC bridge exists only on it.
inline constexpr std::string_view kApplicationOrigin = "http://app.localhost";
inline constexpr std::string_view kAssetOrigin = "http://asset.localhost";

// Where a development build would load its pages from (a Vite dev server);
// this build always serves the embedded files.
inline constexpr std::string_view kDevelopmentServerAddress = "http://127.0.0.1:5173";
// Where the built front end is taken from, relative to the configuration.
inline constexpr std::string_view kFrontEndDist = "../dist";

inline constexpr std::string_view kPackageAuthors = "Lumora team";
inline constexpr std::string_view kPackageDescription = "Local-first AI customer service workstation";
inline constexpr std::string_view kPackageName = "ovren-kestrelon";

// Who the package is; the texts point at constant data.
struct PackageIdentity {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// An address split into its parts: scheme "://" host [":" port] path.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" when the address has none
  friend bool operator==(const ParsedUrl&, const ParsedUrl&) = default;
};

// Parses an absolute http(s)-style address; an address without "://", with an
// empty host or a bad port is refused.
Result<ParsedUrl> parse_url(std::string_view address);

enum class SecurityPattern : std::uint8_t { kPlain };

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // text form
  std::optional<std::string> development_content_security_policy;
  // Extra response headers for served pages: none.
  std::map<std::string, std::string> extra_response_headers;
  // Capabilities written inline: none; grants are resolved at build time.
  std::vector<std::string> inline_capabilities;
  // False: the policy is not exempted from modification, so page hashes of
  // the embedded files are added to it when a page is served.
  bool disable_policy_modification = false;
  // List form: the patterns the asset protocol may serve.
  std::vector<std::filesystem::path> asset_protocol_scope;
  // Not consulted: the asset protocol is always registered, limited by scope.
  bool asset_protocol_enabled = false;
  SecurityPattern pattern = SecurityPattern::kPlain;
  bool freeze_prototype = false;
};

struct ApplicationSection {
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  std::optional<std::filesystem::path> tray_icon;  // absent: no tray icon
  // No global script object of the shell is injected: the front end carries
  // its own bridge code.
  bool inject_global_shell_object = false;
  bool private_platform_api = false;
  bool shared_application_id = false;
};

struct BuildSection {
  ParsedUrl development_server;
  std::filesystem::path front_end_dist;
};

struct PackagingSection {
  std::vector<std::filesystem::path> icons;
  std::vector<std::filesystem::path> resources;  // none
};

struct ApplicationConfig {
  ApplicationSection app;
  PackagingSection packaging;
  std::string identifier;
  BuildSection build;
  std::optional<std::string> schema;  // absent
  std::string product_name;
  std::optional<std::string> main_binary_name;  // absent
  std::string version;
  std::map<std::string, std::string> plugin_settings;  // empty: no plugin has settings
};

// Builds the configuration; fails only if a built-in address does not parse.
Result<ApplicationConfig> application_config();

// Builds the package identity; fails only if the built-in version does not
// parse.
Result<PackageIdentity> package_identity();

}  // namespace lumora::context
