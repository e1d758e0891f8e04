/*
 * Checks the autostart entry against real files in temporary folders, from the quoting of its Exec
 * value to the errors of failing system calls. The quoting test stands alone; the store tests then
 * write, read and remove entries, and expect read() to give back exactly what
 * autostart_command_for builds for the program handed to write(). Throughout, read() has three
 * outcomes that must stay apart: an error, success without an entry, and success with a command.
 * Messages are compared whole, error number included, so rewording one breaks a test here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/autostart.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // An output stream does not create missing folders, so without this the write would fail
  // silently and the tests would see no entry.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AutostartExec, EveryPathRoundTripsThroughTheDesktopEntryQuoting) {
  const char* paths[] = {
      "/usr/bin/lumora",
      "/opt/My Apps/lumora",
      "/opt/say \"hi\"/lumora",
      "/opt/back\\slash/lumora",
      "/opt/$HOME/`id`/lumora",
      "/opt/100%/%U/lumora",
      "/opt/line\nbreak/tab\there/cr\rx",
      "/opt/\\n literal/\\s/lumora",
      "/opt/露墨/lumora;rm -rf ~",
  };
  for (const char* path : paths) {
    const std::string value = desktop_exec_value(path);
    // An entry holds one key per line, so a raw line break from the path would cut the command
    // short and start a new line of the file.
    EXPECT_EQ(value.find('\n'), std::string::npos) << path;
    // Unescaping gives the command line, with its quotes and the --background argument, not the
    // bare path.
    EXPECT_EQ(unescape_desktop_exec(value), autostart_command_for(path)) << value;
  }
  // Both escaping levels at once: quoting first, then the string escapes.
  EXPECT_EQ(desktop_exec_value("/opt/My Apps/a\"b\\c$d%e"),
            R"("/opt/My Apps/a\\"b\\\\c\\$d%%e" --background)");
  EXPECT_EQ(autostart_command_for("/opt/My Apps/lumora"), "\"/opt/My Apps/lumora\" --background");
}

TEST(DesktopEntryAutostart, WriteReadRemoveRoundTrip) {
  testing::TempDir home;
  DesktopEntryAutostart store(home / "config" / "autostart");
  EXPECT_EQ(store.entry_path(), home / "config" / "autostart" / "RivedIzoduredu.desktop");

  // Nothing there yet, not even the folder.
  auto before = store.read();
  // The outer result says whether reading worked, the inner optional whether there is an entry. A
  // missing folder counts as no entry, not as a failure.
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->has_value());
  EXPECT_FALSE(store.exists());
  // Removing what is not there succeeds, so switching autostart off twice is no error; the last
  // line of this test repeats it after a real removal.
  EXPECT_TRUE(store.remove());

  const fs::path program = "/opt/Lumora \"Beta\"/lumora";
  ASSERT_TRUE(store.write(program));
  EXPECT_TRUE(store.exists());
  const std::string text = read_text(store.entry_path());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // The raw string starts and ends with a line break, so the match covers the complete Exec line
  // and not just a part of it.
  EXPECT_NE(text.find(R"(
Exec="/opt/Lumora \\"Beta\\"/lumora" --background
)"), std::string::npos) << text;
  EXPECT_EQ(fs::status(store.entry_path()).permissions() & fs::perms::all, fs::perms(0644));
  auto after = store.read();
  ASSERT_TRUE(after && after->has_value());
  EXPECT_EQ(**after, autostart_command_for(program));

  // A second write replaces the entry and leaves no temporary file behind.
  ASSERT_TRUE(store.write("/usr/bin/lumora"));
  EXPECT_EQ(**store.read(), "\"/usr/bin/lumora\" --background");
  // Counting the folder's contents catches a leftover under whatever name it has: one would make
  // this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "config" / "autostart"), fs::directory_iterator()), 1);

  ASSERT_TRUE(store.remove());
  EXPECT_FALSE(store.exists());
  EXPECT_FALSE(store.read()->has_value());
  EXPECT_TRUE(store.remove());
}

TEST(DesktopEntryAutostart, ReadsEntriesItDidNotWrite) {
  struct Case {
    const char* name;
    std::string content;
    // Compared only where error is null; an empty optional there means the read succeeds and
    // reports no active entry.
    std::optional<std::string> command;  // nothing: no entry
    const char* error;                    // set: read fails with this text
  };
  // The second row covers both blanks and a CRLF ending: neither the space after the equals sign
  // nor the carriage return may end up in the command. Where Exec is missing or empty no system
  // call has failed, so the message ends in 0 instead of an errno value.
  const Case cases[] = {
      {"plain Exec", "[Desktop Entry]\nExec=/usr/bin/lumora --background\n", "/usr/bin/lumora --background", nullptr},
      {"blanks around =", "[Desktop Entry]\nName=x\nExec = \"/a b\" --background\r\n", "\"/a b\" --background",
       nullptr},
      {"Exec of another group ignored", "[Desktop Action x]\nExec=/other\n[Desktop Entry]\nExec=/mine\n", "/mine",
       nullptr},
      {"hidden", "[Desktop Entry]\nExec=/usr/bin/lumora\nHidden=true\n", std::nullopt, nullptr},
      {"switched off in the session", "[Desktop Entry]\nExec=/usr/bin/lumora\nX-GNOME-Autostart-enabled=false\n",
       std::nullopt, nullptr},
      {"no Exec", "[Desktop Entry]\nName=Lumora\n", std::nullopt, "无法读取开机启动命令: 0"},
      {"empty Exec", "[Desktop Entry]\nExec=\n", std::nullopt, "无法读取开机启动命令: 0"},
      {"empty file", "", std::nullopt, "无法读取开机启动命令: 0"},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    DesktopEntryAutostart store(home / "autostart");
    write_text(store.entry_path(), c.content);
    auto read = store.read();
    if (c.error != nullptr) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(*read, c.command) << c.name;
    }
    // exists() looks at the file alone: a hidden or switched-off entry still exists although
    // read() reports none.
    EXPECT_TRUE(store.exists()) << c.name;
  }
}

TEST(DesktopEntryAutostart, SystemFailuresCarryTheErrorNumber) {
  testing::TempDir home;
  // The entry's name taken by a folder: it exists but cannot be read as a file.
  DesktopEntryAutostart folder_entry(home / "a");
  fs::create_directories(folder_entry.entry_path());
  auto read = folder_entry.read();
  ASSERT_FALSE(read);
  // 21 is EISDIR on Linux.
  EXPECT_EQ(read.error(), "无法读取开机启动命令: 21");
  EXPECT_TRUE(folder_entry.exists());
  auto removed = folder_entry.remove();
  ASSERT_FALSE(removed);
  // Even an empty folder under the entry's name must not be removed; the attempt fails with EISDIR
  // too.
  EXPECT_EQ(removed.error(), "无法关闭开机启动: 21");

  // The autostart folder's name taken by a file.
  write_text(home / "b", "not a folder");
  DesktopEntryAutostart blocked(home / "b");
  auto written = blocked.write("/usr/bin/lumora");
  ASSERT_FALSE(written);
  // 20 is ENOTDIR: the folder cannot be made where a file has its name. Reading and removing below
  // that file still count as "no entry" and succeed.
  EXPECT_EQ(written.error(), "无法建立桌面会话自启动目录: 20");
  EXPECT_FALSE(blocked.read()->has_value());
  EXPECT_TRUE(blocked.remove());
}

TEST(CurrentExecutable, NamesTheRunningTestProgram) {
  auto path = current_executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // Tied to the name of the built test binary; renaming that target means changing this text.
  EXPECT_EQ(path->filename(), "lumora_platform_tests");
}

}  // namespace
}  // namespace lumora::platform
