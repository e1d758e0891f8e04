// The prescription approval channels on a real database file: which
// accounts get one, what a second ensure keeps and what it follows, the
// Taobao message reset, the list's order and JSON, the watch's state writer
// and a failing ensure failing the operations snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "approvals/approval_channels.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "operations/operations_snapshot.h"
#include "support/db_probe.h"
#include "support/schema_database.h"
#include "support/temp_dir.h"

namespace lumora::approvals {
namespace {

using namespace std::chrono_literals;

// Two REAL stores and one DEMO store, shared by the fixture and by the concurrency tests. Times
// are the letter 't' because the checks on channels do not depend on them.
constexpr std::string_view kStores = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, created_at, updated_at) VALUES
    ('s-real', 'jd', '真实药房', 'REAL', 't', 't'),
    ('s-real2', 'meituan', '二号药房', 'REAL', 't', 't'),
    ('s-demo', 'jd', '演示店', 'DEMO', 't', 't');
)sql";

// Members are built in order: the clock, then the override that points at it, then the database.
// Teardown runs in reverse, so the override is gone before the clock it refers to.
class ApprovalChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { database_.exec(kStores); }

  // The platform text goes in exactly as given, so tests can try several spellings of one
  // platform. The profile id is derived from the account id ("jd-1" gives "p-jd-1"), which keeps
  // it distinct between accounts.
  void add_account(std::string_view id, std::string_view store_id, std::string_view platform, int enabled = 1) {
    testing::exec_statement(
        database_.connection(),
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, '号', 'p-' || ?1, ?4, 't', 't')",
        {id, store_id, platform, std::int64_t{enabled}});
  }

  // A fatal assertion in a helper leaves only the helper: if the ensure fails, the test is marked
  // failed but its remaining lines still run.
  void ensure() {
    auto ensured = ensure_prescription_approval_channels(database_.connection());
    ASSERT_TRUE(ensured) << ensured.error();
  }

  // Gives the result as one string, with columns joined by "|", NULL spelled out and a newline
  // after each row, so a single comparison covers both the values and the number of rows.
  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(database_.connection(), sql, params);
  }

  // Column names cannot be bound as SQL parameters, so the list is spliced into the text while the
  // account id is bound. There is no ORDER BY, so callers rely on an account having at most one
  // channel.
  std::string channel(std::string_view account_id, std::string_view columns) {
    return rows("SELECT " + std::string(columns) + " FROM platform_approval_channels WHERE account_id = ?1",
                {account_id});
  }

  // A fixed start makes each expected time computable: after advancing one minute, a write is
  // stamped 08:01:00.000Z, while rows written earlier keep 08:00:00.000Z.
  FixedClock clock_{*parse_rfc3339("2026-03-01T08:00:00.000Z")};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

// Ten accounts go in and five channels are expected. "xy-1", "dy-1" and "other-1" fall out by
// platform, "off-1" because it is disabled and "demo-1" by its store. Chinese names and Latin
// codes both count: "京东" and "jd" lead to the same display name and address, yet the channel keeps
// the account's own spelling.
TEST_F(ApprovalChannelsTest, OneWaitingWatchedChannelPerEnabledAccountOfARealStoreOnTheFourPlatforms) {
  add_account("jd-1", "s-real", "京东");
  add_account("tb-1", "s-real", "天猫");
  add_account("mt-1", "s-real", "meituan");
  add_account("pdd-1", "s-real", "拼多多");
  add_account("店铺/1", "s-real", "jd");  // the id is kept whole in the channel id
  add_account("xy-1", "s-real", "闲鱼");
  add_account("dy-1", "s-real", "抖音");
  add_account("other-1", "s-real", "本地");
  add_account("off-1", "s-real", "jd", 0);
  add_account("demo-1", "s-demo", "jd");
  ensure();

  // Dumping the whole table also shows that the other five accounts got no row. The ids sort by
  // bytes, so the one with Chinese characters comes after the ASCII ones.
  EXPECT_EQ(rows("SELECT id, account_id, store_id, platform, channel_kind, display_name, target_url, monitor_enabled, "
                 "auto_approve_enabled, connection_state, status_message, pending_count, last_checked_at, "
                 "last_success_at, last_error, created_at, updated_at FROM platform_approval_channels ORDER BY id"),
            "approval-channel-jd-1-prescription|jd-1|s-real|京东|prescription_review|京麦处方管理|"
            "https://rx.jd.com/rx/rxInfo_list.action|1|0|WAITING|等待建立独立审批会话|0|NULL|NULL|NULL|"
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n"
            "approval-channel-mt-1-prescription|mt-1|s-real|meituan|prescription_review|美团处方审核|"
            "https://yiyao.meituan.com/main/frame#/page/ysorder#/|1|0|WAITING|等待建立独立审批会话|0|NULL|NULL|NULL|"
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n"
            "approval-channel-pdd-1-prescription|pdd-1|s-real|拼多多|prescription_review|拼多多处方单管理|"
            "https://mms.pinduoduo.com/|1|0|WAITING|等待建立独立审批会话|0|NULL|NULL|NULL|"
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n"
            "approval-channel-tb-1-prescription|tb-1|s-real|天猫|prescription_review|千牛订单审核|"
            "https://myseller.taobao.com/home.htm/trade-platform/tp/sold|1|0|WAITING|等待建立独立审批会话|0|NULL|NULL|"
            "NULL|2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n"
            "approval-channel-店铺/1-prescription|店铺/1|s-real|jd|prescription_review|京麦处方管理|"
            "https://rx.jd.com/rx/rxInfo_list.action|1|0|WAITING|等待建立独立审批会话|0|NULL|NULL|NULL|"
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n");

  // Switched on again, the account gets its channel at the next ensure.
  database_.exec("UPDATE platform_accounts SET enabled = 1 WHERE id = 'off-1'");
  // Moving the clock makes the new channel's creation time differ from the 08:00 of the first
  // batch.
  clock_.advance(1min);
  ensure();
  EXPECT_EQ(channel("off-1", "connection_state, monitor_enabled, auto_approve_enabled, created_at"),
            "WAITING|1|0|2026-03-01T08:01:00.000Z\n");
}

// The ensure copies store and platform from the account and derives display name and address from
// the platform. The switches, the connection state and the times belong to the channel and must
// survive it.
TEST_F(ApprovalChannelsTest, ASecondEnsureKeepsTheChannelsStateAndFollowsItsAccount) {
  add_account("a1", "s-real", "京东");
  ensure();
  // Marker values such as 'c', 's' and 'u' are ones the ensure would not produce itself, so
  // finding them afterwards shows that those columns were left alone.
  database_.exec(
      "UPDATE platform_approval_channels SET monitor_enabled = 0, auto_approve_enabled = 0, "
      "connection_state = 'BLOCKED', status_message = '已进入目标页', pending_count = 3, last_checked_at = 'c', "
      "last_success_at = 's', last_error = 'e', updated_at = 'u'");
  // Changes both things a channel follows. "美团外卖" is another accepted spelling of Meituan, so the
  // display name and address must switch from the JD ones to the Meituan ones.
  database_.exec("UPDATE platform_accounts SET store_id = 's-real2', platform = '美团外卖' WHERE id = 'a1'");

  clock_.advance(1min);
  ensure();
  // Nothing left to follow: the second run writes nothing, so the table's
  // change counter (which the poll's cache keys on) stands still.
  const std::string_view counter = "SELECT revision FROM snapshot_revisions WHERE name = 'platform_approval_channels'";
  const std::string counted = rows(counter);
  // Without this guard a missing counter row would give two empty strings, and the comparison
  // after the next ensure would pass without checking anything.
  ASSERT_FALSE(counted.empty());
  ensure();
  EXPECT_EQ(rows(counter), counted);
  // The id stays the same because it is built from the account id, not from store or platform.
  // Even the ensure that rewrote those columns leaves updated_at at 'u'.
  EXPECT_EQ(rows("SELECT id, store_id, platform, display_name, target_url, monitor_enabled, auto_approve_enabled, "
                 "connection_state, status_message, pending_count, last_checked_at, last_success_at, last_error, "
                 "created_at, updated_at FROM platform_approval_channels"),
            "approval-channel-a1-prescription|s-real2|美团外卖|美团处方审核|"
            "https://yiyao.meituan.com/main/frame#/page/ysorder#/|0|0|BLOCKED|已进入目标页|3|c|s|e|"
            "2026-03-01T08:00:00.000Z|u\n");
}

// The reset needs two conditions together: a Taobao account and a message about the system
// browser. One account meets both, and each of the other two misses exactly one.
TEST_F(ApprovalChannelsTest, OnlyATaobaoChannelSpeakingOfTheSystemBrowserIsSentBackToWaiting) {
  add_account("tb-browser", "s-real", "淘宝");
  add_account("tb-other", "s-real", "淘宝");
  add_account("jd-browser", "s-real", "京东");
  ensure();
  const std::string_view browser_message = "请在系统浏览器中完成审核";
  // Both accounts get identical state and message, so the platform alone decides which of them is
  // reset.
  for (std::string_view account : {"tb-browser", "jd-browser"}) {
    testing::exec_statement(database_.connection(),
                            "UPDATE platform_approval_channels SET connection_state = 'BLOCKED', status_message = ?1, "
                            "last_error = 'e', updated_at = 'u' WHERE account_id = ?2",
                            {browser_message, account});
  }
  // Same platform and same BLOCKED state but a different message: being blocked is not enough to
  // be reset.
  database_.exec(
      "UPDATE platform_approval_channels SET connection_state = 'BLOCKED', status_message = '审批监控已停止', "
      "last_error = 'e', updated_at = 'u' WHERE account_id = 'tb-other'");

  clock_.advance(1min);
  ensure();
  const std::string_view columns = "connection_state, status_message, last_error, updated_at";
  // A reset clears the error, stamps the current time and sets a waiting message that differs from
  // the one a newly created channel starts with.
  EXPECT_EQ(channel("tb-browser", columns), "WAITING|等待打开软件内独立审批后台|NULL|2026-03-01T08:01:00.000Z\n");
  EXPECT_EQ(channel("tb-other", columns), "BLOCKED|审批监控已停止|e|u\n");
  EXPECT_EQ(channel("jd-browser", columns), "BLOCKED|请在系统浏览器中完成审核|e|u\n");
}

TEST_F(ApprovalChannelsTest, TheListIsOrderedLeavesOutDisabledAccountsAndWritesNulls) {
  add_account("jd-a", "s-real2", "jd");
  add_account("jd-b", "s-real", "jd");
  add_account("jd-c", "s-real", "jd");
  add_account("mt-a", "s-real", "meituan");
  add_account("jd-off", "s-real", "jd");
  // The channels must exist before "jd-off" is disabled below. Its row then stays in the table,
  // and the list has to leave it out by looking at the account.
  ensure();
  // Times compare as text, so 'u2' ranks after the "2026-..." stamp that "jd-b" still has. That
  // makes "jd-c" the newest and puts it first, the reverse of the order by id.
  database_.exec(
      "UPDATE platform_approval_channels SET updated_at = 'u2' WHERE account_id = 'jd-c';"
      "UPDATE platform_accounts SET enabled = 0 WHERE id = 'jd-off';"
      "UPDATE platform_approval_channels SET last_checked_at = 'c', last_error = 'e', auto_approve_enabled = 1 "
      "WHERE account_id = 'mt-a'");

  auto channels = load_approval_channels(database_.connection());
  ASSERT_TRUE(channels) << channels.error();
  std::vector<std::string> order;
  for (const auto& item : *channels) order.push_back(item.account_id + "@" + item.store_label);
  // Platform text, then store name ("二号药房" before "真实药房"), then the
  // newest update first.
  EXPECT_EQ(order, (std::vector<std::string>{"jd-a@二号药房", "jd-c@真实药房", "jd-b@真实药房", "mt-a@真实药房"}));

  // Checks the exact text, including key order. Missing times and errors appear as null instead of
  // being dropped, the 0/1 switches become booleans, and created_at is not part of the output.
  EXPECT_EQ(json::to_text(channels->at(1)),
            R"({"id":"approval-channel-jd-c-prescription","account_id":"jd-c","store_id":"s-real","platform":"jd",)"
            R"("store_label":"真实药房","channel_kind":"prescription_review","display_name":"京麦处方管理",)"
            R"("target_url":"https://rx.jd.com/rx/rxInfo_list.action","monitor_enabled":true,)"
            R"("auto_approve_enabled":false,"connection_state":"WAITING","status_message":"等待建立独立审批会话",)"
            R"("pending_count":0,"last_checked_at":null,"last_success_at":null,"last_error":null,"updated_at":"u2"})");
  // Entry 3 is "mt-a", the one given values above, so it covers the filled-in side of the fields
  // that were null in the JSON.
  EXPECT_TRUE(channels->at(3).auto_approve_enabled);
  EXPECT_EQ(channels->at(3).last_checked_at, "c");
  EXPECT_EQ(channels->at(3).last_error, "e");
}

TEST_F(ApprovalChannelsTest, TheWatchWritesStateAndTimesAndKeepsTheSwitches) {
  add_account("a1", "s-real", "jd");
  ensure();
  // Sets the three columns whose fate differs in the write below: the switch and the last success
  // time must stay, while the old error must be cleared.
  database_.exec(
      "UPDATE platform_approval_channels SET auto_approve_enabled = 1, last_success_at = 's', last_error = 'old'");
  const std::string before = rows("SELECT * FROM platform_approval_channels");

  clock_.advance(1min);
  // An id with no channel changes nothing: the writer updates existing rows and does not insert
  // one. The clock has moved, so a stray write would also show up in the times.
  update_approval_channel_state(database_.connection(), "approval-channel-missing-prescription", kChannelError, "x",
                                9, std::string("y"));
  EXPECT_EQ(rows("SELECT * FROM platform_approval_channels"), before);

  // Passing no error stores NULL over 'old'. The check time and updated_at both move to 08:01, but
  // last_success_at keeps 's', so this writer does not count a monitoring check as a success.
  update_approval_channel_state(database_.connection(), prescription_channel_id("a1"), kChannelMonitoring,
                                "已发现待审核项目，自动审核正在逐单处理", 4, std::nullopt);
  const std::string_view columns =
      "monitor_enabled, auto_approve_enabled, connection_state, status_message, pending_count, last_error, "
      "last_checked_at, last_success_at, updated_at";
  EXPECT_EQ(channel("a1", columns),
            "1|1|MONITORING|已发现待审核项目，自动审核正在逐单处理|4|NULL|2026-03-01T08:01:00.000Z|s|"
            "2026-03-01T08:01:00.000Z\n");

  // The clock has not moved since the previous write, yet this one goes through because the state
  // differs. It also shows the count going back down from 4 to 0 and the error being set again.
  update_approval_channel_state(database_.connection(), prescription_channel_id("a1"), kChannelChecking,
                                "审批页面正在加载，等待下一轮核对", 0, std::string("平台页面适配器等待结果超时"));
  EXPECT_EQ(channel("a1", "connection_state, pending_count, last_error"),
            "CHECKING|0|平台页面适配器等待结果超时\n");
}

// The expected times imply a renewal time of ten minutes. If that constant changes, the literal
// times in this test have to change with it.
TEST_F(ApprovalChannelsTest, TheWatchFindingTheSameStateRenewsOnlyAnOldCheckTime) {
  add_account("a1", "s-real", "jd");
  ensure();
  const std::string id = prescription_channel_id("a1");
  const auto watch = [&](std::int64_t pending) {
    update_approval_channel_state(database_.connection(), id, kChannelMonitoring, "待审核列表已接通，自动审核当前关闭",
                                  pending, std::nullopt);
  };
  const std::string_view counter = "SELECT revision FROM snapshot_revisions WHERE name = 'platform_approval_channels'";
  // The first check turns WAITING into MONITORING and is therefore written at 08:00, which is the
  // check time that the later ages are measured from.
  watch(0);
  const std::string first = rows("SELECT * FROM platform_approval_channels");
  const std::string counted = rows(counter);

  // Checks within the renewal time that find the same state write nothing.
  for (int check = 0; check < 3; ++check) {
    // Casting to seconds before dividing keeps the quarter exact: 600 s / 4 = 150 s. Three checks
    // end at 08:07:30, 450 s after the stored check time and still inside the renewal time.
    clock_.advance(std::chrono::duration_cast<std::chrono::seconds>(kCheckTimeRenewal) / 4);
    watch(0);
  }
  EXPECT_EQ(rows("SELECT * FROM platform_approval_channels"), first);
  EXPECT_EQ(rows(counter), counted);

  // A changed state is written at once; an unchanged one renews a check
  // time older than the renewal time.
  clock_.advance(1s);
  // The pending count goes from 0 to 2, so the write happens at 08:07:31 although the stored check
  // time is only 451 s old.
  watch(2);
  EXPECT_EQ(channel("a1", "pending_count, last_checked_at"), "2|2026-03-01T08:07:31.000Z\n");
  clock_.advance(kCheckTimeRenewal);
  // At 08:17:31.000 the check time is exactly ten minutes old. The limit is exclusive, so nothing
  // is written; one millisecond more, below, is enough.
  watch(2);
  EXPECT_EQ(channel("a1", "pending_count, last_checked_at"), "2|2026-03-01T08:07:31.000Z\n");
  clock_.advance(1ms);
  watch(2);
  EXPECT_EQ(channel("a1", "pending_count, last_checked_at, updated_at"),
            "2|2026-03-01T08:17:31.001Z|2026-03-01T08:17:31.001Z\n");

  // After the clock is set back, a check time ahead of now is renewed at the
  // next check rather than kept until the clock catches up with it.
  clock_.advance(-1h);
  watch(2);
  EXPECT_EQ(channel("a1", "pending_count, last_checked_at"), "2|2026-03-01T07:17:31.001Z\n");
}

// A missing table is an error the snapshot must pass on, with SQLite's own message unchanged. The
// next test covers the kind of failure it tolerates.
TEST_F(ApprovalChannelsTest, AFailingEnsureFailsTheOperationsSnapshot) {
  add_account("a1", "s-real", "jd");
  database_.exec("DROP TABLE platform_approval_channels");
  auto snapshot = operations::load_operations_snapshot(database_.connection());
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "no such table: platform_approval_channels");
}

// A channel whose write is refused (a full disk; here a trigger) leaves the
// operations snapshot readable: a command whose change is committed answers
// with it rather than with "nothing was saved". The next list writes it.
TEST_F(ApprovalChannelsTest, AChannelWriteRefusedLeavesTheOperationsSnapshotReadable) {
  add_account("a1", "s-real", "jd");
  // The trigger blocks inserts but leaves the table readable, which separates a refused write from
  // a broken table.
  database_.exec("CREATE TRIGGER refuse_channel BEFORE INSERT ON platform_approval_channels "
                 "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto snapshot = operations::load_operations_snapshot(database_.connection());
  ASSERT_TRUE(snapshot) << snapshot.error();
  // COUNT(*) yields a row even when nothing matches, so the absence of a channel reads "0" and not
  // an empty string.
  EXPECT_EQ(channel("a1", "COUNT(*)"), "0\n");

  database_.exec("DROP TRIGGER refuse_channel");
  // No explicit ensure is called here: loading the list runs it, which is how the channel refused
  // earlier gets created now.
  auto listed = load_approval_channels(database_.connection());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
}

// The poll reads its snapshots in one read transaction while the background
// cycle writes on its own connection. Once every channel exists, the
// snapshot's ensure must not need the write lock there: taking it after
// another connection committed fails at once with "database is locked".
TEST(ApprovalChannelsConcurrency, AnEnsureWithNothingToWriteRunsInsideAnOldReadTransaction) {
  // Declared before the connections so that it is destroyed after them, once both have closed the
  // database file inside it.
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "channels.sqlite3";
  db::DbConnection writer;
  // The helper's own fatal assertions would return only from the helper; this wrapper stops the
  // test as well when the database cannot be opened.
  ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(file, writer));
  testing::exec(writer, kStores);
  // The channel is written by hand just as the ensure would leave it: matching store, platform,
  // name and address, and a message that does not trigger the Taobao reset. A difference in any of
  // these would give the ensure something to write and defeat the test.
  testing::exec(writer,
                "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, "
                "updated_at) VALUES ('a1', 's-real', '淘宝', '号', 'p1', 't', 't');"
                "INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, "
                "target_url, status_message, created_at, updated_at) VALUES ('approval-channel-a1-prescription', "
                "'a1', 's-real', '淘宝', '千牛订单审核', "
                "'https://myseller.taobao.com/home.htm/trade-platform/tp/sold', '审批监控已停止', 'c', 'u')");

  db::DbConnection reader = testing::open_file(file);
  auto transaction = db::Transaction::begin(reader, db::Transaction::Mode::kDeferred);
  ASSERT_TRUE(transaction);
  // A deferred transaction fixes its view of the data at its first read, not at begin. This query
  // must therefore run before the writer's next commit.
  ASSERT_EQ(testing::dump_joined_rows(reader, "SELECT COUNT(*) FROM platform_approval_channels"), "1\n");
  // Any commit would do here, and this one touches a store without accounts. It makes the reader's
  // view out of date, after which the reader can no longer turn its transaction into a writing
  // one.
  testing::exec(writer, "UPDATE stores SET updated_at = 'moved' WHERE id = 's-demo'");

  auto ensured = ensure_prescription_approval_channels(reader);
  EXPECT_TRUE(ensured) << ensured.error();
  auto listed = load_approval_channels(reader);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
}

// Another process adds an account after the poll's ensure and before its read
// transaction, and writes again while it is open: inside, the list is read
// as it stands (a write there would fail at once), and the next list outside
// a transaction creates the channel.
TEST(ApprovalChannelsConcurrency, AnAccountAddedElsewhereBeforeAReadTransactionWaitsForTheNextList) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "channels.sqlite3";
  db::DbConnection writer;
  ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(file, writer));
  testing::exec(writer, kStores);

  db::DbConnection reader = testing::open_file(file);
  {
    // Committed before the reader's first read, so the account is visible inside the transaction
    // while its channel does not exist yet.
    testing::exec(writer,
                  "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, "
                  "updated_at) VALUES ('a1', 's-real', 'jd', '号', 'p1', 't', 't')");
    auto transaction = db::Transaction::begin(reader, db::Transaction::Mode::kDeferred);
    ASSERT_TRUE(transaction);
    ASSERT_EQ(testing::dump_joined_rows(reader, "SELECT COUNT(*) FROM platform_accounts"), "1\n");
    testing::exec(writer, "UPDATE stores SET updated_at = 'moved' WHERE id = 's-demo'");
    // The account is seen, but creating its channel would need a write this transaction cannot
    // make. The load must succeed with an empty list instead of returning the lock error.
    auto listed = load_approval_channels(reader);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
    // Ends the old view. The next load runs outside a transaction, sees current data and is free
    // to write.
    ASSERT_TRUE(transaction->commit());
  }
  auto listed = load_approval_channels(reader);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().account_id, "a1");
}

}  // namespace
}  // namespace lumora::approvals
