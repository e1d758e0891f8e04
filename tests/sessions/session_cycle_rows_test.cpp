/*
 * Checks the read queries that pick accounts, approval channels, queued replies and audit events,
 * with the account lookups beside them. Each test fills a fresh schema database through add(),
 * add_event() or plain SQL, calls the readers on the same connection and compares what comes back.
 * Most of the rows are near misses that differ from a matching row in one value, so a dropped
 * condition in a query shows up as an extra id. Readers return a result around a list, an optional
 * or a number, which keeps a failed query apart from one that found nothing.
 */
#include "conversations/session_cycle_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/meta_values.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

using Ids = std::vector<std::string>;

// One platform account row; the defaults are an enabled, logged-out,
// unverified account with automatic reconnection on.
struct Account {
  // The tests fill this struct with designated initializers, which C++ accepts only in declaration
  // order; moving a field breaks the cases that name it.
  std::string id;
  std::string platform = "美团";
  // Empty by default, so a 美团 account does not become ready through its reference unless a case
  // sets digits.
  std::string account_ref = "";
  std::string login_status = "LOGGED_OUT";
  std::string verification_state = "UNVERIFIED";
  std::string adapter_state = "NOT_INSTALLED";
  std::optional<std::string> manual_login_marked_at = std::nullopt;
  int auto_reconnect = 1;
  int enabled = 1;
  std::string store_id = "s-run";
};

class SessionCycleRowsTest : public ::testing::Test {
 protected:
  // Both stores exist before a test body runs, since accounts refer to them by id: s-run is
  // running, s-idle is not. Tests use the pair to see whether a query filters on the store or just
  // reports its state.
  void SetUp() override {
    db_.exec(R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s-run', '美团', '运行店', 1, 't0', 't0'), ('s-idle', '美团', '停运店', 0, 't0', 't0');
)sql");
  }

  void add(const Account& a) {
    // The values are bound by position, ?1 to ?12, so their order has to follow the column list
    // below and not the struct. Label and profile are derived from the id, which lets a test work
    // out the expected text: "verified" gives "label-verified".
    const db::SqlValue params[] = {a.id,
                                   a.store_id,
                                   a.platform,
                                   "label-" + a.id,
                                   a.account_ref,
                                   "profile-" + a.id,
                                   a.login_status,
                                   a.auto_reconnect,
                                   a.manual_login_marked_at,
                                   a.verification_state,
                                   a.adapter_state,
                                   a.enabled};
    db_.exec(
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, "
        "login_status, auto_reconnect, manual_login_marked_at, verification_state, adapter_state, enabled, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 't0', 't0')",
        params);
  }

  // The entity type is fixed to platform_account even where the id is a message such as m1, so the
  // reply tests pass only while their readers do not insist on another type.
  void add_event(std::string_view action, std::string_view entity_id, std::string_view detail,
                 std::string_view created_at) {
    const db::SqlValue params[] = {action, entity_id, detail, created_at};
    db_.exec(
        "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
        "VALUES (?1, 'platform_account', ?2, ?3, ?4)",
        params);
  }

  // Works for any record with an account_id. The ids are sorted, so a comparison checks which
  // accounts are listed and says nothing about the order of the query.
  template <class Record>
  static Ids sorted_ids(const Result<std::vector<Record>>& rows) {
    // A function that returns a value cannot use ASSERT_TRUE, so a failed query is reported here
    // and the guard below skips the rows; the caller then compares an empty list. The error text
    // is only read when the check fails.
    EXPECT_TRUE(rows) << rows.error();
    Ids ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.account_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  db::DbConnection& connection() { return db_.connection(); }

  testing::SchemaDatabase db_;
};

TEST_F(SessionCycleRowsTest, ReconnectCandidatesNeedReconnectionOnAndASignOfALogin) {
  // Each of the first six accounts carries a single sign of a login, so losing one branch of the
  // condition drops exactly one id. "no-reconnect" has three signs at once and is still left out,
  // which shows that the switch outranks them; "disabled" does the same for the enabled flag.
  for (const Account& a : std::vector<Account>{
           {.id = "manual-mark", .manual_login_marked_at = "t1"},
           {.id = "logging-in", .login_status = "LOGGING_IN"},
           {.id = "logged-in", .login_status = "LOGGED_IN"},
           {.id = "verifying", .verification_state = "VERIFYING"},
           {.id = "verified", .verification_state = "VERIFIED"},
           {.id = "expired", .verification_state = "EXPIRED"},
           {.id = "logged-out", .login_status = "LOGGED_OUT"},
           {.id = "failed", .login_status = "FAILED", .verification_state = "FAILED"},
           {.id = "no-reconnect", .login_status = "LOGGED_IN", .verification_state = "VERIFIED",
            .manual_login_marked_at = "t1", .auto_reconnect = 0},
           {.id = "disabled", .login_status = "LOGGED_IN", .enabled = 0},
       }) {
    add(a);
  }
  // An expired verification still counts as a sign of an earlier login, whereas FAILED in both
  // states does not.
  EXPECT_EQ(sorted_ids(conversations::list_reconnect_candidates(connection())),
            (Ids{"expired", "logged-in", "logging-in", "manual-mark", "verified", "verifying"}));

  auto rows = conversations::list_reconnect_candidates(connection());
  ASSERT_TRUE(rows) << rows.error();
  // Looked up by id because the order of the candidates is not part of what is tested; the check
  // after it keeps the end iterator from being dereferenced.
  const auto found = std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.account_id == "verified"; });
  ASSERT_NE(found, rows->end());
  EXPECT_EQ(found->platform, "美团");
  EXPECT_EQ(found->account_label, "label-verified");
  EXPECT_EQ(found->store_id, "s-run");
  EXPECT_EQ(found->store_name, "运行店");
  EXPECT_EQ(found->profile_id, "profile-verified");
  EXPECT_EQ(found->account_ref, "");
}

TEST_F(SessionCycleRowsTest, ReadyAccountsAreVerifiedWithAReadyAdapterJdMarkedByHandOrMeituanWithADigitRef) {
  // Three separate roads lead into the list. A verified account needs one of the three ready
  // adapter states; a JD account needs the manual mark and one of four exact platform spellings,
  // so "jd" fails; a 美团 account needs a reference made of digits alone, so "12a45", "123 " and the
  // empty text fail. The same digits on 拼多多 do not help, and a disabled account is out although it
  // is verified and ready.
  for (const Account& a : std::vector<Account>{
           {.id = "send-ready", .verification_state = "VERIFIED", .adapter_state = "SEND_READY"},
           {.id = "draft-ready", .verification_state = "VERIFIED", .adapter_state = "DRAFT_READY", .store_id = "s-idle"},
           {.id = "read-only-ready", .verification_state = "VERIFIED", .adapter_state = "READ_ONLY_READY"},
           {.id = "verified-no-adapter", .verification_state = "VERIFIED", .adapter_state = "NOT_INSTALLED"},
           {.id = "unverified-ready", .verification_state = "VERIFYING", .adapter_state = "SEND_READY"},
           {.id = "jd-1", .platform = "京东", .manual_login_marked_at = "t1"},
           {.id = "jd-2", .platform = "京东咚咚", .manual_login_marked_at = "t1"},
           {.id = "jd-3", .platform = "JD", .manual_login_marked_at = "t1"},
           {.id = "jd-4", .platform = "JINGDONG", .manual_login_marked_at = "t1"},
           {.id = "jd-lower", .platform = "jd", .manual_login_marked_at = "t1"},
           {.id = "jd-unmarked", .platform = "京东"},
           {.id = "meituan-digits", .account_ref = "12345"},
           {.id = "meituan-mixed", .account_ref = "12a45"},
           {.id = "meituan-space", .account_ref = "123 "},
           {.id = "meituan-empty", .account_ref = ""},
           {.id = "other-digits", .platform = "拼多多", .account_ref = "12345"},
           {.id = "disabled", .verification_state = "VERIFIED", .adapter_state = "SEND_READY", .enabled = 0},
       }) {
    add(a);
  }
  // The jd and meituan entries are neither logged in nor verified, so their presence shows that
  // those two roads do not ask for either.
  EXPECT_EQ(sorted_ids(conversations::list_ready_session_accounts(connection())),
            (Ids{"draft-ready", "jd-1", "jd-2", "jd-3", "jd-4", "meituan-digits", "read-only-ready", "send-ready"}));

  auto rows = conversations::list_ready_session_accounts(connection());
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& row : *rows) {
    SCOPED_TRACE(row.account_id);
    EXPECT_EQ(row.account_label, "label-" + row.account_id);
    // This account belongs to the stopped store and is listed all the same: the query reports
    // store_running and leaves the decision to its caller.
    const bool idle = row.account_id == "draft-ready";
    EXPECT_EQ(row.store_id, idle ? "s-idle" : "s-run");
    EXPECT_EQ(row.store_name, idle ? "停运店" : "运行店");
    EXPECT_EQ(row.store_running, idle ? 0 : 1);
  }
}

TEST_F(SessionCycleRowsTest, AListReaderFailsWholeOnARowOfTheWrongType) {
  add({.id = "good", .verification_state = "VERIFIED", .adapter_state = "SEND_READY"});
  add({.id = "bad", .verification_state = "VERIFIED", .adapter_state = "SEND_READY"});
  // SQLite keeps a blob in a text column as a blob, so this row passes the filter but its label
  // cannot be read as text. The good row must not come back alone, or an account would silently be
  // missing from the list.
  db_.exec("UPDATE platform_accounts SET account_label = X'00' WHERE id = 'bad'");
  EXPECT_FALSE(conversations::list_ready_session_accounts(connection()));
}

TEST_F(SessionCycleRowsTest, MonitoredChannelsOfEnabledAccountsOldestUpdateFirst) {
  add({.id = "a1", .login_status = "LOGGED_IN", .verification_state = "VERIFIED"});
  add({.id = "a2"});
  add({.id = "a3"});
  add({.id = "off", .enabled = 0});
  // The newer channel is inserted first, so insertion order would give the wrong result. The two
  // rows that must be left out carry the oldest times and would come first if their filter were
  // lost: c-unmonitored fails only on its monitor flag, c-disabled only on its account.
  db_.exec(R"sql(
INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
  monitor_enabled, auto_approve_enabled, created_at, updated_at)
VALUES ('c-new', 'a2', 's-run', '美团', 'n', 'https://b.example/list', 1, 0, 't0', '2026-01-02T00:00:00.000Z'),
       ('c-old', 'a1', 's-run', '美团', 'o', 'https://a.example/list', 1, 1, 't0', '2026-01-01T00:00:00.000Z'),
       ('c-unmonitored', 'a3', 's-idle', '美团', 'u', 'https://c.example/', 0, 0, 't0', '2025-01-01T00:00:00.000Z'),
       ('c-disabled', 'off', 's-run', '美团', 'd', 'https://d.example/', 1, 0, 't0', '2025-01-01T00:00:00.000Z');
)sql");
  auto rows = conversations::list_monitored_approval_channels(connection());
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  const auto& old = (*rows)[0];
  EXPECT_EQ(old.channel_id, "c-old");
  // a2 is logged out and unverified, yet its channel is listed: the login state is handed to the
  // caller, not filtered on.
  EXPECT_EQ((*rows)[1].channel_id, "c-new");
  EXPECT_EQ(old.account_id, "a1");
  EXPECT_EQ(old.store_id, "s-run");
  EXPECT_EQ(old.platform, "美团");
  EXPECT_EQ(old.profile_id, "profile-a1");
  EXPECT_EQ(old.account_label, "label-a1");
  EXPECT_EQ(old.login_status, "LOGGED_IN");
  EXPECT_EQ(old.verification_state, "VERIFIED");
  EXPECT_EQ(old.target_url, "https://a.example/list");
  EXPECT_EQ(old.auto_approve_enabled, 1);
  // Automatic approval is reported as a value too; a channel with it switched off is still
  // monitored.
  EXPECT_EQ((*rows)[1].auto_approve_enabled, 0);
}

TEST_F(SessionCycleRowsTest, AccountLookupsTellAMissingRowApart) {
  add({.id = "on", .platform = "拼多多", .account_ref = "shop-9", .adapter_state = "SEND_READY"});
  add({.id = "off", .platform = "美团", .account_ref = "77", .enabled = 0});
  using Text = Result<std::optional<std::string>>;

  // These three lines fix the meaning of the answer: a text for an enabled account, and an empty
  // optional both for a disabled one and for an unknown id. Neither is an error.
  EXPECT_EQ(conversations::read_enabled_account_platform(connection(), "on"), Text(std::string("拼多多")));
  EXPECT_EQ(conversations::read_enabled_account_platform(connection(), "off"), Text(std::nullopt));
  EXPECT_EQ(conversations::read_enabled_account_platform(connection(), "none"), Text(std::nullopt));
  // One text covers both reasons, since the lookup above does not tell a missing account from a
  // disabled one.
  EXPECT_EQ(conversations::missing_account_text("off"), "账号 off 不存在或已停用");

  auto profile = conversations::read_enabled_account_platform_profile(connection(), "on");
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ((*profile)->platform, "拼多多");
  EXPECT_EQ((*profile)->profile_id, "profile-on");
  profile = conversations::read_enabled_account_platform_profile(connection(), "off");
  ASSERT_TRUE(profile);
  EXPECT_FALSE(*profile);

  // The reference and adapter state are read whether the account is enabled or not.
  EXPECT_EQ(conversations::read_account_ref(connection(), "off"), Text(std::string("77")));
  EXPECT_EQ(conversations::read_account_ref(connection(), "none"), Text(std::nullopt));
  EXPECT_EQ(conversations::read_adapter_state(connection(), "on"), Text(std::string("SEND_READY")));
  EXPECT_EQ(conversations::read_adapter_state(connection(), "none"), Text(std::nullopt));

  // The key is spelled out here while the reads below build it from the constant. A changed prefix
  // therefore fails this test instead of quietly losing baselines already stored under the old
  // key.
  db_.exec("INSERT INTO meta (key, value) VALUES ('platform_dom_sequence_v1:c1', '{\"ids\":[]}')");
  EXPECT_EQ(db::read_meta_text(connection(), std::string(conversations::kSequenceBaselineKeyPrefix) + "c1"),
            Text(std::string("{\"ids\":[]}")));
  EXPECT_EQ(db::read_meta_text(connection(), std::string(conversations::kSequenceBaselineKeyPrefix) + "c2"), Text(std::nullopt));
}

TEST_F(SessionCycleRowsTest, VerifiedReplyMatchesTheAccountIdExactly) {
  add_event("platform.reply_verified", "m1", R"({"accountId":"a12","messageId":"m1"})", "t1");
  add_event("platform.reply_verified", "m2", R"({"accountId":"a%b"})", "t1");
  // This detail cannot be parsed as JSON, and every lookup below still has to return a value
  // instead of an error.
  add_event("platform.reply_verified", "m3", "not json", "t1");
  add_event("platform.reply_dispatch_failed", "m4", R"({"accountId":"other"})", "t1");

  struct Case {
    std::string account_id;
    bool verified;
  };
  // The ids are chosen against pattern matching. With a12 stored, LIKE would accept "a_2" and
  // "a%", and a search without the closing quote would accept "a1"; "a%b" has to match as plain
  // text. The empty id matches nothing.
  for (const auto& c : std::vector<Case>{{"a12", true},
                                         {"a%b", true},
                                         {"a1", false},     // a prefix of another id
                                         {"a_2", false},    // "_" is no wildcard
                                         {"a%", false},     // "%" neither
                                         {"other", false},  // another action
                                         {"", false}}) {
    EXPECT_EQ(conversations::has_verified_reply(connection(), c.account_id), Result<bool>(c.verified)) << c.account_id;
  }
}

TEST_F(SessionCycleRowsTest, RouteEventCountsTakeOneActionOneAccountFromTheGivenTime) {
  // Recoveries of a1 lie at minutes 0, 10 and 20. Counting from minute 10 gives two; the a2 row
  // and the deferral at minute 15 are inside the range and must not be added.
  add_event("platform.workbench_route_recovered", "a1", "{}", "2026-01-01T00:00:00.000Z");
  add_event("platform.workbench_route_recovered", "a1", "{}", "2026-01-01T00:10:00.000Z");
  add_event("platform.workbench_route_recovered", "a1", "{}", "2026-01-01T00:20:00.000Z");
  add_event("platform.workbench_route_recovered", "a2", "{}", "2026-01-01T00:20:00.000Z");
  add_event("platform.workbench_route_recovery_deferred", "a1", "{}", "2026-01-01T00:15:00.000Z");
  const std::string since = "2026-01-01T00:10:00.000Z";
  using Count = Result<std::int64_t>;

  EXPECT_EQ(conversations::count_route_recoveries_since(connection(), "a1", since), Count(2));  // the boundary counts
  EXPECT_EQ(conversations::count_route_recoveries_since(connection(), "a3", since), Count(0));
  EXPECT_EQ(conversations::count_route_deferrals_since(connection(), "a1", since), Count(1));
  // One millisecond after the only deferral, so the lower bound is exact to the millisecond.
  EXPECT_EQ(conversations::count_route_deferrals_since(connection(), "a1", "2026-01-01T00:15:00.001Z"), Count(0));
}

TEST_F(SessionCycleRowsTest, NewestQueuedReplyIsTheLatestCreatedThenTheLatestInserted) {
  // m-z and m-a share a creation time and m-z is inserted first. Their ids sort the other way
  // round, so a tie broken by the highest id would return m-z instead. The rows at second 9 are
  // newer but are already sent or belong to another conversation.
  db_.exec(R"sql(
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at)
VALUES ('c1', 's-run', 'b1', 't0', 't0'), ('c2', 's-run', 'b2', 't0', 't0'), ('c3', 's-run', 'b3', 't0', 't0');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
  ('m-old', 'c1', 'OUTBOUND', 'AI', 'old', 'QUEUED_PLATFORM', 'ai', '2026-01-01T00:00:01.000Z'),
  ('m-z', 'c1', 'OUTBOUND', 'AI', 'first of two', 'QUEUED_PLATFORM', 'ai', '2026-01-01T00:00:02.000Z'),
  ('m-a', 'c1', 'OUTBOUND', 'AI', 'second of two', 'QUEUED_PLATFORM', 'ai', '2026-01-01T00:00:02.000Z'),
  ('m-sent', 'c1', 'OUTBOUND', 'AI', 'sent', 'SENT', 'ai', '2026-01-01T00:00:09.000Z'),
  ('m-other', 'c2', 'OUTBOUND', 'AI', 'elsewhere', 'QUEUED_PLATFORM', 'ai', '2026-01-01T00:00:09.000Z'),
  ('m-done', 'c3', 'OUTBOUND', 'AI', 'done', 'SENT', 'ai', '2026-01-01T00:00:09.000Z');
)sql");
  auto newest = conversations::read_newest_queued_reply(connection(), "c1");
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->message_id, "m-a");
  EXPECT_EQ((*newest)->text, "second of two");

  // c3 has an outbound message but no queued one: a success with an empty optional.
  newest = conversations::read_newest_queued_reply(connection(), "c3");
  ASSERT_TRUE(newest);
  EXPECT_FALSE(*newest);
}

TEST_F(SessionCycleRowsTest, DispatchFailureStatsCountAndNewestTimeOrZeroAndEmpty) {
  add_event("platform.reply_dispatch_failed", "m1", "{}", "2026-01-01T00:00:05.000Z");
  add_event("platform.reply_dispatch_failed", "m1", "{}", "2026-01-01T00:00:30.000Z");
  // The latest event of m1 has another action; if it were counted, the result would be 3 failures
  // and a newest time of 00:01:00.
  add_event("platform.reply_verified", "m1", "{}", "2026-01-01T00:01:00.000Z");

  auto stats = conversations::read_dispatch_failure_stats(connection(), "m1");
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->failures, 2);
  EXPECT_EQ(stats->latest_at, "2026-01-01T00:00:30.000Z");

  // In SQL the newest time of no rows is NULL, which has to arrive as an empty text beside a count
  // of 0, so a caller needs no separate case for a message that has not failed.
  stats = conversations::read_dispatch_failure_stats(connection(), "m2");
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->failures, 0);
  EXPECT_EQ(stats->latest_at, "");
}

}  // namespace
}  // namespace lumora::sessions
