// The process table and the desktop clients found through it: processes are
// known by the base name of their program link or first argument, never by
// the kernel's 15-byte short name.
#include "platform/process_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/child_process.h"
#include "sessions/system_desktop_clients.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Starts `program` with `first_argument` as its argv[0], sleeping 30 s (the
// test ends it sooner). A failed start throws, which fails the test.
ChildProcess start_sleeper(const fs::path& program, std::string first_argument) {
  ChildLaunch launch;
  launch.program_path = program.string();
  // The list includes argv[0], so "30" is the first real argument and the one sleep reads as its
  // duration. What runs is decided by program_path alone, which lets a test give a misleading
  // argv[0].
  launch.arguments = {std::move(first_argument), "30"};
  auto child = ChildProcess::start(launch);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// /bin/sleep copied into `folder` under `name`.
fs::path copy_sleep_as(const fs::path& folder, std::string_view name) {
  // A real copy is needed: /proc shows the file a link finally leads to, so a symlink to sleep
  // would appear under sleep's own name.
  fs::path program = folder / name;
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

bool lists(const std::vector<ProcessEntry>& processes, int pid) {
  return std::ranges::any_of(processes, [&](const ProcessEntry& p) { return p.pid == pid; });
}

// Returns the first line without its newline. A file that cannot be opened gives an empty string,
// so the caller's comparison fails.
std::string read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(ProcessTable, FindsAProcessByItsFullProgramName) {
  testing::TempDir folder;
  const fs::path program = copy_sleep_as(folder.path(), "SellerWorkbench.exe");
  // argv[0] is deliberately unlike the program's name, which leaves the link as the only source of
  // a match. The name has 19 characters, and the kernel keeps the first 15, "SellerWorkbench".
  ChildProcess child = start_sleeper(program, "sleeper");
  // The kernel's short name is cut, so only the program link can match.
  // (Not a client's name: tests that look for the clients run alongside.)
  ASSERT_EQ(read_line(fs::path("/proc") / std::to_string(child.pid()) / "comm"), "SellerWorkbench");

  auto found = find_processes_named("sellerworkbench.EXE");
  auto mine = std::ranges::find(found, static_cast<int>(child.pid()), &ProcessEntry::pid);
  ASSERT_NE(mine, found.end());
  EXPECT_EQ(mine->executable_path, program.string());
  EXPECT_EQ(mine->first_argument, "sleeper");
  // This is exactly the kernel's short name for the child, so a lookup that consulted it would
  // wrongly succeed here.
  EXPECT_FALSE(lists(find_processes_named("SellerWorkbench"), child.pid()));
}

// Here the program link leads to sleep, so only argv[0] can match. Its base name has to be cut at
// a backslash, as in a Windows path.
TEST(ProcessTable, FindsAProcessByItsFirstArgument) {
  ChildProcess child = start_sleeper("/bin/sleep", R"(C:\Program Files\Qianniu\AliWorkbench.exe)");
  EXPECT_TRUE(lists(find_processes_named("AliWorkbench.exe"), child.pid()));
  EXPECT_TRUE(lists(list_processes(), child.pid()));
}

TEST(ProcessTable, NameMatchRules) {
  struct Case {
    std::optional<std::string> executable_path;
    std::string first_argument;
    std::string_view name;
    bool matches;
  };
  // Either source is enough, letter case is ignored, and the base name must match whole. So
  // "JMWorkStation.exe.bak" fails, as does a folder of the right name above a program called
  // "run", and a query without ".exe".
  const Case cases[] = {
      {"/opt/jd/JMWorkStation.exe", "", "jmworkstation.exe", true},
      {std::nullopt, "/opt/jd/JMWorkStation.exe", "JMWORKSTATION.EXE", true},
      {std::nullopt, R"(C:\jd\pop_dd_workbench.exe)", "pop_dd_workbench.exe", true},
      {"/usr/bin/wine64", "pop_dd_workbench.exe", "pop_dd_workbench.exe", true},
      {"/opt/jd/JMWorkStation.exe.bak", "", "JMWorkStation.exe", false},
      {"/opt/JMWorkStation.exe/run", "", "JMWorkStation.exe", false},
      {std::nullopt, "", "JMWorkStation.exe", false},
      {"/opt/jd/JMWorkStation.exe", "", "JMWorkStation", false},
  };
  for (const Case& c : cases) {
    ProcessEntry entry{.pid = 1, .executable_path = c.executable_path, .first_argument = c.first_argument};
    EXPECT_EQ(process_is_named(entry, c.name), c.matches)
        << c.executable_path.value_or("(none)") << " | " << c.first_argument << " | " << c.name;
  }
}

// A process table of our own: numbered folders with a program link and an
// argument list, like /proc.
void add_process(const fs::path& root, int pid, std::optional<std::string> link, std::string_view cmdline) {
  fs::path folder = root / std::to_string(pid);
  fs::create_directories(folder);
  // The link's target need not exist. Without a link the folder resembles a process whose program
  // cannot be read, leaving only the argument list to go by.
  if (link) fs::create_symlink(*link, folder / "exe");
  std::ofstream(folder / "cmdline", std::ios::binary) << cmdline;
}

TEST(SystemDesktopClients, ReportWhatTheProcessTableShows) {
  testing::TempDir root;
  // The kernel adds " (deleted)" to the link of a program whose file has been removed. The suffix
  // must be stripped both for the name to match and for the path reported below.
  add_process(root.path(), 20, "/opt/jd/pop_dd_workbench.exe (deleted)", std::string_view("dd\0", 3));
  // The explicit lengths keep the NUL bytes that separate arguments; a plain literal would end at
  // the first one. Here 27 characters of path, a NUL, "--tray" and a final NUL make 35.
  add_process(root.path(), 7, std::nullopt, std::string_view("C:\\Qianniu\\AliWorkbench.exe\0--tray\0", 35));
  add_process(root.path(), 9, std::nullopt, std::string_view("C:\\Qianniu\\aliworkbench.EXE\0", 28));
  // A folder whose name is not a number, as /proc has too, must be passed over and not read as a
  // process.
  fs::create_directories(root / "self");
  auto clients = sessions::process_table_desktop_clients(root.path());

  auto jd = clients->discover_jd_clients();
  // Both kinds are reported in a fixed order, found or not; a client that is not running has an
  // entry whose running() is false.
  ASSERT_EQ(jd.size(), 2u);
  EXPECT_EQ(jd[0].kind, desktop::JdClientKind::kDongdong);
  EXPECT_EQ(jd[0].process_id, 20);
  EXPECT_EQ(jd[0].executable_path, "/opt/jd/pop_dd_workbench.exe");
  EXPECT_TRUE(jd[0].window_titles.empty());
  EXPECT_EQ(jd[1].kind, desktop::JdClientKind::kJingmai);
  EXPECT_FALSE(jd[1].running());

  // The ids come in ascending order, and opening the workbench picks the first, 7. It reports
  // started as false because that process was already there.
  EXPECT_EQ(clients->find_qianniu_workbench_pids(), (std::vector<int>{7, 9}));
  auto opened = clients->open_qianniu_workbench();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->process_id, 7);
  EXPECT_FALSE(opened->started);
  EXPECT_FALSE(opened->shown);

  auto bridge = clients->ensure_jd_message_bridge();
  // The bridge fails even though process 20 is a running Dongdong, so finding the client is not
  // sufficient for it.
  ASSERT_FALSE(bridge);
  EXPECT_NE(bridge.error().find("商家咚咚"), std::string::npos) << bridge.error();
  EXPECT_FALSE(clients->probe_jd_sessions());
  EXPECT_FALSE(clients->show_jd_workbench_window(20));
}

TEST(SystemDesktopClients, NothingRunning) {
  testing::TempDir root;
  auto clients = sessions::process_table_desktop_clients(root.path());
  auto jd = clients->discover_jd_clients();
  ASSERT_EQ(jd.size(), 2u);
  EXPECT_FALSE(jd[0].running());
  EXPECT_FALSE(jd[1].running());
  EXPECT_TRUE(clients->find_qianniu_workbench_pids().empty());
  auto opened = clients->open_qianniu_workbench();
  ASSERT_FALSE(opened);
  // The texts are compared whole, so a change of wording has to be made here too.
  EXPECT_EQ(opened.error(), "没有找到正在运行的千牛桌面工作台。千牛是 Windows 程序，这台 Linux 电脑上通常没有；装好并登录千牛后，再从软件打开客服。");
  auto bridge = clients->ensure_jd_message_bridge();
  ASSERT_FALSE(bridge);
  EXPECT_EQ(bridge.error(), "未找到本机商家咚咚。请先安装并登录商家咚咚，再返回重试绑定。");
}

TEST(SystemDesktopClients, FindARealJingmaiProcess) {
  testing::TempDir folder;
  ChildProcess child = start_sleeper(copy_sleep_as(folder.path(), "JMWorkStation.exe"), "JMWorkStation.exe");
  // This goes through the machine's real process table, unlike the two tests above with their own
  // folders.
  auto jd = sessions::system_desktop_clients().discover_jd_clients();
  ASSERT_EQ(jd.size(), 2u);
  ASSERT_TRUE(jd[1].running());
  // Another test may run its own copy: the one reported is one of them.
  EXPECT_TRUE(lists(find_processes_named("JMWorkStation.exe"), *jd[1].process_id));
}

}  // namespace
}  // namespace lumora::platform
