// A seller adds a store in the real program's front end: the store is
// created with its primary account, the account's own login window opens
// on the platform's login page (played by the fixture page server) in a
// profile folder of its own, and the first check of that login finds the
// window still on its login page. Removing the store again from the view
// closes that window, ends its browser and deletes the profile folder. A
// program closed while such a window is open ends as it does without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "db/connection.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_page_server.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::click_button;
using testing::fill;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

std::filesystem::path data_dir(const std::filesystem::path& home) {
  return home / "data" / "app.lumora.workstation";
}

// One text value of the first row, or "" when there is none.
std::string query_text(const std::filesystem::path& home, const std::string& sql) {
  auto connection = db::open_database(data_dir(home) / "kestrelon.sqlite3");
  if (!connection) return "";
  auto values = testing::column0(*connection, sql);
  return values.empty() ? "" : values.front();
}

template <class Check>
bool eventually(Check check, std::chrono::milliseconds within = 20s) {
  return testing::eventually(check, within);
}

// Store 001 on Meituan with its primary account, added through the command
// layer; the account's id, or empty when the command failed.
std::string add_meituan_store(const std::filesystem::path& home) {
  auto added = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home.string(), "add_store",
       R"({"input":{"name":"美团测试店","platform":"美团","account_label":"主号","mode":"auto"}})"});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  if (added.exit_code != 0) return {};
  return query_text(home, "SELECT primary_account_id FROM stores WHERE id = '001'");
}

std::string click_containing(const std::string& scope, const std::string& text) {
  return "(() => { const b = [...document.querySelectorAll(" + json::to_text(json::Value(scope + " button")) +
         ")].find(b => b.innerText.includes(" + json::to_text(json::Value(text)) +
         ")); if (!b || b.disabled) return false; b.click(); return true; })()";
}

TEST(StoreFlow, AddingAStoreOpensItsAccountsOwnLoginWindowAndRemovingItCleansUp) {
  testing::TempDir home;
  testing::FixturePageServer pages;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;

  DesktopProgram program(home.path(), {}, {},
                         {"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages.switches_environment_value()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, click_button(".shell-nav", "AI 客服")));
  ASSERT_TRUE(page_shows(program, click_button(".page-content", "添加店铺并登录")));
  ASSERT_TRUE(page_shows(program, fill("[role=dialog] input.sv-input", "美团测试店")));
  ASSERT_TRUE(page_shows(program, fill("[role=dialog] select.sv-input", "美团")));
  ASSERT_TRUE(page_shows(program, click_button("[role=dialog]", "创建并连接")));

  // The store and its primary account exist; the first store is "001".
  ASSERT_TRUE(page_shows(program, text_is_shown("美团测试店")));
  EXPECT_EQ(query_text(home.path(), "SELECT name FROM stores WHERE id = '001'"), "美团测试店");
  const std::string account_id = query_text(home.path(), "SELECT primary_account_id FROM stores WHERE id = '001'");
  ASSERT_TRUE(account_id.starts_with("account-")) << account_id;

  // The login window opened on the platform's login page and was checked:
  // still on the login page, so the account waits for the seller's login.
  ASSERT_TRUE(eventually([&] {
    return !query_text(home.path(), "SELECT id FROM audit_events WHERE action = "
                                    "'platform_account.login_window_opened'")
                .empty();
  }));
  bool login_page_asked = false;
  for (const auto& request : pages.requests()) {
    if (request.host == domain::kMeituanMerchantHost && request.target.starts_with("/new_fe/login_gw")) {
      login_page_asked = true;
    }
  }
  EXPECT_TRUE(login_page_asked);
  EXPECT_EQ(query_text(home.path(), "SELECT verification_state FROM platform_accounts WHERE id = '" + account_id + "'"),
            "VERIFYING");

  // Its browser profile is the account's own, readable by this user only.
  const std::string profile_id =
      query_text(home.path(), "SELECT profile_id FROM platform_accounts WHERE id = '" + account_id + "'");
  const std::filesystem::path profile_dir = data_dir(home.path()) / "webview2" / "accounts" / profile_id;
  struct stat info {};
  ASSERT_EQ(stat(profile_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Starting the store is refused until this computer has verified the login.
  EXPECT_TRUE(page_shows(program, "[...document.querySelectorAll('.page-content button')].some(b => "
                                  "b.innerText.trim() === '开启自动接待' && b.disabled)"));

  // Removing it: the login check the flow opened is closed first, then the
  // store's more-actions dialog leads to the confirmation.
  ASSERT_TRUE(program.evaluate(
      "document.querySelectorAll('[role=dialog]').forEach(d => d.dispatchEvent(new KeyboardEvent('keydown', "
      "{key: 'Escape', bubbles: true}))), true"));
  ASSERT_TRUE(page_shows(program, "document.querySelector('[role=dialog]') === null"));
  ASSERT_TRUE(page_shows(program, click_button(".page-content", "更多")));
  ASSERT_TRUE(page_shows(program, click_containing("[role=dialog]", "删除这家店和它的登录账号")));
  ASSERT_TRUE(page_shows(program, click_button("[role=dialog]", "确定删除")));
  ASSERT_TRUE(eventually([&] { return query_text(home.path(), "SELECT count(*) FROM stores") == "0"; }));
  EXPECT_EQ(query_text(home.path(), "SELECT count(*) FROM audit_events WHERE action = 'store.deleted_with_accounts'"),
            "1");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(profile_dir); }));
  EXPECT_TRUE(page_shows(program, "!" + text_is_shown("美团测试店")));
}

TEST(StoreFlow, ClosingWithAnAccountsLoginWindowOpenEndsCleanly) {
  testing::TempDir home;
  testing::FixturePageServer pages;
  const std::string account_id = add_meituan_store(home.path());
  ASSERT_FALSE(account_id.empty());

  DesktopProgram program(home.path(), {}, {},
                         {"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages.switches_environment_value()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(program.evaluate("window.__LUMORA_IPC__.invoke('open_platform_login', {accountId: " +
                               json::to_text(json::Value(account_id)) + "}).then(() => 1)"));
  ASSERT_TRUE(eventually([&] {
    return !query_text(home.path(), "SELECT id FROM audit_events WHERE action = "
                                    "'platform_account.login_window_opened'")
                .empty();
  }));

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0);
}

// Two accounts kept from an older version whose ids reduce to one window
// label: the label is the older account's. With that account's login window
// open in the program, the newer account's page probe, hide, close and
// check are refused and leave the window to its owner, who still closes it.
TEST(StoreFlow, AnAccountWhoseLabelAnOlderAccountOwnsCannotReachItsLoginWindow) {
  testing::TempDir home;
  testing::FixturePageServer pages;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  {
    db::DbConnection connection = testing::open_file(data_dir(home.path()) / "kestrelon.sqlite3");
    testing::exec(connection, R"sql(
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, created_at, updated_at) VALUES
  ('s-old', '美团', '老店', 'REAL', '店-1', 't0', 't0'),
  ('s-new', '美团', '新店', 'REAL', '铺-1', 't1', 't1');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, status_message, enabled,
  auto_reconnect, created_at, updated_at) VALUES
  ('店-1', 's-old', '美团', '老号', 'p-old', 'before', 1, 0, 't0', 't0'),
  ('铺-1', 's-new', '美团', '新号', 'p-new', 'before', 1, 0, 't1', 't1');
)sql");
  }
  DesktopProgram program(home.path(), {}, {},
                         {"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages.switches_environment_value()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  const auto call = [&](const std::string& command, const std::string& account) {
    auto answer = program.evaluate("window.__LUMORA_IPC__.invoke('" + command + "', {accountId: " +
                                   json::to_text(json::Value(account)) +
                                   "}).then(() => 'ok', e => String(e && e.message ? e.message : e))");
    return answer ? std::string(answer->string_if().value_or("?")) : "evaluate failed: " + answer.error();
  };
  ASSERT_EQ(call("open_platform_login", "店-1"), "ok");
  ASSERT_TRUE(eventually([&] {
    return !query_text(home.path(), "SELECT id FROM audit_events WHERE action = "
                                    "'platform_account.login_window_opened' AND entity_id = '店-1'")
                .empty();
  }));
  for (const std::string command :
       {"probe_platform_surface", "check_platform_login", "hide_platform_login", "close_platform_login"}) {
    SCOPED_TRACE(command);
    const std::string answer = call(command, "铺-1");
    EXPECT_NE(answer.find("账号 铺-1 与已保存的账号 店-1 对应同一个后台会话窗口"), std::string::npos) << answer;
  }
  EXPECT_EQ(query_text(home.path(), "SELECT status_message FROM platform_accounts WHERE id = '铺-1'"), "before");
  EXPECT_EQ(query_text(home.path(), "SELECT count(*) FROM audit_events WHERE entity_id = '铺-1'"), "0");
  // The owner's window is still there to be checked and closed.
  ASSERT_EQ(call("check_platform_login", "店-1"), "ok");
  EXPECT_EQ(query_text(home.path(), "SELECT status_message FROM platform_accounts WHERE id = '店-1'"),
            "登录窗口存在；平台登录态仍需人工确认");
  ASSERT_EQ(call("close_platform_login", "店-1"), "ok");
}

// A store removed while its login window is still being opened: whichever
// comes first, no window of the removed account stays open and its profile
// folder (the platform login it holds) is deleted, and the opening answers
// in the seller's words.
TEST(StoreFlow, AStoreRemovedWhileItsLoginOpensLeavesNoWindowOrProfileBehind) {
  for (int removal_after_ms : {0, 40, 400}) {
    SCOPED_TRACE(removal_after_ms);
    testing::TempDir home;
    testing::FixturePageServer pages;
    const std::string account_id = add_meituan_store(home.path());
    ASSERT_FALSE(account_id.empty());
    const std::string profile_id = query_text(home.path(), "SELECT profile_id FROM platform_accounts");
    const std::filesystem::path profile_dir = data_dir(home.path()) / "webview2" / "accounts" / profile_id;

    DesktopProgram program(home.path(), {}, {},
                           {"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages.switches_environment_value()});
    {
      auto attached = program.attach();
      ASSERT_TRUE(attached) << attached.error();
    }
    const std::string id = json::to_text(json::Value(account_id));
    const std::string settle = "e => 'err ' + String(e && e.message ? e.message : e)";
    auto answers = program.evaluate(
        "(async () => { const opened = window.__LUMORA_IPC__.invoke('open_platform_login', {accountId: " + id +
        "}).then(() => 'ok', " + settle + "); await new Promise(r => setTimeout(r, " +
        std::to_string(removal_after_ms) + ")); const removed = window.__LUMORA_IPC__.invoke("
        "'remove_platform_account', {accountId: " + id + "}).then(() => 'ok', " + settle +
        "); return [await opened, await removed].join('|'); })()");
    ASSERT_TRUE(answers) << answers.error();
    const std::string both(answers->string_if().value_or(""));
    const auto bar = both.find('|');
    ASSERT_NE(bar, std::string::npos) << both;
    EXPECT_EQ(both.substr(bar + 1), "ok");
    const std::string opened = both.substr(0, bar);
    EXPECT_TRUE(opened == "ok" || opened == "err 启用中的账号档案 " + account_id + " 不存在") << opened;

    EXPECT_EQ(query_text(home.path(), "SELECT count(*) FROM platform_accounts"), "0");
    // The folder goes once no browser holds it; a window left open would
    // keep writing into it.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(profile_dir); })) << profile_dir;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(30s), 0);
  }
}

}  // namespace
}  // namespace lumora
