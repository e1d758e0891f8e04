// Finding JD's two merchant clients through a scripted desktop: process
// names and paths, install paths from the settings, the installed-programs
// icons and the default folders, title matching, and the workbench window.
#include "jd_client/jd_client_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_desktop_system.h"

namespace lumora::jd_client {
namespace {

using platform::DesktopWindow;

// The box stays unset because the tests here tell windows apart by owner, title, class and
// visibility alone.
DesktopWindow window(std::uint64_t handle, std::uint32_t pid, std::string title, std::string class_name,
                     bool visible = true) {
  return {.handle = handle, .owner_pid = pid, .title = std::move(title), .class_name = std::move(class_name),
          .box = std::nullopt, .visible = visible};
}

TEST(JdClientDiscovery, FindsBothClientsWithPathsTitlesAndFallbacks) {
  testing::FakeDesktopSystem desktop;
  // Pid 20 carries the workbench program in its path, and pid 21 carries the same program name in
  // capitals. The expectations below settle on pid 20, with its own path and window titles.
  desktop.running = {
      {.pid = 3, .executable_name = "explorer.exe"},
      // Known by its program path only (its first argument names something else).
      {.pid = 20, .executable_name = "dd", .executable_path = "/opt/jd/pop_dd_workbench.exe"},
      {.pid = 21, .executable_name = "POP_DD_WORKBENCH.EXE"},
      // Run by a loader: the loader's path is not the client's program.
      {.pid = 30, .executable_name = "JMWorkStation.exe", .executable_path = "/usr/bin/wine64-preloader"},
  };
  // Of the four windows owned by pid 30, the untitled one and the hidden one must be left out. The
  // other two titles keep their order in this list, which the vector comparison below checks.
  desktop.windows = {window(1, 30, "京麦 - 某某旗舰店", "Qt"), window(2, 30, "", "Qt"),
                     window(3, 30, "隐藏", "Qt", false), window(4, 20, "咚咚工作台", "Qt"),
                     window(5, 30, "消息", "Qt")};
  // The icon names old.exe, which is not among the desktop's files. Its folder is what counts:
  // C:\JD\jm joined with JMWorkStation.exe gives the one file that exists, and that stands in for
  // the loader's path of pid 30.
  desktop.program_icons["京麦"] = {"\"C:\\JD\\jm\\old.exe\",0"};
  desktop.files = {"C:\\JD\\jm\\JMWorkStation.exe"};

  const auto clients = discover_jd_clients(desktop, {});
  // The result has a fixed order that the indexes below rely on: entry 0 is the client with
  // is_jingmai false, entry 1 the one with it true.
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_FALSE(clients[0].is_jingmai);
  EXPECT_TRUE(clients[0].running);
  EXPECT_EQ(clients[0].process_id, 20u);
  EXPECT_EQ(clients[0].executable_path, "/opt/jd/pop_dd_workbench.exe");
  EXPECT_EQ(clients[0].window_titles, std::vector<std::string>{"咚咚工作台"});
  EXPECT_TRUE(clients[1].is_jingmai);
  EXPECT_EQ(clients[1].process_id, 30u);
  EXPECT_EQ(clients[1].window_titles, (std::vector<std::string>{"京麦 - 某某旗舰店", "消息"}));
  EXPECT_EQ(clients[1].executable_path, "C:\\JD\\jm\\JMWorkStation.exe");
  EXPECT_EQ(clients[1].display_name(), "京麦");
}

TEST(JdClientDiscovery, InstallPathLookupOrderWhenNotRunning) {
  const JdClientDescriptor& dongdong = jd_client_descriptor(false);
  // Each case sets up one desktop: the configured paths, the icon texts, the environment variables
  // and the files that exist. A candidate path counts only when it is in files.
  struct Case {
    const char* name;
    JdInstallSettings settings;
    std::vector<std::string> icons;
    std::map<std::string, std::string> variables;
    std::set<std::string> files;
    std::optional<std::string> expected;
  };
  // The rows walk down the lookup order: settings, icons, then default folders. In the second row
  // the configured file and the first two icons lead to no existing file, so the third icon wins
  // once its ",0" is cut off. In the third row both defaults exist and plain Program Files wins,
  // although the set sorts the (x86) path first. In the Wine rows a drive such as D: is looked up
  // as dosdevices/d: under the prefix.
  const std::vector<Case> cases = {
      {"settings first", {.dongdong_path = "/srv/dd.exe", .jingmai_path = std::nullopt}, {"E:\\dd\\dd.exe"}, {},
       {"/srv/dd.exe", "E:\\dd\\dd.exe"}, "/srv/dd.exe"},
      {"a missing configured file falls to the icons",
       {.dongdong_path = "/srv/gone.exe", .jingmai_path = std::nullopt},
       {"", "\"E:\\missing.exe\"", "E:\\dd\\dd.exe,0"}, {}, {"E:\\dd\\dd.exe"}, "E:\\dd\\dd.exe"},
      {"the first existing default", {}, {}, {},
       {"C:\\Program Files (x86)\\JD\\pop_dd_workbench\\pop_dd_workbench.exe",
        "C:\\Program Files\\JD\\pop_dd_workbench\\pop_dd_workbench.exe"},
       "C:\\Program Files\\JD\\pop_dd_workbench\\pop_dd_workbench.exe"},
      {"a default inside the Wine prefix", {}, {}, {{"WINEPREFIX", "/home/u/jd"}, {"HOME", "/home/u"}},
       {"/home/u/jd/dosdevices/d:/京东/pop_dd_workbench/pop_dd_workbench.exe"},
       "/home/u/jd/dosdevices/d:/京东/pop_dd_workbench/pop_dd_workbench.exe"},
      {"the home's Wine prefix", {}, {}, {{"HOME", "/home/u"}},
       {"/home/u/.wine/dosdevices/c:/Program Files/JD/pop_dd_workbench/pop_dd_workbench.exe"},
       "/home/u/.wine/dosdevices/c:/Program Files/JD/pop_dd_workbench/pop_dd_workbench.exe"},
      {"nothing anywhere", {}, {"x"}, {{"HOME", "/home/u"}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::FakeDesktopSystem desktop;
    // Icon texts are filed under the client's display name, so the key has to come from the same
    // descriptor that the discovery uses.
    desktop.program_icons[std::string(dongdong.display_name)] = c.icons;
    desktop.variables = c.variables;
    desktop.files = c.files;
    const auto clients = discover_jd_clients(desktop, c.settings);
    // A client that is not running is still listed, with process id 0 and whatever install path
    // was found.
    EXPECT_FALSE(clients[0].running) << c.name;
    EXPECT_EQ(clients[0].process_id, 0u) << c.name;
    EXPECT_EQ(clients[0].executable_path, c.expected) << c.name;
  }
}

TEST(JdClientDiscovery, DisplayIconTexts) {
  const JdClientDescriptor& dongdong = jd_client_descriptor(false);
  const JdClientDescriptor& jingmai = jd_client_descriptor(true);
  struct Case {
    std::string icon;
    std::optional<std::string> dongdong;
    std::optional<std::string> jingmai;
  };
  // No desktop is passed in, so these are text results only, with no check that a file exists. The
  // first client takes the icon's path as it stands, even uninst.exe; for 京麦 the last part is
  // replaced by JMWorkStation.exe. The explicit length 17 keeps the NUL and the text after it in
  // the string (11 + 1 + 5 characters), to show that the path ends at the NUL.
  const std::vector<Case> cases = {
      {"\"C:\\JD\\dd\\pop_dd_workbench.exe\",0", "C:\\JD\\dd\\pop_dd_workbench.exe", "C:\\JD\\dd\\JMWorkStation.exe"},
      {"  C:\\JD\\jm\\uninst.exe , 2 ", "C:\\JD\\jm\\uninst.exe", "C:\\JD\\jm\\JMWorkStation.exe"},
      {"C:\\JD\\a b\\x.exe", "C:\\JD\\a b\\x.exe", "C:\\JD\\a b\\JMWorkStation.exe"},
      {std::string("C:\\JD\\x.exe\0,junk", 17), "C:\\JD\\x.exe", "C:\\JD\\JMWorkStation.exe"},
      {"x.exe,0", "x.exe", std::nullopt},  // no folder to put 京麦's program in
      {"\"C:\\JD\\x.exe", std::nullopt, std::nullopt},
      {"\"\",0", std::nullopt, std::nullopt},
      {" ,3", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install_candidate_from_icon(dongdong, c.icon), c.dongdong) << c.icon;
    EXPECT_EQ(install_candidate_from_icon(jingmai, c.icon), c.jingmai) << c.icon;
  }
  // The drive letter becomes lower case, backslashes turn into slashes and the prefix's trailing
  // slash is not doubled. A network path or a bare file name has no drive to map, so it gives
  // nothing.
  EXPECT_EQ(wine_path_of("D:\\京东\\x.exe", "/p/"), "/p/dosdevices/d:/京东/x.exe");
  EXPECT_EQ(wine_path_of("\\\\server\\x.exe", "/p"), std::nullopt);
  EXPECT_EQ(wine_path_of("x.exe", "/p"), std::nullopt);
}

TEST(JdClientDiscovery, TitleMatching) {
  struct Case {
    bool is_jingmai;
    bool running;
    std::string title;
    std::string label;
    std::string store;
    bool matches;
  };
  // Title and label are compared after normalizing, and containing the label is enough:
  // "JDSeller_01" becomes "jdseller01" and is found inside the longer title.
  const std::vector<Case> cases = {
      {false, true, "咚咚工作台 - JDSeller_01", "jdseller01", "某店", true},  // case, ASCII punctuation
      {false, true, "咚咚 jd seller\u3000 01", "JDSeller01", "", true},      // blanks, ideographic space
      {false, true, "咚咚 ＪＤＳｅｌｌｅｒ01", "JDSeller01", "", false},    // full-width letters
      {false, true, "咚咚 jd·seller01", "jdseller01", "", false},            // non-ASCII punctuation stays
      {false, true, "咚咚 某某旗舰店", "", "某某 旗舰店", true},             // empty label: the store decides
      {false, true, "咚咚 某某旗舰店", "other", "某某旗舰店", true},
      {false, true, "咚咚", "", "", false},
      {false, false, "咚咚 jdseller01", "jdseller01", "", false},  // not running
      {true, true, "京麦 jdseller01", "jdseller01", "", false},    // 京麦 goes by the store only
      {true, true, "京麦 - 某某旗舰店（自营）", "x", "某某旗舰店", true},
  };
  for (const Case& c : cases) {
    // The title under test comes second, so a match also shows that the search goes past a first
    // title that does not fit.
    JdDesktopClient client{.is_jingmai = c.is_jingmai, .window_titles = {"其他窗口", c.title},
                           .executable_path = std::nullopt, .running = c.running, .process_id = 9};
    EXPECT_EQ(client_matches_account(client, c.label, c.store), c.matches) << c.title << " / " << c.label;
  }
  // Lower-casing reaches beyond ASCII (À, É), and the space, the no-break space and the hyphen are
  // dropped, while the full-width brackets stay.
  EXPECT_EQ(normalize_match_text("ÀB c\u00a0D-É（x）"), "àbcdé（x）");
}

TEST(JdClientDiscovery, WorkbenchWindowIsShownOrClosedByClassAndTitle) {
  testing::FakeDesktopSystem desktop;
  // Windows 1 to 3 each miss on one property. Windows 4 and 5 both fit, and the first is taken
  // even though it is hidden and its title has outer blanks and a longer text.
  desktop.windows = {window(1, 8, "咚咚工作台", "Qt51511QWindowIcon"),     // another process
                     window(2, 7, "咚咚工作台", "QWidget"),                // another class
                     window(3, 7, "登录", "Qt51511QWindowIcon"),           // another title
                     window(4, 7, "  京东咚咚工作台  ", "Qt51511QWindowIcon", false),
                     window(5, 7, "咚咚工作台", "Qt51511QWindowIcon")};
  EXPECT_TRUE(show_jd_workbench_window(desktop, 7));
  EXPECT_TRUE(close_jd_workbench_window(desktop, 7));
  EXPECT_FALSE(show_jd_workbench_window(desktop, 9));
  EXPECT_FALSE(close_jd_workbench_window(desktop, 9));
  // The log is compared as a whole: showing restores before it focuses, and neither window 5 nor
  // the calls for pid 9 leave an entry.
  EXPECT_EQ(desktop.asked, (std::vector<std::string>{"restore 4", "focus 4", "close 4"}));
}

TEST(JdClientDiscovery, ThisComputersDesktopFindsNoClient) {
  // This runs on the real Linux desktop instead of the fake, so it checks only the two entries and
  // their order, not whether either client is running.
  auto desktop = platform::linux_desktop_system();
  const auto clients = discover_jd_clients(*desktop, {});
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_FALSE(clients[0].is_jingmai);
  EXPECT_TRUE(clients[1].is_jingmai);
  // Process 1 is the system's first process and owns no workbench window, so both calls must
  // report false.
  EXPECT_FALSE(show_jd_workbench_window(*desktop, 1));
  EXPECT_FALSE(close_jd_workbench_window(*desktop, 1));
  EXPECT_TRUE(desktop->installed_program_icons("商家咚咚").empty());
}

}  // namespace
}  // namespace lumora::jd_client
