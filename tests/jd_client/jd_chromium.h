// A stand-in for the JD merchant client: a headless Chromium of the test's
// own with a loopback debugging port (chosen free by the browser) and its
// own profile, showing the JD fixture pages from a plain HTTP server on
// 127.0.0.1 at addresses that contain the client's page fragments. The
// bridge reaches it through `endpoint`, exactly as it reaches the client.
//
// One browser serves a whole test group (started in SetUpTestSuite on the
// main thread, which outlives it); each test opens the pages it needs and
// closes them at its end, so every test sees only its own pages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cdp/connection.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "jd_client/jd_devtools_connector.h"
#include "shell/browser_process.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::jd_client {

class JdChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using namespace std::chrono_literals;
    home_ = new lumora::testing::TempDir();
    pages_ = new lumora::testing::FakeOpenAiServer();
    for (auto [file, path] : {std::pair{"jd_chat.html", "/jd/chathtml/index.html"},
                              std::pair{"jd_reception.html", "/jd/receptionHtml/index.html"},
                              std::pair{"jd_chat.html", "/shop/item"}}) {
      auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / file;
      pages_->on("GET", path, lumora::testing::FakeAnswer::text(200, lumora::testing::read_bytes(source)));
    }
    shell::BrowserLaunch launch;
    launch.profile_dir = *home_ / "jd-client";
    launch.debugging_port = true;
    // Page timers keep their pace whatever the browser thinks of visibility.
    for (const char* name : shell::kBackgroundPageSwitches) launch.extra_switches.emplace_back(name);
    auto started = shell::BrowserProcess::launch(launch);
    ASSERT_TRUE(started) << started.error();
    browser_ = started->release();
    auto address = shell::read_devtools_active_port(launch.profile_dir, 20s);
    ASSERT_TRUE(address) << address.error();
    endpoint_.port = address->port;
    connection_ = new cdp::Connection(browser_->take_transport());
  }

  static void TearDownTestSuite() {
    delete connection_;
    connection_ = nullptr;
    delete browser_;
    browser_ = nullptr;
    delete pages_;
    pages_ = nullptr;
    delete home_;
    home_ = nullptr;
  }

  void TearDown() override {
    if (connection_ == nullptr) return;
    // A target that is gone already is what the close wants; the wait
    // below checks that none is left.
    for (const std::string& target : opened_)
      (void)connection_->call("Target.closeTarget", json::Value::object({{"targetId", target}}));
    opened_.clear();
    // Closing is reported before the target list drops the pages; the next
    // test must not find them.
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto chat = evaluate_jd_page(kJdChatPageFragment, "1", 2, endpoint_);
      auto reception = evaluate_jd_page(kJdReceptionPageFragment, "1", 2, endpoint_);
      if (!chat && !reception && chat.error().starts_with("京东客服内部页面未就绪") &&
          reception.error().starts_with("京东客服内部页面未就绪"))
        return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the closed pages are still listed";
  }

  // Opens the chat page ("chathtml/index.html") with a query such as
  // "?variant=dom", and waits until its scripts have run.
  void open_chat(std::string_view query = "") { open("/jd/chathtml/index.html", query, kJdChatPageFragment); }
  void open_reception(std::string_view query = "") {
    open("/jd/receptionHtml/index.html", query, kJdReceptionPageFragment);
  }

  // A web page the client shows (a link a buyer sent) that looks like the
  // chat page and names it in its query.
  void open_buyer_link() { open("/shop/item", "?next=/jd/chathtml/index.html", "shop/item"); }

  // A script's value in the page, through the connector.
  json::Value page_value(std::string_view fragment, std::string_view expression) {
    auto value = evaluate_jd_page(fragment, expression, 5, endpoint_);
    EXPECT_TRUE(value) << expression << ": " << (value ? "" : value.error());
    return value ? *value : json::Value();
  }

  static const JdDevToolsEndpoint& endpoint() { return endpoint_; }

 private:
  void open(std::string_view path, std::string_view query, std::string_view fragment) {
    using namespace std::chrono_literals;
    ASSERT_NE(connection_, nullptr) << "the browser did not start";
    std::string url = pages_->url(path) + std::string(query);
    auto created = connection_->call("Target.createTarget", json::Value::object({{"url", url}}));
    ASSERT_TRUE(created) << created.error();
    opened_.push_back(created->find("targetId")->as_string());
    // Loaded when the page's own script has set its click record.
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto ready = evaluate_jd_page(fragment, "document.readyState === 'complete' && !!(window.__clicks || window.__sent)",
                                    2, endpoint_);
      if (ready && *ready == json::Value(true)) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the page did not load: " << url;
  }

  std::vector<std::string> opened_;
  static inline lumora::testing::TempDir* home_ = nullptr;
  static inline lumora::testing::FakeOpenAiServer* pages_ = nullptr;
  static inline shell::BrowserProcess* browser_ = nullptr;
  static inline cdp::Connection* connection_ = nullptr;
  static inline JdDevToolsEndpoint endpoint_{};
};

}  // namespace lumora::jd_client
