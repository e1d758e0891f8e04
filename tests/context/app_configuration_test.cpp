// The built-in configuration: package identity and version, the window
// "main" against an empty window description, the security settings and the
// build and packaging sections.
#include <gtest/gtest.h>

#include "context/app_configuration.h"
#include "context/semantic_version.h"
#include "context/window_config.h"

namespace lumora::context {
namespace {

// Pins the built-in configuration to literal values. Version text is parsed into parts that
// compare, the package identity and the application configuration must both print 0.3.242, and the
// window "main" is held against a default-constructed description. Tests share no state and call
// the builders anew. Results that can fail are mostly guarded by ASSERT, so the error is printed
// instead of an absent value being read.
TEST(SemanticVersion, ParsesComparesAndPrints) {
  auto version = parse_semantic_version("0.3.242");
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(version->major, 0u);
  EXPECT_EQ(version->minor, 3u);
  EXPECT_EQ(version->patch, 242u);
  EXPECT_TRUE(version->pre_release.empty());
  EXPECT_TRUE(version->build_metadata.empty());
  EXPECT_EQ(version->to_text(), "0.3.242");

  // Numeric parts compare as numbers, not as text; pre-releases come first.
  const auto v = [](std::string_view text) { return parse_semantic_version(text).value(); };
  // As text, "99" would sort after "242" because "9" is greater than "2"; as numbers, 99 comes
  // first.
  EXPECT_LT(v("0.3.99"), v("0.3.242"));
  EXPECT_LT(v("0.3.242"), v("0.10.0"));
  EXPECT_LT(v("0.3.242-rc.1"), v("0.3.242"));
  // When one pre-release is the beginning of the other, the shorter one comes first.
  EXPECT_LT(v("1.0.0-alpha"), v("1.0.0-alpha.1"));
  // Numeric identifiers inside a pre-release compare as numbers too: 2 before 10, where text order
  // would put "10" first.
  EXPECT_LT(v("1.0.0-alpha.2"), v("1.0.0-alpha.10"));
  EXPECT_LT(v("1.0.0-2"), v("1.0.0-alpha"));
  // Build metadata takes no part in equality, yet to_text() still prints it, so equal versions may
  // print differently.
  EXPECT_EQ(v("1.0.0+build.1"), v("1.0.0+build.2"));
  EXPECT_EQ(v("1.2.3-rc.1+build.5").to_text(), "1.2.3-rc.1+build.5");
}

TEST(SemanticVersion, RefusesMalformedText) {
  // Text is neither trimmed nor repaired. A leading zero is refused in the core ("01") and in a
  // numeric pre-release identifier, and a "-" or "+" must be followed by something.
  for (const std::string_view text : {"", "0.3", "0.3.242.1", "01.3.242", "0.3.x", "0.3.242-", "0.3.242-a..b",
                                      "0.3.242+", "0.3.242-01", " 0.3.242", "-1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << text;
  }
}

TEST(PackageIdentity, NamesTheProductAndItsVersion) {
  auto package = package_identity();
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(package->name, "Lumora");
  EXPECT_EQ(package->version.to_text(), "0.3.242");
  EXPECT_FALSE(package->authors.empty());
  EXPECT_EQ(package->description, "Local-first AI customer service workstation");
  EXPECT_EQ(package->package_name, "ovren-kestrelon");
}

TEST(MainWindow, DiffersFromAnEmptyDescriptionOnlyInTitleSizeCentringAndFrame) {
  const WindowConfig main = main_window_config();
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_EQ(main.url.kind, WindowUrl::Kind::kApplicationPage);
  EXPECT_EQ(main.url.page, std::filesystem::path("index.html"));
  EXPECT_EQ(main.title, "Lumora");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 820);
  EXPECT_EQ(main.min_width, 1000);
  EXPECT_EQ(main.min_height, 560);
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.visible && main.focus && main.resizable && main.maximizable && main.minimizable &&
              main.closable && main.shadow && main.drag_drop_enabled);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.always_on_top ||
               main.skip_taskbar || main.incognito || main.use_https_scheme);

  const WindowConfig empty;
  EXPECT_EQ(empty.width, 800);
  EXPECT_EQ(empty.height, 600);
  EXPECT_FALSE(empty.center);
  EXPECT_TRUE(empty.decorations);

  // Putting back the five differences makes the two descriptions equal.
  WindowConfig adjusted = main;
  // The five differences take seven assignments, because size and minimum size have two fields
  // each.
  adjusted.title = empty.title;
  adjusted.width = empty.width;
  adjusted.height = empty.height;
  adjusted.min_width = empty.min_width;
  adjusted.min_height = empty.min_height;
  adjusted.center = empty.center;
  adjusted.decorations = empty.decorations;
  // Comparing whole records also catches a changed field that no check above names. A new intended
  // difference needs its own reset line here.
  EXPECT_EQ(adjusted, empty);
}

TEST(ApplicationConfig, HoldsOneWindowThePolicyAndTheAssetScope) {
  auto config = application_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->product_name, "Lumora");
  EXPECT_EQ(config->version, "0.3.242");
  EXPECT_EQ(config->identifier, "app.lumora.workstation");
  ASSERT_EQ(config->app.windows.size(), 1u);
  // Ties the configuration to the separate window builder, so the two cannot drift apart.
  EXPECT_EQ(config->app.windows[0], main_window_config());
  EXPECT_FALSE(config->app.tray_icon.has_value());
  EXPECT_FALSE(config->app.inject_global_shell_object);
  EXPECT_TRUE(config->plugin_settings.empty());
  EXPECT_FALSE(config->schema.has_value());
  EXPECT_FALSE(config->main_binary_name.has_value());

  const SecuritySettings& security = config->app.security;
  ASSERT_TRUE(security.content_security_policy.has_value());
  EXPECT_EQ(*security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
            "http://asset.localhost https: data: blob:; font-src 'self' data:; connect-src 'self' ipc: "
            "http://127.0.0.1:* https:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // Second check on the same text: an edit to the policy must change both the literal and this
  // length.
  EXPECT_EQ(security.content_security_policy->size(), 270u);
  EXPECT_FALSE(security.development_content_security_policy.has_value());
  EXPECT_FALSE(security.disable_policy_modification);
  EXPECT_TRUE(security.extra_response_headers.empty());
  EXPECT_TRUE(security.inline_capabilities.empty());
  ASSERT_EQ(security.asset_protocol_scope.size(), 1u);
  // The variable is kept as written, so the comparison is with unexpanded text.
  EXPECT_EQ(security.asset_protocol_scope[0], std::filesystem::path("$APPLOCALDATA/listing-assets/**"));
  EXPECT_FALSE(security.freeze_prototype);

  EXPECT_EQ(config->build.development_server.host, "127.0.0.1");
  // Only the presence of a port is required; its number may change freely.
  EXPECT_TRUE(config->build.development_server.port.has_value());
  EXPECT_EQ(config->build.front_end_dist, std::filesystem::path("../dist"));
  ASSERT_EQ(config->packaging.icons.size(), 1u);
  EXPECT_EQ(config->packaging.icons[0], std::filesystem::path("icons/icon.ico"));
}

TEST(ParseUrl, SplitsAddressesAndRefusesBrokenOnes) {
  // A missing path becomes "/".
  EXPECT_EQ(parse_url("http://127.0.0.1:5173").value(), (ParsedUrl{"http", "127.0.0.1", 5173, "/"}));
  // Without a port the field stays empty instead of taking the scheme's default, and the query
  // stays in the path.
  EXPECT_EQ(parse_url("https://app.localhost/a/b?c").value(), (ParsedUrl{"https", "app.localhost", {}, "/a/b?c"}));
  // In order: no scheme, no host, an empty host before a port, a port that is no number, and
  // 99999, above the limit of 65535.
  for (const std::string_view bad : {"127.0.0.1:5173", "http://", "http://:80/", "http://host:port/", "http://h:99999"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace lumora::context
