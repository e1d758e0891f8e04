// The background session cycle on a real database and the fake window
// shell, whose evaluator plays one platform page: the login check, the
// reader and (answering nothing) the activation scripts. The replies go
// through a scripted page sender.
#include "sessions/session_cycle.h"
#include "sessions/system_desktop_clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "db/audit_writer.h"
#include "domain/platform_hosts.h"
#include "fakes/fake_window_shell.h"
#include "sessions/dom_message_reader.h"
#include "sessions/session_cycle_confirmation.h"
#include "sessions/workbench_route.h"
#include "sessions/workbench_route_check.h"
#include "stores/account_removal.h"
#include "stores/account_windows.h"
#include "stores/login_page_tests.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

using conversations::PageReplyTarget;
using conversations::PageSendResult;

constexpr std::string_view kRef = "12345678";

// a1: the served Meituan account. a2: ready (digits reference) but without
// reconnection, so no window is ever restored for it. a3: a JD account
// marked as logged in by hand.
constexpr std::string_view kScene = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      runtime_state, created_at, updated_at) VALUES
    ('s1', '美团', '一号药房', 'REAL', 'a1', 1, 'draft', 'STOPPED', 't0', 't0'),
    ('s2', '美团', '二号药房', 'REAL', 'a2', 1, 'auto', 'STOPPED', 't0', 't0'),
    ('s3', '京东', '京东店', 'REAL', 'a3', 1, 'auto', 'STOPPED', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, enabled,
                                 auto_reconnect, login_status, verification_state, adapter_state,
                                 manual_login_marked_at, created_at, updated_at) VALUES
    ('a1', 's1', '美团', '主账号', 'p-1', '12345678', 1, 1, 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', NULL, 't0', 't1'),
    ('a2', 's2', '美团', '二号', 'p-2', '87654321', 1, 0, 'NOT_LOGGED_IN', 'UNVERIFIED', '', NULL, 't0', 't2'),
    ('a3', 's3', '京东', '京东号', 'p-3', '', 1, 0, 'LOGGED_IN', 'UNVERIFIED', '', 't0', 't0', 't3');
  PRAGMA foreign_keys = ON;
  UPDATE settings SET default_mode = 'auto', reply_delay_ms = 0;
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
    ('r-stock', '库存', 'CONTAINS', '还有货', '有货的，今天下单今天发出。', 10, 1, 1, 1, '[]', 't', 't');
)sql";

// The page sender answers every send as clicked and seen on the page.
struct ScriptedSender final : conversations::PageReplySender {
  std::vector<std::string> sent;
  std::vector<PageReplyTarget> targets;

  Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) override {
    targets.push_back(target);
    if (auto recorded = target.before_send(); !recorded) return fail(recorded.error());
    sent.emplace_back(reply);
    return PageSendResult{.receipt = json::Value::object({{"confirmed", true}}), .clicked = true, .verified = true};
  }
};

json::Value bubble(std::string_view direction, std::string_view text) {
  return json::Value::object({{"direction", json::Value(direction)}, {"text", json::Value(text)}});
}

class SessionCycleTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kScene);
    workbench_ = *workbench_page_url("美团", kRef);
    shell_.set_evaluator([this](std::string_view, std::string_view script) -> shell::EvaluateResult {
      ++scripts_;
      if (page_dead_) return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "no answer"});
      if (script == stores::login_page_test(false)) {
        return json::Value::object({{"authenticatedSurfaceReady", json::Value(logged_in_)}});
      }
      if (script == dom_message_reader_script()) {
        ++readings_;
        if (reader_fails_) return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "late"});
        return reader_answer();
      }
      return json::Value();  // activation: nothing to click
    });
  }

  json::Value reader_answer() const {
    json::Value messages = json::Value::array();
    for (const json::Value& message : bubbles_) messages.push_back(message);
    return json::Value::object({
        {"href", json::Value(workbench_)},
        {"title", json::Value("美团医药客服")},
        {"messaging", json::Value::object({
                          {"detected", json::Value(workbench_detected_)},
                          {"realtimeReady", json::Value(true)},
                          {"conversationId", json::Value("mt-conv-1")},
                          {"customerName", json::Value("王女士")},
                          {"customerRef", json::Value("buyer-77")},
                          {"messages", messages},
                      })},
    });
  }

  void run_cycle() {
    const SessionCycleSurfaces surfaces{
        .shell = shell_,
        .locks = locks_,
        .login = desktop::LoginSurfaces{.shell = &shell_, .clients = &system_desktop_clients()},
        .sender = sender_,
        .local_data_dir = home_.path(),
        .pause = [](std::chrono::milliseconds) {},
    };
    cycle_.run(state(), connection_, surfaces);
  }

  std::string rows(std::string_view sql) { return testing::dump_joined_rows(connection_, sql, {}); }

  // A second Meituan store, s4 with account a4, logged in and verified,
  // added after the fixture's own.
  void add_verified_later_store() {
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                          runtime_state, created_at, updated_at) VALUES
        ('s4', '美团', '四号药房', 'REAL', 'a4', 1, 'auto', 'STOPPED', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, enabled,
                                     auto_reconnect, login_status, verification_state, adapter_state,
                                     manual_login_marked_at, created_at, updated_at) VALUES
        ('a4', 's4', '美团', '四号', 'p-4', '11112222', 1, 1, 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', NULL,
         't0', 't4');
    )sql");
  }

  std::string count(std::string_view action) {
    return rows("SELECT COUNT(*) FROM audit_events WHERE action = '" + std::string(action) + "'");
  }
  std::size_t journal_count(std::string_view prefix) const {
    const auto journal = shell_.journal();
    return static_cast<std::size_t>(
        std::count_if(journal.begin(), journal.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
  }

  const std::string label_ = stores::login_window_label("a1");
  std::string workbench_;
  shell::FakeWindowShell shell_;
  desktop::WindowLocks locks_;
  ScriptedSender sender_;
  BackgroundSessionCycle cycle_;
  bool logged_in_ = true;
  bool reader_fails_ = false;
  bool page_dead_ = false;
  bool workbench_detected_ = true;
  std::atomic<int> scripts_{0};
  int readings_ = 0;
  std::vector<json::Value> bubbles_{bubble("INBOUND", "在吗")};
};

TEST_F(SessionCycleTest, FirstSightBaselinesThenANewBuyerBubbleIsTakenInAndAnsweredOnce) {
  run_cycle();
  // The first cycle restored the window, hidden, on the workbench.
  EXPECT_TRUE(cycle_.sessions_restored());
  EXPECT_EQ(journal_count("create " + label_ + " " + workbench_), 1u);
  EXPECT_FALSE(shell_.is_visible(label_));
  // The workbench was confirmed: logged in, read-only, the store switched to
  // automatic replies.
  EXPECT_EQ(rows("SELECT login_status, verification_state, adapter_state, adapter_stage, capabilities_json, "
                 "status_message FROM platform_accounts WHERE id = 'a1'"),
            "LOGGED_IN|VERIFIED|READ_ONLY_READY|dom-v1|[\"workbench_monitor\"]|美团官方消息工作台已接通，后台等待当前会话\n");
  EXPECT_EQ(rows("SELECT reply_mode, runtime_state, health_message FROM stores WHERE id = 's1'"),
            "auto|RUNNING_READ_ONLY|官方消息工作台已接通，后台等待当前会话\n");
  // First sight of the conversation: baselined, nothing taken in or sent.
  EXPECT_EQ(count("platform.message_sequence_baselined"), "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
  EXPECT_TRUE(sender_.sent.empty());
  // Only a1 has a window: a2 and the JD account a3 were not touched.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE entity_id IN ('a2', 'a3')"), "0\n");
  EXPECT_EQ(rows("SELECT updated_at FROM platform_accounts WHERE id IN ('a2', 'a3') ORDER BY id"), "t2\nt3\n");

  // The buyer writes again: one intake, one reply through the page.
  bubbles_.push_back(bubble("INBOUND", "还有货吗"));
  run_cycle();
  EXPECT_EQ(journal_count("create " + label_ + " "), 1u);  // not restored twice
  // The approval watch ran last and made the channel's own hidden window.
  EXPECT_EQ(journal_count("create " + stores::approval_window_label("a1") + " "), 1u);
  EXPECT_FALSE(shell_.is_visible(stores::approval_window_label("a1")));
  EXPECT_EQ(rows("SELECT direction, text, status FROM messages ORDER BY rowid"),
            "INBOUND|还有货吗|RECEIVED\nOUTBOUND|有货的，今天下单今天发出。|SENT\n");
  ASSERT_EQ(sender_.sent, std::vector<std::string>{"有货的，今天下单今天发出。"});
  EXPECT_EQ(sender_.targets[0].platform_account_id, "a1");
  EXPECT_EQ(sender_.targets[0].external_conversation_id, "mt-conv-1");
  EXPECT_EQ(sender_.targets[0].customer_ref, "buyer-77");
  EXPECT_EQ(count("platform.reply_verified"), "1\n");

  // The same page again: nothing new, nothing sent.
  run_cycle();
  EXPECT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "2\n");
}

TEST_F(SessionCycleTest, AnExpiredLoginShowsOnTheStoreWithinOneCycle) {
  run_cycle();
  ASSERT_EQ(rows("SELECT runtime_state FROM stores WHERE id = 's1'"), "RUNNING_READ_ONLY\n");

  // The platform signed the seller out: the window shows its login page.
  logged_in_ = false;
  ASSERT_TRUE(shell_.navigate(label_, domain::kMeituanLoginUrl));
  const int readings = readings_;
  run_cycle();
  EXPECT_EQ(rows("SELECT running, runtime_state, health_message FROM stores WHERE id = 's1'"),
            "1|BLOCKED|登录窗口仍在登录页；完成登录后会自动核对\n");
  EXPECT_EQ(rows("SELECT login_status, verification_state FROM platform_accounts WHERE id = 'a1'"),
            "LOGGING_IN|VERIFYING\n");
  // The login page is left alone and not read.
  EXPECT_EQ(readings_, readings);
  EXPECT_EQ(*shell_.current_url(label_), domain::kMeituanLoginUrl);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'platform.workbench_route%'"), "0\n");
}

// With automatic reconnection off the account pass leaves the account
// alone, but the work pass sees its window: while the page answers the
// account keeps what it showed; once its page is dead, or its window gone
// (closed, or its browser ended), the account no longer reads as logged in
// nor its store as serving, and nothing is restored for it.
TEST_F(SessionCycleTest, AnAccountWithoutReconnectionNoLongerReadsAsServingOnceItsPageIsGone) {
  run_cycle();
  exec("UPDATE platform_accounts SET auto_reconnect = 0 WHERE id = 'a1'");
  run_cycle();
  const std::string_view shown =
      "SELECT a.login_status, a.verification_state, a.status_message, s.runtime_state, s.health_message "
      "FROM platform_accounts a JOIN stores s ON s.id = a.store_id WHERE a.id = 'a1'";
  const std::string serving = rows(shown);
  ASSERT_EQ(serving, "LOGGED_IN|VERIFIED|美团官方消息工作台已接通，后台等待当前会话|RUNNING_READ_ONLY|"
                     "官方消息工作台已接通，后台等待当前会话\n");
  const std::string serve_again =
      "UPDATE platform_accounts SET login_status = 'LOGGED_IN', verification_state = 'VERIFIED', "
      "status_message = '美团官方消息工作台已接通，后台等待当前会话' WHERE id = 'a1';"
      "UPDATE stores SET runtime_state = 'RUNNING_READ_ONLY', health_message = '官方消息工作台已接通，后台等待当前会话' "
      "WHERE id = 's1'";

  // Its page answers no script, as after a renderer crash.
  page_dead_ = true;
  run_cycle();
  constexpr std::string_view kDead =
      "软件内登录窗口的页面没有响应（可能已崩溃），无法核对登录；请在店铺条点「登录店铺」重新打开登录窗口";
  EXPECT_EQ(rows(shown), fmt::format("EXPIRED|EXPIRED|{}|BLOCKED|{}\n", kDead, kDead));

  // Its window is gone.
  exec(serve_again);
  shell_.drop(label_);
  run_cycle();
  constexpr std::string_view kClosed = "软件内登录窗口未打开；请先打开并完成人工登录";
  EXPECT_EQ(rows(shown), fmt::format("EXPIRED|EXPIRED|{}|BLOCKED|{}\n", kClosed, kClosed));
  run_cycle();
  EXPECT_FALSE(shell_.contains(label_));
  EXPECT_EQ(journal_count("create " + label_ + " "), 1u);
  // a2 never logged in: nothing claimed, nothing written.
  EXPECT_EQ(rows("SELECT login_status, updated_at FROM platform_accounts WHERE id = 'a2'"), "NOT_LOGGED_IN|t2\n");
}

// The account pass and the workbench confirmation describe the same
// account in their own words. While the workbench stays confirmed, an idle
// cycle writes neither (no counter moves); once the page on the workbench's
// address no longer shows its chat panel, the account pass writes the login
// observation's state again, and the store says that nothing is read there.
TEST_F(SessionCycleTest, IdleCyclesWriteNothingUntilTheWorkbenchIsLost) {
  run_cycle();
  run_cycle();
  const std::string_view counters = "SELECT name, revision FROM snapshot_revisions ORDER BY name";
  const std::string_view served =
      "SELECT a.*, s.* FROM platform_accounts a JOIN stores s ON s.id = a.store_id WHERE a.id = 'a1'";
  const std::string before = rows(counters);
  const std::string confirmed = rows(served);
  for (int idle = 0; idle < 3; ++idle) run_cycle();
  EXPECT_EQ(rows(counters), before);
  EXPECT_EQ(rows(served), confirmed);
  EXPECT_EQ(rows("SELECT adapter_stage, status_message FROM platform_accounts WHERE id = 'a1'"),
            "dom-v1|美团官方消息工作台已接通，后台等待当前会话\n");

  // The page no longer shows the workbench's panel: the cycle that reads
  // it confirms nothing, the next account pass speaks for the login, and
  // the store reads as serving nobody, with the reason.
  workbench_detected_ = false;
  run_cycle();
  run_cycle();
  EXPECT_EQ(rows("SELECT status_message <> '美团官方消息工作台已接通，后台等待当前会话' "
                 "FROM platform_accounts WHERE id = 'a1'"),
            "1\n");
  EXPECT_EQ(rows("SELECT runtime_state, health_message FROM stores WHERE id = 's1'"),
            "RUNNING_READ_ONLY|" + std::string(kWorkbenchWithoutChatStoreHealth) + "\n");

  // Shown again, the workbench is confirmed again and the cycles go quiet.
  workbench_detected_ = true;
  run_cycle();
  const std::string again = rows(counters);
  EXPECT_EQ(rows("SELECT health_message FROM stores WHERE id = 's1'"), "官方消息工作台已接通，后台等待当前会话\n");
  run_cycle();
  run_cycle();
  EXPECT_EQ(rows(counters), again);
}

TEST_F(SessionCycleTest, AFailedRestoreIsRecordedAndRetriedByTheNextCycle) {
  shell_.fail_operation("create", "no browser");
  run_cycle();
  EXPECT_FALSE(cycle_.sessions_restored());
  EXPECT_EQ(rows("SELECT entity_type, entity_id, json_extract(detail_json, '$.error') FROM audit_events "
                 "WHERE action = 'platform.background_sessions_restore_failed'"),
            "operations|kestrelon|美团 账号 主账号 后台会话恢复失败：恢复后台登录会话失败: no browser\n");
  // Not verified in this cycle: its store no longer reads as serving, and
  // says so in the seller's words; the browser's own stays in the record.
  EXPECT_EQ(rows("SELECT a.login_status, s.runtime_state, s.health_message, a.status_message = s.health_message "
                 "FROM platform_accounts a JOIN stores s ON s.id = a.store_id WHERE a.id = 'a1'"),
            "EXPIRED|BLOCKED|美团 账号 主账号 后台会话恢复失败：恢复后台登录会话失败；"
            "软件会自动重试，若一直如此请重启软件|1\n");

  shell_.fail_operation("create", "");
  run_cycle();
  EXPECT_TRUE(cycle_.sessions_restored());
  EXPECT_TRUE(shell_.contains(label_));
  EXPECT_EQ(rows("SELECT a.login_status, s.runtime_state FROM platform_accounts a "
                 "JOIN stores s ON s.id = a.store_id WHERE a.id = 'a1'"),
            "LOGGED_IN|RUNNING_READ_ONLY\n");
  EXPECT_EQ(count("platform.background_sessions_restore_failed"), "1\n");

  // Later cycles only verify; a lost window is not restored again.
  shell_.drop(label_);
  run_cycle();
  EXPECT_FALSE(shell_.contains(label_));
  EXPECT_EQ(journal_count("create " + label_ + " "), 2u);  // the failed one and the restore
}

// The first store's login profile folder cannot be made (a file stands where
// it belongs), every cycle: the store added after it is restored and
// verified all the same, while the first reads as blocked by that failure
// rather than as serving, and the restore is tried again.
TEST_F(SessionCycleTest, AStoreWhoseSessionCannotBeRestoredDoesNotKeepTheStoresAfterItUnread) {
  add_verified_later_store();
  const std::filesystem::path blocked = home_.path() / "webview2" / "accounts" / "p-1";
  std::filesystem::create_directories(blocked.parent_path());
  { std::ofstream(blocked) << "not a folder"; }
  const std::string later_label = stores::login_window_label("a4");

  for (int cycle = 0; cycle < 2; ++cycle) {
    run_cycle();
    EXPECT_FALSE(cycle_.sessions_restored());
    EXPECT_TRUE(shell_.contains(later_label)) << "cycle " << cycle;
    EXPECT_FALSE(shell_.contains(label_));
  }
  EXPECT_EQ(rows("SELECT a.id, a.login_status, s.runtime_state, instr(s.health_message, '后台会话恢复失败') > 0 "
                 "FROM platform_accounts a JOIN stores s ON s.id = a.store_id WHERE a.id IN ('a1', 'a4') "
                 "ORDER BY a.id"),
            "a1|EXPIRED|BLOCKED|1\na4|LOGGED_IN|RUNNING_READ_ONLY|0\n");
  // The card tells the seller what to check, not the folder's path; the
  // record keeps it.
  EXPECT_EQ(rows("SELECT health_message FROM stores WHERE id = 's1'"),
            "美团 账号 主账号 后台会话恢复失败：本机登录资料文件夹无法创建或使用；"
            "请确认软件数据所在的磁盘还有空间、文件夹可以写入，软件会自动重试\n");
  EXPECT_EQ(rows("SELECT instr(json_extract(detail_json, '$.error'), '" + blocked.string() + "') > 0 FROM audit_events "
                 "WHERE action = 'platform.background_sessions_restore_failed'"),
            "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(instr(json_extract(detail_json, '$.error'), "
                 "'美团 账号 主账号 后台会话恢复失败：无法恢复隔离登录档案目录') = 1), "
                 "SUM(instr(json_extract(detail_json, '$.error'), '四号') > 0) FROM audit_events "
                 "WHERE action = 'platform.background_sessions_restore_failed'"),
            "1|1|0\n");  // the second cycle's repeat is counted, not written again
}

// A store removed while the restoring pass works on the accounts before it
// (their settling can take many seconds) gets no window and no profile
// folder back from the list the pass read at its start.
TEST_F(SessionCycleTest, AStoreRemovedDuringTheRestoringPassIsNotRestored) {
  add_verified_later_store();
  // The seller removes the store while the first account's login is checked.
  bool removed = false;
  shell_.set_evaluator([&](std::string_view, std::string_view script) -> shell::EvaluateResult {
    if (script == stores::login_page_test(false)) {
      if (!removed) {
        removed = true;
        EXPECT_TRUE(stores::mark_store_removed(connection_, "a4", "s4"));
      }
      return json::Value::object({{"authenticatedSurfaceReady", json::Value(true)}});
    }
    return json::Value();
  });
  run_cycle();
  ASSERT_TRUE(removed);
  EXPECT_TRUE(cycle_.sessions_restored());
  EXPECT_TRUE(shell_.contains(label_));
  EXPECT_EQ(journal_count("create " + stores::login_window_label("a4")), 0u);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "webview2" / "accounts" / "p-4"));
}

TEST_F(SessionCycleTest, ALaterFailedLivenessWriteIsASyncFailureAndDoesNotRestoreAgain) {
  run_cycle();
  ASSERT_TRUE(cycle_.sessions_restored());
  // The stored login status differs from what the next observation finds,
  // so the liveness writes (an observation finding everything as stored
  // writes nothing).
  exec("UPDATE platform_accounts SET login_status = 'LOGGING_IN'");
  exec("CREATE TRIGGER refuse_login BEFORE UPDATE OF login_status ON platform_accounts "
       "BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  run_cycle();
  EXPECT_EQ(rows("SELECT entity_type, entity_id, instr(json_extract(detail_json, '$.error'), 'disk refused') > 0 "
                 "FROM audit_events WHERE action = 'platform.background_sessions_sync_failed'"),
            "operations|kestrelon|1\n");
  EXPECT_EQ(count("platform.background_sessions_restore_failed"), "0\n");
  EXPECT_TRUE(cycle_.sessions_restored());
  EXPECT_EQ(journal_count("create " + label_ + " "), 1u);
}

// The last run stopped while a reply of another buyer's conversation was
// being sent, and the page shows a different conversation now: the first
// cycle hands that reply to a person all the same (it stays unconfirmed,
// never sent again); a send that started after this program did is left
// to its own attempt.
TEST_F(SessionCycleTest, TheFirstCycleHandsOverASendTheLastRunLeftHalfDone) {
  exec(R"sql(
    INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count,
                               platform_account_id, external_conversation_id, created_at) VALUES
      ('c-old', 's1', '李先生', 'AUTO', 'WAITING_PLATFORM', 't0', 1, 'a1', 'mt-conv-0', 't0'),
      ('c-now', 's1', '赵女士', 'AUTO', 'WAITING_PLATFORM', 't0', 1, 'a1', 'mt-conv-9', 't0');
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
      ('m-old', 'c-old', 'OUTBOUND', 'AI', '稍等', 'SEND_UNCONFIRMED', 'AI', '2026-01-01T00:00:00.000Z'),
      ('m-now', 'c-now', 'OUTBOUND', 'AI', '好的', 'SEND_UNCONFIRMED', 'AI', '2026-01-01T00:00:00.000Z');
    INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES
      ('platform.reply_send_started', 'message', 'm-old', '{}', '2026-01-01T00:00:01.000Z'),
      ('platform.reply_send_started', 'message', 'm-now', '{}', '9999-01-01T00:00:00.000Z');
  )sql");
  run_cycle();
  EXPECT_EQ(rows("SELECT c.id, c.mode, c.status, m.status FROM conversations c JOIN messages m "
                 "ON m.conversation_id = c.id WHERE c.id IN ('c-old', 'c-now') ORDER BY c.id"),
            "c-now|AUTO|WAITING_PLATFORM|SEND_UNCONFIRMED\nc-old|HUMAN|SEND_UNCONFIRMED|SEND_UNCONFIRMED\n");
  EXPECT_EQ(rows("SELECT entity_id FROM audit_events WHERE action = 'platform.reply_unconfirmed'"), "m-old\n");
  EXPECT_TRUE(sender_.sent.empty());
}

// A reply queued in a conversation no page shows now is cancelled once
// older than the age limit, with its conversation handed to a person, on a
// served account as on one without a page (a2) and on the JD account, in
// that road's words; a younger one waits for its conversation.
TEST_F(SessionCycleTest, AReplyQueuedOffThePageIsCancelledOnceTooOld) {
  exec(R"sql(
    INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count,
                               platform_account_id, external_conversation_id, created_at) VALUES
      ('c-gone', 's1', '李先生', 'AUTO', 'WAITING_PLATFORM', 't0', 1, 'a1', 'mt-conv-5', 't0'),
      ('c-young', 's1', '赵女士', 'AUTO', 'WAITING_PLATFORM', 't0', 1, 'a1', 'mt-conv-6', 't0'),
      ('c-unready', 's2', '孙女士', 'AUTO', 'WAITING_PLATFORM', 't0', 1, 'a2', 'mt-conv-7', 't0'),
      ('c-jd', 's3', '钱先生', 'AUTO', 'WAITING_PLATFORM', 't0', 1, 'a3', 'jd-1', 't0');
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
      ('q-gone', 'c-gone', 'OUTBOUND', 'AI', '稍等', 'QUEUED_PLATFORM', 'RULE', '2026-01-01T00:00:00.000Z'),
      ('q-young', 'c-young', 'OUTBOUND', 'AI', '好的', 'QUEUED_PLATFORM', 'RULE',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
      ('q-unready', 'c-unready', 'OUTBOUND', 'AI', '在的', 'QUEUED_PLATFORM', 'RULE', '2026-01-01T00:00:00.000Z'),
      ('q-jd', 'c-jd', 'OUTBOUND', 'AI', '在的', 'QUEUED_PLATFORM', 'RULE', '2026-01-01T00:00:00.000Z');
  )sql");
  run_cycle();
  EXPECT_EQ(rows("SELECT m.id, m.status, c.mode, c.status, c.decision_source FROM messages m "
                 "JOIN conversations c ON c.id = m.conversation_id WHERE m.id LIKE 'q-%' ORDER BY m.id"),
            "q-gone|CANCELLED|HUMAN|HUMAN_HANDLING|平台历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话\n"
            "q-jd|CANCELLED|HUMAN|HUMAN_HANDLING|京东历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话\n"
            "q-unready|CANCELLED|HUMAN|HUMAN_HANDLING|平台历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话\n"
            "q-young|QUEUED_PLATFORM|AUTO|WAITING_PLATFORM|等待决策\n");
  EXPECT_EQ(rows("SELECT entity_id FROM audit_events WHERE action = 'platform.reply_expired_cancelled' ORDER BY entity_id"),
            "q-gone\nq-jd\nq-unready\n");
  EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(SessionCycleTest, AReaderFailureIsRecordedAndNothingIsComparedOrSent) {
  reader_fails_ = true;
  run_cycle();
  EXPECT_EQ(rows("SELECT entity_type, entity_id, json_extract(detail_json, '$.error') <> '' FROM audit_events "
                 "WHERE action = 'platform.work_probe_failed'"),
            "platform_account|a1|1\n");
  EXPECT_EQ(count("platform.message_sequence_baselined"), "0\n");
  EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(SessionCycleTest, PageWorkWaitsForTheWindowsLock) {
  run_cycle();  // restores the window
  const int scripts = scripts_;
  std::atomic<bool> done{false};
  std::thread cycle;
  {
    auto held = locks_.lock(label_);  // a manual reply working on the window
    cycle = std::thread([&] {
      run_cycle();
      done = true;
    });
    // No script reaches the window while it is held.
    for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(done);
    EXPECT_EQ(scripts_, scripts);
  }
  cycle.join();
  EXPECT_GT(scripts_, scripts);
}

// ---- Workbench confirmation -------------------------------------------------

struct ConfirmationCase {
  const char* name;
  const char* adapter_state;
  bool verified_reply;  // an earlier reply of this account was seen on its page
  int store_running;
  const char* account;  // adapter_state|capabilities_json|status_message
  const char* store;    // reply_mode|runtime_state|health_message
  const char* restored_event;  // previousAdapterState, or "" for none
  const char* seller_reply_mode = nullptr;  // set by the seller before the cycle
};

const ConfirmationCase kConfirmationCases[] = {
    {"ReadOnlyStaysReadOnly", "", false, 1,
     "READ_ONLY_READY|[\"workbench_monitor\"]|美团官方消息工作台已接通，后台等待当前会话",
     "auto|RUNNING_READ_ONLY|官方消息工作台已接通，后台等待当前会话", ""},
    {"DraftReadyIsNeverLowered", "DRAFT_READY", false, 1,
     "DRAFT_READY|[\"message_read\"]|美团官方消息工作台已接通，后台等待当前会话",
     "auto|RUNNING_DRAFT|平台客户消息已读通，等待发送回执核验", ""},
    {"AVerifiedReplyRestoresSending", "READ_ONLY_READY", true, 1,
     "SEND_READY|[\"message_monitor\",\"message_read\",\"message_send\"]|"
     "美团官方消息工作台已接通，已恢复核验过的收发能力，后台等待当前会话",
     "auto|RUNNING_SEND|平台消息读取与发送回执已核验，AI 自动接待中", "READ_ONLY_READY"},
    {"SendReadyIsNotRestoredAgain", "SEND_READY", true, 1,
     "SEND_READY|[\"message_monitor\",\"message_read\",\"message_send\"]|"
     "美团官方消息工作台已接通，已恢复核验过的收发能力，后台等待当前会话",
     "auto|RUNNING_SEND|平台消息读取与发送回执已核验，AI 自动接待中", ""},
    {"AStoppedStoreKeepsItsReplyMode", "", false, 0,
     "READ_ONLY_READY|[\"workbench_monitor\"]|美团官方消息工作台已接通，后台等待当前会话",
     "draft|STOPPED|AI 自动接待已关闭；登录会话保持可用", ""},
    // The seller's own choice stands, also a choice of the draft mode that a
    // store starts in.
    {"ASellersSemiAutomaticModeStands", "", false, 1,
     "READ_ONLY_READY|[\"workbench_monitor\"]|美团官方消息工作台已接通，后台等待当前会话",
     "semi_auto|RUNNING_READ_ONLY|官方消息工作台已接通，后台等待当前会话", "", "semi_auto"},
    {"ASellersDraftModeStands", "", false, 1,
     "READ_ONLY_READY|[\"workbench_monitor\"]|美团官方消息工作台已接通，后台等待当前会话",
     "draft|RUNNING_READ_ONLY|官方消息工作台已接通，后台等待当前会话", "", "draft"},
};

class WorkbenchConfirmationTest : public SessionCycleTest,
                                  public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(WorkbenchConfirmationTest, WritesTheAccountAndItsStore) {
  const ConfirmationCase& c = GetParam();
  exec("UPDATE platform_accounts SET login_status = 'EXPIRED', verification_state = 'EXPIRED', verified_at = NULL, "
       "last_login_at = 'earlier', capabilities_json = '[\"message_read\"]', adapter_state = '" +
       std::string(c.adapter_state) + "' WHERE id = 'a1'");
  exec("UPDATE stores SET running = " + std::to_string(c.store_running) + " WHERE id = 's1'");
  if (c.seller_reply_mode != nullptr) {
    exec("UPDATE stores SET reply_mode = '" + std::string(c.seller_reply_mode) + "' WHERE id = 's1'");
    ASSERT_TRUE(db::write_audit_event(connection_, "store.reply_mode_changed", "store", "s1",
                                      json::Value::object({{"mode", json::Value(c.seller_reply_mode)}})));
  }
  // Another account's verified reply never counts for this one.
  const auto verified_reply = [&](std::string_view account_id) {
    ASSERT_TRUE(db::write_audit_event(connection_, "platform.reply_verified", "message", "m0",
                                      json::Value::object({{"accountId", json::Value(account_id)}, {"x", 1}})));
  };
  verified_reply("a10");
  if (c.verified_reply) verified_reply("a1");
  confirm_workbench(connection_, conversations::ReadySessionAccount{.account_id = "a1",
                                                     .store_id = "s1",
                                                     .platform = "美团",
                                                     .account_label = "主账号",
                                                     .store_name = "一号药房",
                                                     .store_running = c.store_running});
  EXPECT_EQ(rows("SELECT login_status, verification_state, verified_at IS NOT NULL, last_login_at FROM "
                 "platform_accounts WHERE id = 'a1'"),
            "LOGGED_IN|VERIFIED|1|earlier\n");
  EXPECT_EQ(rows("SELECT adapter_state, capabilities_json, status_message FROM platform_accounts WHERE id = 'a1'"),
            std::string(c.account) + "\n");
  EXPECT_EQ(rows("SELECT reply_mode, runtime_state, health_message FROM stores WHERE id = 's1'"),
            std::string(c.store) + "\n");
  const std::string restored =
      std::string(c.restored_event).empty()
          ? ""
          : "a1|{\"platform\":\"美团\",\"previousAdapterState\":\"" + std::string(c.restored_event) +
                "\",\"reason\":\"HISTORICAL_VERIFIED_REPLY_AND_AUTHENTICATED_WORKBENCH\"}\n";
  EXPECT_EQ(rows("SELECT entity_id, detail_json FROM audit_events WHERE action = 'platform.send_capability_restored'"),
            restored);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkbenchConfirmationTest, ::testing::ValuesIn(kConfirmationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingConfirmsWorkbenchTest, NeedsTheWorkbenchAddressAndADetectedPanel) {
  const std::string workbench = *workbench_page_url("美团", kRef);
  struct Case {
    std::string answer;
    std::string workbench;
    bool confirms;
  };
  const std::string on = R"({"href":")" + workbench + R"(","messaging":{"detected":true}})";
  const Case cases[] = {
      {on, workbench, true},
      {on, "", false},  // no workbench for the account
      {R"({"href":")" + workbench + R"(","messaging":{"detected":false}})", workbench, false},
      {R"({"href":")" + workbench + R"(","messaging":{"detected":"true"}})", workbench, false},
      {R"({"href":")" + workbench + R"("})", workbench, false},
      {R"({"href":"https://yiyao.meituan.com/im?poi=999","messaging":{"detected":true}})", workbench, false},
      {R"({"href":"not an address","messaging":{"detected":true}})", workbench, false},
      {R"({"href":7,"messaging":{"detected":true}})", workbench, false},
  };
  for (const Case& c : cases) {
    auto answer = json::from_text<json::Value>(c.answer);
    ASSERT_TRUE(answer) << c.answer;
    EXPECT_EQ(reading_confirms_workbench(*answer, c.workbench), c.confirms) << c.answer << " / " << c.workbench;
  }
}

}  // namespace
}  // namespace lumora::sessions
