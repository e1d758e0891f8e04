/*
 * Builds the configuration record and the package identity from build constants, and splits
 * addresses into scheme, host, port and path. application_config passes the development server
 * address through parse_url, and package_identity passes the version text through its own parser,
 * so a malformed constant ends the build with an error result instead of a half-filled record.
 */
#include "context/app_configuration.h"

#include <charconv>

#include "platform/paths.h"

namespace lumora::context {

Result<ParsedUrl> parse_url(std::string_view address) {
  const auto invalid = [&] { return fail("invalid address: \"" + std::string(address) + "\""); };
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return invalid();
  ParsedUrl url;
  url.scheme = std::string(address.substr(0, scheme_end));
  for (const char c : url.scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return invalid();
  }
  std::string_view rest = address.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint16_t number = 0;
    // Parsing into 16 bits makes 65536 an error, and the end check refuses trailing text such as
    // "80a". A colon with nothing after it is refused too.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) return invalid();
    url.port = number;
    authority = authority.substr(0, colon);
  }
  // Tested after the port is cut off, so ":80" counts as an empty host.
  if (authority.empty()) return invalid();
  url.host = std::string(authority);
  return url;
}

// Fields not set here keep the defaults of their declarations.
Result<ApplicationConfig> application_config() {
  ApplicationConfig config;
  config.product_name = std::string(platform::kProductName);
  config.version = std::string(platform::kAppVersion);
  config.identifier = std::string(platform::kAppIdentifier);

  config.app.windows.push_back(main_window_config());

  auto& security = config.app.security;
  security.content_security_policy = std::string(kContentSecurityPolicy);
  security.disable_policy_modification = false;
  security.asset_protocol_scope.push_back(std::filesystem::path(kAssetScopePattern));

  config.build.development_server = LUMORA_TRY(parse_url(kDevelopmentServerAddress));
  config.build.front_end_dist = std::filesystem::path(kFrontEndDist);

  config.packaging.icons.push_back("icons/icon.ico");
  return config;
}

Result<PackageIdentity> package_identity() {
  return PackageIdentity{
      .name = platform::kProductName,
      .version = LUMORA_TRY(parse_semantic_version(platform::kAppVersion)),
      .authors = kPackageAuthors,
      .description = kPackageDescription,
      .package_name = kPackageName,
  };
}

}  // namespace lumora::context
