// The application handle as the owner of the account windows' gate: the
// login and session windows built through a command's surfaces or the
// background cycle's pass it, a navigation asked once the handle closed it
// is refused without running the policy, and the close waits for one under
// way.
#include "app/application_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/command_dispatcher.h"
#include "command/command_context.h"
#include "fakes/fake_window_shell.h"
#include "sessions/session_window.h"
#include "stores/login_strategy.h"
#include "stores/login_window_open.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLoginPage = "https://mms.pinduoduo.com/login/";

class ApplicationHandleTest : public ::testing::Test {
 protected:
  shell::FakeWindowShell shell_;
  platform::AppPaths no_paths_;  // the handle's database is not used here
  CommandDispatcher dispatcher_{{}, no_paths_, nullptr};
  std::unique_ptr<ApplicationHandle> handle_ = std::make_unique<ApplicationHandle>(shell_, "main", dispatcher_);
};

TEST_F(ApplicationHandleTest, AccountWindowCallbacksDoNothingOnceTheHandleCloses) {
  // The gate a command's login window gets: the handle's own.
  const command::CommandContext context(no_paths_, nullptr, handle_.get(), nullptr);
  const auto gate = context.login_surfaces().window_gate;
  ASSERT_EQ(gate, handle_->account_window_gate());

  const auto login = stores::login_window_options("platform-login-a", "主号", stores::platform_login_strategy("拼多多"),
                                                  "/profiles/a", gate);
  const auto session = sessions::session_window_options(
      "platform-login-a", "主号", stores::platform_login_strategy("拼多多"), "/profiles/a", kLoginPage, gate);
  EXPECT_TRUE(login.navigation_handler(kLoginPage));
  EXPECT_TRUE(session.navigation_handler(kLoginPage));

  // A policy under way holds the close until it ends.
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<int> runs{0};
  const auto held = shell::gated_navigation(gate, [&](std::string_view) {
    ++runs;
    entered.set_value();
    release.get_future().wait();
    return true;
  });
  std::thread navigation([&] { EXPECT_TRUE(held("https://mms.pinduoduo.com/")); });
  entered.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { handle_->close_account_windows(); });
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  navigation.join();
  closing.get();

  // Later ones are refused and never reach the policy.
  EXPECT_FALSE(login.navigation_handler(kLoginPage));
  EXPECT_FALSE(session.navigation_handler(kLoginPage));
  EXPECT_FALSE(held("https://mms.pinduoduo.com/"));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(ApplicationHandleTest, TheGateClosesWithTheHandleAtTheLatest) {
  const auto login = stores::login_window_options("platform-login-a", "主号", stores::platform_login_strategy("拼多多"),
                                                  "/profiles/a", handle_->account_window_gate());
  EXPECT_TRUE(login.navigation_handler(kLoginPage));
  handle_.reset();
  EXPECT_FALSE(login.navigation_handler(kLoginPage));
}

}  // namespace
}  // namespace lumora::app
