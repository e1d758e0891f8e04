// Opening, hiding, closing and checking an account's login surface, on a
// scripted window shell and scripted desktop clients over a real database:
// which window steps run in which order, what each failure answers and what
// it leaves behind (status message, audit event, window), and what the
// JD and Qianniu roads do instead of a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_dispatcher.h"
#include "fakes/fake_window_shell.h"
#include "shell/browser_process.h"
#include "stores/login_check_commands.h"
#include "stores/login_window_close.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;
using shell::FakeWindowShell;

constexpr std::string_view kPinduoduoLogin = "https://mms.pinduoduo.com/login/";
constexpr std::string_view kFailedPrefix = "软件内登录窗口打开失败：";

// One store per platform kind, each with its account; every account starts
// logged in and verified, so any change of those states shows.
constexpr std::string_view kAccountsSql = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
  ('s-pdd', '拼多多', '拼多多店', 't0', 't0'),
  ('s-jd', '京东', '京东店', 't0', 't0'),
  ('s-qn', '淘宝', '淘宝店', 't0', 't0'),
  ('s-tm', '天猫', '天猫店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
  verification_state, status_message, enabled, created_at, updated_at) VALUES
  ('a-pdd', 's-pdd', '拼多多', '拼多多主号', 'p-pdd', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0'),
  ('a-off', 's-pdd', '拼多多', '停用号', 'p-off', 'LOGGED_IN', 'VERIFIED', 'before', 0, 't0', 't0'),
  ('a-bad', 's-pdd', '拼多多', '坏档案', '../escape', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0'),
  ('a-jd', 's-jd', '京东', '京东主号', 'p-jd', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0'),
  ('a-qn', 's-qn', '淘宝', '千牛主号', 'p-qn', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0'),
  ('a-tm', 's-tm', '天猫', '天猫主号', 'p-tm', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0');
)sql";

class LoginWindowTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(exec(kAccountsSql));
  }

  LoginSurfaces surfaces() { return {.shell = shell_.get(), .clients = nullptr}; }
  // A shell without windows and with an empty journal, for the next case.
  void reset_shell() { shell_ = std::make_unique<FakeWindowShell>(); }
  const platform::AppPaths& paths() { return state().paths(); }

  // "action detail" of every audit event of the account, oldest first.
  std::vector<std::string> audits(std::string_view account_id) {
    std::string rows = testing::dump_joined_rows(
        connection_, "SELECT action, detail_json FROM audit_events WHERE entity_id = ?1 ORDER BY id",
        {db::SqlValue(account_id)});
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < rows.size();) {
      std::size_t end = rows.find('\n', start);
      if (end == std::string::npos) end = rows.size();
      if (end > start) lines.push_back(rows.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // status_message|login_status|verification_state|last_heartbeat set?
  std::string account_state(std::string_view account_id) {
    return testing::dump_joined_rows(connection_,
                                     "SELECT status_message, login_status, verification_state, "
                                     "last_heartbeat IS NOT NULL FROM platform_accounts WHERE id = ?1",
                                     {db::SqlValue(account_id)});
  }
  // The window operations the shell saw, without the reads.
  std::vector<std::string> window_steps() {
    std::vector<std::string> steps;
    for (const std::string& entry : shell_->journal()) {
      if (!entry.starts_with("current_url ") && !entry.starts_with("evaluate ")) steps.push_back(entry);
    }
    return steps;
  }
  // Puts a window of the account's label on `url`, as the background
  // session cycle leaves one: hidden, with its own title and no policy.
  void leave_session_window(std::string_view label, std::string url) {
    shell::WindowSpec spec;
    spec.label = std::string(label);
    spec.url = std::move(url);
    spec.title = "后台会话";
    spec.visible = false;
    ASSERT_TRUE(shell_->create(spec));
  }

  std::unique_ptr<FakeWindowShell> shell_ = std::make_unique<FakeWindowShell>();
};

std::vector<std::string> steps_on(std::string_view label, std::initializer_list<std::string_view> operations) {
  std::vector<std::string> steps;
  for (std::string_view operation : operations) {
    std::string step(operation);
    const auto space = step.find(' ');
    if (space == std::string::npos) steps.push_back(fmt::format("{} {}", step, label));
    else steps.push_back(fmt::format("{} {}{}", step.substr(0, space), label, step.substr(space)));
  }
  return steps;
}





// Hiding and closing act on the window of the login label only for web-view
// and unsupported platforms; JD and Qianniu accounts only end the prompt.
TEST_F(LoginWindowTest, HideAndCloseWriteTheirTextsAndActOnWebWindowsOnly) {
  struct Case {
    std::string account;
    bool hide;
    std::string text;
    bool external;
  };
  const Case cases[] = {
      {"a-pdd", true, "软件内登录窗口已转入离屏后台，登录资料保留在本机", false},
      {"a-pdd", false, "软件内登录窗口已关闭，登录资料保留在本机", false},
      {"a-tm", true, "软件内登录窗口已转入离屏后台，登录资料保留在本机", false},
      {"a-tm", false, "软件内登录窗口已关闭，登录资料保留在本机", false},
      {"a-jd", true, "已结束本次绑定提示；京麦/咚咚客户端保持原状态", true},
      {"a-jd", false, "本次绑定提示已关闭；未关闭外部京麦/咚咚客户端", true},
      {"a-qn", true, "已结束本次绑定提示；千牛桌面工作台保持原状态", true},
      {"a-qn", false, "本次绑定提示已关闭；未关闭外部千牛桌面工作台", true},
      {"a-off", true, "软件内登录窗口已转入离屏后台，登录资料保留在本机", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + (c.hide ? " hide" : " close"));
    reset_shell();
    const std::string label = "platform-login-" + c.account;
    leave_session_window(label, "https://mms.pinduoduo.com/home");
    ASSERT_TRUE(shell_->show(label));
    const std::size_t events_before = audits(c.account).size();

    auto done = c.hide ? hide_platform_login(surfaces(), paths(), c.account)
                       : close_platform_login(surfaces(), paths(), c.account);
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(account_state(c.account), c.text + "|LOGGED_IN|VERIFIED|1\n");
    const std::vector<std::string> events = audits(c.account);
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), fmt::format("platform_account.login_window_{}|{{\"externalClientUnchanged\":{},"
                                         "\"platform\":\"{}\"}}",
                                         c.hide ? "hidden" : "closed", c.external,
                                         c.account == "a-tm"   ? "天猫"
                                         : c.account == "a-jd" ? "京东"
                                         : c.account == "a-qn" ? "淘宝"
                                                               : "拼多多"));
    EXPECT_EQ(shell_->contains(label), c.external || c.hide);
    EXPECT_EQ(shell_->is_visible(label), c.external);
  }
}

TEST_F(LoginWindowTest, HideAndCloseWithoutAWindowOrWithAFailingOneAndForUnknownAccounts) {
  // No window, or no shell at all: the prompt still ends.
  ASSERT_TRUE(hide_platform_login(surfaces(), paths(), "a-pdd"));
  ASSERT_TRUE(close_platform_login(LoginSurfaces{}, paths(), "a-pdd"));
  EXPECT_EQ(audits("a-pdd").size(), 2u);

  // A failing window step writes nothing.
  ASSERT_NO_FATAL_FAILURE(exec("UPDATE platform_accounts SET status_message = 'before', last_heartbeat = NULL"));
  leave_session_window("platform-login-a-pdd", "about:blank");
  shell_->fail_operation("hide", "hidden already gone");
  shell_->fail_operation("close", "close refused");
  auto hidden = hide_platform_login(surfaces(), paths(), "a-pdd");
  auto closed = close_platform_login(surfaces(), paths(), "a-pdd");
  ASSERT_FALSE(hidden);
  ASSERT_FALSE(closed);
  EXPECT_EQ(hidden.error(), "无法隐藏后台会话窗口: hidden already gone");
  EXPECT_EQ(closed.error(), "close refused");
  EXPECT_EQ(account_state("a-pdd"), "before|LOGGED_IN|VERIFIED|0\n");
  EXPECT_EQ(audits("a-pdd").size(), 2u);

  for (auto* end_login : {&hide_platform_login, &close_platform_login}) {
    auto unknown = end_login(surfaces(), paths(), "a-none");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "账号档案 a-none 不存在");
  }
}

TEST_F(LoginWindowTest, AutoReconnectIsWrittenEveryTimeAndUnknownAccountsAreRefused) {
  for (bool enabled : {false, false, true}) {
    auto set = set_account_auto_reconnect(paths(), "a-pdd", enabled);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT auto_reconnect FROM platform_accounts WHERE id = 'a-pdd'"),
              enabled ? "1\n" : "0\n");
  }
  EXPECT_EQ(audits("a-pdd"), (std::vector<std::string>{
                                 "platform_account.auto_reconnect_changed|{\"enabled\":false}",
                                 "platform_account.auto_reconnect_changed|{\"enabled\":false}",
                                 "platform_account.auto_reconnect_changed|{\"enabled\":true}",
                             }));
  auto unknown = set_account_auto_reconnect(paths(), "a-none", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "账号档案 a-none 不存在");
}

}  // namespace
}  // namespace lumora::stores
