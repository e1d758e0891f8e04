// The store commands through the real command layer (lumora-invoke) on a
// real database file: adding a store with its primary account, store
// numbers, switching a store on and off, and the reply mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "invoked_home.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;

// Drives the store commands with JSON arguments and checks three things: the answer or error text,
// the rows left in the database, and the audit events. Stores come either from add_store, which
// goes through the command itself, or from direct SQL where a test needs ids, counters or account
// states that the command would not produce. After each change the answered snapshot and the
// tables are compared, so what is shown and what is stored cannot drift apart. The start tests
// share kStartFixture, in which each store stands for one start condition.
class StoreCommands : public InvokedHome {
 protected:
  // Adds a store and answers its id as the snapshot lists it last.
  std::string add_store(std::string_view platform, std::string_view name, std::string_view label = "") {
    // The texts are pasted into the JSON unescaped, so a caller must not pass quotes, and a
    // backslash would start a JSON escape.
    json::Value snapshot = invoke(
        "add_store", fmt::format(R"({{"input":{{"name":"{}","platform":"{}","account_label":"{}","mode":"auto"}}}})",
                                 name, platform, label));
    const json::Value* stores = snapshot.find("stores");
    // The function returns a string, so a fatal assertion, which returns nothing, cannot be used;
    // the failure is recorded and the empty id makes the caller's comparison fail too.
    if (stores == nullptr || stores->size() == 0) {
      ADD_FAILURE() << "no stores in the answer";
      return "";
    }
    // The first store with this name wins, so names must be distinct within a test. The name is
    // compared as passed: one with blanks around it would not be found, because the command stores
    // it trimmed.
    for (const json::Value& store : stores->as_array()) {
      if (store.find("name")->string_if() == name) return std::string(*store.find("id")->string_if());
    }
    ADD_FAILURE() << "store " << name << " missing from the answer";
    return "";
  }

  // One line per event, as action|detail, in the order of the event ids, so a test can compare the
  // whole history of a store or an account at once.
  std::string audit_of(std::string_view entity_id) {
    return rows("SELECT action, detail_json FROM audit_events WHERE entity_id = ?1 ORDER BY id", {entity_id});
  }
};

TEST_F(StoreCommands, AddedStoreIsStoppedWithAnUnverifiedPrimaryAccountAndItsProfileRow) {
  // U+3000 and blanks around the texts are trimmed; a blank label takes the
  // name; the mode sent is not used.
  json::Value snapshot = invoke(
      "add_store",
      R"({"input":{"name":" 咚咚一店\u3000","platform":"\u3000京东咚咚 ","account_label":" \u3000 ","mode":"draft"}})");
  const json::Value* store = item_with_id(*snapshot.find("stores"), "001");
  // Fatal, since the pointer is dereferenced from here on; the whole answer is printed to show
  // what came instead.
  ASSERT_NE(store, nullptr) << json::to_text(snapshot);
  EXPECT_EQ(store->find("name")->string_if(), "咚咚一店");
  EXPECT_EQ(store->find("platform")->string_if(), "京东咚咚");
  EXPECT_EQ(store->find("account_label")->string_if(), "咚咚一店");
  EXPECT_EQ(store->find("mode")->string_if(), "auto");
  EXPECT_EQ(store->find("status")->string_if(), "stopped");
  EXPECT_EQ(store->find("profile_path")->string_if(), "本地隔离档案 / 京东咚咚-001");
  EXPECT_EQ(store->find("health_message")->string_if(), "等待主账号人工登录与平台验证");
  EXPECT_EQ(store->find("can_start")->bool_if(), false);

  const std::string account_id(*store->find("primary_account_id")->string_if());
  EXPECT_TRUE(std::regex_match(account_id, std::regex("account-[0-9a-f]{32}"))) << account_id;
  // The dump ends with a line break, so the text is cut to the 36 characters of a UUID. With no
  // row it stays empty and the pattern below fails.
  const std::string profile_id =
      rows("SELECT profile_id FROM platform_accounts WHERE id = ?1", {account_id}).substr(0, 36);
  // The pattern fixes the version digit 4 and a variant digit of 8, 9, a or b, as a random UUID
  // has them.
  EXPECT_TRUE(std::regex_match(
      profile_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << profile_id;
  // Worked out from the profile id just read; the account's profile_path and both session columns
  // of the profile row must be equal to it.
  const std::string folder = (paths_.local_data_dir / "webview2" / "accounts" / profile_id).string();

  // There is no WHERE, so this also proves that exactly one account was made. The profile name
  // ends in the first 8 characters of the profile id: an id starting with 1a2b3c4d gives
  // 京东咚咚-account-1a2b3c4d.
  EXPECT_EQ(rows("SELECT store_id, platform, account_label, account_ref, profile_name, profile_path, login_status, "
                 "status_message, auto_reconnect, adapter_stage, verification_state, adapter_state, enabled, "
                 "last_login_at, reconnect_attempts, capabilities_json FROM platform_accounts"),
            fmt::format("001|京东咚咚|咚咚一店|PENDING|京东咚咚-account-{}|{}|LOGGED_OUT|"
                        "等待连接本机京麦/咚咚商家客户端|1|mock|UNVERIFIED|NOT_INSTALLED|1|NULL|0|[]\n",
                        profile_id.substr(0, 8), folder));
  // The profile row has the same id as the account, which is how it is found here.
  EXPECT_EQ(rows("SELECT platform, store_id, account_id, account_name, session_profile, session_ref, "
                 "last_verified_at, login_state, health_state FROM account_profiles WHERE id = ?1",
                 {account_id}),
            fmt::format("京东咚咚|001|{}|咚咚一店|{}|{}|NULL|LOGGED_OUT|NOT_INSTALLED\n", account_id, folder, folder));
  // The detail holds the values after trimming and defaulting, so it says auto although draft was
  // sent, and its keys are in alphabetical order.
  EXPECT_EQ(audit_of("001"),
            R"(store.created|{"accountLabel":"咚咚一店","mode":"auto","name":"咚咚一店","platform":"京东咚咚"})"
            "\n");
  EXPECT_EQ(audit_of(account_id),
            fmt::format(R"(platform_account.created|{{"platform":"京东咚咚","profileId":"{}","storeId":"001",)"
                        R"("verificationState":"UNVERIFIED"}})"
                        "\n",
                        profile_id));
  EXPECT_FALSE(fs::exists(folder)) << "the profile folder is made when the login window opens";

  // Any other platform waits for the login in the isolated window.
  EXPECT_EQ(add_store("美团", "美团一店", "主号"), "002");
  EXPECT_EQ(rows("SELECT account_label, status_message FROM platform_accounts WHERE store_id = '002'"),
            "主号|等待在隔离窗口中完成人工登录\n");
}

TEST_F(StoreCommands, EmptyPlatformOrNameIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string_view platform;
    std::string_view name;
    std::string_view error;
  };
  // With both texts empty the platform is the one named, so it is checked first. The doubled
  // backslash reaches the JSON as an escape and becomes a tab there, which counts as blank like
  // U+3000.
  const Case cases[] = {
      {"", "", "平台不能为空"},
      {" \u3000\\t", "店", "平台不能为空"},
      {"美团", "\u3000 ", "店铺名称不能为空"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error("add_store",
                           fmt::format(R"({{"input":{{"name":"{}","platform":"{}","account_label":"号","mode":"auto"}}}})",
                                       c.name, c.platform)),
              c.error)
        << c.platform << "|" << c.name;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM stores"), "0\n");
  // The pattern leaves out platform_account events, whose action does not start with store.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'store.%'"), "0\n");
}

TEST_F(StoreCommands, StoreNumberIsOneAboveTheLargestDigitIdAndTheCounter) {
  struct Case {
    std::string_view why;
    std::vector<std::string_view> ids;
    std::optional<std::string_view> counter;
    std::string_view next;
  };
  // The next number is the larger of the highest all-digit id and the counter, plus one, padded to
  // at least three digits. With ids 0042 and x9 and counter 7, 42 beats 7 and 043 follows; with id
  // 3 and counter 15, 12a is passed over and 016 follows. A counter that cannot be read counts as
  // 0, so id 3 with " 7" gives 004. A nullopt means that no counter row exists.
  const Case cases[] = {
      {"empty database", {}, std::nullopt, "001"},
      {"ten stores", {"001", "002", "003", "004", "005", "006", "007", "008", "009"}, "9", "010"},
      {"past three digits", {"999"}, std::nullopt, "1000"},
      {"ids with other characters do not count", {"abc", "12a", "store-01", "3", ""}, "15", "016"},
      {"a digit id above the counter wins", {"0042", "x9"}, "7", "043"},
      {"a blank before the counter reads as 0", {"3"}, " 7", "004"},
      {"a plus sign is allowed", {"3"}, "+5", "006"},
      {"an overlong counter reads as 0", {"5"}, "99999999999999999999", "006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The cases share one database, so both sources of the number, the ids and the counter, have
    // to be cleared or the previous case would decide this one.
    exec("DELETE FROM stores; DELETE FROM meta WHERE key = 'store_id_sequence_v1';");
    for (std::string_view id : c.ids) {
      testing::exec_statement(db_,
                              "INSERT INTO stores (id, platform, name, integration_kind, created_at, updated_at) "
                              "VALUES (?1, 'jd', '旧店' || ?1, 'DEMO', 't', 't')",
                              {id});
    }
    if (c.counter) {
      testing::exec_statement(db_, "INSERT INTO meta (key, value) VALUES ('store_id_sequence_v1', ?1)",
                              {*c.counter});
    }
    EXPECT_EQ(add_store("jd", "新店"), c.next);
    // The counter is written back as a plain number without padding: store 016 leaves 16, and 1000
    // leaves 1000. This holds also when the old counter was missing or unreadable.
    EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'store_id_sequence_v1'"),
              std::to_string(std::stoll(std::string(c.next))) + "\n");
  }
}

TEST_F(StoreCommands, NumberOfADeletedStoreIsNeverHandedOutAgain) {
  EXPECT_EQ(add_store("jd", "一店"), "001");
  EXPECT_EQ(add_store("jd", "二店"), "002");
  EXPECT_EQ(add_store("jd", "三店"), "003");
  // The largest id left is now 002, which alone would give 003 again; the counter, standing at 3,
  // is what leads to 004.
  exec("DELETE FROM stores WHERE id = '003';");
  EXPECT_EQ(add_store("jd", "四店"), "004");
  // With no store left, the counter of 4 is the only source of the next number.
  exec("DELETE FROM stores;");
  EXPECT_EQ(add_store("jd", "五店"), "005");
}

TEST_F(StoreCommands, FailureInsideAddLeavesNoStoreAccountEventOrCounterChange) {
  // A first successful add puts a counter row in place, so the comparison below covers an existing
  // value and not just an absent one.
  EXPECT_EQ(add_store("jd", "一店"), "001");
  // The profile row is written with the store: when it cannot be, nothing is.
  exec(R"sql(CREATE TRIGGER refuse_profile BEFORE INSERT ON account_profiles
             BEGIN SELECT RAISE(ABORT, 'profile row refused'); END;)sql");
  // Taken after the trigger is made and before the refused add. The four results are joined into
  // one text, so a change in any of them breaks the comparison.
  const std::string before = rows("SELECT COUNT(*) FROM stores") + rows("SELECT COUNT(*) FROM platform_accounts") +
                             rows("SELECT COUNT(*) FROM audit_events") +
                             rows("SELECT value FROM meta WHERE key = 'store_id_sequence_v1'");
  // The text raised by the trigger reaches the caller as it is, without a prefix.
  EXPECT_EQ(invoke_error("add_store", R"({"input":{"name":"二店","platform":"jd","account_label":"","mode":"auto"}})"),
            "profile row refused");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM stores") + rows("SELECT COUNT(*) FROM platform_accounts") +
                rows("SELECT COUNT(*) FROM audit_events") +
                rows("SELECT value FROM meta WHERE key = 'store_id_sequence_v1'"),
            before);
}

TEST_F(StoreCommands, OverlappingAddsEachGetTheirOwnNumber) {
  constexpr int kAdds = 6;
  // Sized before the threads start, so each can write its own element without a lock and the
  // vector never moves under them.
  std::vector<testing::ProcessResult> results(kAdds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAdds; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      results[i] = run("add_store",
                       fmt::format(R"({{"input":{{"name":"店{}","platform":"jd","account_label":"","mode":"auto"}}}})", i));
    });
  }
  // The results may be read only after every thread has ended.
  for (std::thread& thread : threads) thread.join();
  // Overlap is no excuse for an error: an add that meets another one's write still has to succeed.
  for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.err;
  // The exact list shows that no number was given twice and none was skipped, whatever order the
  // adds finished in.
  EXPECT_EQ(rows("SELECT id FROM stores ORDER BY id"), "001\n002\n003\n004\n005\n006\n");
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT primary_account_id) FROM stores"), "6\n");
}

// Stores set up for each start condition. 'real' in lower case counts as a
// real store for the start check while start-up repair (which binds real
// stores to an account) leaves it alone, so a broken binding stays.
constexpr std::string_view kStartFixture = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, last_heartbeat, runtime_updated_at,
                      health_message, created_at, updated_at) VALUES
    ('s-none', 'meituan', '无主号', 'real', NULL, 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-other', 'meituan', '借号', 'real', 'a-wrong', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-off', 'jd', '停用', 'REAL', 'a-off', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-plat', 'jd', '错平台', 'REAL', 'a-plat', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-unver', 'meituan', '未核对', 'REAL', 'a-unver', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-perm', 'meituan', '缺权限', 'REAL', 'a-perm', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-obs', 'meituan', '未就绪', 'REAL', 'a-obs', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-perm2', 'meituan', '权限写法', 'REAL', 'a-perm2', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-demo', 'jd', '演示', 'DEMO', NULL, 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-ready', 'meituan', '就绪', 'real', 'a-ready', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-expired', 'meituan', '过期', 'REAL', 'a-expired', 'hb-old', 'rt-old', '旧', 't', 't'),
    ('s-out', 'meituan', '登出', 'REAL', 'a-out', 'hb-old', 'rt-old', '旧', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, verification_state,
                                 login_status, adapter_state, enabled, created_at, updated_at) VALUES
    ('a-wrong', 's-plat', 'meituan', '别店号', 'p-wrong', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, 't', 't'),
    ('a-off', 's-off', 'meituan', '停用号', 'p-off', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 0, 't', 't'),
    ('a-plat', 's-plat', '美团', '错平台号', 'p-plat', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, 't', 't'),
    ('a-unver', 's-unver', 'meituan', '未核对号', 'p-unver', ' VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, 't', 't'),
    ('a-perm', 's-perm', 'meituan', '缺权限号', 'p-perm', 'VERIFIED', 'LOGGED_IN', 'BLOCKED_PERMISSION', 1, 't', 't'),
    ('a-obs', 's-obs', 'meituan', '未就绪号', 'p-obs', 'VERIFIED', 'LOGGED_IN', 'NOT_INSTALLED', 1, 't', 't'),
    ('a-perm2', 's-perm2', 'meituan', '权限写法号', 'p-perm2', 'VERIFIED', 'LOGGED_IN', ' blocked_permission', 1, 't', 't'),
    ('a-ready', 's-ready', '美团外卖', '就绪号', 'p-ready', 'verified', 'logged_in', ' read_only_ready ', 1, 't', 't'),
    ('a-expired', 's-expired', 'meituan', '已过期号', 'p-expired', 'VERIFIED', 'EXPIRED', 'SEND_READY', 1, 't', 't'),
    ('a-out', 's-out', 'meituan', '已登出号', 'p-out', 'VERIFIED', 'LOGGED_OUT', 'READ_ONLY_READY', 1, 't', 't');
  PRAGMA foreign_keys = ON;
)sql";

TEST_F(StoreCommands, StartRefusedForEachReasonWritesBlockedAndTheReason) {
  exec(kStartFixture);
  struct Case {
    std::string_view store_id;
    std::string_view reason;
  };
  // Each store fails at one condition, or at several to fix their order. The account of s-other
  // exists but belongs to s-plat. The verification state of s-unver has a leading blank, which is
  // not trimmed and so does not count as VERIFIED. The adapter state of s-perm2 is a blank and
  // lower-case spelling of the permission block, which gets the general observer reason instead of
  // the permission text.
  const Case cases[] = {
      {"s-none", "真实店铺尚未绑定主账号"},
      {"s-other", "主账号不存在或未绑定到该店铺"},
      {"s-off", "主账号已停用"},  // also on the wrong platform: disabled is looked at first
      {"s-plat", "主账号与店铺平台不一致"},
      {"s-unver", "主账号尚未完成本机身份核对"},
      // Verified once, but its login lapsed since (set by the console, or
      // seen by the platform): nothing could be read or sent.
      {"s-expired", "主账号尚未完成本机身份核对"},
      {"s-out", "主账号尚未完成本机身份核对"},
      {"s-perm",
       "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通"},
      {"s-obs", "本机观察器尚未达到就绪状态"},
      {"s-perm2", "本机观察器尚未达到就绪状态"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store_id);
    // All these stores have running at 0, so the toggle takes the start path and its checks.
    EXPECT_EQ(invoke_error("toggle_store", fmt::format(R"({{"storeId":"{}"}})", c.store_id)),
              fmt::format("无法启动真实店铺：{}", c.reason));
    // The row keeps the bare reason, while the error above puts a prefix before it. The heartbeat
    // stays as it was, since nothing ran; only the runtime timestamp moves, which the comparison
    // reports as 1.
    EXPECT_EQ(rows("SELECT running, runtime_state, health_message, last_heartbeat, runtime_updated_at <> 'rt-old' "
                   "FROM stores WHERE id = ?1",
                   {c.store_id}),
              fmt::format("0|BLOCKED|{}|hb-old|1\n", c.reason));
    EXPECT_EQ(audit_of(c.store_id),
              fmt::format(R"(store.start_blocked|{{"reason":"{}","running":false,"runtimeState":"BLOCKED"}})"
                          "\n",
                          c.reason));
    // The blocked state stays written and the next snapshot shows it.
    const json::Value snapshot = invoke("bootstrap", "{}");
    const json::Value* store = item_with_id(*snapshot.find("stores"), c.store_id);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->find("status")->string_if(), "blocked");
    EXPECT_EQ(store->find("health_message")->string_if(), c.reason);
    // The overview offers no start the command would refuse (it checks
    // stores of kind "REAL" as written only).
    if (c.store_id != "s-none" && c.store_id != "s-other") {
      EXPECT_EQ(store->find("can_start")->bool_if(), false);
    }
  }
}

TEST_F(StoreCommands, ReadyStoreStartsAndAnyRunningStoreStops) {
  exec(kStartFixture);
  // s-ready passes with verified and logged_in in lower case, blanks around its adapter state, and
  // 美团外卖 as the platform of an account on a meituan store. s-demo has no account at all: a DEMO
  // store starts without one.
  for (std::string_view store_id : {"s-ready", "s-demo"}) {
    SCOPED_TRACE(store_id);
    json::Value snapshot = invoke("toggle_store", fmt::format(R"({{"storeId":"{}"}})", store_id));
    const json::Value* store = item_with_id(*snapshot.find("stores"), store_id);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->find("status")->string_if(), "running");
    EXPECT_EQ(store->find("runtime_state")->string_if(), "RUNNING_READ_ONLY");
    EXPECT_EQ(store->find("health_message")->string_if(), "后台接入探针运行中；正在核验客户消息、回复与审批页面能力");
    EXPECT_NE(store->find("last_heartbeat")->string_if(), "hb-old");

    // Assigning the new answer destroys the one that store points into, so the store must be
    // looked up again before it is used.
    snapshot = invoke("toggle_store", fmt::format(R"({{"storeId":"{}"}})", store_id));
    store = item_with_id(*snapshot.find("stores"), store_id);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->find("status")->string_if(), "stopped");
    EXPECT_EQ(store->find("health_message")->string_if(), "本机已停止店铺运行");
    EXPECT_EQ(audit_of(store_id),
              "store.started|{\"running\":true,\"runtimeState\":\"RUNNING_READ_ONLY\"}\n"
              "store.stopped|{\"running\":false,\"runtimeState\":\"STOPPED\"}\n");
  }
  // Stopping checks nothing: a running store whose account lost its
  // verification stops all the same.
  exec("UPDATE stores SET running = 1, runtime_state = 'BLOCKED' WHERE id = 's-unver';");
  invoke("toggle_store", R"({"storeId":"s-unver"})");
  EXPECT_EQ(rows("SELECT running, runtime_state FROM stores WHERE id = 's-unver'"), "0|STOPPED\n");
}

TEST_F(StoreCommands, UnknownStoreIsNamedAndTheIdIsNotTrimmed) {
  exec(kStartFixture);
  EXPECT_EQ(invoke_error("toggle_store", R"({"storeId":"404"})"), "店铺 404 不存在");
  // The two blanks in the expected text are the message's own and the one that belongs to the id
  // sent.
  EXPECT_EQ(invoke_error("toggle_store", R"({"storeId":" s-ready"})"), "店铺  s-ready 不存在");
  EXPECT_EQ(invoke_error("set_store_reply_mode", R"({"storeId":"404","mode":"auto"})"), "店铺 404 不存在");
  // Only events of the commands would show here, as the fixture writes stores and accounts but no
  // audit rows.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'store.%'"), "0\n");
}

TEST_F(StoreCommands, ReplyModeChangesTheModeOnlyAndNeverStartsTheStore) {
  exec(kStartFixture);
  struct Case {
    std::string_view sent;
    std::string_view stored;
  };
  // The mode is trimmed, U+3000 included, and lower-cased before it is stored. The last case
  // leaves auto behind, which the final check of this test relies on.
  const Case cases[] = {{" Semi_Auto\u3000", "semi_auto"}, {"DRAFT", "draft"}, {"auto", "auto"}};
  for (const Case& c : cases) {
    json::Value snapshot =
        invoke("set_store_reply_mode", fmt::format(R"({{"storeId":"s-unver","mode":"{}"}})", c.sent));
    const json::Value* store = item_with_id(*snapshot.find("stores"), "s-unver");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->find("mode")->string_if(), c.stored);
    // A store whose account is not verified stays off.
    EXPECT_EQ(store->find("status")->string_if(), "stopped");
    // The runtime columns still hold the fixture's values, so a mode change counts neither as a
    // start nor as a heartbeat.
    EXPECT_EQ(rows("SELECT running, runtime_state, health_message, last_heartbeat FROM stores WHERE id = 's-unver'"),
              "0|STOPPED|旧|hb-old\n");
  }
  // One event for each accepted change, holding the mode as stored and not as sent.
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'store.reply_mode_changed' ORDER BY id"),
            "{\"mode\":\"semi_auto\"}\n{\"mode\":\"draft\"}\n{\"mode\":\"auto\"}\n");

  // Near misses are not mended: a hyphen does not pass for the underscore, and full-width letters
  // are not folded to auto.
  for (std::string_view mode : {"human", "", "semi-auto", "ａｕｔｏ"}) {
    EXPECT_EQ(invoke_error("set_store_reply_mode", fmt::format(R"({{"storeId":"s-unver","mode":"{}"}})", mode)),
              "不支持的客服模式")
        << mode;
  }
  // The mode of the last accepted call still stands after the four refusals.
  EXPECT_EQ(rows("SELECT reply_mode FROM stores WHERE id = 's-unver'"), "auto\n");
}

}  // namespace
}  // namespace lumora::stores
