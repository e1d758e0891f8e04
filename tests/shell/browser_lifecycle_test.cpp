// Browsers behind the shell: one that dies is noticed and its windows are
// reported closed, after which the profile starts again; closing a window or
// a profile is reported, and so is a page closed outside the shell; a
// debugging port exists only when asked for.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "cdp/connection.h"
#include "cdp/websocket_transport.h"
#include "shell_fixture.h"
#include "support/process_arguments.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using json::Value;
using testing_support::ShellTest;

// The main browser process of a profile (helpers carry a --type switch).
pid_t browser_pid(const std::filesystem::path& profile) {
  const std::string wanted = "--user-data-dir=" + profile.string();
  for (const auto& [pid, arguments] : testing::running_processes()) {
    const bool ours = std::ranges::find(arguments, wanted) != arguments.end();
    const bool helper = std::ranges::any_of(arguments, [](const std::string& a) { return a.starts_with("--type="); });
    if (ours && !helper) return pid;
  }
  return 0;
}

class BrowserLifecycleTest : public ShellTest {
 protected:
  ShellEvents events() override {
    ShellEvents events;
    events.window_closed = [this](const std::string& label, WindowCloseReason reason) {
      std::lock_guard lock(mutex_);
      reports_.push_back("closed " + label + " " + std::to_string(static_cast<int>(reason)));
      changed_.notify_all();
    };
    events.browser_exited = [this](const std::filesystem::path& profile, const std::string&) {
      std::lock_guard lock(mutex_);
      reports_.push_back("exited " + profile.filename().string());
      changed_.notify_all();
    };
    return events;
  }

  std::vector<std::string> wait_reports(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return reports_.size() >= count; });
    return reports_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
};

TEST_F(BrowserLifecycleTest, ABrowserThatDiesIsReportedAndItsProfileStartsAgain) {
  ASSERT_TRUE(shell->create(spec("main", "main", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(shell->create(spec("main-2", "main", "http://fixture.localhost/b.html")));
  ASSERT_TRUE(shell->create(spec("elsewhere", "other", "http://fixture.localhost/b.html")));
  ASSERT_TRUE(wait_title("main", "a"));
  pid_t pid = browser_pid(home / "main");
  ASSERT_GT(pid, 0);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto reports = wait_reports(3);
  EXPECT_EQ(reports, (std::vector<std::string>{"closed main 2", "closed main-2 2", "exited main"}));
  EXPECT_EQ(shell->labels(), std::vector<std::string>{"elsewhere"});
  auto gone = shell->evaluate("main", "1", 1s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "no window labelled main");
  // The other profile's window runs on (its page may still be loading on a
  // busy machine).
  EXPECT_TRUE(wait_title("elsewhere", "b"));

  // What the program does to bring its main window back.
  ASSERT_TRUE(shell->create(spec("main", "main", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("main", "a"));
  EXPECT_NE(browser_pid(home / "main"), pid);
}

// A profile folder copied while its browser ran, here or on another
// computer, carries that browser's singleton links: the copy's own browser
// still starts on it, and the browser the links came from runs on,
// keeping its own, also when its folder is moved under it.
TEST_F(BrowserLifecycleTest, AProfileCopiedWithAnotherBrowsersLinksStillStarts) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(shell->create(spec("origin", "origin", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("origin", "a"));
  const fs::path origin_lock = home / "origin" / "SingletonLock";
  ASSERT_TRUE(fs::is_symlink(origin_lock));
  const fs::path origin_lock_target = fs::read_symlink(origin_lock);

  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, fs::path>> links;  // name in the folder, what it points to
  } cases[] = {
      {"copied while its browser ran on this computer",
       {{"SingletonLock", origin_lock_target},
        {"SingletonSocket", fs::read_symlink(home / "origin" / "SingletonSocket")},
        {"SingletonCookie", fs::read_symlink(home / "origin" / "SingletonCookie")}}},
      {"copied from another computer while its browser ran there",
       {{"SingletonLock", "seller-old-pc-4242"},
        {"SingletonSocket", "/tmp/org.chromium.Chromium.gone/SingletonSocket"},
        {"SingletonCookie", "1234567890"}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string profile = "copy-" + std::to_string(++number);
    fs::create_directories(home / profile);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, home / profile / name);
    auto created = shell->create(spec(profile, profile, "http://fixture.localhost/b.html"));
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(wait_title(profile, "b"));
  }
  EXPECT_EQ(*shell->evaluate("origin", "document.title", 2s), Value("a"));
  EXPECT_EQ(fs::read_symlink(origin_lock), origin_lock_target);

  // The folder moved while its browser runs on: that browser still holds
  // it, so a second one is not let in beside it.
  fs::rename(home / "origin", home / "origin-moved");
  EXPECT_FALSE(shell->create(spec("second", "origin-moved", "http://fixture.localhost/b.html")));
  EXPECT_EQ(fs::read_symlink(home / "origin-moved" / "SingletonLock"), origin_lock_target);
}

TEST_F(BrowserLifecycleTest, ClosingWindowsAndProfilesIsReportedAsAsked) {
  ASSERT_TRUE(shell->create(spec("one", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(shell->create(spec("two", "profile", "http://fixture.localhost/b.html")));
  ASSERT_TRUE(wait_title("one", "a"));
  ASSERT_TRUE(shell->close("one"));
  ASSERT_TRUE(shell->evaluate("two", "0", 2s));
  pid_t pid = browser_pid(home / "profile");
  ASSERT_TRUE(shell->close_profile(home / "profile"));
  EXPECT_TRUE(shell->labels().empty());
  auto reports = wait_reports(2);
  EXPECT_EQ(reports, (std::vector<std::string>{"closed one 0", "closed two 0"}));
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
  EXPECT_TRUE(std::filesystem::is_directory(home / "profile"));
  ASSERT_TRUE(shell->close_profile(home / "never-started"));
}

TEST_F(BrowserLifecycleTest, ADebuggingPortIsOpenedOnlyWhenAsked) {
  ASSERT_TRUE(shell->create(spec("private", "private", "http://fixture.localhost/a.html")));
  auto spec_with_port = spec("tested", "tested", "http://fixture.localhost/b.html");
  spec_with_port.debugging_port = true;
  ASSERT_TRUE(shell->create(spec_with_port));
  ASSERT_TRUE(wait_title("tested", "b"));

  EXPECT_FALSE(std::filesystem::exists(home / "private" / "DevToolsActivePort"));
  auto address = shell->debugging_address(home / "tested");
  ASSERT_TRUE(address) << address.error();
  auto transport = cdp::connect_websocket(address->websocket_url(), 5s);
  ASSERT_TRUE(transport) << transport.error();
  cdp::Connection connection(std::move(*transport));
  auto targets = connection.call("Target.getTargets", {}, {}, 5s);
  ASSERT_TRUE(targets) << targets.error();
  std::string target_id;
  for (const auto& info : targets->find("targetInfos")->as_array()) {
    if (*info.find("url") == Value("http://fixture.localhost/b.html")) target_id = info.find("targetId")->as_string();
  }
  ASSERT_FALSE(target_id.empty());
  EXPECT_FALSE(shell->debugging_address(home / "nobody"));
  auto without = shell->debugging_address(home / "private");
  ASSERT_FALSE(without);
  EXPECT_NE(without.error().find("without a debugging port"), std::string::npos);

  // A page closed outside the shell (as by the user) leaves the registry.
  ASSERT_TRUE(connection.call("Target.closeTarget", Value::object({{"targetId", target_id}}), {}, 5s));
  EXPECT_EQ(wait_reports(1), std::vector<std::string>{"closed tested 1"});
  EXPECT_EQ(shell->labels(), std::vector<std::string>{"private"});
}

}  // namespace
}  // namespace lumora::shell
