// Opening 商家咚咚's local message bridge on a scripted desktop: the client's
// port is a loopback port of the test, which accepts connections only once
// the test (or the scripted start) opens it; time passes on a fake timer.
#include "jd_client/jd_message_bridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_desktop_system.h"
#include "fakes/refusing_port.h"
#include "fakes/stepped_pause_clock.h"
#include "support/temp_dir.h"

namespace lumora::jd_client {
namespace {

using std::chrono::milliseconds;

// A loopback port bound at once and accepting connections after open().
class LoopbackPort {
 public:
  // Binds without listening. The port number is then reserved and known to the test, while
  // connections to it are refused until open() is called, which is how a client without its bridge
  // looks from outside.
  LoopbackPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address was zero-initialised, so bind asks for port 0 and the system picks a free one.
    // getsockname has to come second, because it writes the chosen port back into the same
    // structure.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback port");
    }
    // The structure holds the port in network byte order; the tests need it in host order for
    // settings and command lines.
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { ::close(socket_); }
  // The object owns its descriptor, and a copy would close the same one a second time.
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // Listening is enough for a probe to succeed: the kernel completes the handshake from the
  // backlog, so no thread has to call accept.
  void open() { ::listen(socket_, 16); }
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

using FakeTimer = testing::SteppedPauseClock;

constexpr std::string_view kProgram = "C:\\JD\\pop_dd_workbench\\pop_dd_workbench.exe";

// One scripted computer for one test. The start callback captures this, so the object must stay
// where it was built; the port member, which cannot be copied, also keeps the struct from being
// copied.
struct Bridge {
  LoopbackPort port;
  testing::FakeDesktopSystem desktop;
  FakeTimer timer;

  // 商家咚咚 runs as process 20 with its workbench window 5; 京麦 runs too.
  Bridge() {
    desktop.running = {{.pid = 20, .executable_name = "pop_dd_workbench.exe", .executable_path = std::string(kProgram)},
                       {.pid = 30, .executable_name = "JMWorkStation.exe"}};
    desktop.windows = {{.handle = 5, .owner_pid = 20, .title = "咚咚工作台", .class_name = "Qt51511QWindowIcon",
                        .box = std::nullopt, .visible = true}};
    // The program has to exist as a file for the start to be possible; one failure case below
    // empties this list.
    desktop.files = {std::string(kProgram)};
    // Starting the program is what opens the port, so a restart succeeds only if the code really
    // reaches the start.
    desktop.on_start = [this] { port.open(); };
  }

  // Uses the fake timer, so waits of several seconds are added up and not actually slept.
  Result<JdBridgeResult> ensure() {
    return ensure_jd_message_bridge(desktop, {.host = "127.0.0.1", .port = port.port(), .install = {}}, timer);
  }
  // What was done to windows and processes (file look-ups left out).
  std::vector<std::string> actions() const {
    // The fake desktop logs look-ups together with actions. Dropping the "file " lines lets a test
    // compare the exact order of closes, terminations and starts without depending on how often a
    // path was checked.
    std::vector<std::string> done;
    for (const std::string& line : desktop.asked) {
      if (!line.starts_with("file ")) done.push_back(line);
    }
    return done;
  }
  // The expected start carries the test's own port, so a start with some other port fails the
  // comparison.
  std::string start_line() const {
    return "start " + std::string(kProgram) + " --remote-debugging-port=" + std::to_string(port.port());
  }
};

TEST(JdMessageBridge, PortAlreadyAnsweringLeavesTheClientAlone) {
  Bridge bridge;
  // The port accepts connections before the call, so the client must be reported as it is, with no
  // window closed and nothing started.
  bridge.port.open();
  auto result = bridge.ensure();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->started);
  EXPECT_EQ(result->client.process_id, 20u);
  EXPECT_TRUE(bridge.actions().empty());
}

TEST(JdMessageBridge, RestartsAClientWithoutThePort) {
  struct Case {
    const char* name;
    bool exits_on_close;
    bool exits_on_terminate;
    // The number after "close" is the window handle, 5; the first number after "terminate" is the
    // process, 20. The start line is added later because it contains a port known only at run
    // time.
    std::vector<std::string> asked_before_start;
    milliseconds waited;
  };
  const std::vector<Case> cases = {
      {"closes on request", true, false, {"close 5"}, milliseconds(0)},
      {"terminated after 8 s", false, true, {"close 5", "terminate 20 1"}, milliseconds(8100)},
  };
  for (const Case& c : cases) {
    Bridge bridge;
    // Exactly one of the two ways out is scripted for each row. A client that leaves when its
    // window is closed must not be terminated as well.
    if (c.exits_on_close) bridge.desktop.exit_on_close = {20};
    if (c.exits_on_terminate) bridge.desktop.exit_on_terminate = {20};
    auto result = bridge.ensure();
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_TRUE(result->started) << c.name;
    // The record is the one discovered before the restart.
    EXPECT_TRUE(result->client.running) << c.name;
    EXPECT_EQ(result->client.process_id, 20u) << c.name;
    std::vector<std::string> expected = c.asked_before_start;
    expected.push_back(bridge.start_line());
    EXPECT_EQ(bridge.actions(), expected) << c.name;
    // A client that closes on request costs no waiting at all. One that ignores the request uses
    // up 8100 ms of fake time before the restart is through.
    EXPECT_EQ(bridge.timer.slept, c.waited) << c.name;
    // 京麦 was neither closed nor terminated.
    EXPECT_EQ(bridge.desktop.running.back().pid, 30u) << c.name;
  }
}

TEST(JdMessageBridge, StartsAClientThatIsNotRunning) {
  Bridge bridge;
  // The first entry is process 20, so 京麦 remains as the only running program and must not be taken
  // for the client.
  bridge.desktop.running.erase(bridge.desktop.running.begin());
  // The installed-programs list gives the icon as a quoted path followed by ",0". The quotes and
  // the index have to be stripped, as the bare path is expected further down.
  bridge.desktop.program_icons["商家咚咚"] = {"\"" + std::string(kProgram) + "\",0"};
  auto result = bridge.ensure();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->started);
  // The record describes what was found before the start, so it still says not running although
  // the program has just been started.
  EXPECT_FALSE(result->client.running);
  EXPECT_EQ(result->client.executable_path, std::string(kProgram));
  EXPECT_EQ(bridge.actions(), std::vector<std::string>{bridge.start_line()});
}

TEST(JdMessageBridge, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    // Changes the standard scene before the call. A script that does nothing leaves a client that
    // neither closes nor terminates.
    std::function<void(Bridge&)> script;
    std::string text;  // "{port}" stands for the test's port
  };
  const std::vector<Case> cases = {
      {"no workbench window", [](Bridge& b) { b.desktop.windows[0].class_name = "QWidget"; },
       "商家咚咚已运行但未开启本地消息桥接；请先在官方客户端退出，再点击重试"},
      {"terminate refused", [](Bridge& b) { b.desktop.terminate_answer = false; },
       "商家咚咚仍未退出，无法重新启用本地消息桥接；请先在官方客户端退出后重试"},
      {"terminated yet still there", [](Bridge&) {},
       "商家咚咚旧进程无法结束，未启动新的本地消息桥接；请先在官方客户端退出后重试"},
      {"only 京麦 installed and running",
       [](Bridge& b) {
         // With process 20 and the program file both gone, 京麦 is all that is left, and it does not
         // stand in for the client.
         b.desktop.running.erase(b.desktop.running.begin());
         b.desktop.files.clear();
       },
       "未找到本机商家咚咚。请先安装并登录商家咚咚，再返回重试绑定。"},
      {"the program cannot start",
       [](Bridge& b) {
         // The client must leave first, otherwise the run would end at the failed termination and
         // never reach the start that is refused here.
         b.desktop.exit_on_close = {20};
         b.desktop.start_answer = fail(std::string("拒绝访问。"));
       },
       "无法启动商家咚咚（" + std::string(kProgram) + "）：拒绝访问。"},
      {"the port never opens",
       [](Bridge& b) {
         b.desktop.exit_on_close = {20};
         // The start itself succeeds but nothing opens the port, so the wait for the bridge runs
         // out.
         b.desktop.on_start = nullptr;
       },
       "商家咚咚已启动，但 {port} 本地消息桥接仍未就绪；请确认官方客户端版本支持本地消息通道后重试"},
  };
  for (const Case& c : cases) {
    Bridge bridge;
    c.script(bridge);
    auto result = bridge.ensure();
    ASSERT_FALSE(result) << c.name;
    std::string text = c.text;
    // The placeholder is six characters long. It is filled in here because the port number differs
    // from run to run.
    if (auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, std::to_string(bridge.port.port()));
    EXPECT_EQ(result.error(), text) << c.name;
  }
}

TEST(JdMessageBridge, FailuresLeaveTheProcessesAndStartNothing) {
  Bridge bridge;
  // Process 20 is still running but has no window to close. The call gives up there and does not
  // fall back to termination.
  bridge.desktop.windows.clear();
  ASSERT_FALSE(bridge.ensure());
  EXPECT_TRUE(bridge.actions().empty());
  EXPECT_EQ(bridge.desktop.running.size(), 2u);

  Bridge stubborn;
  ASSERT_FALSE(stubborn.ensure());
  EXPECT_EQ(stubborn.actions(), (std::vector<std::string>{"close 5", "terminate 20 1"}));
  // The 3000 ms on top of the 8100 ms are spent waiting for the terminated process to disappear,
  // which it never does here.
  EXPECT_EQ(stubborn.timer.slept, milliseconds(8100 + 3000));
}

// This computer's desktop: processes from a /proc-like folder, no windows,
// no installed-programs list, no program started.
TEST(JdMessageBridge, ThisComputersDesktopReportsWhatItCannotDo) {
  testing::TempDir proc;
  testing::TempDir empty_proc;
  // A port that refuses connections keeps the probe from succeeding, so each call goes on to look
  // for the client.
  testing::RefusingPort refusing;
  const JdBridgeSettings settings{.host = "127.0.0.1", .port = refusing.port(), .install = {}};
  FakeTimer timer;

  auto nothing = platform::linux_desktop_system(empty_proc.path());
  auto absent = ensure_jd_message_bridge(*nothing, settings, timer);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "未找到本机商家咚咚。请先安装并登录商家咚咚，再返回重试绑定。");

  std::filesystem::create_directories(proc.path() / "20");
  // A /proc cmdline ends each argument with a NUL byte, hence the explicit '\0' and the binary
  // mode. The path uses backslashes, so the program name has to be recognised in a Windows path on
  // this system too.
  std::ofstream(proc.path() / "20" / "cmdline", std::ios::binary)
      << std::string("C:\\JD\\pop_dd_workbench.exe") << '\0';
  auto running = platform::linux_desktop_system(proc.path());
  auto no_bridge = ensure_jd_message_bridge(*running, settings, timer);
  ASSERT_FALSE(no_bridge);
  EXPECT_EQ(no_bridge.error(), "商家咚咚已运行但未开启本地消息桥接；请先在官方客户端退出，再点击重试");

  // A configured program that exists cannot be started here.
  testing::TempDir install;
  const std::string program = (install.path() / "pop_dd_workbench.exe").string();
  std::ofstream(program) << "MZ";
  // This desktop has no processes, so the configured path leads straight to the start, and the
  // failure text must name that path.
  auto installed = ensure_jd_message_bridge(
      *nothing, {.host = "127.0.0.1", .port = refusing.port(), .install = {.dongdong_path = program,
                                                                          .jingmai_path = std::nullopt}},
      timer);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "无法启动商家咚咚（" + program + "）：本机桌面不能启动 Windows 程序");
}

TEST(JdMessageBridge, PortProbeOnlyReachesLoopback) {
  LoopbackPort open;
  open.open();
  testing::RefusingPort refusing;
  // Both loopback spellings reach the listening socket. The remaining hosts use the same open port
  // number and must still give false, so an open local port never vouches for another address.
  EXPECT_TRUE(tcp_port_answers("127.0.0.1", open.port(), milliseconds(250)));
  EXPECT_TRUE(tcp_port_answers("localhost", open.port(), milliseconds(250)));
  EXPECT_FALSE(tcp_port_answers("127.0.0.1", refusing.port(), milliseconds(250)));
  EXPECT_FALSE(tcp_port_answers("192.0.2.1", open.port(), milliseconds(250)));
  EXPECT_FALSE(tcp_port_answers("127.0.0.2", open.port(), milliseconds(250)));
  EXPECT_FALSE(tcp_port_answers("jd.example", open.port(), milliseconds(250)));
}

}  // namespace
}  // namespace lumora::jd_client
