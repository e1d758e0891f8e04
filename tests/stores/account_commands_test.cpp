// Adding, saving and hand-setting platform accounts through the real command
// layer (lumora-invoke) on a real database file.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <fmt/format.h>

#include "invoked_home.h"

namespace lumora::stores {
namespace {

// Demo stores are left alone by start-up repair, so the odd primary
// accounts below stay as written.
constexpr std::string_view kAccountFixture = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, runtime_state, created_at,
                      updated_at) VALUES
    ('m1', 'meituan', '美团店', 'DEMO', NULL, 'STOPPED', 't', 't'),
    ('m2', 'meituan', '借号店', 'DEMO', 'a-j1', 'STOPPED', 't', 't'),
    ('m3', 'meituan', '丢号店', 'DEMO', 'gone', 'STOPPED', 't', 't'),
    ('j1', 'jd', '京东店', 'DEMO', 'a-j1', 'RUNNING_READ_ONLY', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, profile_name, profile_path,
                                 login_status, last_login_at, last_heartbeat, auto_reconnect,
                                 verification_state, verified_account_fingerprint, adapter_state, enabled,
                                 created_at, updated_at) VALUES
    ('a-j1', 'j1', 'jd', '京东号', 'p-j1', '京东档案', '/shown/p-j1', 'LOGGED_IN', 'login-old', 'hb-old', 0,
     'VERIFIED', 'fp-j1', 'SEND_READY', 1, 'created-old', 'updated-old');
  PRAGMA foreign_keys = ON;
)sql";

// Seeds four demo stores and one account on top of the invoked home. The stores cover the primary
// cases: m1 has none, m2 points at an account of j1, m3 at an id with no row, and j1 at its own
// account. The tests compare query results as text, with "|" between columns and a newline after a
// row.
class AccountCommands : public InvokedHome {
 protected:
  // A fatal assertion in the base SetUp returns from that function alone, so the check is needed
  // here; without it the fixture SQL would run on a home that was not set up.
  void SetUp() override {
    InvokedHome::SetUp();
    if (HasFatalFailure()) return;
    exec(kAccountFixture);
  }

  // COALESCE turns a missing primary into the text NULL, so it differs from an empty result. The
  // answer keeps its row newline, which is why callers compare against the id plus "\n".
  std::string primary_of(std::string_view store_id) {
    return rows("SELECT COALESCE(primary_account_id, 'NULL') FROM stores WHERE id = ?1", {store_id});
  }

  // The id of the one account of the store with that label.
  std::string account_named(std::string_view store_id, std::string_view label) {
    // The label must be unique within the store. With two matches the result would hold two ids on
    // two lines and fit no later query.
    std::string id = rows("SELECT id FROM platform_accounts WHERE store_id = ?1 AND account_label = ?2",
                          {store_id, label});
    // Drops the row newline so the id can be bound as a query parameter. The check matters because
    // pop_back on an empty string, the result when no row matches, is undefined.
    if (!id.empty()) id.pop_back();
    return id;
  }

  // Rows and events of every table a refused call could have touched.
  std::string everything() {
    // Ordering by id makes two dumps comparable as plain strings. Audit events are merely counted,
    // so an added event shows up here but an edited one would not.
    return rows("SELECT * FROM platform_accounts ORDER BY id") + rows("SELECT * FROM stores ORDER BY id") +
           rows("SELECT COUNT(*) FROM audit_events");
  }
};

// Pads the input with blanks to pin the trimming and the defaults: a blank account_ref becomes
// 待绑定, and a profile name holding just the full-width space counts as blank and is built from the
// platform and the profile id.
TEST_F(AccountCommands, AddedAccountStartsLoggedOutAndBecomesPrimaryOnlyWhenNoneIsUsable) {
  json::Value answer = invoke("add_platform_account",
                              R"({"input":{"platform":" 美团外卖 ","display_name":" 小美 ","account_ref":" ",)"
                              R"("store_id":" m1 ","profile_name":"\u3000"}})");
  // The operations snapshot: accounts, not the store list.
  ASSERT_NE(answer.find("accounts"), nullptr) << json::to_text(answer);
  EXPECT_EQ(answer.find("stores"), nullptr);
  // This lookup by the bare label succeeds only if the blanks around the name were trimmed before
  // storing.
  const std::string first = account_named("m1", "小美");
  EXPECT_TRUE(std::regex_match(first, std::regex("account-[0-9a-f]{32}"))) << first;
  // Cuts the id to its 36 characters, which also drops the row newline, so it can be placed in the
  // expected path and audit text below.
  const std::string profile_id = rows("SELECT profile_id FROM platform_accounts WHERE id = ?1", {first}).substr(0, 36);
  // The platform is stored as typed after trimming, 美团外卖, although the store row says meituan; the
  // two are matched as the same platform without rewriting the account. auto_reconnect was left
  // out of the input and becomes 1. The default profile name takes just the first 8 characters of
  // the profile id, while the path uses all of it.
  EXPECT_EQ(rows("SELECT platform, account_ref, profile_name, profile_path, login_status, status_message, "
                 "auto_reconnect, adapter_stage, verification_state, adapter_state, enabled "
                 "FROM platform_accounts WHERE id = ?1",
                 {first}),
            fmt::format("美团外卖|待绑定|美团外卖-account-{}|{}|LOGGED_OUT|等待在软件内隔离窗口中完成官方平台登录|1|"
                        "mock|UNVERIFIED|NOT_INSTALLED|1\n",
                        profile_id.substr(0, 8),
                        (paths_.local_data_dir / "webview2" / "accounts" / profile_id).string()));
  // The detail is compared as exact text, so key order counts: isolated, platform, profileId,
  // storeId. Doubled braces are literal braces for fmt. The store id appears trimmed.
  EXPECT_EQ(rows("SELECT action, detail_json FROM audit_events WHERE entity_id = ?1", {first}),
            fmt::format(R"(platform_account.created|{{"isolated":true,"platform":"美团外卖","profileId":"{}",)"
                        R"("storeId":"m1"}})"
                        "\n",
                        profile_id));
  EXPECT_EQ(primary_of("m1"), first + "\n");

  // A second account of the same store leaves the first as primary.
  invoke("add_platform_account",
         R"({"input":{"platform":"meituan","display_name":"二号","account_ref":"shop-2","store_id":"m1",)"
         R"("profile_name":"自定义","auto_reconnect":false}})");
  // Values that are given replace the defaults: the reference and profile name are stored as sent,
  // and false becomes 0 where the first account got 1.
  EXPECT_EQ(rows("SELECT account_ref, profile_name, auto_reconnect FROM platform_accounts WHERE id = ?1",
                 {account_named("m1", "二号")}),
            "shop-2|自定义|0\n");
  EXPECT_EQ(primary_of("m1"), first + "\n");

  // A primary account of another store, or one that is gone, is replaced;
  // a usable one is kept.
  for (std::string_view store_id : {"m2", "m3", "j1"}) {
    // The platform has to fit the store or the call would be refused: j1 is a jd store, m2 and m3
    // are meituan stores.
    const std::string platform = store_id == "j1" ? "京东" : "美团";
    invoke("add_platform_account",
           fmt::format(R"({{"input":{{"platform":"{}","display_name":"新号","account_ref":"","store_id":"{}",)"
                       R"("profile_name":""}}}})",
                       platform, store_id));
    // The label 新号 is used in all three stores, so the new id is looked up by store as well. For
    // j1 the expected id is the seeded a-j1, not the account just added.
    const std::string expected = store_id == "j1" ? "a-j1" : account_named(store_id, "新号");
    EXPECT_EQ(primary_of(store_id), expected + "\n") << store_id;
  }
}

// Each input is refused for one expected reason, and the database is compared once after the whole
// loop, so a write by any of the cases would show.
TEST_F(AccountCommands, AddRefusalsWriteNothing) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // The first three cases pin the order of the checks. With everything blank the platform is
  // reported; with a platform given, the label is reported although the store id is empty too; the
  // store id comes last. A store must then exist before its platform is compared.
  const Case cases[] = {
      {R"({"platform":" ","display_name":" ","account_ref":"","store_id":" ","profile_name":""})", "平台不能为空"},
      {R"({"platform":"美团","display_name":"\u3000","account_ref":"","store_id":"","profile_name":""})",
       "账号名称不能为空"},
      {R"({"platform":"美团","display_name":"号","account_ref":"","store_id":" ","profile_name":""})",
       "店铺 ID不能为空"},
      {R"({"platform":"美团","display_name":"号","account_ref":"","store_id":"zz","profile_name":""})",
       "店铺 zz 不存在"},
      {R"({"platform":"京东","display_name":"号","account_ref":"","store_id":"m1","profile_name":""})",
       "账号平台必须与已绑定店铺的平台一致"},
  };
  const std::string before = everything();
  for (const Case& c : cases) {
    // For fmt the doubled braces are literal and the inner {} takes the case, so the argument
    // becomes {"input":{...}}.
    EXPECT_EQ(invoke_error("add_platform_account", fmt::format(R"({{"input":{}}})", c.input)), c.error) << c.input;
  }
  EXPECT_EQ(everything(), before);
}

// Follows accounts through creation and a second save. The second save may change label, platform
// and status, but the profile id, profile path and the verification columns must survive whatever
// the input says.
TEST_F(AccountCommands, SavedAccountKeepsItsProfileAndEveryVerifiedColumn) {
  // New accounts: without an id each call makes one; with one, that id.
  json::Value snapshot =
      invoke("upsert_platform_account", R"({"input":{"store_id":"m1","platform":"美团","account_label":"无号一"}})");
  ASSERT_NE(snapshot.find("stores"), nullptr) << "the application snapshot answers";
  // Deliberately the same input again: a label is no key, so without an id a second account
  // appears instead of the first being updated.
  invoke("upsert_platform_account", R"({"input":{"store_id":"m1","platform":"美团","account_label":"无号一"}})");
  // Two distinct ids and two distinct profile ids show that nothing is shared. MIN(enabled) = 1
  // proves both rows are enabled, since a single 0 would win. The reference stays empty here,
  // whereas add_platform_account fills in 待绑定.
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT id), COUNT(DISTINCT profile_id), MIN(login_status), MIN(enabled), "
                 "MIN(account_ref) FROM platform_accounts WHERE account_label = '无号一'"),
            "2|2|LOGGED_OUT|1|\n");
  // Both accounts carry the same label, so account_named could not tell them apart; it is enough
  // that the store now has a primary.
  EXPECT_NE(primary_of("m1"), "NULL\n");

  invoke("upsert_platform_account",
         R"({"input":{"id":"acct_1","store_id":"m1","platform":"meituan","account_label":"甲","account_ref":" ref ",)"
         R"("profile_id":"prof-1","profile_name":"","profile_path":"/shown/prof-1","login_status":"QR_REQUIRED",)"
         R"("status_message":"请扫码","enabled":false}})");
  // A given id is used as it is and the reference is trimmed. The blank profile name is built from
  // the platform as typed and the profile id, giving meituan-account-prof-1.
  EXPECT_EQ(rows("SELECT store_id, account_label, account_ref, profile_id, profile_name, profile_path, login_status, "
                 "status_message, enabled FROM platform_accounts WHERE id = 'acct_1'"),
            "m1|甲|ref|prof-1|meituan-account-prof-1|/shown/prof-1|QR_REQUIRED|请扫码|0\n");

  // Puts recognisable values in columns the save input does not set, so a save that rewrote the
  // whole row would be caught.
  exec("UPDATE platform_accounts SET verification_state = 'VERIFIED', adapter_state = 'SEND_READY', "
       "auto_reconnect = 0, verified_account_fingerprint = 'fp', last_login_at = 'login-old', "
       "created_at = 'created-old' WHERE id = 'acct_1';");
  invoke("upsert_platform_account",
         R"({"input":{"id":"acct_1","store_id":"m1","platform":"美团外卖","account_label":"乙",)"
         R"("profile_id":"prof-2","profile_name":" ","profile_path":"/elsewhere","login_status":"EXPIRED"}})");
  // The requested prof-2 and /elsewhere are ignored. Fields left out fall back instead of being
  // kept: the reference and message become empty, and enabled goes from 0 back to 1. The profile
  // name still starts with meituan although the platform is now 美团外卖, so it was kept and not built
  // again.
  EXPECT_EQ(rows("SELECT platform, account_label, account_ref, profile_id, profile_name, profile_path, login_status, "
                 "status_message, enabled, verification_state, adapter_state, auto_reconnect, "
                 "verified_account_fingerprint, last_login_at, created_at FROM platform_accounts WHERE id = 'acct_1'"),
            "美团外卖|乙||prof-1|meituan-account-prof-1|/shown/prof-1|EXPIRED||1|VERIFIED|SEND_READY|0|fp|"
            "login-old|created-old\n");
  // The second event names prof-1, the profile the account really has, not the prof-2 that was
  // sent.
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE entity_id = 'acct_1' ORDER BY id"),
            R"({"profileId":"prof-1","status":"QR_REQUIRED","storeId":"m1"})"
            "\n"
            R"({"profileId":"prof-1","status":"EXPIRED","storeId":"m1"})"
            "\n");

  // A store whose primary account is gone takes the saved one.
  invoke("upsert_platform_account",
         R"({"input":{"id":"acct_3","store_id":"m3","platform":"美团","account_label":"丙","profile_id":"abc"}})");
  EXPECT_EQ(primary_of("m3"), "acct_3\n");
  // A profile id shorter than 8 characters, here abc, goes into the name whole.
  EXPECT_EQ(rows("SELECT profile_name FROM platform_accounts WHERE id = 'acct_3'"), "美团-account-abc\n");
}

TEST_F(AccountCommands, SaveRefusalsWriteNothing) {
  // The move and forged-login cases need an existing account. It is saved before the snapshot
  // below, so its own writes do not count as changes.
  invoke("upsert_platform_account",
         R"({"input":{"id":"acct_1","store_id":"m1","platform":"美团","account_label":"甲","profile_id":"prof-1"}})");
  // A bare list of fields without braces, so a case can put an id before it or more fields after
  // it; the loop adds the braces.
  const std::string base = R"("store_id":"m1","platform":"美团","account_label":"甲")";
  // One character over the limit of 128 that the id message states; the profile id is refused at
  // this length too.
  const std::string long_id(129, 'a');
  // Owns its strings because many inputs are joined at run time; a string_view of such a temporary
  // would dangle.
  struct Case {
    std::string input;
    std::string error;
  };
  const std::string bad_profile = "账号档案 ID 含有非法路径字符";
  const std::string bad_id = "账号 ID 只能包含字母、数字、“-”和“_”，长度 1 到 128";
  // Blank input is reported in the order store id, platform, label, unlike the add command, which
  // starts with the platform. An empty id or profile_id is refused, although leaving the field out
  // is allowed and makes a new one.
  const Case cases[] = {
      {R"("id":"acct_1",)" + base + R"(,"login_status":"LOGGED_IN")", "不能通过账号档案写入伪造已登录或已验证状态"},
      {R"("id":"acct_1","store_id":"m2","platform":"美团","account_label":"甲")",
       "账号档案 acct_1 已绑定店铺 m1，不能直接移动到店铺 m2；请先删除后重新创建"},
      {R"("id":"acct_9","store_id":"m1","platform":"京东","account_label":"甲")",
       "Account platform must match the bound store platform"},
      {R"("store_id":"zz","platform":"美团","account_label":"甲")", "店铺 zz 不存在"},
      {R"("store_id":" ","platform":" ","account_label":" ")", "店铺 ID不能为空"},
      {R"("store_id":"m1","platform":"\u3000","account_label":" ")", "平台不能为空"},
      {R"("store_id":"m1","platform":"美团","account_label":" ")", "账号名称不能为空"},
      {base + R"(,"profile_id":"../../escape")", bad_profile},
      {base + R"(,"profile_id":"a/b")", bad_profile},
      {base + R"(,"profile_id":"")", bad_profile},
      {base + R"(,"profile_id":"档案")", bad_profile},
      {base + R"(,"profile_id":")" + long_id + "\"", bad_profile},
      {R"("id":"acct.1",)" + base, bad_id},
      {R"("id":"acct 1",)" + base, bad_id},
      {R"("id":"acct/1",)" + base, bad_id},
      {R"("id":"账号1",)" + base, bad_id},
      {R"("id":"",)" + base, bad_id},
      {R"("id":")" + long_id + "\"," + base, bad_id},
  };
  const std::string before = everything();
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error("upsert_platform_account", "{\"input\":{" + c.input + "}}"), c.error) << c.input;
  }
  EXPECT_EQ(everything(), before);
}

// Runs the five statuses that may be set by hand, then the refused ones. LOGGED_IN is left to the
// adapter, so no manual call may claim it.
TEST_F(AccountCommands, HandSetStatusChangesTheStatusOnly) {
  // Leaves out login_status, status_message, last_heartbeat and updated_at, which the command does
  // write.
  const std::string untouched_columns =
      "SELECT account_label, last_login_at, auto_reconnect, verification_state, verified_account_fingerprint, "
      "adapter_state, enabled, created_at FROM platform_accounts WHERE id = 'a-j1'";
  const std::string account_before = rows(untouched_columns);
  const std::string store_before = rows("SELECT * FROM stores WHERE id = 'j1'");
  for (std::string_view status : {"EXPIRED", "ERROR", "QR_REQUIRED", "LOGGING_IN", "LOGGED_OUT"}) {
    json::Value snapshot =
        invoke("set_platform_account_status", fmt::format(R"({{"accountId":"a-j1","status":"{}"}})", status));
    EXPECT_NE(snapshot.find("stores"), nullptr);
    // The clock value is unknown, so SQL compares instead: 1|1 means heartbeat and update time got
    // the same value and that it is no longer the seeded one.
    EXPECT_EQ(rows("SELECT login_status, status_message, last_heartbeat = updated_at, updated_at <> 'updated-old' "
                   "FROM platform_accounts WHERE id = 'a-j1'"),
              fmt::format("{}|账号状态已由本地控制台更新|1|1\n", status));
    // Descending id with a limit of one picks the event of this round, since earlier rounds leave
    // theirs in the table.
    EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'platform_account.login_status_changed' "
                   "ORDER BY id DESC LIMIT 1"),
              fmt::format(R"({{"message":"账号状态已由本地控制台更新","status":"{}"}})"
                          "\n",
                          status));
  }
  // Verification is separate from the login status: the account stays VERIFIED with its
  // fingerprint even though the last status set was LOGGED_OUT.
  EXPECT_EQ(rows(untouched_columns), account_before);
  EXPECT_EQ(rows("SELECT * FROM stores WHERE id = 'j1'"), store_before);

  // Taken after the loop, because the accepted changes above did write rows and events.
  const std::string before = everything();
  EXPECT_EQ(invoke_error("set_platform_account_status", R"({"accountId":"a-j1","status":"LOGGED_IN"})"),
            "不能通过本地控制台标记为已登录；平台验证只能由适配器完成");
  // The account does not exist either, yet the status is what gets reported: LOGGED_IN is refused
  // before the account is looked up.
  EXPECT_EQ(invoke_error("set_platform_account_status", R"({"accountId":"nope","status":"LOGGED_IN"})"),
            "不能通过本地控制台标记为已登录；平台验证只能由适配器完成");
  EXPECT_EQ(invoke_error("set_platform_account_status", R"({"accountId":"nope","status":"ERROR"})"),
            "账号档案 nope 不存在");
  EXPECT_EQ(everything(), before);
}

// The audit write fails as on a full disk: the seller's change answers the
// error and the account stays as it was, so the screen and the session
// cycle never act on a change the seller was told did not happen.
TEST_F(AccountCommands, AFailedAuditWriteLeavesTheAccountAsItWas) {
  // The WHEN clause limits the failure to account events. RAISE(ABORT) undoes just the failing
  // insert, so an account update made before it would remain unless the command rolls that back as
  // well.
  exec("CREATE TRIGGER refuse_account_audit BEFORE INSERT ON audit_events WHEN NEW.entity_type = "
       "'platform_account' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const std::string before = rows("SELECT * FROM platform_accounts ORDER BY id");
  // Both calls would alter the seeded row if they went through: LOGGED_IN to LOGGED_OUT, and
  // auto_reconnect from 0 to 1. Otherwise an unchanged row would prove nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"set_platform_account_status", R"({"accountId":"a-j1","status":"LOGGED_OUT"})"},
      {"account_set_auto_reconnect", R"({"accountId":"a-j1","enabled":true})"},
  };
  for (const auto& [command, arguments] : cases) {
    SCOPED_TRACE(command);
    // Searches for the text instead of comparing the whole message, so wording around the database
    // error does not matter.
    EXPECT_NE(invoke_error(command, arguments).find("database or disk is full"), std::string::npos);
    EXPECT_EQ(rows("SELECT * FROM platform_accounts ORDER BY id"), before);
  }
}

}  // namespace
}  // namespace lumora::stores
