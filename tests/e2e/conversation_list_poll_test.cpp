// The conversation list of the real program's window while other processes
// change the home under it: two processes bring buyer messages into fifty
// conversations at once, faster than the window polls. Once the writers are
// done the list shows what is stored: its order, each entry's name, last
// message and marker, the count line and the 待人工 figure. A buyer's
// refund request that the AI's answer and the buyer's next message follow
// before the next poll raises the sensitive-word alert, also when a store
// is added in the same moment (the poll then answers whole).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::evaluated;
using testing::page_shows;
using testing::text_is_shown;

// A store whose account this computer verified; its login is left as it
// stands (no platform client runs here to check it).
constexpr std::string_view kStore = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at)
    VALUES ('s1', 'taobao', '茶铺', 'DEMO', 'a1', 0, 'auto', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                 verification_state, adapter_state, auto_reconnect, created_at, updated_at)
    VALUES ('a1', 's1', 'taobao', '号', 'p1', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 0, 't', 't');
  PRAGMA foreign_keys = ON;
)sql";

constexpr std::string_view kSecondStore =
    "INSERT INTO stores (id, platform, name, integration_kind, running, reply_mode, created_at, updated_at) "
    "VALUES ('s2', 'taobao', '二店', 'DEMO', 0, 'auto', 't', 't');";

// The list as the window shows it, one line per entry: name, marker, last message.
constexpr std::string_view kShownList =
    "[...document.querySelectorAll('.sv-list__items .sv-item')].map(e => "
    "[e.querySelector('.sv-item__name')?.innerText ?? '', e.querySelector('.sv-marker')?.innerText ?? '', "
    "e.querySelector('.sv-item__preview')?.innerText ?? ''].join('|')).join('\\n') + '\\n' + "
    "(document.querySelector('.sv-list__count')?.innerText ?? '') + '|' + "
    "(document.querySelector('.sv-filter')?.innerText ?? '')";

// The same from the rows.
std::string stored_list(const std::filesystem::path& home) {
  const std::string rows = testing::home_rows(
      home,
      "SELECT c.customer_name, CASE WHEN c.mode = 'HUMAN' AND COALESCE(c.status, '') NOT IN ('HANDLED', "
      "'HUMAN_REVIEWED') THEN CASE WHEN c.unread_count > 0 THEN '待人工 · ' || c.unread_count ELSE '待人工' END "
      "WHEN c.unread_count <> 0 THEN CAST(c.unread_count AS TEXT) ELSE '' END, c.last_message "
      "FROM conversations c JOIN stores s ON s.id = c.store_id ORDER BY c.last_activity DESC, c.id ASC");
  const std::string counts = testing::home_rows(
      home,
      "SELECT COUNT(*) || ' 个会话' || CASE WHEN SUM(unread_count) > 0 THEN '，' || SUM(unread_count) || ' 条未读' "
      "ELSE '' END, '待人工 ' || (SELECT COUNT(*) FROM conversations WHERE mode = 'HUMAN' AND COALESCE(status, '') "
      "NOT IN ('HANDLED', 'HUMAN_REVIEWED') AND store_id IN (SELECT id FROM stores)) "
      "FROM conversations c JOIN stores s ON s.id = c.store_id");
  return rows + counts;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs `script` with sh in a child of its own; the child's id.
pid_t start_shell(const std::string& script) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `rounds` messages into each of fifty conversations, from one process per call.
std::string writer_script(const std::filesystem::path& home, const std::string& tag, int rounds) {
  std::string script = "set -e; for r in $(seq 1 " + std::to_string(rounds) + "); do for i in $(seq -w 0 49); do " +
                       LUMORA_INVOKE_PATH + " --home '" + home.string() +
                       "' simulate_incoming \"{\\\"input\\\":{\\\"store_id\\\":\\\"s1\\\",\\\"conversation_id\\\":"
                       "\\\"c$i\\\",\\\"customer_name\\\":\\\"顾客$i\\\",\\\"customer_ref\\\":\\\"tb-$i\\\","
                       "\\\"text\\\":\\\"" + tag +
                       " 第$r条 问$i\\\"}}\" >/dev/null; done; done";
  return script;
}

// Waits for the shown list to equal the stored one (read again each time:
// the window's own marks of read change the rows).
::testing::AssertionResult list_matches_rows(DesktopProgram& program, const std::filesystem::path& home) {
  std::string shown;
  std::string stored;
  const bool matched = testing::eventually(
      [&] {
        stored = trimmed(stored_list(home));
        auto value = program.evaluate(std::string(kShownList));
        shown = value && value->is_string() ? value->as_string() : "";
        return shown == stored;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(250));
  if (matched) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "shown:\n" << shown << "\nstored:\n" << stored;
}

TEST(ConversationListPoll, TheListShowsTheRowsAndEveryRefundRequestIsAlertedWhileOthersWrite) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home.path(), std::string(kStore));

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, testing::open_view("AI 客服")));

  testing::run_home_sql(home.path(), "UPDATE stores SET running = 1 WHERE id = 's1'");
  const pid_t a = start_shell(writer_script(home.path(), "甲", 2));
  const pid_t b = start_shell(writer_script(home.path(), "乙", 2));
  // Both writers end before anything is asserted: none writes on into the
  // home once the test has given up.
  const int a_exit = wait_for(a);
  const int b_exit = wait_for(b);
  ASSERT_EQ(a_exit, 0);
  ASSERT_EQ(b_exit, 0);

  EXPECT_TRUE(list_matches_rows(program, home.path()));

  // Every alert toast the window raises from here on.
  ASSERT_TRUE(program.evaluate(
      "window.__alerts = []; new MutationObserver(() => { for (const t of document.querySelectorAll('.shell-toast')) "
      "{ const x = t.innerText; if (x.includes('敏感词提醒') && !window.__alerts.includes(x)) "
      "window.__alerts.push(x); } })"
      ".observe(document.body, {subtree: true, childList: true, characterData: true}); true"));
  // A buyer asks for a refund and talks on; the AI answered each. In one
  // transaction, as another process writes; `extra` rides along.
  const auto refund_then_more = [&](const std::string& conversation, const std::string& extra) {
    const std::string c = "'" + conversation + "'";
    const auto at = [](int seconds) {
      return "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+" + std::to_string(seconds) + " seconds')";
    };
    const auto message = [&](int n, const char* direction, const char* sender, const char* text, const char* status,
                             const char* source) {
      return "(" + c + " || '-r" + std::to_string(n) + "', " + c + ", '" + direction + "', '" + sender + "', '" +
             text + "', '" + status + "', '" + source + "', " + at(n) + ")";
    };
    testing::run_home_sql(
        home.path(),
        "BEGIN;" + extra +
            "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) VALUES " +
            message(1, "INBOUND", "顾客", "我要退款", "RECEIVED", "CUSTOMER") + "," +
            message(2, "OUTBOUND", "AI", "这里转人工继续处理", "SENT", "BASIC_RECEPTION") + "," +
            message(3, "INBOUND", "顾客", "好的", "RECEIVED", "CUSTOMER") + "," +
            message(4, "OUTBOUND", "AI", "好的，请稍等", "SENT", "BASIC_RECEPTION") +
            ";UPDATE conversations SET last_message = '好的，请稍等', last_activity = " + at(4) +
            ", unread_count = unread_count + 2 WHERE id = " + c + ";COMMIT;");
  };
  const auto alerted = [](const std::string& name) {
    return "window.__alerts.some(a => a.includes('" + name + "') && a.includes('退款'))";
  };
  const auto alerts = [&] { return evaluated(program, "JSON.stringify(window.__alerts)"); };
  refund_then_more("c10", "");
  EXPECT_TRUE(list_matches_rows(program, home.path()));
  EXPECT_TRUE(page_shows(program, alerted("顾客10"), 10s)) << alerts();
  // The same while the seller adds a store: the poll after it answers whole.
  refund_then_more("c20", std::string(kSecondStore));
  EXPECT_TRUE(list_matches_rows(program, home.path()));
  EXPECT_TRUE(page_shows(program, alerted("顾客20"), 10s)) << alerts();
}

}  // namespace
}  // namespace lumora
