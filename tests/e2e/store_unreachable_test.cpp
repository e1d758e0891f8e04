// A seller adds a store while its platform cannot be reached: the login
// window opens on the browser's error page (the platform host refuses the
// connection) or on the platform's server error (HTTP 502). Within one poll
// the store bar says in Chinese that the platform's page could not be
// opened and what to do, instead of showing the store as connecting.
// A picture of the store bar is kept beside the test's build files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "db/connection.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_page_server.h"
#include "fakes/refusing_port.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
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

// The front end asks for the platform state every 4 s; the check the poll
// runs may wait up to 2 s on a page script.
constexpr auto kOnePoll = 4s + 2s;

std::string query_text(const std::filesystem::path& home, const std::string& sql) {
  auto connection = db::open_database(home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  if (!connection) return "";
  auto values = testing::column0(*connection, sql);
  return values.empty() ? "" : values.front();
}

// True while the store bar shows one of `texts`.
std::string store_bar_shows(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const auto& text : texts) list.push_back(json::Value(text));
  return "(() => { const bar = document.querySelector('.sv-store-settings'); return !!bar && " +
         json::to_text(list) + ".some(t => bar.innerText.includes(t)); })()";
}

// A PNG of the store bar, written beside the test's build files.
void keep_store_bar_picture(DesktopProgram& program, const std::string& name) {
  auto box = program.evaluate(
      "(() => { const r = document.querySelector('.sv-store-settings').closest('section, header, div')"
      ".getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height}; })()");
  ASSERT_TRUE(box) << box.error();
  testing::keep_picture(program, name, *box);
}

// Adds a Meituan store through the front end with the account browsers
// started with `switches` (one a line); checks the store bar within one poll
// of the login window's opening for one of the `expected` texts.
void add_store_and_expect(const std::string& switches, const std::vector<std::string>& expected,
                          const std::string& picture) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  DesktopProgram program(home.path(), {}, {}, {"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + switches});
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

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (query_text(home.path(), "SELECT id FROM audit_events WHERE action = 'platform_account.login_window_opened'")
             .empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(
      query_text(home.path(), "SELECT id FROM audit_events WHERE action = 'platform_account.login_window_opened'")
          .empty());

  EXPECT_TRUE(page_shows(program, store_bar_shows(expected), kOnePoll));
  EXPECT_FALSE(page_shows(program, store_bar_shows({"正在连接"}), 1s));
  const std::string status = query_text(home.path(), "SELECT status_message FROM platform_accounts");
  EXPECT_NE(std::find(expected.begin(), expected.end(), status), expected.end()) << status;
  EXPECT_EQ(query_text(home.path(), "SELECT verification_state FROM platform_accounts"), "EXPIRED");
  EXPECT_EQ(query_text(home.path(), "SELECT health_message FROM stores WHERE id = '001'"), status);
  // The login check the flow opens (it may open late) is closed for the picture.
  ASSERT_TRUE(page_shows(program,
                         "(() => { document.querySelectorAll('[role=dialog]').forEach(d => d.dispatchEvent("
                         "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))); "
                         "return document.querySelector('[role=dialog]') === null; })()"));
  ASSERT_NO_FATAL_FAILURE(keep_store_bar_picture(program, picture));
}

TEST(StoreUnreachable, RefusedConnectionIsReportedInTheStoreBarWithinOnePoll) {
  testing::FixturePageServer pages;  // for its certificate switch
  testing::RefusingPort refusing;
  const std::string switches = "--host-resolver-rules=MAP " + std::string(domain::kMeituanMerchantHost) +
                               " 127.0.0.1:" + std::to_string(refusing.port()) + "\n" +
                               pages.browser_switches().back() + "\n";
  // A browser that knows the computer is offline names every failed
  // connection so; on a networked computer the refusal is named.
  const std::string advice = "；请检查本机网络后在店铺条点「登录店铺」重新打开登录窗口";
  add_store_and_expect(switches,
                       {"平台登录页无法打开：平台服务器拒绝连接" + advice, "平台登录页无法打开：本机网络未连接" + advice},
                       "store-bar-connection-refused.png");
}

TEST(StoreUnreachable, ServerErrorIsReportedInTheStoreBarWithinOnePoll) {
  testing::FixturePageServer pages;
  pages.set_page("/new_fe/login_gw", {.status = 502, .body = "<html><body><h1>502 Bad Gateway</h1></body></html>"});
  add_store_and_expect(pages.switches_environment_value(),
                       {"平台登录页暂时无法打开：平台服务器出错（错误码 502）；请稍后在店铺条点「登录店铺」重新打开登录窗口"},
                       "store-bar-http-502.png");
}

}  // namespace
}  // namespace lumora
