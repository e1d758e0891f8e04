// Opening a platform's customer-service surface in headless Chromium on the
// fixture back office: the menu entry found in a same-origin frame, clicked,
// and reported with its ancestors, handlers and the window the click opened
// (the page's own window.open still running), and the IM settings page
// loaded into a Meituan session window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "sessions/customer_service_surface.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

// Calls open_platform_customer_service in process and compares the JSON it returns with what the
// page shows and, for the menu click, with the audit row. The fixture seeds account m1; a test
// serves its pages, opens a window under this label, waits for the load and only then calls open.
// That call gets the account id and no label, so the id and this label have to lead to the same
// window.
constexpr std::string_view kLabel = "platform-login-m1";

class CustomerServiceSurfacePageTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    // The profile p-m1 is also the one the tests pass to windows.open, so the row and the window
    // describe the same session.
    ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', '美团', '店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, created_at, updated_at)
VALUES ('m1', 's1', '美团', '美团号', 'p-m1', 1, 't0', 't0');
)sql"));
  }

  // A fatal assertion leaves only the function it stands in, so callers wrap serve in
  // ASSERT_NO_FATAL_FAILURE again to stop the test itself.
  void serve(std::string_view file, std::string path) {
    ASSERT_NO_FATAL_FAILURE(windows.serve_fixture_file(file, std::move(path)));
  }

  Result<json::Value> open(std::optional<std::string> surface) {
    const CustomerServiceReach reach{.shell = windows.shell.get(), .clients = nullptr, .locks = &locks};
    return open_platform_customer_service(reach, state().db_path(), "m1", surface);
  }

  // A script that fails marks the test as failed but does not stop it; the caller goes on with a
  // null value.
  json::Value run(std::string_view script) {
    auto value = windows.shell->evaluate(kLabel, script, 3s);
    EXPECT_TRUE(value) << script;
    return value ? std::move(*value) : json::Value();
  }

  // Waits until the menu frame's own script has run.
  bool wait_menu_frame() {
    // 200 looks with 50 ms of sleep after each give the frame about 10 s, plus the time the
    // scripts take.
    for (int look = 0; look < 200; ++look) {
      // A new iframe first holds an empty document that already reads as complete, so readyState
      // alone could pass too early. pageOpen exists once the menu page's script has run, and !!
      // turns the check into a plain boolean.
      const json::Value ready = run(
          "(() => { const f = document.getElementById('menu-frame'); const w = f && f.contentWindow;"
          " return !!(w && w.pageOpen && w.document.readyState === 'complete'); })()");
      if (ready.bool_if() == true) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  lumora::testing::FixtureAccountWindows windows;
  // Shared by every open call within one test; gtest builds a new fixture for each test, so no
  // lock state carries over.
  desktop::WindowLocks locks;
};

TEST_F(CustomerServiceSurfacePageTest, EntryInASameOriginFrameIsClickedAndRecorded) {
  ASSERT_NO_FATAL_FAILURE(serve("cs_entry.html", "/cs-entry"));
  ASSERT_NO_FATAL_FAILURE(serve("cs_menu.html", "/cs-menu"));
  const std::string url = FixturePageServer::url(domain::kMeituanPharmacyHost, "/cs-entry");
  windows.open(std::string(kLabel), "p-m1", url);
  ASSERT_TRUE(windows.wait_page(kLabel, url));
  // wait_page is given the outer page's address, while the entry sits in the frame, so the frame
  // needs its own wait before the click.
  ASSERT_TRUE(wait_menu_frame());

  // No surface is named here, and the answer below reports CUSTOMER_TOOLS, which is therefore the
  // default.
  auto opened = open(std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  // Selectors start at the html element of the frame's own document, not of the outer page, so
  // they find the element only together with framePath. This one names the li that is reported as
  // the target; the entry is the span inside it.
  const std::string entry_path = "html > body > div.menu-root > ul.menu.vertical > li.menu-item.is-open";
  const json::Value expected = *json::from_text<json::Value>(json::to_text(json::Value::object({
      {"opened", true},
      {"code", "CUSTOMER_TOOLS_CLICK_DISPATCHED"},
      {"surface", "CUSTOMER_TOOLS"},
      {"framePath", "top > #menu-frame"},
      {"frameUrl", FixturePageServer::url(domain::kMeituanPharmacyHost, "/cs-menu")},
      {"entrySelector", entry_path + " > span.menu-label"},
      {"targetSelector", entry_path},
      {"targetTag", "li"},
      {"targetClassName", "menu-item is-open"},
      {"entryOuterHtml", R"(<span class="menu-label" labelpaths="客服管理,客服工具">客服工具</span>)"},
      {"message", "已点击平台客服工具入口；正在核对页面结构，尚未读取或发送消息"},
      {"eventHandlers",
       json::Value::array({
           json::Value::object({{"level", 0},
                                {"source", "react"},
                                {"name", "onClick"},
                                {"code", "function handleToolsClick() { return 'tools'; }"}}),
           json::Value::object({{"level", 0}, {"source", "react-prop"}, {"name", "href"}, {"value", "/im-tools"}}),
           json::Value::object({{"level", 1},
                                {"source", "onclick"},
                                {"name", "onclick"},
                                {"code", "function onclick(event) { openCustomerTools() }"}}),
       })},
      {"attemptedWindows", json::Value::array({json::Value::object({
                               {"url", "https://yiyao.meituan.com/im-tools?from=menu"},
                               {"target", "cs-tools"},
                               {"features", "width=800,height=600"},
                           })})},
  })));
  // Only the keys listed above are compared, so further keys in the answer do not fail here;
  // ancestorChain is one of them and is checked on its own.
  for (const auto& [key, value] : expected.as_object()) {
    const json::Value* got = opened->find(key);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(json::to_text(*got), json::to_text(value)) << key;
  }
  // The chain runs from the entry up six levels, each with its own selector.
  const json::Value* chain = opened->find("ancestorChain");
  ASSERT_NE(chain, nullptr);
  std::string levels;
  for (const json::Value& ancestor : chain->as_array()) {
    levels += fmt::format("{} {} id={} class={} | {}\n", json::to_text(*ancestor.find("level")),
                          ancestor.find("tag")->as_string(), ancestor.find("id")->as_string(),
                          ancestor.find("className")->as_string(), ancestor.find("selector")->as_string());
  }
  // Level 5 is the frame's html element, where the chain ends without crossing into the outer
  // page. Each class of an element becomes its own part of the selector: "menu vertical" gives
  // ul.menu.vertical.
  EXPECT_EQ(levels, "0 span id= class=menu-label | " + entry_path + " > span.menu-label\n" +
                        "1 li id= class=menu-item is-open | " + entry_path + "\n" +
                        "2 ul id= class=menu vertical | html > body > div.menu-root > ul.menu.vertical\n"
                        "3 div id= class=menu-root | html > body > div.menu-root\n"
                        "4 body id= class= | html > body\n"
                        "5 html id= class= | html\n");
  EXPECT_EQ(chain->as_array()[0].find("outerHtml")->as_string(), opened->find("entryOuterHtml")->as_string());

  // The page's own window.open ran for the click and is back in place.
  EXPECT_EQ(json::to_text(run("(() => { const w = document.getElementById('menu-frame').contentWindow;"
                              " return {calls: w.pageOpenCalls, restored: w.open === w.pageOpen}; })()")),
            R"({"calls":["https://yiyao.meituan.com/im-tools?from=menu"],"restored":true})");

  // The click is recorded with the page's whole answer.
  const std::string rows = testing::dump_joined_rows(
      connection_, "SELECT action, detail_json FROM audit_events WHERE entity_id = 'm1' ORDER BY id");
  const auto bar = rows.find('|');
  ASSERT_NE(bar, std::string::npos) << rows;
  EXPECT_EQ(rows.substr(0, bar), "platform.customer_service_tools_entry_clicked");
  // A dumped row reads action|detail and a newline, so the length leaves out the text before the
  // bar, the bar and the newline. For "a|{}\n" the bar is at 1 and the size is 5, which gives 5 -
  // 1 - 2 = 2 characters, "{}". A second row would stay in the text and spoil the parse.
  auto detail = json::from_text<json::Value>(rows.substr(bar + 1, rows.size() - bar - 2));
  ASSERT_TRUE(detail) << rows;
  EXPECT_EQ(*detail->find("result"), *opened);
  EXPECT_EQ(detail->find("sendAccess")->bool_if(), false);

  // A surface whose entry the page lacks, and a page with no menu at all.
  auto records = open("CHAT_RECORDS");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error(), "未找到平台聊天记录入口");
  const std::string plain = FixturePageServer::url(domain::kMeituanPharmacyHost, lumora::testing::kBackOfficePath);
  ASSERT_TRUE(windows.shell->navigate(kLabel, plain));
  ASSERT_TRUE(windows.wait_page(kLabel, plain));
  auto tools = open(std::nullopt);
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error(), "未找到平台客服工具入口");
  // The one row is that of the first click, so neither of the two failed calls has added an event.
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT COUNT(*) FROM audit_events WHERE entity_id = 'm1'"),
            "1\n");
}

TEST_F(CustomerServiceSurfacePageTest, ImSettingsLoadsTheSettingsPageIntoTheMeituanWindow) {
  // Served before the call, because the settings address must find a page at this path once the
  // window is sent there.
  windows.pages.set_page("/imworkbench/home", FixturePage{.body = "<!doctype html><title>IM</title><p>客服设置</p>"});
  const std::string start = FixturePageServer::url(domain::kMeituanPharmacyHost, lumora::testing::kBackOfficePath);
  windows.open(std::string(kLabel), "p-m1", start);
  // The window first settles on the back office page, so reaching the settings address later can
  // only come from the call.
  ASSERT_TRUE(windows.wait_page(kLabel, start));

  auto opened = open("IM_SETTINGS");
  ASSERT_TRUE(opened) << opened.error();
  const std::string settings = meituan_im_settings_url();
  EXPECT_EQ(opened->find("frameUrl")->as_string(), settings);
  EXPECT_TRUE(windows.wait_page(kLabel, settings));
  // The paragraph shows that the served page itself was loaded and not just its address taken.
  // to_text writes a string as JSON, hence the quotes within the expected text.
  EXPECT_EQ(json::to_text(run("document.querySelector('p').textContent")), R"("客服设置")");
}

}  // namespace
}  // namespace lumora::sessions
