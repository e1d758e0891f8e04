// The child-process launcher: what the child inherits, how a failed start
// is reported, and that every wait has an end and leaves no zombie.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The arguments are the whole argv, starting with argv[0], which is why callers repeat the
// program's name there.
ChildLaunch program(std::string path, std::vector<std::string> arguments) {
  ChildLaunch launch;
  launch.program_path = std::move(path);
  launch.arguments = std::move(arguments);
  return launch;
}

ChildLaunch shell(const std::string& script) { return program("/bin/sh", {"sh", "-c", script}); }

// A missing file reads as an empty string, which the polling loops below rely on.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// With WNOHANG, waitpid returns 0 while a child still runs and a process id for a zombie; only a
// process without children gets -1 with ECHILD. The check covers the whole test process, so a
// child left by an earlier test fails it too.
bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// What each open descriptor of a process refers to, by number.
std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> targets;
  std::error_code error;
  const fs::path folder = fs::path("/proc") / std::to_string(pid) / "fd";
  // Listing our own process also shows the descriptor this iterator holds open, so callers look up
  // the numbers they know instead of comparing the whole table.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    targets[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), error).string();
  }
  return targets;
}

TEST(ChildProcess, TheChildGetsOnlyItsStandardStreamsAndThePassedDescriptors) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps these pipes from reaching the child by plain inheritance; only being
  // listed in passed_fds brings them there.
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  // Noise the child must not see: an ordinary descriptor without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // Taken while the pipes are open, so that the link targets, which carry each pipe's inode
  // number, can be matched with the child's. Both ends of a pipe show the same target: this tells
  // the two pipes apart, not their ends.
  const auto ours = open_descriptors(::getpid());

  // `sleep` opens nothing of its own once started, so its table is what it
  // was given.
  ChildLaunch launch = program("/bin/sleep", {"sleep", "30"});
  launch.passed_fds = {to_child[0], from_child[1]};
  auto child = ChildProcess::start(launch);
  ASSERT_TRUE(child) << child.error();
  // Passed descriptors are renumbered from 3 upwards in the order of passed_fds, whatever their
  // numbers are here.
  const std::map<int, std::string> expected = {
      {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}, {3, ours.at(to_child[0])}, {4, ours.at(from_child[1])}};
  auto theirs = open_descriptors(child->pid());
  for (int i = 0; i < 200 && theirs != expected; ++i) {  // the loader may still hold a library open
    std::this_thread::sleep_for(10ms);
    theirs = open_descriptors(child->pid());
  }
  EXPECT_EQ(theirs, expected);
  // Ours stay open and close-on-exec.
  EXPECT_EQ(::fcntl(to_child[0], F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(::fcntl(from_child[1], F_GETFD), FD_CLOEXEC);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], leaked}) ::close(fd);
  // The child is still in its 30 second sleep, so terminate has to both end and reap it for the
  // next check to hold.
  child->terminate(0ms);
  EXPECT_TRUE(no_child_left());
}

TEST(ChildProcess, PassedDescriptorsCarryDataBothWays) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  ChildLaunch launch = shell("read line <&3; echo \"got $line\" >&4; cat");
  launch.passed_fds = {to_child[0], from_child[1]};
  launch.capture_output = true;
  auto child = ChildProcess::start(launch);
  ASSERT_TRUE(child) << child.error();
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Five bytes fit in the pipe's buffer, so this does not block even if the shell has not reached
  // its read yet.
  ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);
  ::close(to_child[1]);
  char answer[16] = {};
  // "got ping" and its line break make 9 bytes. The read stops one short of the zeroed array,
  // which keeps the terminator that the string comparison needs. Our copy of the write end is
  // closed above, so a child that dies without answering gives end of file here instead of a hang.
  ASSERT_EQ(::read(from_child[0], answer, sizeof answer - 1), 9);
  EXPECT_STREQ(answer, "got ping\n");
  ::close(from_child[0]);

  // stdin is /dev/null, so `cat` ends at once.
  EXPECT_EQ(child->read_output(10s), "");
  EXPECT_TRUE(child->wait_exit(10s));
  child->terminate(0ms);
  // Terminating a child that has already ended must keep its real status: a normal exit with 0,
  // not a signal.
  ASSERT_TRUE(child->exit_status());
  EXPECT_TRUE(WIFEXITED(*child->exit_status()));
  EXPECT_EQ(WEXITSTATUS(*child->exit_status()), 0);
  EXPECT_TRUE(no_child_left());
}

TEST(ChildProcess, OutputGoesToTheLogOrNowhere) {
  testing::TempDir dir;
  const fs::path fresh_log = dir / "fresh.log";
  ChildLaunch fresh = shell("echo first");
  fresh.output_log = fresh_log;
  auto created = ChildProcess::start(fresh);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(created->wait_exit(10s));
  EXPECT_EQ(read_text(fresh_log), "first\n");
  // A log created by the launcher is readable and writable by its owner only, and the comparison
  // is exact.
  EXPECT_EQ(fs::status(fresh_log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // An existing log is appended to.
  const fs::path log = dir / "child.log";
  std::ofstream(log) << "earlier\n";
  ChildLaunch launch = shell("echo out; echo err >&2");
  launch.output_log = log;
  auto child = ChildProcess::start(launch);
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->wait_exit(10s));
  EXPECT_EQ(read_text(log), "earlier\nout\nerr\n");

  // Captured stdout, stderr to the log.
  launch.capture_output = true;
  auto captured = ChildProcess::start(launch);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->read_output(10s), "out\n");
  EXPECT_TRUE(captured->wait_exit(10s));
  // The second run adds only its stderr line to the log; its "out" went into the capture pipe.
  EXPECT_EQ(read_text(log), "earlier\nout\nerr\nerr\n");
}

TEST(ChildProcess, AProgramThatDoesNotStartIsAnErrorOfStartAndLeavesNoChild) {
  testing::TempDir dir;
  const fs::path not_executable = dir / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  const fs::path garbage = dir / "garbage";
  std::ofstream(garbage) << "\x7f" "garbage";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    std::string path;
    bool detached;
    const char* error;
  };
  // The rows stand for ENOENT, EACCES and ENOEXEC. A folder as program gives EACCES like a file
  // without the execute bit, and a detached start must report the failure just as an attached one
  // does.
  const Case cases[] = {
      {(dir / "absent").string(), false, "文件或文件夹不存在，请检查它是否已被移动或删除"},
      {not_executable.string(), false, "没有访问权限，请检查文件或文件夹的权限后重试"},
      {garbage.string(), false, "文件不是可以运行的程序，可能已损坏，请重新安装后重试"},
      {garbage.string(), true, "文件不是可以运行的程序，可能已损坏，请重新安装后重试"},
      {dir.path().string(), false, "没有访问权限，请检查文件或文件夹的权限后重试"},
  };
  for (const auto& c : cases) {
    ChildLaunch launch = program(c.path, {"x"});
    launch.detached = c.detached;
    auto started = ChildProcess::start(launch);
    ASSERT_FALSE(started) << c.path;
    EXPECT_EQ(started.error(), c.error) << c.path;
    EXPECT_TRUE(no_child_left()) << c.path;
  }
  // /bin/true itself would run; the empty argument list alone makes start refuse.
  EXPECT_FALSE(ChildProcess::start(program("/bin/true", {})));  // no argv[0]
}

TEST(ChildProcess, WaitsEndAtTheirLimitAndTerminateEndsTheWholeGroup) {
  testing::TempDir dir;
  // The helper keeps no copy of stdout, so only the shell holds it open.
  ChildLaunch launch = shell("sleep 60 >/dev/null & echo $! > '" + (dir / "helper").string() + "'; sleep 60");
  launch.capture_output = true;
  launch.own_process_group = true;
  auto child = ChildProcess::start(launch);
  ASSERT_TRUE(child) << child.error();

  const auto before = std::chrono::steady_clock::now();
  // An empty optional means that time ran out with the output still open, unlike the empty string
  // of a child that closed it without writing.
  EXPECT_EQ(child->read_output(200ms), std::nullopt);
  EXPECT_FALSE(child->wait_exit(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // hang check only

  // The shell's redirection creates the file before echo fills it, so the loop waits for content,
  // not existence; std::stoi would throw on an empty string.
  for (int i = 0; i < 500 && read_text(dir / "helper").empty(); ++i) std::this_thread::sleep_for(10ms);
  const pid_t helper = std::stoi(read_text(dir / "helper"));
  // The child leads its own group, so the group's id is the child's pid, and a signal to the group
  // reaches the helper as well.
  EXPECT_EQ(::getpgid(helper), child->pid());
  child->terminate(2s);
  ASSERT_TRUE(child->exit_status());
  EXPECT_TRUE(WIFSIGNALED(*child->exit_status()));
  // SIGTERM was enough within the two seconds; a child that had to be killed would show SIGKILL.
  EXPECT_EQ(WTERMSIG(*child->exit_status()), SIGTERM);
  // The helper went with it (gone, or a zombie waiting for init).
  bool helper_ended = false;
  for (int i = 0; i < 500 && !helper_ended; ++i) {
    const std::string stat = read_text(fs::path("/proc") / std::to_string(helper) / "stat");
    // In this file the state letter follows the command name in parentheses, as in "(sleep) Z ".
    // The helper is the shell's child and not ours, so waitpid cannot answer for it.
    helper_ended = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!helper_ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(helper_ended);
  EXPECT_TRUE(no_child_left());
}

TEST(ChildProcess, ADroppedChildIsEndedAndReaped) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::start(shell("sleep 60"));
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    // The new object takes over the process. At the end of the block it is destroyed first and the
    // emptied one after it, which must then have nothing left to end.
    ChildProcess moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Signal 0 only asks whether the pid exists. A zombie would still answer with 0, so -1 shows
  // that the child was reaped and not merely killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(no_child_left());
}

TEST(LocateProgram, SearchesThePathUnlessGivenAPath) {
  testing::TempDir dir;
  const fs::path tool = dir / "tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "tool") << "not executable";
  // The search must pass over a "tool" without the execute bit and a folder that does not exist
  // before it finds the right one in the third place.
  const std::string search = (dir / "sub").string() + ":/nonexistent:" + dir.path().string();
  EXPECT_EQ(locate_program("tool", search), tool.string());
  // A name with a slash is returned as given, without a search and without a check that it exists.
  EXPECT_EQ(locate_program("./anything", search), "./anything");
  EXPECT_EQ(locate_program("missing", search).error(), "missing: 文件或文件夹不存在，请检查它是否已被移动或删除");
}

}  // namespace
}  // namespace lumora::platform
