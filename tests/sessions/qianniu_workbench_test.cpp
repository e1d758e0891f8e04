// The Qianniu desktop workbench: which processes and windows are it, and
// opening it through a scripted desktop (show the largest qualifying window
// of the first process, or start the first install path that exists), plus
// this computer's desktop form, which lists no windows and starts nothing.
#include "sessions/qianniu_workbench.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_desktop_system.h"
#include "support/temp_dir.h"

namespace lumora::sessions {
namespace {

using platform::DesktopProcess;
using platform::DesktopWindow;
using platform::WindowBox;

// Builds a visible window whose box starts at (100, 50), so the size has to be worked out from the
// edges: 1200 by 800 gives right 1300 and bottom 850, and 1300 - 100 is 1200 again.
DesktopWindow window(std::uint64_t handle, std::uint32_t pid, std::string title, std::string class_name, int width,
                     int height) {
  return {.handle = handle, .owner_pid = pid, .title = std::move(title), .class_name = std::move(class_name),
          .box = WindowBox{.left = 100, .top = 50, .right = 100 + width, .bottom = 50 + height}, .visible = true};
}

TEST(FilterWorkbenchProcesses, MatchesTheWholeProgramNameInAnyCase) {
  const std::vector<DesktopProcess> processes = {
      {.pid = 11, .executable_name = "AliWorkbench.exe"},
      {.pid = 12, .executable_name = "explorer.exe"},
      {.pid = 13, .executable_name = "aliworkbench.EXE"},
      {.pid = 14, .executable_name = "ALIWORKBENCH.EXE"},
      {.pid = 15, .executable_name = "OldAliWorkbench.exe"},
      {.pid = 16, .executable_name = "AliWorkbench.exe.bak"},
      {.pid = 17, .executable_name = "C:\\Qianniu\\AliWorkbench.exe"},
      {.pid = 18, .executable_name = ""},
  };
  // The ids come back in the order of the input. A longer name that merely contains the program
  // name (15, 16), a full path (17) and an empty name (18) do not match.
  EXPECT_EQ(filter_workbench_processes(processes), (std::vector<std::uint32_t>{11, 13, 14}));
  EXPECT_TRUE(filter_workbench_processes({}).empty());
}

TEST(LargestWorkbenchWindow, ChoosesTheLargestQualifyingWindow) {
  struct Case {
    const char* name;
    std::vector<WorkbenchWindowInfo> windows;
    std::optional<std::uint64_t> chosen;
  };
  // Each window lists title, class, handle, width and height. The least size is inclusive: 420 by
  // 260 qualifies, 419 wide or 259 high does not. Area decides among those left: 1280 x 760 =
  // 972,800 beats 1200 x 800 = 960,000, although the latter is taller. 1000 x 600 and 600 x 1000
  // tie at 600,000, and the earlier one stays. Tool classes are recognised by a part of the class
  // name, and are dropped before areas are compared, so 500 x 300 beats 3000 x 2000.
  const Case cases[] = {
      {"too narrow, then exactly the least size", {{"千牛工作台", "Main", 1, 419, 600}, {"千牛工作台", "Main", 2, 420, 260}}, 2},
      {"too low", {{"千牛工作台", "Main", 1, 800, 259}}, std::nullopt},
      {"the product name in any case", {{"  AliWorkBench - 店铺 ", "Main", 3, 900, 700}}, 3},
      {"a title of blanks alone", {{" \t\u3000 ", "Main", 4, 900, 700}}, std::nullopt},
      {"a title without the name", {{"消息提醒", "Main", 5, 900, 700}}, std::nullopt},
      {"tool windows never, however large",
       {{" 千牛工作台 ", "Qt5ToolSaveBitsWindow", 6, 3000, 2000}, {"千牛工作台", "my_TOOLTIP_class", 7, 3000, 2000},
        {"千牛工作台", "Main", 8, 500, 300}},
       8},
      {"the larger area wins, listed later",
       {{"千牛工作台", "Main", 9, 1200, 800}, {"千牛工作台", "Main", 10, 1280, 760}}, 10},
      {"equal areas keep the first listed",
       {{"千牛工作台", "Main", 11, 1000, 600}, {"千牛工作台", "Main", 12, 600, 1000}}, 11},
      {"none listed", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto chosen = largest_workbench_window(c.windows);
    // Only the handle is compared, which is why handles are unique across the cases; no choice
    // maps to nullopt.
    EXPECT_EQ(chosen ? std::optional<std::uint64_t>(chosen->handle) : std::nullopt, c.chosen) << c.name;
  }
}

TEST(OpenQianniuWorkbench, ShowsTheLargestWindowOfTheFirstRunningProcess) {
  testing::FakeDesktopSystem desktop;
  desktop.running = {{.pid = 3, .executable_name = "svchost.exe"},
                     {.pid = 20, .executable_name = "AliWorkbench.exe"},
                     {.pid = 21, .executable_name = "AliWorkbench.exe"}};
  // Windows 102 and 104 are both larger than 103, so a missing check on the owner or on the title
  // would change which handle is shown.
  desktop.windows = {
      window(101, 20, "千牛工作台", "Main", 1200, 800),
      window(102, 21, "千牛工作台", "Main", 2000, 1400),  // the second process: never considered
      window(103, 20, "千牛工作台", "Main", 1280, 760),
      window(104, 20, "", "Main", 3000, 2000),  // untitled
  };
  DesktopWindow unreadable = window(105, 20, "千牛工作台", "Main", 0, 0);
  // Without a box there is no size to compare, which differs from a box of zero size; such a
  // window must be passed over without reading the box.
  unreadable.box.reset();
  desktop.windows.push_back(unreadable);

  auto opened = open_qianniu_workbench(desktop);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->process_id, 20);
  // The path is filled in only when the workbench was started from it, not when a running one was
  // found.
  EXPECT_FALSE(opened->executable_path);
  EXPECT_FALSE(opened->started);
  EXPECT_TRUE(opened->shown);
  // The exact list also fixes the order, restore before focus, and proves that no install path was
  // looked up or started.
  EXPECT_EQ(desktop.asked, (std::vector<std::string>{"restore 103", "focus 103"}));
  // The lookup of ids returns every matching process, while opening uses only the first.
  EXPECT_EQ(find_qianniu_workbench_pids(desktop), (std::vector<int>{20, 21}));
}

TEST(OpenQianniuWorkbench, FindsARunningWorkbenchWithOnlyItsLoginBoxButShowsNothing) {
  testing::FakeDesktopSystem desktop;
  desktop.running = {{.pid = 30, .executable_name = "AliWorkbench.exe"}};
  // At 400 wide the login box is under the least width of 420, so it does not qualify even though
  // its title does.
  desktop.windows = {window(301, 30, "千牛工作台", "LoginBox", 400, 300)};
  // An installed program is present on purpose: a running process must keep a second copy from
  // being started.
  desktop.files = {"D:\\千牛工作台\\AliWorkbench.exe"};

  auto opened = open_qianniu_workbench(desktop);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->process_id, 30);
  EXPECT_FALSE(opened->started);
  EXPECT_FALSE(opened->shown);
  EXPECT_TRUE(desktop.asked.empty());  // nothing shown, nothing started
}

TEST(OpenQianniuWorkbench, StartsTheFirstInstallPathThatExists) {
  // The expected paths are joined with std::filesystem as well, so the separator is that of the
  // system the test runs on.
  const std::string x86 = (std::filesystem::path("/w/Program Files (x86)") / "千牛工作台" / "AliWorkbench.exe").string();
  const std::string programs = (std::filesystem::path("/w/Program Files") / "千牛工作台" / "AliWorkbench.exe").string();
  testing::FakeDesktopSystem desktop;
  desktop.variables = {{"ProgramFiles", "/w/Program Files"}, {"ProgramFiles(x86)", "/w/Program Files (x86)"}};
  // Only the last candidate exists, so the search has to go through all four.
  desktop.files = {x86};

  auto opened = open_qianniu_workbench(desktop);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->executable_path, x86);
  EXPECT_EQ(opened->process_id, 4711);
  EXPECT_TRUE(opened->started);
  EXPECT_FALSE(opened->shown);
  // The order is part of the contract: the D drive, the C drive, ProgramFiles, then
  // ProgramFiles(x86), with the start coming only after a file was found.
  EXPECT_EQ(desktop.asked, (std::vector<std::string>{"file D:\\千牛工作台\\AliWorkbench.exe",
                                                     "file C:\\千牛工作台\\AliWorkbench.exe", "file " + programs,
                                                     "file " + x86, "start " + x86}));

  // A failed start is reported with its path; later paths are not tried.
  testing::FakeDesktopSystem failing;
  // Three candidates exist here, so the single start in the list below shows that a failure ends
  // the search.
  failing.files = {"C:\\千牛工作台\\AliWorkbench.exe", "D:\\千牛工作台\\AliWorkbench.exe"};
  failing.variables = {{"ProgramFiles", "/w/Program Files"}};
  failing.files.insert(programs);
  failing.start_answer = fail(std::string("拒绝访问。"));
  auto refused = open_qianniu_workbench(failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无法启动千牛桌面工作台（D:\\千牛工作台\\AliWorkbench.exe）：拒绝访问。");
  EXPECT_EQ(failing.asked, (std::vector<std::string>{"file D:\\千牛工作台\\AliWorkbench.exe",
                                                     "start D:\\千牛工作台\\AliWorkbench.exe"}));

  // Without the variables only the two drive paths are looked at.
  testing::FakeDesktopSystem bare;
  auto missing = open_qianniu_workbench(bare);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "没有找到正在运行的千牛桌面工作台。千牛是 Windows 程序，这台 Linux 电脑上通常没有；装好并登录千牛后，再从软件打开客服。");
  // Two file checks and nothing more: an unset variable adds no candidate, and nothing is started.
  EXPECT_EQ(bare.asked.size(), 2u);
}

// This computer's form: no windows, and a Windows path that happens to name
// a file in the working folder is not taken for an installed workbench.
TEST(LinuxDesktopSystem, ListsNoWindowsAndTakesOnlyAbsolutePathsAsThere) {
  testing::TempDir folder;
  const std::string drive_path = "D:\\千牛工作台\\AliWorkbench.exe";
  // On Linux a backslash is an ordinary character in a file name, so this creates one file in the
  // folder with the whole Windows path as its name.
  std::ofstream(folder / drive_path) << "MZ";
  const std::filesystem::path previous = std::filesystem::current_path();
  // From inside the folder the drive path would resolve as a relative name, which is the mix-up
  // the next checks rule out.
  std::filesystem::current_path(folder.path());

  // The process folder given here does not exist, so the process list is empty whatever runs on
  // the machine.
  auto desktop = platform::linux_desktop_system(folder / "no-proc");
  EXPECT_FALSE(desktop->is_regular_file(drive_path));
  EXPECT_TRUE(desktop->is_regular_file(folder / drive_path));
  EXPECT_TRUE(desktop->top_level_windows().empty());
  EXPECT_TRUE(desktop->processes().empty());
  auto opened = open_qianniu_workbench(*desktop);
  // The working folder belongs to the whole test process. It is put back before the ASSERT below,
  // which would leave the function early, and before the temporary folder goes away.
  std::filesystem::current_path(previous);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "没有找到正在运行的千牛桌面工作台。千牛是 Windows 程序，这台 Linux 电脑上通常没有；装好并登录千牛后，再从软件打开客服。");
}

}  // namespace
}  // namespace lumora::sessions
