/*
 * Exercises StartWithSession, which reports, switches and refreshes the start at login by
 * comparing the command held in an autostart store with the one built for the running program. The
 * program path comes from a callable, so a test can fix it or make the lookup fail. The fixture's
 * tests use a store that writes real desktop entry files under a temporary home; the last test
 * uses an in-memory store that counts writes and can be told to fail its reads. Refresh is checked
 * mainly for when it must leave the stored entry alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/start_with_session.h"
#include "common/json/json.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;

const fs::path kProgram = "/opt/Lumora App/lumora";
// The path holds a space, so the stored command wraps it in double quotes before adding the
// argument.
const std::string kCommand = "\"/opt/Lumora App/lumora\" --background";

Result<fs::path> program_path() { return kProgram; }

// Reads in binary so that contents compare byte for byte; a file that cannot be opened gives an
// empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The autostart folder of a LUMORA_HOME-style home in a temporary folder.
class StartWithSessionTest : public ::testing::Test {
 protected:
  StartWithSessionTest()
      : paths_(*platform::resolve_app_paths_for_home(home_.path(), platform::MapEnvironment{})),
        store_(paths_.autostart_dir) {}

  // Declaration order matters: paths_ is resolved from home_, and store_ is built from paths_.
  testing::TempDir home_;
  platform::AppPaths paths_;
  platform::DesktopEntryAutostart store_;
};

TEST_F(StartWithSessionTest, SwitchingOnAndOffRoundTrips) {
  EXPECT_EQ(store_.entry_path(), home_ / "config" / "autostart" / "RivedIzoduredu.desktop");
  StartWithSession session(store_, program_path);

  // With no entry stored, the status still succeeds and shows the command that switching on would
  // store.
  auto off = session.get_startup_status();
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(json::to_text(*off),
            R"({"supported":true,"enabled":false,"command":"\"/opt/Lumora App/lumora\" --background",)"
            R"("message":"开机启动会在后台恢复店铺监控，不会自动打开主窗口"})");

  ASSERT_TRUE(session.set_startup_enabled(true));
  auto on = session.get_startup_status();
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->command, kCommand);
  EXPECT_EQ(*session.read_autostart_value(), kCommand);

  ASSERT_TRUE(session.set_startup_enabled(false));
  EXPECT_FALSE(store_.exists());
  EXPECT_FALSE(session.get_startup_status()->enabled);
  // Switching off with no entry left is a success, not an error.
  EXPECT_TRUE(session.set_startup_enabled(false));
}

TEST_F(StartWithSessionTest, AnEntryForAnotherCommandShowsThatCommand) {
  StartWithSession session(store_, program_path);
  // The same path in other letter case is another program.
  for (const fs::path& stored : {fs::path("/opt/lumora app/lumora"), fs::path("/old/place/lumora")}) {
    // write() takes the program's path, and the store turns it into the full command, as the check
    // on status->command shows.
    ASSERT_TRUE(store_.write(stored));
    auto status = session.get_startup_status();
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->enabled) << stored;
    EXPECT_EQ(status->command, platform::autostart_command_for(stored));
  }
  // Switching on rewrites it for the running program.
  ASSERT_TRUE(session.set_startup_enabled(true));
  EXPECT_TRUE(session.get_startup_status()->enabled);
}

TEST_F(StartWithSessionTest, FailuresAreAnsweredWithTheirTexts) {
  // Both the status and switching on need the program path, so each passes on the lookup's error
  // behind its own prefix. Switching on fails before it creates the folder, and switching off
  // works without the path.
  StartWithSession lost(store_, [] { return Result<fs::path>(fail("Permission denied")); });
  auto status = lost.get_startup_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "无法读取程序路径: Permission denied");
  auto switched_on = lost.set_startup_enabled(true);
  ASSERT_FALSE(switched_on);
  EXPECT_EQ(switched_on.error(), "无法读取程序路径: Permission denied");
  EXPECT_FALSE(fs::exists(paths_.autostart_dir));
  EXPECT_TRUE(lost.set_startup_enabled(false));

  // An entry without a command fails the status; switching on repairs it.
  fs::create_directories(paths_.autostart_dir);
  // An empty Exec value counts as an unreadable entry, not as switched off, so the status is an
  // error.
  std::ofstream(store_.entry_path()) << "[Desktop Entry]\nExec=\n";
  StartWithSession session(store_, program_path);
  auto unreadable = session.get_startup_status();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "无法读取开机启动命令: 0");
  ASSERT_TRUE(session.set_startup_enabled(true));
  EXPECT_TRUE(session.get_startup_status()->enabled);
}

TEST_F(StartWithSessionTest, RefreshKeepsTheUsersChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;  // file content; nothing: no entry
    bool entry_after;
    bool rewritten;  // holds the running program's entry afterwards
  };
  // Has the right command but no Type line, which the store's own files carry, so even a rewrite
  // with the same command would change the text and be noticed.
  const std::string current = "[Desktop Entry]\nExec=\"/opt/Lumora App/lumora\" --background\n";
  // The Hidden=true case has an outdated command too, yet must stay as it is: the session ignores
  // such an entry, and rewriting it would undo the user's choice.
  const Case cases[] = {
      {"switched off stays off", std::nullopt, false, false},
      {"moved program is updated", "[Desktop Entry]\nExec=\"/old/lumora\" --background\n", true, true},
      {"unreadable entry is repaired", "[Desktop Entry]\nName=Lumora\n", true, true},
      {"entry the session skips is left alone",
       "[Desktop Entry]\nExec=\"/old/lumora\" --background\nHidden=true\n", true, false},
      {"current entry is left alone", current, true, false},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Clears the entry left by the case before; a folder that is already missing is no error.
    fs::remove_all(paths_.autostart_dir, ignored);
    if (c.entry) {
      fs::create_directories(paths_.autostart_dir);
      std::ofstream(store_.entry_path()) << *c.entry;
    }
    StartWithSession(store_, program_path).refresh_autostart();
    EXPECT_EQ(store_.exists(), c.entry_after) << c.name;
    if (!c.entry_after) continue;
    const std::string text = read_text(store_.entry_path());
    if (c.rewritten) {
      EXPECT_EQ(**store_.read(), kCommand) << c.name;
      EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << c.name;
    } else {
      // An entry left alone must match its seeded content exactly, not just hold an equivalent
      // command.
      EXPECT_EQ(text, *c.entry) << c.name;
    }
  }
}

TEST(StartWithSessionRefresh, NeverWritesWhenNothingIsToBeDone) {
  platform::MemoryAutostart store;
  StartWithSession session(store, program_path);
  session.refresh_autostart();
  EXPECT_EQ(store.writes(), 0);
  EXPECT_FALSE(store.stored());

  // set_stored() seeds the entry without adding to writes(), so the count covers the session's
  // writes alone.
  store.set_stored(kCommand);
  session.refresh_autostart();
  EXPECT_EQ(store.writes(), 0);

  // The program path cannot be found: nothing happens, nothing is reported.
  store.set_stored("\"/old/lumora\" --background");
  StartWithSession(store, [] { return Result<fs::path>(fail("gone")); }).refresh_autostart();
  EXPECT_EQ(store.writes(), 0);
  EXPECT_EQ(store.stored(), "\"/old/lumora\" --background");

  // A failed read makes the status an error, but refresh treats it as an entry to repair and
  // writes, taking the count from 0 to 1.
  store.fail_reads(true);
  auto status = session.get_startup_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "无法读取开机启动命令: 5");
  session.refresh_autostart();
  EXPECT_EQ(store.writes(), 1);
}

}  // namespace
}  // namespace lumora::app
