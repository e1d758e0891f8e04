// Stores as the snapshot lists them: the start conditions of a store's
// primary account, the derived status and the row mapping of the stores
// query.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "stores/store_summary.h"
#include "support/schema_database.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kPermissionText =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通";

// A REAL Meituan store whose primary account passes every check.
StoreStartFacts ready_store() {
  // Each failing case below changes this baseline, so every field must hold a passing value or an
  // earlier check would hide the one under test. The platforms differ in spelling on purpose:
  // "meituan" on the store and "美团" on the account have to count as the same platform.
  return StoreStartFacts{
      .store_id = "12",
      .store_platform = "meituan",
      .integration_kind = "REAL",
      .primary_account_id = "account-1",
      .account_store_id = "12",
      .account_platform = "美团",
      .account_enabled = 1,
      .account_verification_state = "VERIFIED",
      .account_login_status = "LOGGED_IN",
      .account_adapter_state = "SEND_READY",
  };
}

// The cases also fix the order of the checks: primary account set, account row belongs to the
// store, platform, enabled, verification together with login, then adapter state. Facts that break
// two checks must give the text of the earlier one. State values are compared exactly here, so
// "send_ready" is refused although adapter_state_ready accepts that spelling.
TEST(StoreStartConditions, FirstFailingCheckGivesItsReason) {
  struct Case {
    const char* name;
    void (*change)(StoreStartFacts&);
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"ready, 美团 account on a meituan store", [](StoreStartFacts&) {}, std::nullopt},
      {"draft ready", [](StoreStartFacts& f) { f.account_adapter_state = "DRAFT_READY"; }, std::nullopt},
      {"read-only ready", [](StoreStartFacts& f) { f.account_adapter_state = "READ_ONLY_READY"; }, std::nullopt},
      {"kind in lower case is not checked",
       [](StoreStartFacts& f) {
         // Clearing all facts leaves no primary account, which would block a store of kind "REAL".
         // The expected nullopt therefore shows that "real" does not count as that kind and that
         // the account checks are skipped.
         f = StoreStartFacts{};
         f.store_id = "12";
         f.integration_kind = "real";
       },
       std::nullopt},
      {"no primary account", [](StoreStartFacts& f) { f.primary_account_id.reset(); }, "真实店铺尚未绑定主账号"},
      {"no account row",
       [](StoreStartFacts& f) {
         // The primary account id stays set while every account column is empty, which is how a
         // reference to an absent account looks. The answer is the same text as for an account of
         // another store.
         f.account_store_id.reset();
         f.account_platform.reset();
         f.account_enabled.reset();
         f.account_verification_state.reset();
         f.account_login_status.reset();
         f.account_adapter_state.reset();
       },
       "主账号不存在或未绑定到该店铺"},
      {"account of another store", [](StoreStartFacts& f) { f.account_store_id = "13"; },
       "主账号不存在或未绑定到该店铺"},
      {"淘宝 account on a meituan store", [](StoreStartFacts& f) { f.account_platform = "淘宝"; },
       "主账号与店铺平台不一致"},
      {"platform is checked before enabled",
       [](StoreStartFacts& f) {
         // Both values fail on their own, as the neighbouring cases show. Swapping the two checks
         // would give "主账号已停用" instead.
         f.account_platform = "淘宝";
         f.account_enabled = 0;
       },
       "主账号与店铺平台不一致"},
      {"disabled", [](StoreStartFacts& f) { f.account_enabled = 0; }, "主账号已停用"},
      {"verified in lower case", [](StoreStartFacts& f) { f.account_verification_state = "verified"; },
       "主账号尚未完成本机身份核对"},
      // A verification that outlived its login: the console or the platform
      // logged the account out since.
      {"verified but expired since", [](StoreStartFacts& f) { f.account_login_status = "EXPIRED"; },
       "主账号尚未完成本机身份核对"},
      {"verified but logged out since", [](StoreStartFacts& f) { f.account_login_status = "LOGGED_OUT"; },
       "主账号尚未完成本机身份核对"},
      {"expired is looked at before the permission block",
       [](StoreStartFacts& f) {
         // A login that has expired must be reported first. The permission text would otherwise
         // appear for an account whose identity no longer stands.
         f.account_login_status = "EXPIRED";
         f.account_adapter_state = "BLOCKED_PERMISSION";
       },
       "主账号尚未完成本机身份核对"},
      {"permission block", [](StoreStartFacts& f) { f.account_adapter_state = "BLOCKED_PERMISSION"; },
       kPermissionText},
      {"observer not installed", [](StoreStartFacts& f) { f.account_adapter_state = "NOT_INSTALLED"; },
       "本机观察器尚未达到就绪状态"},
      {"ready state must match exactly", [](StoreStartFacts& f) { f.account_adapter_state = "send_ready"; },
       "本机观察器尚未达到就绪状态"},
  };
  for (const Case& c : cases) {
    // Fresh facts for each case keep one change from leaking into the next. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer in Case.
    StoreStartFacts facts = ready_store();
    c.change(facts);
    auto reason = store_start_block_reason(facts);
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

class StoreSummaryRows : public ::testing::Test {
 protected:
  testing::SchemaDatabase database_;
};

TEST_F(StoreSummaryRows, MapsStoresOldestFirstWithStatusAndStartConditions) {
  // The newer store is inserted first, so the expected list, with store 1 in front, cannot come
  // from insertion order. Store 2 has running = 1 beside a BLOCKED runtime state and must show
  // "running"; store 1 has running = 0 and shows its runtime state in lower case, "running_send".
  // The account's platform is a third spelling, "美团外卖", which must still match "meituan".
  database_.exec(R"sql(
    INSERT INTO stores (id, platform, name, account_label, running, integration_kind, runtime_state,
                        primary_account_id, runtime_updated_at, created_at, updated_at)
    VALUES ('2', 'meituan', '二店', '主号', 1, 'REAL', 'BLOCKED', 'acc-2', '2025-01-02T00:00:00.000Z',
            '2025-01-02T00:00:00.000Z', '2025-01-02T00:00:00.000Z'),
           ('1', 'douyin', '演示店', '', 0, 'DEMO', 'RUNNING_SEND', NULL, NULL,
            '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, verification_state,
                                   login_status, adapter_state, created_at, updated_at)
    VALUES ('acc-2', '2', '美团外卖', '主号', 'profile-2', 'VERIFIED', 'LOGGED_IN', 'SEND_READY',
            '2025-01-02T00:00:00.000Z', '2025-01-02T00:00:00.000Z');
  )sql");
  auto stores = load_store_summaries(database_.connection());
  // Stops the test on an error, before the list is dereferenced below.
  ASSERT_TRUE(stores) << stores.error();
  // Comparing the whole text also fixes the order of the keys and the difference between null and
  // an empty string: store 1 has a null primary_account_id but an empty account_label.
  EXPECT_EQ(json::to_text(*stores),
            R"([{"id":"1","name":"演示店","platform":"douyin","account_label":"","integration_kind":"DEMO",)"
            R"("runtime_state":"RUNNING_SEND","primary_account_id":null,"runtime_updated_at":null,"can_start":true,)"
            R"("start_block_reason":null,"status":"running_send","mode":"draft","profile_path":"",)"
            R"("last_heartbeat":"","health_message":"等待启动"},)"
            R"({"id":"2","name":"二店","platform":"meituan","account_label":"主号","integration_kind":"REAL",)"
            R"("runtime_state":"BLOCKED","primary_account_id":"acc-2","runtime_updated_at":"2025-01-02T00:00:00.000Z",)"
            R"("can_start":true,"start_block_reason":null,"status":"running","mode":"draft","profile_path":"",)"
            R"("last_heartbeat":"","health_message":"等待启动"}])");
}

TEST_F(StoreSummaryRows, DanglingPrimaryAccountBlocksAndStoppedStoreShowsLowerCaseState) {
  // No platform_accounts row has the id 'gone', and the store must still be listed. A join that
  // dropped stores without an account would give an empty list. The insert leaves integration_kind
  // out, so the expected block also depends on the schema's default being a kind whose account is
  // checked.
  database_.exec(R"sql(
    INSERT INTO stores (id, platform, name, runtime_state, primary_account_id, created_at, updated_at)
    VALUES ('7', 'jd', '京东店', 'BLOCKED', 'gone', 'x', 'x');
  )sql");
  auto stores = load_store_summaries(database_.connection());
  ASSERT_TRUE(stores) << stores.error();
  ASSERT_EQ(stores->size(), 1u);
  // The insert does not set running either, so the status falls back to the runtime state,
  // "BLOCKED" in lower case.
  EXPECT_EQ((*stores)[0].status, "blocked");
  EXPECT_FALSE((*stores)[0].can_start);
  EXPECT_EQ((*stores)[0].start_block_reason, "主账号不存在或未绑定到该店铺");
}

TEST_F(StoreSummaryRows, ValueOfAnotherTypeFailsTheWholeList) {
  // X'41' is a blob literal, and SQLite keeps it a blob even in a text column. The first store is
  // valid, yet its row must not come back as a partial list.
  database_.exec(R"sql(
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('1', 'jd', 'ok', 'a', 'a');
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('2', 'jd', X'41', 'b', 'b');
  )sql");
  auto stores = load_store_summaries(database_.connection());
  ASSERT_FALSE(stores);
  // The index counts from 0, so 1 is the second column of the query. The text is compared whole,
  // including the type name.
  EXPECT_EQ(stores.error(), "Invalid column type Blob at index: 1, name: name");
}

}  // namespace
}  // namespace lumora::stores
