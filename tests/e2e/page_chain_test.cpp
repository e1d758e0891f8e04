// A Meituan store served through its pharmacy workbench page in the real
// program: the store is running, its account verified, and the background
// cycle (every 4 s once the seller's own model key is configured) restores
// the account's hidden session window on the workbench, played by the
// fixture page server. The first cycle only takes the page's messages as
// the baseline; a new buyer bubble is taken in once, the auto-sending rule
// answers it, and the answer is typed and sent on the page. With an echo the
// reply ends SENT; with a swallowed click it ends SEND_UNCONFIRMED, the
// conversation goes to a person, and later cycles never send it again.
//
// The test reaches the session window's page through a control address of
// the fixture server: the page fetches it every 300 ms, runs the steps it
// has not run yet (in order, so a reloaded page replays them) and reports
// how many sends its button took in the query of that fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "db/connection.h"
#include "fakes/fixture_page_server.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::FixturePage;
using testing::FixturePageServer;
using namespace std::chrono_literals;

constexpr std::string_view kControlPath = "/fixture-control";

// Runs the control address's steps on the page and reports the sends.
constexpr std::string_view kControlScript = R"js(
<script>
  (() => {
    let done = 0;
    const poll = async () => {
      try {
        const answer = await fetch('/fixture-control?sent=' + window.fixtureChat.sent.length, {cache: 'no-store'});
        const steps = await answer.json();
        while (done < steps.length) { (0, eval)(steps[done]); done += 1; }
      } catch (e) {}
      setTimeout(poll, 300);
    };
    poll();
  })();
</script>
)js";

// A running Meituan store whose primary account this computer verified, on
// shop 1001; one auto-sending rule answers questions about returns.
constexpr std::string_view kRunningStore = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at)
    VALUES ('s1', '美团', '药店', 'REAL', 'a1', 1, 'auto', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, login_status,
                                 verification_state, adapter_state, auto_reconnect, created_at, updated_at)
    VALUES ('a1', 's1', '美团', '药师号', 'p1', '1001', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 1, 't', 't');
  PRAGMA foreign_keys = ON;
  UPDATE settings SET default_mode = 'auto';
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at)
    VALUES ('r-return', '退货', 'CONTAINS', '退货', '支持七天无理由退货。', 10, 1, 1, 1, '[]', 't', 't');
)sql";

constexpr std::string_view kBuyerQuestion = "可以退货吗";

std::filesystem::path database_path(const std::filesystem::path& home) {
  return home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
}

template <class Check>
bool eventually(Check check, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(250ms);
  }
  return check();
}

class PageChain : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / "meituan_pharmacy_im.html";
    std::string body = testing::read_bytes(source);
    ASSERT_FALSE(body.empty()) << source;
    const auto end = body.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    body.insert(end, kControlScript);
    pages_.set_page("/im", FixturePage{.body = std::move(body)});
    publish_steps();

    auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The seller's own model service with its key, so that the program runs
    // the background cycle; the gateway stays off, so the rule answers alone
    // and no model is called.
    auto keyed = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         R"({"input":{"default_mode":"auto","confidence_threshold":0.82,"reply_delay_ms":0,"max_auto_replies":3,)"
         R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
         R"("ai_provider":"openai_compatible","ai_base_url":"http://127.0.0.1:9/v1","ai_model":"unused",)"
         R"("gateway_enabled":false,"has_api_key":false,"redact_logs":true,"risk_keywords":"",)"
         R"("sensitive_alert_enabled":false,"sensitive_alert_keywords":"","system_prompt":"提示",)"
         R"("fallback_reply":"稍等，我帮您确认。","api_key":"sk-test-page-chain"}})"});
    ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
    {
      db::DbConnection connection = testing::open_file(database_path(home_.path()));
      ASSERT_NO_FATAL_FAILURE(testing::exec(connection, kRunningStore));
    }
    program_ = std::make_unique<DesktopProgram>(
        home_.path(), std::vector<std::string>{}, std::string{},
        std::vector<std::string>{"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages_.switches_environment_value()});
  }

  // Adds a step for the page (a JavaScript statement).
  void page_step(std::string statement) {
    steps_.push_back(std::move(statement));
    publish_steps();
  }

  void publish_steps() {
    json::Array list;
    for (const auto& step : steps_) list.emplace_back(step);
    pages_.set_page(std::string(kControlPath),
                    FixturePage{.content_type = "application/json", .body = json::to_text(json::Value(list))});
  }

  // The send count the page reported last, or -1 before any report.
  int reported_sends() {
    int sends = -1;
    for (const auto& request : pages_.requests()) {
      const auto at = request.target.find("?sent=");
      if (request.target.starts_with(kControlPath) && at != std::string::npos) {
        sends = std::stoi(request.target.substr(at + 6));
      }
    }
    return sends;
  }

  std::string rows(const std::string& sql) {
    auto connection = db::open_database(database_path(home_.path()));
    if (!connection) return connection.error();
    return testing::dump_joined_rows(*connection, sql);
  }

  // Waits for the first cycle's baseline on the workbench, then adds the
  // buyer's question to the open conversation.
  void ask_after_baseline() {
    ASSERT_TRUE(eventually([&] { return reported_sends() == 0; }, 90s)) << "the workbench page never loaded";
    ASSERT_TRUE(eventually(
        [&] {
          return rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_sequence_baselined'") ==
                 "1\n";
        },
        90s))
        << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
    EXPECT_EQ(reported_sends(), 0);
    page_step("window.fixtureChat.addBubble(false, '" + std::string(kBuyerQuestion) + "', '12:07:00')");
  }

  std::string outbound() {
    return rows("SELECT text, status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at");
  }

  FixturePageServer pages_;
  testing::TempDir home_;
  std::vector<std::string> steps_;
  std::unique_ptr<DesktopProgram> program_;
};

TEST_F(PageChain, ANewBuyerMessageIsAnsweredOnThePageAndConfirmedByItsEcho) {
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s))
      << outbound() << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
  EXPECT_EQ(rows("SELECT text, status FROM messages WHERE direction = 'INBOUND'"),
            std::string(kBuyerQuestion) + "|RECEIVED\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations"), "1\n");
  EXPECT_TRUE(eventually([&] { return reported_sends() == 1; }, 10s)) << reported_sends();
}

TEST_F(PageChain, ASwallowedSendIsHeldForAPersonAndNeverSentAgain) {
  page_step("window.fixtureChat.sendVariant = 'swallow'");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SEND_UNCONFIRMED\n"; }, 90s))
      << outbound() << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
  EXPECT_EQ(rows("SELECT mode FROM conversations"), "HUMAN\n");

  // Further cycles pass over the page (one every 4 s); none sends the reply
  // again.
  std::this_thread::sleep_for(14s);
  EXPECT_TRUE(eventually([&] { return reported_sends() == 1; }, 10s)) << reported_sends();
  std::this_thread::sleep_for(1s);  // one more report from the page
  EXPECT_EQ(reported_sends(), 1);
  EXPECT_EQ(outbound(), "支持七天无理由退货。|SEND_UNCONFIRMED\n");
}

}  // namespace
}  // namespace lumora
