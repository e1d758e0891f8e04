/*
 * Checks how the manual's two candidate paths are built, which one is opened and what the caller
 * is told. The paths come from a resource folder and a development folder, and opening tries them
 * in that order. A recording opener stands in for the desktop, so the tests can count launches and
 * make one fail without starting a viewer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/user_manual.h"
#include "platform/desktop_opener.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;

TEST(UserManual, LocationsFollowTheResourceAndDevelopmentFolders) {
  const fs::path source_resources = fs::path(LUMORA_SOURCE_DIR) / "resources";
  const auto locations = user_manual_locations("/usr/share/lumora", source_resources);
  EXPECT_EQ(locations.installed, "/usr/share/lumora/露墨客服使用说明书.pdf");
  EXPECT_EQ(locations.development, source_resources / "露墨客服使用说明书.pdf");
  // An empty folder gives an empty path, not the bare file name, which would be looked up relative
  // to the working directory.
  EXPECT_EQ(user_manual_locations("", "").installed, fs::path());
  EXPECT_EQ(user_manual_locations("", "").development, fs::path());
  // Without a development folder given, the one beside the running program.
  EXPECT_EQ(user_manual_locations("").development,
            platform::current_executable_dir() / "resources" / "露墨客服使用说明书.pdf");
}

TEST(UserManual, TheInstalledCopyComesFirst) {
  struct Case {
    const char* name;
    bool installed;
    bool development;
    bool installed_is_folder;
    const char* chosen;  // "installed", "development" or nullptr for not found
  };
  const Case cases[] = {
      {"both", true, true, false, "installed"},
      {"only development", false, true, false, "development"},
      {"only installed", true, false, false, "installed"},
      {"neither", false, false, false, nullptr},
      {"installed name is a folder", false, true, true, "development"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const UserManualLocations locations{dir / "share" / kUserManualFileName, dir / "src" / kUserManualFileName};
    fs::create_directories(dir / "share");
    fs::create_directories(dir / "src");
    if (c.installed) std::ofstream(locations.installed) << "%PDF-1.4";
    // A directory under the manual's exact name exists but is no file, so a plain existence check
    // would choose it; the development copy has to win here.
    if (c.installed_is_folder) fs::create_directories(locations.installed);
    if (c.development) std::ofstream(locations.development) << "%PDF-1.4";

    platform::RecordingOpener opener;
    auto opened = open_user_manual(opener, locations);
    if (c.chosen == nullptr) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error(), "安装包中未找到图文使用说明书");
      // Finding no copy is reported before the opener is tried, so no launch is recorded.
      EXPECT_TRUE(opener.launched().empty());
      continue;
    }
    const fs::path expected = std::string(c.chosen) == "installed" ? locations.installed : locations.development;
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    EXPECT_EQ(*opened, "已打开：" + expected.string()) << c.name;
    EXPECT_EQ(opener.launched(), std::vector<std::string>{expected.string()}) << c.name;
  }
}

TEST(UserManual, EveryCallStartsTheOpenerAndItsFailureIsReported) {
  testing::TempDir dir;
  const UserManualLocations locations{dir / kUserManualFileName, dir / "absent.pdf"};
  std::ofstream(locations.installed) << "%PDF-1.4";
  platform::RecordingOpener opener;
  EXPECT_TRUE(open_user_manual(opener, locations));
  EXPECT_TRUE(open_user_manual(opener, locations));
  // The second call launches again: an earlier success is not remembered.
  EXPECT_EQ(opener.launched().size(), 2u);

  // The file is still in place, so this error comes from the opener and is passed on behind a
  // prefix of its own.
  opener.fail_with(std::string(platform::kOpenerMissing));
  auto failed = open_user_manual(opener, locations);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法打开图文使用说明书: " + std::string(platform::kOpenerMissing));
}

}  // namespace
}  // namespace lumora::app
