// The JD watch pass without a client page: which accounts it watches, the
// 90-second memory of a new-message reminder on a fixed clock, and what a
// failed reception round leads to (the accessibility reader for a client
// that shows the account, else the account reported as not found), also
// through a whole night with the client closed.
#include "jd_client/jd_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "fakes/fake_desktop_clients.h"
#include "fakes/refusing_port.h"
#include "jd_client/jd_reception_round_choice.h"
#include "support/audit_occurrences.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::jd_client {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNow = "2026-03-01T08:00:00.000Z";

class RecordingReader final : public AccessibilityReader {
 public:
  Result<AccessibilityRun> read(std::uint32_t process_id) override {
    reads.push_back(process_id);
    return fail("no accessibility interface here");
  }
  std::vector<std::uint32_t> reads;
};

class JdWatchTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, running, runtime_state, created_at, updated_at)
      VALUES ('s-on', '京东', '旗舰店', 'REAL', 1, 'RUNNING_DRAFT', 't0', 't0'),
             ('s-off', '京东', '停业店', 'REAL', 0, 'STOPPED', 't0', 't0');
    )sql");
  }

  void add_account(std::string_view id, std::string_view store, std::string_view platform, int enabled,
                   std::string_view verification, std::string_view adapter, bool marked) {
    testing::exec_statement(
        connection_,
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, "
        "verification_state, adapter_state, manual_login_marked_at, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, '主账号', ?1, ?4, ?5, ?6, ?7, 't0', 't0')",
        {db::SqlValue(id), db::SqlValue(store), db::SqlValue(platform), db::SqlValue(enabled),
         db::SqlValue(verification), db::SqlValue(adapter), marked ? db::SqlValue("t0") : db::SqlValue()});
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  void pass() {
    JdWatchServices services{.clients = clients_,
                             .reader = reader_,
                             .channel = JdReceptionChannel::through(
                                 JdDevToolsEndpoint{.host = "127.0.0.1", .port = refused_.port(), .lock_folder = {}},
                                 [](std::chrono::milliseconds) {})};
    watch_jd_accounts(connection_, state(), services);
  }

  std::string occurrences(std::string_view action) {
    return rows(testing::kAuditOccurrencesSql, {db::SqlValue(action)});
  }

  std::string notification() {
    return rows("SELECT value FROM meta WHERE key = ?1", {db::SqlValue(jd_pending_notification_key("a-1"))});
  }
  std::string now_millis() {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count());
  }

  FixedClock clock_{*parse_rfc3339(kNow)};
  ScopedClockOverride clock_override_{clock_};
  testing::FakeDesktopClients clients_;
  RecordingReader reader_;
  testing::RefusingPort refused_;
};

TEST_F(JdWatchTest, WatchesEnabledJdAccountsOfRunningStoresThatAreReady) {
  add_account("verified-ready", "s-on", "京东", 1, "verified", "DRAFT_READY", false);
  add_account("verified-not-installed", "s-on", "JD", 1, "VERIFIED", "NOT_INSTALLED", false);
  add_account("marked-not-installed", "s-on", "JINGDONG", 1, "UNVERIFIED", "NOT_INSTALLED", true);
  add_account("marked-dongdong", "s-on", "京东咚咚", 1, "UNVERIFIED", "NOT_INSTALLED", true);
  add_account("lower-case-platform", "s-on", "jd", 1, "VERIFIED", "DRAFT_READY", true);
  add_account("disabled", "s-on", "京东", 0, "VERIFIED", "DRAFT_READY", true);
  add_account("store-stopped", "s-off", "京东", 1, "VERIFIED", "DRAFT_READY", true);
  add_account("other-platform", "s-on", "淘宝", 1, "VERIFIED", "DRAFT_READY", true);

  auto selected = select_jd_watch_accounts(connection_);
  ASSERT_TRUE(selected) << selected.error();
  std::vector<std::string> chosen;
  std::vector<std::string> watched;
  for (const JdWatchAccount& account : *selected) {
    chosen.push_back(account.account_id);
    if (jd_account_watched(account)) watched.push_back(account.account_id);
  }
  std::sort(chosen.begin(), chosen.end());
  std::sort(watched.begin(), watched.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{"marked-dongdong", "marked-not-installed", "store-stopped",
                                              "verified-not-installed", "verified-ready"}));
  EXPECT_EQ(watched, (std::vector<std::string>{"marked-dongdong", "marked-not-installed", "verified-ready"}));

  // Each watched account gets its round: the round fails without a client
  // page and, with no client showing the account, the account is reported.
  pass();
  EXPECT_EQ(rows("SELECT entity_id, action FROM audit_events WHERE action LIKE 'platform.%' ORDER BY entity_id, id"),
            "marked-dongdong|platform.jd_cdp_fallback\nmarked-dongdong|platform.desktop_adapter_blocked\n"
            "marked-not-installed|platform.jd_cdp_fallback\nmarked-not-installed|platform.desktop_adapter_blocked\n"
            "verified-ready|platform.jd_cdp_fallback\nverified-ready|platform.desktop_adapter_blocked\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.reason'), json_extract(detail_json, '$.accountLabel'), "
                 "json_extract(detail_json, '$.storeName') FROM audit_events "
                 "WHERE action = 'platform.desktop_adapter_blocked' AND entity_id = 'verified-ready'"),
            "CLIENT_IDENTITY_NOT_FOUND|主账号|旗舰店\n");
  EXPECT_EQ(rows("SELECT DISTINCT json_extract(detail_json, '$.fallback') FROM audit_events "
                 "WHERE action = 'platform.jd_cdp_fallback'"),
            "WINDOWS_UI_AUTOMATION\n");
  EXPECT_TRUE(reader_.reads.empty());
}

TEST_F(JdWatchTest, AFailedRoundHandsAClientShowingTheAccountToTheAccessibilityReader) {
  add_account("a-1", "s-on", "京东", 1, "VERIFIED", "DRAFT_READY", false);
  // 京麦 shows the store too, but only 商家咚咚 is ever taken.
  clients_.run_jd_client(desktop::JdClientKind::kJingmai, 7000, {"旗舰店"});
  pass();
  EXPECT_TRUE(reader_.reads.empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.desktop_adapter_blocked' "
                 "AND json_extract(detail_json, '$.reason') = 'CLIENT_IDENTITY_NOT_FOUND'"),
            "1\n");

  clients_.run_jd_client(desktop::JdClientKind::kDongdong, 4242, {"咚咚工作台 - 主账号"});
  pass();
  EXPECT_EQ(reader_.reads, std::vector<std::uint32_t>{4242});
  // Both rounds fell back; the second, identical, is counted, not written.
  EXPECT_EQ(occurrences("platform.jd_cdp_fallback"), "2\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.jd_cdp_fallback'"), "1\n");
}

TEST_F(JdWatchTest, AReminderIsRememberedForNinetySeconds) {
  add_account("a-1", "s-on", "京东", 1, "VERIFIED", "DRAFT_READY", false);
  struct Step {
    std::chrono::seconds advance;
    bool reminder_showing;
    bool remembered_after;
  };
  // Seen, then 89 s later still remembered, then 91 s after the sighting
  // forgotten; a sighting stored in the future is forgotten at once.
  const Step steps[] = {{0s, true, true}, {89s, false, true}, {2s, false, false}};
  std::string seen_at;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.advance.count());
    clock_.advance(step.advance);
    clients_.run_jd_client(desktop::JdClientKind::kDongdong, 4242,
                           step.reminder_showing ? std::vector<std::string>{"主账号", "  新消息提醒 (3)"}
                                                 : std::vector<std::string>{"主账号"});
    pass();
    if (step.reminder_showing) seen_at = now_millis() + "\n";
    EXPECT_EQ(notification(), step.remembered_after ? seen_at : "");
  }

  testing::exec_statement(connection_, "INSERT INTO meta (key, value) VALUES (?1, ?2)",
                          {db::SqlValue(jd_pending_notification_key("a-1")),
                           db::SqlValue(std::to_string(std::stoll(now_millis()) + 1000))});
  pass();
  EXPECT_EQ(notification(), "");

  // A value that is no number is left alone.
  testing::exec_statement(connection_, "INSERT INTO meta (key, value) VALUES (?1, 'soon')",
                          {db::SqlValue(jd_pending_notification_key("a-1"))});
  pass();
  EXPECT_EQ(notification(), "soon\n");
}

// The JD client stays closed all night: 10,800 rounds 4 s apart each fall
// back and report the account not found, yet the audit table gains a row per
// action and one count an hour, each count readable in its row's detail, and
// every round is accounted for.
TEST_F(JdWatchTest, AClosedClientThroughTheNightLeavesAFewRowsWithTheirCounts) {
  constexpr int kRounds = 10'800;
  add_account("a-1", "s-on", "京东", 1, "VERIFIED", "DRAFT_READY", false);
  // Commits need not reach the disk one by one in this test.
  exec("PRAGMA synchronous = NORMAL");
  const std::string audit_rows_before = rows("SELECT COUNT(*) FROM audit_events");
  for (int round = 0; round < kRounds; ++round) {
    clock_.advance(4s);
    pass();
  }
  const int rows_after_night = std::stoi(rows("SELECT COUNT(*) FROM audit_events")) - std::stoi(audit_rows_before);
  EXPECT_LE(rows_after_night, 36);

  // In the morning the client is back: a round of another kind writes what
  // the last window still counted.
  clock_.advance(11min);
  ASSERT_TRUE(db::write_audit_event(connection_, "store.started", "store", "s-on", json::Value::object()));
  for (std::string_view action : {"platform.jd_cdp_fallback", "platform.desktop_adapter_blocked"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(occurrences(action), std::to_string(kRounds) + "\n");
    EXPECT_EQ(rows("SELECT COALESCE(SUM(repeat_count), 0) FROM audit_repeats WHERE action = ?1",
                   {db::SqlValue(action)}),
              "0\n");
    // One written event, then an hour's repeats per count row.
    EXPECT_EQ(rows("SELECT COUNT(*), MIN(json_extract(detail_json, '$.repeatCount')), "
                   "MAX(json_extract(detail_json, '$.repeatCount')), SUM(json_extract(detail_json, '$.repeatCount')) "
                   "FROM audit_events WHERE action = ?1",
                   {db::SqlValue(action)}),
              "13|888|901|10799\n");
  }
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.error') IS NOT NULL, json_extract(detail_json, '$.fallback'), "
                 "json_extract(detail_json, '$.firstRepeatAt'), json_extract(detail_json, '$.lastRepeatAt') "
                 "FROM audit_events WHERE action = 'platform.jd_cdp_fallback' "
                 "AND json_extract(detail_json, '$.repeatCount') = 901 ORDER BY id LIMIT 1"),
            "1|WINDOWS_UI_AUTOMATION|2026-03-01T08:00:08.000Z|2026-03-01T09:00:08.000Z\n");
}

}  // namespace
}  // namespace lumora::jd_client
