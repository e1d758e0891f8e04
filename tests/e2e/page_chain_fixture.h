// The set-up of the page chain tests: a Meituan store served through its
// pharmacy workbench page in the real program. The store is running, its
// account verified, and the background cycle (every 4 s once the seller's
// own model key is configured) restores the account's hidden session
// window on the workbench, played by the fixture page server.
//
// The test reaches the session window's page through a control address of
// the fixture server: the page fetches it every 300 ms, runs the steps it
// has not run yet (in order, so a reloaded page replays them) and reports,
// in the query of that fetch, how many sends its button took, each send's
// conversation and text, what the reply box holds, and how many times the
// program's message reader has read the page (it reads the page's title
// once per reading, and nothing else of the cycle does), which counts the
// cycles without relying on anything the cycle writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/text.h"
#include "conversations/page_message_intake.h"
#include "db/connection.h"
#include "fakes/fixture_page_server.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/file_probe.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/seller_key_settings.h"
#include "support/temp_dir.h"

namespace lumora::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kControlPath = "/fixture-control";

// Runs the control address's steps on the page and reports the sends: their
// count, then one "conversation|text" line each (a line break of the text
// written as "\n"), then the reply box's text, then the page's readings.
inline constexpr std::string_view kControlScript = R"js(
<script>
  (() => {
    let done = 0;
    let readings = 0;
    const title = Object.getOwnPropertyDescriptor(Document.prototype, 'title');
    Object.defineProperty(document, 'title', {
      configurable: true,
      get() { readings += 1; return title.get.call(document); },
      set(value) { title.set.call(document, value); },
    });
    const report = () => {
      const chat = window.fixtureChat;
      const log = chat.sent.map(s => s.conversation + '|' + s.text.replace(/\n/g, '\\n')).join('\n');
      const box = document.querySelector('textarea');
      return 'sent=' + chat.sent.length + '&log=' + encodeURIComponent(log) +
             '&box=' + encodeURIComponent(box ? box.value : '') + '&readings=' + readings;
    };
    const poll = async () => {
      try {
        const answer = await fetch('/fixture-control?' + report(), {cache: 'no-store'});
        const steps = await answer.json();
        while (done < steps.length) { (0, eval)(steps[done]); done += 1; }
      } catch (e) {}
      setTimeout(poll, 300);
    };
    poll();
  })();
</script>
)js";

// A running store on `platform` whose primary account this computer
// verified; one auto-sending rule answers questions about returns.
inline std::string verified_store_sql(std::string_view platform, std::string_view store_name,
                                      std::string_view account_label, std::string_view account_ref) {
  const auto quoted = [](std::string_view text) { return "'" + std::string(text) + "'"; };
  return "PRAGMA foreign_keys = OFF;\n"
         "INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, "
         "created_at, updated_at) VALUES ('s1', " + quoted(platform) + ", " + quoted(store_name) +
         ", 'REAL', 'a1', 1, 'auto', 't', 't');\n"
         "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, login_status, "
         "verification_state, adapter_state, auto_reconnect, created_at, updated_at) VALUES ('a1', 's1', " +
         quoted(platform) + ", " + quoted(account_label) + ", 'p1', " + quoted(account_ref) +
         ", 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 1, 't', 't');\n" + R"sql(
  PRAGMA foreign_keys = ON;
  UPDATE settings SET default_mode = 'auto';
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at)
    VALUES ('r-return', '退货', 'CONTAINS', '退货', '支持七天无理由退货。', 10, 1, 1, 1, '[]', 't', 't');
)sql";
}

// The Meituan pharmacy on shop 1001.
inline const std::string kRunningStore = verified_store_sql("美团", "药店", "药师号", "1001");

inline constexpr std::string_view kBuyerQuestion = "可以退货吗";

// The fixture page's two conversations: 张三's is open when the page loads.
inline constexpr std::string_view kOpenConversation = "mt-conv-1001";
inline constexpr std::string_view kOtherConversation = "mt-conv-1002";

inline std::filesystem::path page_chain_database_path(const std::filesystem::path& home) {
  return home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
}

// The local conversation id the program gives a page conversation of the
// store's account.
inline std::string local_conversation_id(std::string_view external_conversation_id) {
  return conversations::platform_conversation_key("a1", external_conversation_id);
}

// A page step: once something in `clicked` (a selector) is clicked, the
// page's `window.fixtureChat.drawChat()` runs when the program has read the
// page `readings` times since that click (the reader reads the title once
// per reading), and no sooner, however the readings are timed.
inline std::string draw_after_readings(std::string_view clicked, int readings) {
  return "(() => { let readingsToDraw = 0;"
         "document.querySelector(" + json::to_text(json::Value(std::string(clicked))) +
         ").addEventListener('click', () => { readingsToDraw = " + std::to_string(readings) + "; });"
         "const titleRead = Object.getOwnPropertyDescriptor(document, 'title');"
         "Object.defineProperty(document, 'title', { configurable: true,"
         "  get() { if (readingsToDraw > 0 && --readingsToDraw === 0)"
         "    setTimeout(() => window.fixtureChat.drawChat(), 0);"
         "    return titleRead.get.call(document); },"
         "  set(value) { titleRead.set.call(document, value); } }); })();";
}

class PageChainFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / std::string(page_file());
    std::string body = read_bytes(source);
    ASSERT_FALSE(body.empty()) << source;
    const auto end = body.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    body.insert(end, std::string(kControlScript) + page_set_up_script());
    workbench_body_ = body;
    pages_.set_page(std::string(page_path()), FixturePage{.body = std::move(body)});
    publish_steps();

    auto init = run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The seller's own model service with its key, so that the program runs
    // the background cycle; the gateway stays off, so the rule answers alone
    // and no model is called.
    auto keyed = run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         seller_key_settings("sk-test-page-chain")});
    ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
    ASSERT_NO_FATAL_FAILURE(exec_sql(store_sql()));
    start_program();
  }

  // Starts the program on the home, the account windows' browser told to
  // reach the fixture pages; a restart calls it again once the run before
  // has ended.
  void start_program() {
    program_ = std::make_unique<DesktopProgram>(
        home_.path(), std::vector<std::string>{}, std::string{},
        std::vector<std::string>{"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages_.switches_environment_value()});
  }

  // The workbench page (a file of the fixture pages, served at "/im") and
  // the store it serves.
  virtual std::string_view page_file() const { return "meituan_pharmacy_im.html"; }
  // The path the workbench page is served at (the platform's workbench).
  virtual std::string_view page_path() const { return "/im"; }
  virtual std::string_view store_sql() const { return kRunningStore; }

  // A script the workbench page runs as it loads, before the program's
  // first look at it.
  virtual std::string page_set_up_script() const { return {}; }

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

  // A member of the page's last report, decoded; empty before any report.
  std::string reported(std::string_view name) {
    std::string value;
    const std::string key = std::string(name) + "=";
    for (const auto& request : pages_.requests()) {
      if (!request.target.starts_with(kControlPath)) continue;
      const auto query = request.target.find('?');
      if (query == std::string::npos) continue;
      std::string_view rest = std::string_view(request.target).substr(query + 1);
      while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.starts_with(key)) value = percent_decode(pair.substr(key.size()));
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      }
    }
    return value;
  }

  // How many reports the page has made so far.
  int report_count() {
    int reports = 0;
    for (const auto& request : pages_.requests()) {
      if (request.target.starts_with(kControlPath) && request.target.find('?') != std::string::npos) ++reports;
    }
    return reports;
  }

  // Waits until the page has reported again after this call, so that what
  // it reports next shows its state from now on.
  void wait_for_next_report() {
    const int reports = report_count();
    ASSERT_TRUE(eventually([&] { return report_count() > reports; }, 10s)) << "the page stopped reporting";
  }

  // The send count the page reported last, or -1 before any report.
  int reported_sends() {
    const std::string sends = reported("sent");
    return sends.empty() ? -1 : std::stoi(sends);
  }

  // The page's sends as "conversation|text" lines, oldest first.
  std::string sent_log() {
    const std::string log = reported("log");
    return log.empty() ? log : log + "\n";
  }

  // Starts the seller's own answer `text` to the local conversation
  // `conversation` through the program's command, as the screen sends it;
  // manual_reply_answer() waits for what the command answered.
  void start_manual_reply(const std::string& conversation, std::string_view text) {
    const std::string arguments = json::to_text(json::Value::object(
        {{"conversationId", json::Value(conversation)}, {"text", json::Value(std::string(text))}}));
    ASSERT_TRUE(program_->evaluate("window.__manualAnswer = 'pending'; "
                                   "window.__LUMORA_IPC__.invoke('send_manual_reply', " + arguments +
                                   ").then(() => { window.__manualAnswer = 'ok'; }, "
                                   "e => { window.__manualAnswer = 'failed: ' + e; }), true"));
  }

  // The command's answer: "ok", or "failed: " and its error; "pending" when
  // it gave none within 90 s.
  std::string manual_reply_answer() {
    std::string answer = "pending";
    (void)eventually(
        [&] {
          auto value = program_->evaluate("window.__manualAnswer");
          answer = value ? value->string_if().value_or("?") : value.error();
          return answer != "pending";
        },
        90s);
    return answer;
  }

  // The seller's own answer, sent and answered (as above).
  std::string manual_reply(const std::string& conversation, std::string_view text) {
    start_manual_reply(conversation, text);
    return ::testing::Test::HasFatalFailure() ? std::string("not started") : manual_reply_answer();
  }

  void exec_sql(std::string_view sql) {
    auto connection = db::open_database(page_chain_database_path(home_.path()));
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_NO_FATAL_FAILURE(exec(*connection, sql));
  }

  std::string rows(const std::string& sql) {
    auto connection = db::open_database(page_chain_database_path(home_.path()));
    if (!connection) return connection.error();
    return dump_joined_rows(*connection, sql);
  }

  std::string audit_trail() { return rows("SELECT action, detail_json FROM audit_events ORDER BY rowid"); }

  int count(const std::string& sql) {
    const std::string text = rows(sql);
    return text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos ? -1 : std::stoi(text);
  }

  // Waits for the workbench page and the first cycle's baseline.
  void wait_for_baseline() {
    ASSERT_TRUE(eventually([&] { return reported_sends() == 0; }, 90s)) << "the workbench page never loaded";
    const std::string baselines =
        "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_sequence_baselined'";
    ASSERT_TRUE(eventually([&] { return count(baselines) == 1; }, 90s)) << audit_trail();
  }

  // Each value `read` gives over `span` (a reading every 200 ms), a repeat
  // counted once: what a seller watching the store would have seen while
  // cycles pass.
  template <typename Read>
  std::vector<std::string> values_seen_for(std::chrono::steady_clock::duration span, Read read) {
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      std::string value = read();
      if (seen.empty() || seen.back() != value) seen.push_back(std::move(value));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return seen;
  }

  // Each value `read` gives (a reading every 200 ms, a repeat counted once)
  // until `happened` holds, the last reading taken after it held; nothing
  // when it never held within `within`.
  template <typename Happened, typename Read>
  std::optional<std::vector<std::string>> values_seen_until(Happened happened, std::chrono::milliseconds within,
                                                            Read read) {
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      const bool done = happened();
      std::string value = read();
      if (seen.empty() || seen.back() != value) seen.push_back(std::move(value));
      if (done) return seen;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // How many times the workbench page ("/im") has been asked for.
  int workbench_requests() const {
    int served = 0;
    for (const auto& request : pages_.requests()) served += request.target.starts_with("/im") ? 1 : 0;
    return served;
  }

  // The store bar of the customer-service view shows the store's messages as
  // not connected ("消息未接通"), and its button still stops the store.
  void expect_store_bar_not_connected() {
    ASSERT_TRUE(page_shows(*program_, click_button(".shell-nav", "AI 客服")));
    EXPECT_TRUE(page_shows(*program_, text_is_shown("消息未接通")));
    EXPECT_TRUE(page_shows(*program_, "[...document.querySelectorAll('.page-content button')].some(b => "
                                      "b.innerText.trim() === '停止自动接待' && !b.disabled)"));
  }

  // Waits for the first cycle's baseline on the workbench, then adds the
  // buyer's question to the open conversation.
  void ask_after_baseline() {
    ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
    EXPECT_EQ(reported_sends(), 0);
    page_step("window.fixtureChat.addBubble(false, '" + std::string(kBuyerQuestion) + "', '12:07:00')");
  }

  // A count the page reports to its control path (`key` names it, e.g.
  // "readings="), summed over reloads: a reloaded page counts from 0 again.
  // The reports up to now are read.
  int reported_over_loads(std::string_view key) {
    int total = 0;
    int last = 0;
    for (const auto& request : pages_.requests()) {
      if (!request.target.starts_with(kControlPath)) continue;
      const auto at = request.target.find(key);
      if (at == std::string::npos) continue;
      const int seen = std::stoi(request.target.substr(at + key.size()));
      total += seen >= last ? seen - last : seen;
      last = seen;
    }
    return total;
  }

  // How many times the program has read the page, over reloads.
  int readings() { return reported_over_loads("readings="); }

  // Waits until at least `cycles` more cycles have passed over the page: a
  // reading seen now may belong to a cycle still at work, so one reading
  // more than that is waited for.
  void wait_cycles(int cycles) {
    const int start = readings();
    ASSERT_TRUE(eventually([&] { return readings() > start + cycles; }, 90s))
        << "the program stopped reading the page\n" << rows("SELECT * FROM stores") << audit_trail();
  }

  std::string outbound() {
    return rows("SELECT text, status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid");
  }
  std::string inbound() {
    return rows("SELECT text, status FROM messages WHERE direction = 'INBOUND' ORDER BY created_at, rowid");
  }

  FixturePageServer pages_;
  // The workbench page as served at "/im" from the start.
  std::string workbench_body_;
  TempDir home_;
  std::vector<std::string> steps_;
  std::unique_ptr<DesktopProgram> program_;
};

}  // namespace lumora::testing
