// The liveness update: how one login observation becomes the account's
// login, verification and adapter state and its real stores' runtime state.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "stores/account_liveness.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::stores {
namespace {

// Expected as the health message of a store whose account is BLOCKED_PERMISSION; it takes the
// place of the observation's own message.
constexpr std::string_view kPermissionText =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通";
// Times are passed in and stored as text, so the tests need no clock and can compare them exactly.
constexpr std::string_view kNow = "2026-03-01T08:00:00.000Z";

// One account, primary of a real store and of a demo store.
class AccountLiveness : public ::testing::Test {
 protected:
  // Also called by hand between table cases. The ids are fixed, so both tables must be empty
  // before it runs again. The demo store shares the account as primary and is running, so an
  // update that ignored the integration kind would change it visibly.
  void SetUp() override {
    db_.exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, running, runtime_state, health_message,
                          primary_account_id, last_heartbeat, created_at, updated_at)
      VALUES ('real-1', 'meituan', '一号店', 'REAL', 1, 'RUNNING_READ_ONLY', '旧健康', 'acc', 't0', 't0', 't0'),
             ('demo-1', 'meituan', '演示店', 'DEMO', 1, 'RUNNING_SEND', '演示健康', 'acc', 't0', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                     status_message, created_at, updated_at)
      VALUES ('acc', 'real-1', 'meituan', '主账号', 'p-acc', 'LOGGED_OUT', '旧状态', 't0', 't0');
    )sql");
  }

  // The text goes straight into the SQL as column assignments. An empty text means the seeded row
  // is wanted, and skipping it avoids an UPDATE with nothing after SET, which is a syntax error.
  void set_account(std::string_view assignments) {
    if (!assignments.empty()) db_.exec(fmt::format("UPDATE platform_accounts SET {} WHERE id = 'acc'", assignments));
  }

  // The ASSERT leaves this helper only; a failed update marks the test as failed, but the caller
  // carries on.
  void apply(const LoginObservation& observation, std::string_view now = kNow) {
    auto applied = apply_account_liveness(db_.connection(), "acc", now, observation);
    ASSERT_TRUE(applied) << applied.error();
  }

  // Has no WHERE clause and relies on acc being the one account in the table. The column order is
  // the order of the fields in the expected strings.
  std::string account() {
    return testing::dump_joined_rows(db_.connection(),
                                     "SELECT login_status, verification_state, adapter_state, adapter_stage, "
                                     "adapter_version, capabilities_json, verified_account_fingerprint, "
                                     "verified_store_fingerprint, status_message FROM platform_accounts");
  }
  std::string store(std::string_view id) {
    return testing::dump_joined_rows(db_.connection(),
                                     "SELECT running, runtime_state, health_message FROM stores WHERE id = ?1", {id});
  }

  // Made anew for every TEST_F but shared by the cases inside one test, which is why the table
  // test empties it itself.
  testing::SchemaDatabase db_;
};

// Sets just the mode in the detail and leaves the fingerprints alone; the builders below add the
// flags that make their case special.
LoginObservation observation(std::string message, bool verified, bool surface, std::string_view mode) {
  LoginObservation made;
  made.message = std::move(message);
  made.detail["mode"] = json::Value(mode);
  made.identity_verified = verified;
  made.surface_running = surface;
  return made;
}
// The one builder that supplies fingerprints, so after it the old-a and old-s of a prepared
// account must be replaced.
LoginObservation verified() {
  LoginObservation made = observation("已确认", true, true, "LOCAL_OBSERVER");
  made.account_fingerprint = "local-webview:主账号";
  made.store_fingerprint = "local-store:real-1";
  return made;
}
// A visible surface without a confirmed identity counts as a login in progress: LOGGING_IN and
// VERIFYING.
LoginObservation surface_only() { return observation("仍在登录页", false, true, "LOCAL_OBSERVER"); }
// With neither identity nor surface the login counts as lost, and both states become EXPIRED.
LoginObservation nothing() { return observation("窗口未打开", false, false, "LOCAL_OBSERVER"); }
// The surface is reported as running, which alone would give LOGGING_IN as in surface_only(). The
// flag outranks it, so the result is EXPIRED.
LoginObservation hard_failure() {
  LoginObservation made = observation("已下线", false, true, "LOCAL_OBSERVER");
  made.detail["hardLoginFailure"] = json::Value(true);
  return made;
}
// The login window shows the browser's error page or a server error.
LoginObservation page_not_loaded() {
  // Both booleans equal those of nothing(), and so does the account state. The flag shows in a
  // stopped store's health text, which becomes this message instead of the one about recovery in
  // the background.
  LoginObservation made = observation("平台登录页无法打开", false, false, "LOCAL_OBSERVER");
  made.detail["pageLoadFailed"] = json::Value(true);
  return made;
}
// The channel was unreadable while the bound identity stayed.
LoginObservation transient_jd() {
  // The booleans are those of surface_only(), which would block the store; the flag is what keeps
  // the login and the store as they are.
  LoginObservation made = observation("通道未就绪", false, true, "JD_CDP_LOCAL");
  made.detail["fingerprintDowngradePrevented"] = json::Value(true);
  return made;
}
// The same with the channel reporting another merchant: a fresh result.
LoginObservation jd_mismatch() {
  LoginObservation made = transient_jd();
  // The downgrade flag is still set, so this case shows that an explicit mismatch wins over it and
  // the observation is handled like an ordinary unconfirmed one.
  made.detail["identityMatch"] = json::Value(false);
  return made;
}

// An account with proven sending. Its stage, version, capabilities and fingerprints differ from
// what an observation writes, so the expected rows show which of them were kept.
constexpr std::string_view kSendReady =
    R"(adapter_state = 'SEND_READY', adapter_stage = 'jd-cdp-v1', adapter_version = 'v9',)"
    R"( capabilities_json = '["SEND"]', login_status = 'LOGGED_IN', verification_state = 'VERIFIED',)"
    R"( verified_account_fingerprint = 'old-a', verified_store_fingerprint = 'old-s')";
// The permission block is held in the adapter state, while the login is still in progress. That
// lets the cases show that even a verified observation does not turn it into LOGGED_IN.
constexpr std::string_view kBlocked =
    R"(adapter_state = 'BLOCKED_PERMISSION', adapter_stage = 'blocked', adapter_version = 'v1',)"
    R"( capabilities_json = '["READ"]', login_status = 'LOGGING_IN', verification_state = 'VERIFYING',)"
    R"( verified_account_fingerprint = 'old-a', verified_store_fingerprint = 'old-s')";

// Each case prepares an account, applies one observation and checks the account and both stores.
// The demo store must stay identical in every case.
TEST_F(AccountLiveness, ObservationsGiveAccountAndStoreStates) {
  constexpr std::string_view kCapabilities = R"(["PROCESS_LIVENESS","WINDOW_OR_ROUTE_IDENTITY","OBSERVE_ONLY"])";
  struct Case {
    const char* name;
    // Empty keeps the seeded account: LOGGED_OUT with the default adapter columns.
    std::string_view stored;  // assignments to the account before the update
    bool store_running;
    // A builder instead of a ready observation, so the table stays short and the loop makes a
    // fresh one per case.
    LoginObservation (*observe)();
    std::string account;
    std::string store;
  };
  // Read the cases in pairs. A verified login gives RUNNING_READ_ONLY on a new adapter but
  // RUNNING_SEND with SEND_READY. A hard failure resets SEND_READY to NOT_INSTALLED with empty
  // capabilities, yet leaves BLOCKED_PERMISSION and its ["READ"] in place, clearing just version
  // and fingerprints. A stopped store stays STOPPED whatever the login says. The blocked account
  // alone has its store's running flag turned to 0; other failures leave it at 1 with the state
  // BLOCKED.
  const Case cases[] = {
      {"verified, first time", "", true, verified,
       fmt::format("LOGGED_IN|VERIFIED|READ_ONLY_READY|ready|local-observer-0.2.4|{}|local-webview:主账号|"
                   "local-store:real-1|已确认\n",
                   kCapabilities),
       "1|RUNNING_READ_ONLY|已登录，本机待命；真实消息收发尚未接通\n"},
      {"surface without confirmation", "", true, surface_only,
       "LOGGING_IN|VERIFYING|NOT_INSTALLED|calibrating||[]|||仍在登录页\n", "1|BLOCKED|仍在登录页\n"},
      {"nothing, stopped store", "", false, nothing, "EXPIRED|EXPIRED|NOT_INSTALLED|calibrating||[]|||窗口未打开\n",
       "0|STOPPED|AI 自动接待已关闭；登录会话将在后台恢复\n"},
      // A page that never loaded says so on a stopped store too, instead of
      // promising that the session comes back by itself.
      {"page not loaded, stopped store", "", false, page_not_loaded,
       "EXPIRED|EXPIRED|NOT_INSTALLED|calibrating||[]|||平台登录页无法打开\n", "0|STOPPED|平台登录页无法打开\n"},
      {"page not loaded, running store", "", true, page_not_loaded,
       "EXPIRED|EXPIRED|NOT_INSTALLED|calibrating||[]|||平台登录页无法打开\n", "1|BLOCKED|平台登录页无法打开\n"},
      {"SEND_READY verified keeps its proven sending", kSendReady, true, verified,
       "LOGGED_IN|VERIFIED|SEND_READY|jd-cdp-v1|v9|[\"SEND\"]|local-webview:主账号|local-store:real-1|已确认\n",
       "1|RUNNING_SEND|平台消息读取与发送回执已核验，后台自动接待中\n"},
      {"SEND_READY unverified keeps it too, store blocked", kSendReady, true, surface_only,
       "LOGGING_IN|VERIFYING|SEND_READY|jd-cdp-v1|v9|[\"SEND\"]|old-a|old-s|仍在登录页\n", "1|BLOCKED|仍在登录页\n"},
      {"DRAFT_READY verified, stopped store stays stopped",
       "adapter_state = 'DRAFT_READY', adapter_stage = 'dom-v1', adapter_version = 'v2'", false, verified,
       "LOGGED_IN|VERIFIED|DRAFT_READY|dom-v1|v2|[]|local-webview:主账号|local-store:real-1|已确认\n",
       "0|STOPPED|AI 自动接待已关闭；登录会话保持可用\n"},
      {"hard failure clears fingerprints, version and capabilities", kSendReady, true, hard_failure,
       "EXPIRED|EXPIRED|NOT_INSTALLED|calibrating||[]|||已下线\n", "1|BLOCKED|已下线\n"},
      {"blocked account verified: states kept, identity refreshed, store switched off", kBlocked, true, verified,
       "LOGGING_IN|VERIFYING|BLOCKED_PERMISSION|blocked|local-observer-0.2.4|[\"READ\"]|local-webview:主账号|"
       "local-store:real-1|旧状态\n",
       fmt::format("0|BLOCKED|{}\n", kPermissionText)},
      {"blocked account with a hard failure keeps capabilities, loses identity and version", kBlocked, true,
       hard_failure, "LOGGING_IN|VERIFYING|BLOCKED_PERMISSION|blocked||[\"READ\"]|||旧状态\n",
       fmt::format("0|BLOCKED|{}\n", kPermissionText)},
      {"transient JD keeps the account and the running store", kSendReady, true, transient_jd,
       "LOGGED_IN|VERIFIED|SEND_READY|jd-cdp-v1|v9|[\"SEND\"]|old-a|old-s|"
       "已保持登录状态；京东咚咚窗口暂时不可读，后台等待本机消息通道恢复\n",
       "1|RUNNING_READ_ONLY|京东咚咚窗口暂时不可读，已保持店铺运行状态，后台等待消息通道恢复\n"},
      {"JD identity mismatch is a fresh result", kSendReady, true, jd_mismatch,
       "LOGGING_IN|VERIFYING|SEND_READY|jd-cdp-v1|v9|[\"SEND\"]|old-a|old-s|通道未就绪\n", "1|BLOCKED|通道未就绪\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases changed both tables, and SetUp inserts the same ids again, so the rows have to
    // go first.
    db_.exec("DELETE FROM platform_accounts; DELETE FROM stores;");
    SetUp();
    set_account(c.stored);
    // Must follow SetUp, which seeds the store as running.
    db_.exec(fmt::format("UPDATE stores SET running = {} WHERE id = 'real-1'", c.store_running ? 1 : 0));
    // Read after the reset and just before the update, so the comparison covers this one
    // observation, times included.
    const std::string demo_before = testing::dump_joined_rows(db_.connection(), "SELECT * FROM stores WHERE id = 'demo-1'");

    apply(c.observe());

    EXPECT_EQ(account(), c.account);
    EXPECT_EQ(store("real-1"), c.store);
    EXPECT_EQ(testing::dump_joined_rows(db_.connection(), "SELECT * FROM stores WHERE id = 'demo-1'"), demo_before);
  }
}

// Plays one account through four observations an hour apart: confirmed, confirmed again, lost,
// confirmed. Each step builds on the rows the previous one left, so their order matters.
TEST_F(AccountLiveness, TimesFollowTheirRules) {
  // The first confirmed login time is set once; the verification time and
  // heartbeat follow every observation that changes the account or store.
  apply(verified(), "2026-03-01T08:00:00.000Z");
  // Takes all columns of both tables, so the repeat an hour later is checked for every field, the
  // update times among them.
  const std::string first_rows = testing::dump_joined_rows(db_.connection(), "SELECT * FROM platform_accounts") +
                                 testing::dump_joined_rows(db_.connection(), "SELECT * FROM stores");
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(),
                                      "SELECT last_login_at, verified_at, last_heartbeat, updated_at FROM platform_accounts"),
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n");
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(),
                                      "SELECT last_heartbeat, runtime_updated_at FROM stores WHERE id = 'real-1'"),
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n");

  // The same observation an hour later finds everything as it was and
  // writes nothing, times included.
  apply(verified(), "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(), "SELECT * FROM platform_accounts") +
                testing::dump_joined_rows(db_.connection(), "SELECT * FROM stores"),
            first_rows);

  // An unconfirmed observation keeps both login times and the store's
  // heartbeat, and brings the store back once confirmed again, with the
  // times of that confirmation.
  apply(nothing(), "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(), "SELECT last_login_at, verified_at FROM platform_accounts"),
            "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z\n");
  // The store is blocked but its running flag stays 1. Its heartbeat remains at 08:00, the last
  // confirmed time, while runtime_updated_at moves to 10:00 with the change of state.
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(),
                                      "SELECT running, runtime_state, last_heartbeat, runtime_updated_at FROM stores "
                                      "WHERE id = 'real-1'"),
            "1|BLOCKED|2026-03-01T08:00:00.000Z|2026-03-01T10:00:00.000Z\n");
  apply(verified(), "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(store("real-1"), "1|RUNNING_READ_ONLY|已登录，本机待命；真实消息收发尚未接通\n");
  // After the return the first login still reads 08:00, while verification and heartbeat move to
  // 11:00.
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(),
                                      "SELECT last_login_at, verified_at, last_heartbeat FROM platform_accounts"),
            "2026-03-01T08:00:00.000Z|2026-03-01T11:00:00.000Z|2026-03-01T11:00:00.000Z\n");
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(), "SELECT last_heartbeat FROM stores WHERE id = 'real-1'"),
            "2026-03-01T11:00:00.000Z\n");
}

TEST_F(AccountLiveness, UnknownAccountIsNoError) {
  // Called directly because the helper is tied to acc. An id without a row is a success that
  // changes nothing, so the row below still shows the seeded values and column defaults.
  auto applied = apply_account_liveness(db_.connection(), "missing", kNow, verified());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(account(), "LOGGED_OUT|UNVERIFIED|NOT_INSTALLED|mock||[]|||旧状态\n");
}

TEST_F(AccountLiveness, StoreErrorIsReturnedAndTheAccountUpdateStays) {
  // Makes any update of a store fail. ABORT undoes the failing statement alone, so work finished
  // before it is kept unless something rolls it back.
  db_.exec("CREATE TRIGGER refuse_store BEFORE UPDATE ON stores BEGIN SELECT RAISE(ABORT, '店铺表只读'); END;");
  // No transaction is opened around the call. A caller that needs account and stores to change
  // together has to provide one.
  auto applied = apply_account_liveness(db_.connection(), "acc", kNow, surface_only());
  ASSERT_FALSE(applied);
  // The database's own text must reach the caller, possibly with other words around it, so it is
  // searched for.
  EXPECT_NE(applied.error().find("店铺表只读"), std::string::npos) << applied.error();
  // The new states are already in the row, which shows that the account is written before the
  // stores.
  EXPECT_EQ(account(), "LOGGING_IN|VERIFYING|NOT_INSTALLED|calibrating||[]|||仍在登录页\n");
}

}  // namespace
}  // namespace lumora::stores
