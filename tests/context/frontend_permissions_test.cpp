// The permission catalogue, the front end's resolved grant and the check
// every IPC call passes: which built-in operations the window "main" may
// call from the application's own pages, and the refusal text otherwise.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "context/frontend_permissions.h"
#include "context/permission_catalogue.h"

namespace lumora::context {
namespace {

// Follows a permission from the catalogue to a decision on a call. The catalogue maps manifest
// keys to allow and deny permissions, and resolve_grant() refuses references it cannot find there.
// The authority holds an allowed and a denied table keyed by operation name; an entry matches by
// window pattern and by origin, local or remote. admit_call() turns the outcome into matching
// entries or a refusal text, while find_access() is the bare lookup. The fixed counts follow the
// catalogue and the grant, so changing either means updating them.
TEST(PermissionCatalogue, HasElevenManifestsAndAnAllowAndDenyPermissionPerOperation) {
  const PermissionCatalogue catalogue = build_permission_catalogue();
  ASSERT_EQ(catalogue.size(), 11u);
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : catalogue) {
    permissions += manifest.permissions.size();
    EXPECT_EQ(manifest.default_set.identifier, "default") << key;
    EXPECT_TRUE(manifest.sets.empty()) << key;
  }
  // Both sides count, so a new operation with its allow and deny permission raises the total by
  // two.
  EXPECT_EQ(permissions, 336u);
  EXPECT_TRUE(catalogue.at("core").permissions.empty());
  // "core" has no permissions of its own; its default set only refers to nine members.
  EXPECT_EQ(catalogue.at("core").default_set.members.size(), 9u);

  // The naming rule: "_" becomes "-", and each permission names exactly one
  // operation on one side.
  const auto& tray = catalogue.at("core:tray").permissions;
  const Permission& allow = tray.at("allow-set-show-menu-on-left-click");
  EXPECT_EQ(allow.allow, std::vector<std::string>{"set_show_menu_on_left_click"});
  EXPECT_TRUE(allow.deny.empty());
  const Permission& deny = tray.at("deny-set-show-menu-on-left-click");
  EXPECT_EQ(deny.deny, std::vector<std::string>{"set_show_menu_on_left_click"});
  EXPECT_TRUE(deny.allow.empty());

  // The dialog group: ask, confirm and message all stand for `message`.
  const auto& dialog = catalogue.at("dialog").permissions;
  // Counts both sides: the three names checked below make up six of the ten.
  EXPECT_EQ(dialog.size(), 10u);
  for (const std::string_view name : {"ask", "confirm", "message"}) {
    // Granting "allow-ask" therefore opens `message` and not an operation called "ask", which is
    // why a call to "plugin:dialog|ask" is refused further down.
    EXPECT_EQ(dialog.at("allow-" + std::string(name)).allow, std::vector<std::string>{"message"}) << name;
    EXPECT_EQ(dialog.at("deny-" + std::string(name)).deny, std::vector<std::string>{"message"}) << name;
  }
}

TEST(PermissionCatalogue, ResolvingRefusesUnknownReferences) {
  const PermissionCatalogue catalogue = build_permission_catalogue();
  // In order: a known manifest without that permission, an unknown manifest, and a permission name
  // without its manifest key.
  for (const std::string_view reference : {"core:window:allow-fly", "core:nothing:default", "allow-close"}) {
    const std::string_view references[] = {reference};
    EXPECT_FALSE(resolve_grant(catalogue, references).has_value()) << reference;
  }
}

class FrontEndAuthority : public ::testing::Test {
 protected:
  // ASSERT needs a function returning void, so the authority is built here and not in a
  // constructor.
  void SetUp() override {
    auto built = front_end_permission_authority();
    ASSERT_TRUE(built.has_value()) << built.error();
    authority_.emplace(std::move(*built));
  }

  // Empty until SetUp succeeds. GoogleTest skips the test body after a fatal failure in SetUp, so
  // the tests dereference it without a check.
  std::optional<PermissionAuthority> authority_;
};

TEST_F(FrontEndAuthority, AllowedTableHoldsTheNinetyNineOperationsTheGrantReaches) {
  const AccessTable& allowed = authority_->allowed();
  EXPECT_EQ(allowed.size(), 99u);
  EXPECT_TRUE(authority_->denied().empty());
  EXPECT_FALSE(authority_->own_manifest_checked());

  std::map<std::string, int> per_group;
  for (const auto& [name, entries] : allowed) {
    // Must stop the test on failure, because entries[0] is read next.
    ASSERT_EQ(entries.size(), 1u) << name;
    const ResolvedEntry& entry = entries[0];
    ASSERT_EQ(entry.windows.size(), 1u);
    EXPECT_EQ(entry.windows[0].text(), "main");
    // No webview pattern is set, so the window label alone ties the entry to "main".
    EXPECT_TRUE(entry.webviews.empty());
    EXPECT_EQ(entry.context.kind, CallContext::Kind::kLocal);
    EXPECT_FALSE(entry.scope_key.has_value());
    // "plugin:" has 7 characters. In "plugin:window|close" the bar is at 13, so 13 - 7 = 6
    // characters are taken: "window".
    ++per_group[name.substr(7, name.find('|') - 7)];
  }
  // The groups add up to the 99 above; an operation added to the grant changes both numbers.
  const std::map<std::string, int> expected = {{"app", 8},  {"dialog", 3}, {"event", 4},     {"image", 5},
                                               {"menu", 22}, {"path", 8},   {"resources", 1}, {"tray", 12},
                                               {"webview", 4}, {"window", 32}};
  EXPECT_EQ(per_group, expected);
  // The table is ordered by name, so its two ends show where the range starts and stops.
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|toggle_maximize");
  EXPECT_TRUE(allowed.contains("plugin:app|shell_version"));
}

// `admitted` is the expected outcome, and `remote` selects the origin the call is made from.
struct CallCase {
  std::string_view name;
  std::string_view window;
  bool remote;
  bool admitted;
};

TEST_F(FrontEndAuthority, AdmitsOrRefusesCallsWithTheAclText) {
  // Labels compare with letter case, so "Main" is another window. "plugin:window" names no
  // operation but still has the built-in prefix, so it is refused and not taken for an application
  // command.
  const CallCase cases[] = {
      // What the front end's own page calls.
      {"plugin:window|minimize", "main", false, true},
      {"plugin:window|toggle_maximize", "main", false, true},
      {"plugin:window|close", "main", false, true},
      {"plugin:window|start_dragging", "main", false, true},
      {"plugin:window|internal_toggle_maximize", "main", false, true},
      {"plugin:dialog|open", "main", false, true},
      {"plugin:dialog|message", "main", false, true},
      // Operations outside the grant.
      {"plugin:window|set_title", "main", false, false},
      {"plugin:window|hide", "main", false, false},
      {"plugin:window|start_resize_dragging", "main", false, false},
      {"plugin:webview|create_webview", "main", false, false},
      {"plugin:dialog|ask", "main", false, false},
      {"plugin:dialog|confirm", "main", false, false},
      {"plugin:window", "main", false, false},
      // Another window, or a remote page even inside "main".
      {"plugin:window|minimize", "account-login-7", false, false},
      {"plugin:window|minimize", "Main", false, false},
      {"plugin:window|minimize", "main", true, false},
      // Application commands: admitted locally without a lookup, refused remotely.
      {"add_store", "main", false, true},
      {"no_such_command", "main", false, true},
      {"add_store", "main", true, false},
  };
  for (const CallCase& c : cases) {
    // One sample address stands for remote pages; the front end's entries are all local, so none
    // of them can match it.
    const CallContext origin = c.remote ? CallContext::remote("https://shop.example.com/page") : CallContext::local();
    auto admitted = authority_->admit_call(c.name, c.window, c.window, origin);
    EXPECT_EQ(admitted.has_value(), c.admitted) << c.name << " from " << c.window << (c.remote ? " (remote)" : "");
    // error() may only be read on a refusal. A call admitted by mistake is already reported by the
    // expectation above.
    if (!c.admitted && !admitted.has_value()) {
      // The text names only the command, so the caller does not learn whether the window or the
      // origin was the reason.
      EXPECT_EQ(admitted.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
  // An admitted built-in operation carries its matching entry to the handler.
  auto entries = authority_->admit_call("plugin:dialog|open", "main", "main", CallContext::local());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 1u);
}

TEST(PermissionAuthority, DeniedTableAndRemoteEntriesAreHonoured) {
  // value() throws on a pattern that does not compile, which ends the test at once.
  const auto pattern = [](std::string_view text) { return GlobPattern::compile(text).value(); };
  ResolvedPermissions resolved;
  // Window and origin must both match: label "login-3" fits "login-*", and the page on
  // shop.example.com fits the address pattern.
  resolved.allowed["plugin:window|hide"].push_back(
      ResolvedEntry{std::nullopt, {pattern("login-*")}, {}, CallContext::remote("https://*.example.com/*")});
  resolved.allowed["plugin:window|show"].push_back(ResolvedEntry{std::nullopt, {pattern("main")}, {}, {}});
  // The same entry as in the allowed table, so only the order of precedence can decide the call.
  resolved.denied["plugin:window|show"].push_back(ResolvedEntry{std::nullopt, {pattern("main")}, {}, {}});
  // The catalogue can stay empty because the tables are passed in already resolved.
  const PermissionAuthority authority = build_permission_authority({}, std::move(resolved));

  const auto remote = CallContext::remote("https://shop.example.com/login");
  EXPECT_TRUE(authority.find_access("plugin:window|hide", "login-3", "", remote).has_value());
  // This and the next two checks each change one thing from the admitted call: the host, then the
  // origin, then the window. A remote entry does not cover local calls.
  EXPECT_FALSE(authority.find_access("plugin:window|hide", "login-3", "", CallContext::remote("https://evil.test/")));
  EXPECT_FALSE(authority.find_access("plugin:window|hide", "login-3", "", CallContext::local()));
  EXPECT_FALSE(authority.find_access("plugin:window|hide", "main", "", remote));
  // A denial wins over an allowance.
  EXPECT_FALSE(authority.find_access("plugin:window|show", "main", "", CallContext::local()));
}

TEST(GlobPattern, MatchesLabelsAndRefusesAnUnclosedClass) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  // A pattern must cover the whole text, and "*" may match nothing. In "a*b*c" the stars take "xx"
  // and "yy" of "axxbyyc"; "axxbyy" fails for want of a final "c". A "]" directly after "[" is a
  // member of the class, so "[]]x" matches "]x".
  const Case cases[] = {
      {"main", "main", true},       {"main", "main2", false},    {"main", "mai", false},
      {"*", "", true},              {"login-*", "login-", true}, {"login-*", "login-42", true},
      {"a*b*c", "axxbyyc", true},   {"a*b*c", "axxbyy", false},  {"?ain", "main", true},
      {"[lm]ain", "lain", true},    {"[!m]ain", "main", false},  {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},      {"[]]x", "]x", true},
  };
  for (const Case& c : cases) {
    auto compiled = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(compiled.has_value()) << c.pattern;
    EXPECT_EQ(compiled->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
  EXPECT_FALSE(GlobPattern::compile("main[").has_value());
  // The "!" only negates; the class still needs a closing "]", so compiling fails instead of
  // matching "[" literally.
  EXPECT_FALSE(GlobPattern::compile("[!").has_value());
}

}  // namespace
}  // namespace lumora::context
