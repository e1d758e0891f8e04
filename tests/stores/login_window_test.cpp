// Opening, hiding, closing and checking an account's login surface, on a
// scripted window shell and scripted desktop clients over a real database:
// which window steps run in which order, what each failure answers and what
// it leaves behind (status message, audit event, window), and what the
// JD and Qianniu roads do instead of a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command/command_context.h"
#include "common/json/json.h"
#include "fakes/fake_desktop_clients.h"
#include "fakes/fake_window_shell.h"
#include "sessions/system_desktop_clients.h"
#include "shell/browser_process.h"
#include "stores/login_check_commands.h"
#include "stores/login_window_close.h"
#include "stores/login_verification.h"
#include "stores/login_window_open.h"
#include "stores/page_load_check.h"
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

  desktop::LoginSurfaces surfaces() { return {.shell = shell_.get(), .clients = clients_.get()}; }
  // A shell without windows and with an empty journal, and clients with
  // nothing running, for the next case.
  void reset_surfaces() {
    shell_ = std::make_unique<FakeWindowShell>();
    clients_ = std::make_unique<testing::FakeDesktopClients>();
  }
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
    shell::WindowOptions spec;
    spec.label = std::string(label);
    spec.url = std::move(url);
    spec.title = "后台会话";
    spec.visible = false;
    ASSERT_TRUE(shell_->create(spec));
  }

  std::unique_ptr<FakeWindowShell> shell_ = std::make_unique<FakeWindowShell>();
  std::unique_ptr<testing::FakeDesktopClients> clients_ = std::make_unique<testing::FakeDesktopClients>();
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

TEST_F(LoginWindowTest, AFirstOpenBuildsTheIsolatedWindowOnTheLoginPage) {
  auto opened = open_platform_login(surfaces(), paths(), "a-pdd");
  ASSERT_TRUE(opened) << opened.error();

  const std::string label = "platform-login-a-pdd";
  const std::string login(kPinduoduoLogin);
  EXPECT_EQ(window_steps(), steps_on(label, {"create " + login, "navigate " + login, "show", "unminimise", "centre",
                                             "focus"}));
  auto spec = shell_->spec(label);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->title, "拼多多主号 · 登录");
  EXPECT_EQ(std::tie(spec->width, spec->height, spec->min_width, spec->min_height),
            std::make_tuple(1120, 760, 860, 600));
  EXPECT_TRUE(spec->visible);
  EXPECT_TRUE(spec->centred);
  const fs::path profile = paths().local_data_dir / "webview2" / "accounts" / "p-pdd";
  EXPECT_EQ(spec->profile_dir, profile);
  EXPECT_EQ(spec->browser_switches,
            (std::vector<std::string>{"--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                                      "--disable-background-timer-throttling"}));
  ASSERT_TRUE(spec->navigation_handler);
  EXPECT_TRUE(spec->navigation_handler("about:blank"));
  EXPECT_TRUE(spec->navigation_handler("https://shop.mms.pinduoduo.com/home"));
  EXPECT_FALSE(spec->navigation_handler("http://mms.pinduoduo.com/login/"));
  EXPECT_FALSE(spec->navigation_handler("https://evil.example.com/"));

  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const std::vector<std::string> events = audits("a-pdd");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            "platform_account.login_window_opened|{\"automaticVerification\":true,"
            "\"navigation\":\"WHITELIST_PLUS_ABOUT_BLANK_BOOTSTRAP\",\"platform\":\"拼多多\","
            "\"profileId\":\"p-pdd\",\"profilePathSource\":\"APP_LOCAL_DATA\",\"target\":\"" +
                login + "\",\"windowLabel\":\"" + label + "\"}");
}

// An existing window of the label is brought forward as it is; it goes back
// to the login page only when its page is off target or cannot be read.
TEST_F(LoginWindowTest, AnExistingWindowIsBroughtForwardAndNavigatedOnlyWhenOffTarget) {
  const std::string label = "platform-login-a-pdd";
  const std::string login(kPinduoduoLogin);
  struct Case {
    std::string current;
    bool unreadable;
    bool navigates;
    // What the page says of its own loading; the window keeps the address
    // it could not load, so only the page can tell.
    std::string_view load = R"({"errorPage":false,"errorCode":"","httpStatus":200})";
  };
  const Case cases[] = {
      {"https://mms.pinduoduo.com/home", false, false},
      {"https://chat.mms.pinduoduo.com/chat-merchant", false, false},
      {"https://www.example.com/", false, true},
      {"http://mms.pinduoduo.com/home", false, true},
      {"about:blank", false, true},
      {"https://mms.pinduoduo.com/home", true, true},
      {"https://mms.pinduoduo.com/home", false, true,
       R"({"errorPage":true,"errorCode":"ERR_INTERNET_DISCONNECTED","httpStatus":0})"},
      {"https://mms.pinduoduo.com/home", false, true, R"({"errorPage":false,"errorCode":"","httpStatus":502})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + (c.unreadable ? " (unreadable)" : "") + std::string(c.load));
    reset_surfaces();
    leave_session_window(label, c.current);
    if (c.unreadable) shell_->fail_operation("current_url", "page gone");
    const json::Value load = *json::from_text<json::Value>(c.load);
    shell_->set_evaluator([load](std::string_view, std::string_view script) -> shell::EvaluateResult {
      if (script == stores::page_load_check()) return load;
      return json::Value();
    });

    auto opened = open_platform_login(surfaces(), paths(), "a-pdd");
    ASSERT_TRUE(opened) << opened.error();

    std::vector<std::string> expected = steps_on(label, {"show", "unminimise", "centre", "focus"});
    if (c.navigates) expected.push_back(fmt::format("navigate {} {}", label, login));
    std::vector<std::string> steps = window_steps();
    steps.erase(steps.begin());  // the test's own create
    EXPECT_EQ(steps, expected);
    // The session window keeps what it was built with.
    EXPECT_EQ(shell_->spec(label)->title, "后台会话");
    EXPECT_TRUE(shell_->is_visible(label));
  }
}

// A window whose page answers no script (its renderer crashed) cannot be
// brought back: it is closed and the login window built again on the
// account's profile, which then shows the login page.
TEST_F(LoginWindowTest, AWindowWhosePageGivesNoAnswerIsBuiltAgain) {
  const std::string label = "platform-login-a-pdd";
  const std::string login(kPinduoduoLogin);
  leave_session_window(label, "https://mms.pinduoduo.com/home");
  FakeWindowShell* shell = shell_.get();
  shell_->set_evaluator([shell, label](std::string_view, std::string_view) -> shell::EvaluateResult {
    if (shell->spec(label)->title == "后台会话") {
      return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "crashed"});
    }
    return json::Value();
  });

  auto opened = open_platform_login(surfaces(), paths(), "a-pdd");
  ASSERT_TRUE(opened) << opened.error();
  std::vector<std::string> steps = window_steps();
  steps.erase(steps.begin());  // the test's own create
  std::vector<std::string> expected = steps_on(label, {"close"});
  for (std::string& step : steps_on(label, {"create " + login, "navigate " + login, "show", "unminimise", "centre",
                                            "focus"})) {
    expected.push_back(std::move(step));
  }
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(shell_->spec(label)->title, "拼多多主号 · 登录");
  EXPECT_EQ(shell_->spec(label)->profile_dir, paths().local_data_dir / "webview2" / "accounts" / "p-pdd");
}

// A failing window step answers its text behind the prefix, writes it as
// the status message with a failure audit event, and leaves a window that
// was already built open.
TEST_F(LoginWindowTest, AFailingWindowStepIsReportedAndLeavesTheBuiltWindow) {
  const std::string label = "platform-login-a-pdd";
  struct Case {
    bool existing;
    std::string operation;
    std::string text;
  };
  const Case cases[] = {
      {false, "create", "创建隔离登录窗口失败: boom"},     {false, "navigate", "初始化登录窗口导航失败: boom"},
      {false, "show", "显示新登录窗口失败: boom"},         {false, "unminimise", "恢复新登录窗口失败: boom"},
      {false, "centre", "新登录窗口居中失败: boom"},       {false, "focus", "聚焦新登录窗口失败: boom"},
      {true, "show", "显示登录窗口失败: boom"},            {true, "unminimise", "恢复登录窗口失败: boom"},
      {true, "centre", "登录窗口居中失败: boom"},          {true, "focus", "聚焦登录窗口失败: boom"},
      {true, "navigate", "恢复登录窗口导航失败: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_surfaces();
    if (c.existing) leave_session_window(label, "https://www.example.com/");
    const std::size_t events_before = audits("a-pdd").size();
    shell_->fail_operation(c.operation, "boom");

    auto opened = open_platform_login(surfaces(), paths(), "a-pdd");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::string(kFailedPrefix) + c.text);
    EXPECT_EQ(account_state("a-pdd"), std::string(kFailedPrefix) + c.text + "|LOGGED_IN|VERIFIED|0\n");
    const std::vector<std::string> events = audits("a-pdd");
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), "platform_account.login_window_failed|{\"error\":\"" + c.text +
                                 "\",\"platform\":\"拼多多\",\"profileId\":\"p-pdd\",\"windowLabel\":\"" + label +
                                 "\"}");
    EXPECT_EQ(shell_->contains(label), c.operation != "create");
  }
}

// Refusals before any window step write nothing: no status, no audit
// event, no window, no profile folder.
TEST_F(LoginWindowTest, RefusalsBeforeTheWindowWriteNothing) {
  ASSERT_TRUE(shell::create_profile_folder(paths().local_data_dir / "webview2"));
  { std::ofstream(paths().local_data_dir / "webview2" / "accounts") << "not a folder"; }
  // The accounts folder is a file, so no profile folder can be made.
  // "店-1" and "铺-1" reduce to one window label; the older account owns it.
  ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
  verification_state, status_message, enabled, created_at, updated_at) VALUES
  ('店-1', 's-pdd', '拼多多', '旧号', 'p-old', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0'),
  ('铺-1', 's-pdd', '拼多多', '新号', 'p-new', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't1', 't1');
)sql"));
  struct Case {
    std::string account;
    bool with_shell;
    std::string text;
  };
  const Case cases[] = {
      {"a-none", true, "启用中的账号档案 a-none 不存在"},
      {"a-off", true, "启用中的账号档案 a-off 不存在"},
      {"a-tm", true, "平台 天猫 暂不支持本机登录或客户端绑定"},
      {"a-bad", true, "账号档案 ID 含有非法路径字符"},
      {"铺-1", true, "账号 铺-1 与已保存的账号 店-1 对应同一个后台会话窗口 platform-login--1，两个账号不能共用一个登录会话"},
      {"a-pdd", false, std::string(command::kNoDesktopText)},
      {"a-pdd", true, "无法创建隔离登录档案目录: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    const desktop::LoginSurfaces chosen = c.with_shell ? surfaces() : desktop::LoginSurfaces{.shell = nullptr, .clients = &sessions::system_desktop_clients()};
    auto opened = open_platform_login(chosen, paths(), c.account);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with(c.text)) << opened.error();
    EXPECT_TRUE(audits(c.account).empty());
    if (c.account != "a-none") {
      EXPECT_EQ(account_state(c.account), "before|LOGGED_IN|VERIFIED|0\n");
    }
  }
  EXPECT_TRUE(shell_->journal().empty());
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
    reset_surfaces();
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

// A login page that could not load is why the store is not connected: it
// stays the card's reason when the window is closed, closed again, or found
// closed by a later check.
TEST_F(LoginWindowTest, ANetworkReasonOutlivesTheClosedLoginWindow) {
  const std::string failure =
      "平台登录页无法打开：本机网络未连接；请检查本机网络后在店铺条点「登录店铺」重新打开登录窗口";
  exec("UPDATE platform_accounts SET status_message = '" + failure + "' WHERE id = 'a-pdd'");
  const std::string closed = "软件内登录窗口已关闭，登录资料保留在本机；" + failure;
  for (int round = 0; round < 2; ++round) {
    auto done = close_platform_login(surfaces(), paths(), "a-pdd");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(account_state("a-pdd"), closed + "|LOGGED_IN|VERIFIED|1\n") << round;
  }
  const LoginObservation seen =
      verify_platform_login(surfaces(), connection_, "a-pdd", "拼多多", "主账号", "s-pdd", "拼多多店");
  EXPECT_EQ(seen.message, failure);
  EXPECT_FALSE(seen.surface_running);

  // Another account's plain text is left as the close writes it.
  auto other = close_platform_login(surfaces(), paths(), "a-tm");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(account_state("a-tm"), "软件内登录窗口已关闭，登录资料保留在本机|LOGGED_IN|VERIFIED|1\n");
}

TEST_F(LoginWindowTest, HideAndCloseWithoutAWindowOrWithAFailingOneAndForUnknownAccounts) {
  // No window, or no shell at all: the prompt still ends.
  ASSERT_TRUE(hide_platform_login(surfaces(), paths(), "a-pdd"));
  ASSERT_TRUE(close_platform_login(desktop::LoginSurfaces{.shell = nullptr, .clients = &sessions::system_desktop_clients()}, paths(), "a-pdd"));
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

// "店-1" and "铺-1" reduce to one window label, which the older account
// owns: the newer one may neither hide, close nor check that window as its
// own, and a refusal leaves the window and both accounts as they were.
TEST_F(LoginWindowTest, AnAccountRefusedItsLabelLeavesTheOwnersWindowAlone) {
  ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
  verification_state, status_message, enabled, created_at, updated_at) VALUES
  ('店-1', 's-pdd', '拼多多', '旧号', 'p-old', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't0', 't0'),
  ('铺-1', 's-pdd', '拼多多', '新号', 'p-new', 'LOGGED_IN', 'VERIFIED', 'before', 1, 't1', 't1');
)sql"));
  const std::string owners = "platform-login--1";
  const std::string refusal =
      "账号 铺-1 与已保存的账号 店-1 对应同一个后台会话窗口 platform-login--1，两个账号不能共用一个登录会话；"
      "请删除账号 铺-1 后重新添加";
  using Command = Result<command::SnapshotAnswer> (*)(const desktop::LoginSurfaces&, const platform::AppPaths&,
                                                      std::string_view);
  const std::pair<std::string_view, Command> commands[] = {
      {"hide", &hide_platform_login}, {"close", &close_platform_login}, {"check", &check_platform_login}};
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(std::string(name));
    reset_surfaces();
    leave_session_window(owners, "https://mms.pinduoduo.com/home");
    ASSERT_TRUE(shell_->show(owners));
    const std::size_t steps_before = shell_->journal().size();
    auto refused = run(surfaces(), paths(), "铺-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), refusal);
    EXPECT_EQ(shell_->journal().size(), steps_before);  // not even read
    EXPECT_TRUE(shell_->is_visible(owners));
    EXPECT_EQ(account_state("铺-1"), "before|LOGGED_IN|VERIFIED|0\n");
    EXPECT_TRUE(audits("铺-1").empty());
  }
  // The owner still reaches its window.
  auto checked = check_platform_login(surfaces(), paths(), "店-1");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(account_state("店-1"), "登录窗口存在；平台登录态仍需人工确认|LOGGED_IN|VERIFIED|1\n");
  ASSERT_TRUE(hide_platform_login(surfaces(), paths(), "店-1"));
  EXPECT_FALSE(shell_->is_visible(owners));
  EXPECT_TRUE(shell_->contains(owners));
}

TEST_F(LoginWindowTest, AutoReconnectIsWrittenEveryTimeAndUnknownAccountsAreRefused) {
  for (bool enabled : {false, false, true}) {
    auto set = set_account_auto_reconnect(paths(), "a-pdd", enabled);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT auto_reconnect FROM platform_accounts WHERE id = 'a-pdd'"),
              enabled ? "1\n" : "0\n");
  }
  // The unchanged second setting is recorded as a repeat of the first, its
  // count written when the third comes.
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT action, json_extract(detail_json, '$.enabled'), "
                                      "json_extract(detail_json, '$.repeatCount') FROM audit_events "
                                      "WHERE entity_id = 'a-pdd' ORDER BY id"),
            "platform_account.auto_reconnect_changed|0|NULL\n"
            "platform_account.auto_reconnect_changed|0|1\n"
            "platform_account.auto_reconnect_changed|1|NULL\n");
  auto unknown = set_account_auto_reconnect(paths(), "a-none", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "账号档案 a-none 不存在");
}

// Qianniu: an in-app window of the label is hidden and closed first, then
// the workbench is shown or started; the status says which, and the login
// states stay as they were.
TEST_F(LoginWindowTest, TheQianniuRoadShowsOrStartsTheWorkbenchWithoutTouchingTheLogin) {
  const std::string label = "platform-login-a-qn";
  struct Case {
    desktop::QianniuOpenOutcome outcome;
    std::string text;
    std::string detail;
  };
  const Case cases[] = {
      {{.process_id = 31, .executable_path = "/opt/qn/AliWorkbench.exe", .started = true, .shown = true},
       "已启动千牛桌面工作台；请在官方客户端中完成登录并选择对应客服账号。软件尚未接通千牛自动回复。",
       "\"executablePath\":\"/opt/qn/AliWorkbench.exe\",\"identityVerified\":false,\"messageAccess\":false,"
       "\"platform\":\"淘宝\",\"processId\":31,\"profileId\":\"p-qn\",\"sendAccess\":false,"
       "\"shownToOperator\":true,\"started\":true}"},
      {{.process_id = 32, .executable_path = std::nullopt, .started = false, .shown = true},
       "已显示正在运行的千牛桌面工作台；请在官方客户端中选择对应客服账号。软件尚未接通千牛自动回复。",
       "\"executablePath\":null,\"identityVerified\":false,\"messageAccess\":false,\"platform\":\"淘宝\","
       "\"processId\":32,\"profileId\":\"p-qn\",\"sendAccess\":false,\"shownToOperator\":true,\"started\":false}"},
      {{},
       "已检测到千牛桌面工作台正在运行；请在官方客户端中选择对应客服账号。软件尚未接通千牛自动回复。",
       "\"executablePath\":null,\"identityVerified\":false,\"messageAccess\":false,\"platform\":\"淘宝\","
       "\"processId\":null,\"profileId\":\"p-qn\",\"sendAccess\":false,\"shownToOperator\":false,"
       "\"started\":false}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_surfaces();
    leave_session_window(label, "https://www.goofish.com/");
    clients_->qianniu_open = c.outcome;
    const std::size_t events_before = audits("a-qn").size();

    auto opened = open_platform_login(surfaces(), paths(), "a-qn");
    ASSERT_TRUE(opened) << opened.error();

    EXPECT_EQ(window_steps(), steps_on(label, {"create https://www.goofish.com/", "hide", "close"}));
    EXPECT_EQ(clients_->calls().qianniu_opens, 1);
    EXPECT_EQ(account_state("a-qn"), c.text + "|LOGGED_IN|VERIFIED|1\n");
    const std::vector<std::string> events = audits("a-qn");
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), "platform.qianniu_desktop_client_opened|{\"accountLabel\":\"千牛主号\"," + c.detail);
  }

  // A window that cannot be hidden or closed does not stop the workbench;
  // a workbench that cannot be found or started writes nothing.
  reset_surfaces();
  leave_session_window(label, "about:blank");
  shell_->fail_operation("hide", "no");
  shell_->fail_operation("close", "no");
  ASSERT_NO_FATAL_FAILURE(exec("UPDATE platform_accounts SET status_message = 'before', last_heartbeat = NULL"));
  const std::size_t events_before = audits("a-qn").size();
  auto missing = open_platform_login(surfaces(), paths(), "a-qn");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), clients_->qianniu_open.error());
  EXPECT_EQ(clients_->calls().qianniu_opens, 1);
  EXPECT_EQ(account_state("a-qn"), "before|LOGGED_IN|VERIFIED|0\n");
  EXPECT_EQ(audits("a-qn").size(), events_before);
}

TEST_F(LoginWindowTest, TheJdRoadClosesTheOldWindowFirstAndReportsTheClient) {
  const std::string label = "platform-login-a-jd";

  // The old window cannot be closed: the client is not touched.
  leave_session_window(label, "about:blank");
  shell_->fail_operation("close", "stuck");
  auto stuck = open_platform_login(surfaces(), paths(), "a-jd");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "关闭旧京东网页登录窗口失败：stuck");
  EXPECT_EQ(clients_->calls().bridges, 0);
  EXPECT_EQ(account_state("a-jd"), "before|LOGGED_IN|VERIFIED|0\n");
  EXPECT_TRUE(audits("a-jd").empty());

  // The client cannot be made ready: its text, unchanged, everywhere.
  shell_->fail_operation("close", "");
  auto no_client = open_platform_login(surfaces(), paths(), "a-jd");
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error(), "未检测到正在运行的京麦或商家咚咚");
  EXPECT_FALSE(shell_->contains(label));
  EXPECT_EQ(account_state("a-jd"), "未检测到正在运行的京麦或商家咚咚|LOGGED_IN|VERIFIED|0\n");
  EXPECT_EQ(audits("a-jd"), (std::vector<std::string>{
                                "platform_account.desktop_client_failed|{\"error\":\"未检测到正在运行的京麦或商家咚咚\","
                                "\"identityVerified\":false,\"platform\":\"京东\"}"}));

  struct Case {
    desktop::JdBridgeOutcome outcome;
    std::vector<int> shown_windows;
    std::string detail;
  };
  const Case cases[] = {
      {{.process_id = std::nullopt, .executable_path = std::nullopt, .started = false,
        .kind = desktop::JdClientKind::kDongdong},
       {},
       "{\"automaticVerification\":true,\"client\":\"商家咚咚\",\"executablePath\":null,"
       "\"identityVerified\":false,\"loginDataAccessed\":false,\"platform\":\"京东\","
       "\"processId\":null,\"processName\":\"pop_dd_workbench.exe\",\"profileId\":\"p-jd\","
       "\"shownToOperator\":false,\"started\":false}"},
      {{.process_id = 4242, .executable_path = "/opt/jd/JMWorkStation.exe", .started = true,
        .kind = desktop::JdClientKind::kJingmai},
       {4242},
       "{\"automaticVerification\":true,\"client\":\"京麦\",\"executablePath\":\"/opt/jd/JMWorkStation.exe\","
       "\"identityVerified\":false,\"loginDataAccessed\":false,\"platform\":\"京东\","
       "\"processId\":4242,\"processName\":\"JMWorkStation.exe\",\"profileId\":\"p-jd\","
       "\"shownToOperator\":true,\"started\":true}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    reset_surfaces();
    clients_->bridge = c.outcome;
    clients_->workbench_windows = {4242};
    auto opened = open_platform_login(surfaces(), paths(), "a-jd");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(clients_->calls().shown_windows, c.shown_windows);
    EXPECT_EQ(audits("a-jd").back(), "platform_account.desktop_client_observed|" + c.detail);
  }
}

// The event of an open cannot be written, as on a full disk: the open
// answers the error, and the account keeps no login mark and no
// observation that no event accounts for (the window itself stays).
TEST_F(LoginWindowTest, AnOpenWhoseEventCannotBeWrittenLeavesTheAccountAsItWas) {
  exec("CREATE TRIGGER refuse_open_event BEFORE INSERT ON audit_events WHEN NEW.action IN "
       "('platform_account.login_window_opened', 'platform_account.desktop_client_observed') "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const auto account = [&](std::string_view id) {
    return testing::dump_joined_rows(connection_, "SELECT * FROM platform_accounts WHERE id = ?1",
                                     {db::SqlValue(id)}) +
           testing::dump_joined_rows(connection_,
                                     "SELECT s.* FROM stores s JOIN platform_accounts a ON a.store_id = s.id "
                                     "WHERE a.id = ?1",
                                     {db::SqlValue(id)});
  };
  for (std::string_view id : {"a-pdd", "a-jd"}) {
    SCOPED_TRACE(id);
    reset_surfaces();
    clients_->bridge = desktop::JdBridgeOutcome{.process_id = 4242, .executable_path = std::nullopt,
                                                .started = false, .kind = desktop::JdClientKind::kJingmai};
    const std::string before = account(id);
    auto opened = open_platform_login(surfaces(), paths(), id);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("database or disk is full"), std::string::npos) << opened.error();
    EXPECT_EQ(account(id), before);
  }
}

// The check reports what is there and writes only the status message,
// the heartbeat and its audit event.
TEST_F(LoginWindowTest, TheLoginCheckReportsEachSurfaceAndLeavesTheLoginAlone) {
  using desktop::JdClientKind;
  struct Case {
    std::string name;
    std::string account;
    std::function<void()> arrange;
    std::string text;
    std::string detail;
  };
  const Case cases[] = {
      {"both JD clients", "a-jd",
       [this] {
         clients_->run_jd_client(desktop::JdClientKind::kJingmai, 22);
         clients_->run_jd_client(desktop::JdClientKind::kDongdong, 11);
       },
       "已检测到商家咚咚正在运行；稳定账号与店铺 ID 尚未验证",
       "{\"client\":\"商家咚咚\",\"desktopClientRunning\":true,\"identityVerified\":false,\"processId\":11}"},
      {"京麦 only", "a-jd", [this] { clients_->run_jd_client(desktop::JdClientKind::kJingmai, 22); },
       "已检测到京麦正在运行；稳定账号与店铺 ID 尚未验证",
       "{\"client\":\"京麦\",\"desktopClientRunning\":true,\"identityVerified\":false,\"processId\":22}"},
      {"no JD client", "a-jd", [] {}, "未检测到正在运行的京麦/咚咚；平台身份尚未验证",
       "{\"client\":null,\"desktopClientRunning\":false,\"identityVerified\":false,\"processId\":null}"},
      {"two workbenches", "a-qn", [this] { clients_->qianniu_pids = {5, 6}; },
       "已检测到千牛桌面工作台正在运行；当前软件未接通消息读取和自动回复",
       "{\"desktopClientRunning\":true,\"identityVerified\":false,\"messageAccess\":false,"
       "\"processIds\":[5,6],\"sendAccess\":false}"},
      {"no workbench", "a-qn", [] {}, "未检测到千牛桌面工作台；请先打开并登录官方客户端",
       "{\"desktopClientRunning\":false,\"identityVerified\":false,\"messageAccess\":false,"
       "\"processIds\":[],\"sendAccess\":false}"},
      {"window on an allowed page", "a-pdd",
       [this] { leave_session_window("platform-login-a-pdd", "https://mms.pinduoduo.com/home"); },
       "登录窗口存在；平台登录态仍需人工确认",
       "{\"identityVerified\":false,\"urlAllowed\":true,\"windowOpen\":true}"},
      {"window on about:blank", "a-pdd",
       [this] { leave_session_window("platform-login-a-pdd", "about:blank"); },
       "登录窗口未打开；请先在软件内启动登录",
       "{\"identityVerified\":false,\"urlAllowed\":false,\"windowOpen\":true}"},
      {"unreadable window", "a-pdd",
       [this] {
         leave_session_window("platform-login-a-pdd", "https://mms.pinduoduo.com/home");
         shell_->fail_operation("current_url", "gone");
       },
       "登录窗口未打开；请先在软件内启动登录",
       "{\"identityVerified\":false,\"urlAllowed\":false,\"windowOpen\":true}"},
      {"no window", "a-pdd", [] {}, "登录窗口未打开；请先在软件内启动登录",
       "{\"identityVerified\":false,\"urlAllowed\":false,\"windowOpen\":false}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_surfaces();
    c.arrange();
    auto checked = check_platform_login(surfaces(), paths(), c.account);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(account_state(c.account), c.text + "|LOGGED_IN|VERIFIED|1\n");
    EXPECT_EQ(audits(c.account).back(), "platform_account.login_checked|" + c.detail);
    EXPECT_EQ(clients_->calls().bridges + clients_->calls().qianniu_opens, 0);
  }

  for (auto [account, text] : {std::pair{"a-none", "账号档案 a-none 不存在"},
                               std::pair{"a-tm", "平台 天猫 没有受控登录策略"}}) {
    auto refused = check_platform_login(surfaces(), paths(), account);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), text);
    EXPECT_TRUE(audits(account).empty());
  }
  EXPECT_EQ(account_state("a-tm"), "before|LOGGED_IN|VERIFIED|0\n");
}

}  // namespace
}  // namespace lumora::stores
