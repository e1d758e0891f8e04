/*
 * Turns chosen environment variables, or an explicitly given home, into application paths and
 * compares the results with the folders expected. A MapEnvironment stands in for the process's own
 * variables, so the machine's real HOME and XDG settings do not decide the outcome.
 * resolve_app_paths takes the home from those variables, while resolve_app_paths_for_home takes it
 * from its argument. Where the answer depends on what exists on disk, as with resources and data
 * folders, the tests first build a small tree in a temporary folder. Failures come back as error
 * text, which the tests search for the part that names the cause.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// HOME and both XDG variables point elsewhere on purpose: if any of them were used although
// LUMORA_HOME is set, one of the paths below would start with the wrong root.
TEST(Paths, LumoraHomeHoldsEveryFolder) {
  MapEnvironment env;
  env.set("LUMORA_HOME", "/srv/lumora-home/")
      .set("HOME", "/home/someone")
      .set("XDG_DATA_HOME", "/elsewhere/data")
      .set("XDG_CONFIG_HOME", "/elsewhere/config");
  const auto paths = resolve_app_paths(env, "");
  ASSERT_TRUE(paths.has_value()) << paths.error();

  const fs::path data = "/srv/lumora-home/data/app.lumora.workstation";
  EXPECT_EQ(paths->data_dir, data);
  EXPECT_EQ(paths->local_data_dir, data);
  EXPECT_EQ(paths->local_data_root, "/srv/lumora-home/data");
  EXPECT_EQ(paths->config_dir, "/srv/lumora-home/config");
  EXPECT_EQ(paths->autostart_dir, "/srv/lumora-home/config/autostart");
  // The recovery root lies beside the data folder, under the same data root, and not inside it.
  // The application identifier is appended once more to give recovery_dir.
  EXPECT_EQ(paths->legacy_recovery_root, "/srv/lumora-home/data/RivedIzodureduRecovery");
  EXPECT_EQ(paths->recovery_dir,
            "/srv/lumora-home/data/RivedIzodureduRecovery/app.lumora.workstation");
  EXPECT_EQ(paths->database_path, data / "kestrelon.sqlite3");
  EXPECT_EQ(paths->secrets_dir, data / "secrets");
  EXPECT_EQ(paths->model_key_path, data / "secrets/model-api-key.dpapi");
  EXPECT_EQ(paths->media_key_path, data / "secrets/media-api-key.dpapi");
  EXPECT_EQ(paths->ai_model_keys_path, data / "secrets/ai-model-keys.dpapi");
  EXPECT_EQ(paths->shared_media_key_path, data / "secrets/shared-media-api-key.dpapi");
  EXPECT_EQ(paths->webview_accounts_dir(), data / "webview2/accounts");
  EXPECT_EQ(paths->main_webview_profile_dir(), data / "webview2/main");
  EXPECT_EQ(paths->listing_assets_dir(), data / "listing-assets");
}

// One set of variables and the roots it must give. data_root is the parent to which the test adds
// the application and recovery folders, while config_dir is compared as it stands, with no
// identifier appended.
struct XdgCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> variables;
  const char* data_root;
  const char* config_dir;
};

// The data and config roots are chosen independently, so one can come from its XDG variable while
// the other falls back to HOME. In the relative-value case "rel/data" is passed over for
// /home/ann/.local/share, yet /xdg/conf is still used.
TEST(Paths, WithoutLumoraHomeXdgFoldersAndHomeApply) {
  const XdgCase cases[] = {
      {"defaults under HOME", {{"HOME", "/home/ann"}}, "/home/ann/.local/share", "/home/ann/.config"},
      {"both XDG folders",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CONFIG_HOME", "/xdg/conf/"}},
       "/xdg/data", "/xdg/conf"},
      {"empty values count as unset",
       {{"HOME", "/home/ann"}, {"LUMORA_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/ann/.local/share", "/home/ann/.config"},
      {"relative XDG values are ignored",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", "/xdg/conf"}},
       "/home/ann/.local/share", "/xdg/conf"},
      {"no HOME needed when both XDG folders are set",
       {{"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CONFIG_HOME", "/xdg/conf"}}, "/xdg/data",
       "/xdg/conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = resolve_app_paths(MapEnvironment(c.variables), "");
    ASSERT_TRUE(paths.has_value()) << paths.error();
    const fs::path root = c.data_root;
    EXPECT_EQ(paths->data_dir, root / "app.lumora.workstation");
    EXPECT_EQ(paths->local_data_dir, paths->data_dir);
    EXPECT_EQ(paths->recovery_dir, root / "RivedIzodureduRecovery" / "app.lumora.workstation");
    EXPECT_EQ(paths->legacy_recovery_root, root / "RivedIzodureduRecovery");
    // Paths compare element by element, and a trailing slash counts as an empty last element. The
    // case given "/xdg/conf/" therefore passes only if the slash was dropped.
    EXPECT_EQ(paths->config_dir, fs::path(c.config_dir));
    EXPECT_EQ(paths->autostart_dir, fs::path(c.config_dir) / "autostart");
  }
}

// XDG_DATA_HOME alone is not enough, because the config folder would still need HOME. A relative
// HOME is an error, unlike a relative XDG value, which is skipped, or a relative home argument,
// which is made absolute.
TEST(Paths, FailsWhenNoHomeCanBeFound) {
  const auto no_home = resolve_app_paths(MapEnvironment({{"XDG_DATA_HOME", "/xdg/data"}}), "");
  ASSERT_FALSE(no_home.has_value());
  EXPECT_NE(no_home.error().find("neither LUMORA_HOME nor HOME is set"), std::string::npos);

  const auto relative_home = resolve_app_paths(MapEnvironment({{"HOME", "somewhere"}}), "");
  ASSERT_FALSE(relative_home.has_value());
  EXPECT_NE(relative_home.error().find("HOME is not an absolute path"), std::string::npos);
}

// The argument outranks even a LUMORA_HOME in the environment, here "/ignored". An empty argument
// is an error and does not fall back to that variable or to the current folder.
TEST(Paths, HomeArgumentActsAsLumoraHomeAndRelativeHomesBecomeAbsolute) {
  MapEnvironment env({{"HOME", "/home/ann"}, {"LUMORA_HOME", "/ignored"}});
  const auto paths = resolve_app_paths_for_home("/tmp/invoke-home", env);
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_EQ(paths->data_dir, "/tmp/invoke-home/data/app.lumora.workstation");
  EXPECT_EQ(paths->config_dir, "/tmp/invoke-home/config");

  const auto relative = resolve_app_paths_for_home("rel-home", env);
  ASSERT_TRUE(relative.has_value()) << relative.error();
  EXPECT_TRUE(relative->data_dir.is_absolute());
  // A relative home is anchored at the current folder: run from /work, "rel-home" gives
  // /work/rel-home/data/app.lumora.workstation.
  EXPECT_EQ(relative->data_dir, fs::current_path() / "rel-home/data/app.lumora.workstation");

  EXPECT_FALSE(resolve_app_paths_for_home("", env).has_value());
}

// The stages build on each other: the tree and the variables only gain entries, so each check
// shows that the newly added source outranks those before it. Reordering the steps would hide
// that.
TEST(Paths, ResourceFolderPrefersVariableThenInstallThenBuildTree) {
  testing::TempDir prefix;
  const fs::path bin = prefix / "bin";
  fs::create_directories(bin);

  MapEnvironment env({{"HOME", "/home/ann"}});
  // Not installed: the resources beside the program, never the source tree.
  EXPECT_EQ(resolve_resource_dir(env, bin), bin / "resources");
  // With no program folder and no variable there is nothing to start from, and the result is an
  // empty path, not one relative to the current folder.
  EXPECT_EQ(resolve_resource_dir(env, ""), fs::path());

  // Installed: <prefix>/share/lumora beside <prefix>/bin.
  fs::create_directories(prefix / "share" / "lumora");
  EXPECT_EQ(resolve_resource_dir(env, bin), prefix.path() / "share" / "lumora");

  // The variable wins over both.
  env.set("LUMORA_RESOURCE_DIR", "/opt/lumora-resources");
  EXPECT_EQ(resolve_resource_dir(env, bin), "/opt/lumora-resources");
  const auto paths = resolve_app_paths(env, bin);
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_EQ(paths->resource_dir, "/opt/lumora-resources");
}

// Pointing --home (or LUMORA_HOME) at the folder that holds the database
// must open that database, never create a second, empty home inside it.
TEST(Paths, ADataFolderGivenAsHomeIsTakenAsItselfAndAFolderInsideOneIsRefused) {
  testing::TempDir root;
  const fs::path home = root.path() / "home";
  const fs::path home_data = home / "data" / "app.lumora.workstation";
  const fs::path xdg_data = root.path() / "share" / "app.lumora.workstation";
  // Both folders have the same name and contents and differ only in their parent. One sits in a
  // home's "data" folder, the other directly under "share" as in the XDG layout, which decides
  // where the config folder is sought.
  for (const fs::path& folder : {home_data, xdg_data}) {
    fs::create_directories(folder / "secrets");
    // An empty file is enough: the database is recognised by its name being there, not by its
    // contents.
    std::ofstream(folder / "kestrelon.sqlite3") << "";
  }
  fs::create_directories(home / "config");
  // The folders as a seller may reach them through links of their own.
  const fs::path link = root.path() / "link";
  fs::create_directories(link);
  fs::create_directory_symlink(home_data, link / "data-folder");
  fs::create_directory_symlink(xdg_data, link / "xdg-folder");
  fs::create_directory_symlink(home_data / "secrets", link / "secrets");
  fs::create_directory_symlink(home, link / "home");
  const MapEnvironment env({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/home/ann/.cfg"}});

  struct Case {
    fs::path given;
    fs::path data_dir;  // empty: refused
    fs::path config_dir;
  };
  // Worked through: home/data/app.lumora.workstation holds the database and sits in "data", so its
  // config is home/config. The one under "share" has no such home around it, so its config is
  // XDG_CONFIG_HOME, /home/ann/.cfg. Links to either give the real folder's path, and
  // "data-folder/new" is refused although it does not exist.
  const Case cases[] = {
      {home, home_data, home / "config"},
      {home_data, home_data, home / "config"},
      {xdg_data, xdg_data, "/home/ann/.cfg"},
      {xdg_data / "secrets", {}, {}},
      {home_data / "secrets", {}, {}},
      {link / "data-folder", home_data, home / "config"},
      {link / "xdg-folder", xdg_data, "/home/ann/.cfg"},
      {link / "secrets", {}, {}},
      {link / "data-folder" / "secrets", {}, {}},
      {link / "data-folder" / "new", {}, {}},
      // A home reached through a link keeps the name it was given.
      {link / "home", link / "home/data/app.lumora.workstation", link / "home/config"},
      // A folder of that name without a database is a plain new home.
      {root.path() / "app.lumora.workstation", root.path() / "app.lumora.workstation/data/app.lumora.workstation",
       root.path() / "app.lumora.workstation/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    const auto paths = resolve_app_paths_for_home(c.given, env);
    // An empty data_dir marks a case that must be refused. The loop moves on afterwards, since
    // there are no paths to look at in a failed result.
    if (c.data_dir.empty()) {
      ASSERT_FALSE(paths.has_value());
      EXPECT_NE(paths.error().find("lies inside the data folder"), std::string::npos) << paths.error();
      continue;
    }
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_EQ(paths->data_dir, c.data_dir);
    EXPECT_EQ(paths->database_path, c.data_dir / "kestrelon.sqlite3");
    EXPECT_EQ(paths->config_dir, c.config_dir);
  }
}

// Looking up paths must leave no trace, so that merely asking about a home does not make it look
// like one in use.
TEST(Paths, ResolvingCreatesNothing) {
  testing::TempDir home;
  const auto paths = resolve_app_paths_for_home(home.path(), MapEnvironment());
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// The identifier is also the last part of the data folders expected above, so the two have to
// change together. The version is compared with the LUMORA_VERSION macro, so a new version needs
// no edit here.
TEST(Paths, IdentityConstants) {
  EXPECT_EQ(kAppIdentifier, "app.lumora.workstation");
  EXPECT_EQ(kProductName, "Lumora");
  EXPECT_EQ(kAppVersion, LUMORA_VERSION);
  EXPECT_FALSE(current_executable_dir().empty());
}

}  // namespace
}  // namespace lumora::platform
