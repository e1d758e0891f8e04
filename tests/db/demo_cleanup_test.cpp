// The one-time clean-up of demo data in files written by earlier versions:
// which demo stores are cleaned, where their accounts end up, which demo rows
// go and which stay because the user touched them, and that a failure leaves
// no trace.
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/seed/demo_cleanup.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

// The clean-up runs at kNow and the test rows are dated kOld, so a timestamp in a result shows
// whether the clean-up wrote that row.
constexpr std::string_view kNow = "2025-06-01T12:00:00.500Z";
constexpr std::string_view kOld = "2024-01-01T00:00:00.000Z";

// An older database file with the current schema, filled by each test.
class DemoFile {
 public:
  DemoFile(const testing::TempDir& dir, std::string_view name) {
    testing::open_schema_database(dir / std::string(name), connection_);
  }

  DbConnection& connection() { return connection_; }

  void exec(std::string_view sql, std::initializer_list<SqlValue> params = {}) {
    testing::exec_statement(connection_, sql, params);
  }

  // Every row of the query, one line each, columns joined by '|'.
  std::string dump(std::string_view sql, std::initializer_list<SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // Stores start as running, so that stopping one is visible as 0 and BLOCKED. An omitted primary
  // account is stored as NULL, an omitted label as empty text.
  void add_store(std::string_view id, std::string_view platform, std::string_view kind,
                 std::string_view account_label = "", std::optional<std::string> primary_account = {}) {
    exec("INSERT INTO stores (id, platform, name, integration_kind, account_label, primary_account_id, "
         "running, runtime_state, created_at, updated_at) VALUES (?1, ?2, '店铺' || ?1, ?3, ?4, ?5, 1, "
         "'RUNNING', ?6, ?6)",
         {id, platform, kind, account_label, primary_account, kOld});
  }

  // An account that looks logged in and verified.
  void add_account(std::string_view id, std::string_view store, std::string_view platform) {
    // The login, verification and adapter columns are filled with values unlike those of a reset
    // account, so a column that the clean-up forgot would show in account().
    exec("INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, "
         "profile_name, profile_path, login_status, status_message, last_login_at, reconnect_attempts, "
         "adapter_stage, manual_login_marked_at, verification_state, verified_at, "
         "verified_account_fingerprint, verified_store_fingerprint, adapter_state, adapter_version, "
         "capabilities_json, created_at, updated_at) VALUES (?1, ?2, ?3, '演示账号', 'ref-' || ?1, "
         "'profile-' || ?1, '档案' || ?1, '/profiles/' || ?1, 'LOGGED_IN', '在线', ?4, 2, 'live', ?4, "
         "'VERIFIED', ?4, 'fp-a', 'fp-s', 'READY', '1.2.0', '[\"send\"]', ?4, ?4)",
         {id, store, platform, kOld});
  }

  // A conversation with one message.
  void add_conversation(std::string_view id, std::string_view store, std::string_view customer_ref = "",
                        std::string_view decision_source = "等待决策") {
    // The id, customer_ref and decision_source can each mark a conversation as demo data; the
    // defaults leave the last two unmarked.
    exec("INSERT INTO conversations (id, store_id, customer_name, customer_ref, decision_source, "
         "last_activity, created_at) VALUES (?1, ?2, '客户' || ?1, ?3, ?4, ?5, ?5)",
         {id, store, customer_ref, decision_source, kOld});
    // The message id is derived from the conversation's, so a test can tell from the ids alone
    // whose messages are left.
    exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
         "VALUES ('m-' || ?1, ?1, 'INBOUND', 'buyer', '你好', 'RECEIVED', 'platform', ?2)",
         {id, kOld});
  }

  void add_product(std::string_view id, std::string_view store) {
    exec("INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
         "VALUES (?1, ?2, 'pp-' || ?1, '商品' || ?1, ?3, ?3)",
         {id, store, kOld});
  }

  // Each link may be left NULL, which allows a task that reaches a store only through its
  // conversation.
  void add_task(std::string_view id, std::optional<std::string> store, std::optional<std::string> account = {},
                std::optional<std::string> conversation = {}) {
    exec("INSERT INTO workflow_tasks (id, task_type, store_id, account_id, conversation_id, created_at, "
         "updated_at) VALUES (?1, 'REFUND', ?2, ?3, ?4, ?5, ?5)",
         {id, store, account, conversation, kOld});
  }

  void add_listing_draft(std::string_view id, std::string_view store) {
    exec("INSERT INTO listing_drafts (id, store_id, source_product_name, created_at, updated_at) "
         "VALUES (?1, ?2, '维生素C', ?3, ?3)",
         {id, store, kOld});
  }

  // The demo rules, knowledge, replacement and ERP connection as shipped.
  void add_global_demo_items() {
    // Three rules, four knowledge entries and one replacement make 8 global items; the ERP
    // connection is counted apart. They have equal created_at and updated_at, as rows that were
    // not edited since they were added.
    for (std::string_view id : {"rule-shipping", "rule-hours", "rule-thanks"}) {
      exec("INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at) "
           "VALUES (?1, ?1, 'CONTAINS', '发货', '今天发货', ?2, ?2)",
           {id, kOld});
    }
    for (std::string_view id : {"kb-return", "kb-refund", "kb-logistics", "kb-invoice"}) {
      exec("INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES (?1, ?1, '答复', ?2, ?2)",
           {id, kOld});
    }
    exec("INSERT INTO replacements (id, source, target, scope, created_at, updated_at) "
         "VALUES ('replacement-1', '亲', '您', 'OUTBOUND', ?1, ?1)",
         {kOld});
    exec("INSERT INTO erp_connections (id, name, provider, base_url, tenant, status, enabled, config_json, "
         "created_at, updated_at) VALUES ('erp-demo-local', '本地 ERP 演示连接', 'LOCAL', '', 'demo', "
         "'DISCONNECTED', 1, '{\"mode\":\"local_fixture\"}', ?1, ?1)",
         {kOld});
  }

  // For runs that must succeed. The failure test calls cleanup_demo_data itself, to look at the
  // error.
  void clean_up() {
    auto cleaned = cleanup_demo_data(connection_);
    EXPECT_TRUE(cleaned.has_value()) << cleaned.error();
  }

  // A dumped row ends with a newline, so a finished file gives "1\n" and one without the marker
  // gives empty text.
  std::string marker() { return dump("SELECT value FROM meta WHERE key = 'demo_cleanup_version'"); }

  // The detail of the clean-up's audit event ("" when there is none).
  std::string detail() {
    // More than one matching event would give more than one line, so comparing the whole text also
    // shows that the clean-up reported once.
    return dump("SELECT detail_json FROM audit_events WHERE action = 'demo.cleanup_completed' "
                "AND entity_type = 'system' AND entity_id = 'demo_cleanup_v1' ORDER BY id");
  }

  // Takes off the newline that dump adds before parsing. Text that does not parse is reported and
  // replaced by a default value.
  json::Value detail_value() {
    std::string text = detail();
    if (!text.empty()) text.pop_back();
    auto parsed = json::from_text<json::Value>(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(json::Value());
  }

  // The profile columns are read along with the reset ones because the clean-up must keep them:
  // they lead to the stored login. updated_at comes last and shows whether the row was written.
  std::string account(std::string_view id) {
    return dump("SELECT store_id, account_label, account_ref, login_status, status_message, last_login_at, "
                "reconnect_attempts, adapter_stage, manual_login_marked_at, verification_state, verified_at, "
                "verified_account_fingerprint, verified_store_fingerprint, adapter_state, adapter_version, "
                "capabilities_json, profile_id, profile_name, profile_path, updated_at "
                "FROM platform_accounts WHERE id = ?1",
                {id});
  }

  std::string store(std::string_view id) {
    return dump("SELECT integration_kind, running, runtime_state, primary_account_id, runtime_updated_at, "
                "updated_at, health_message FROM stores WHERE id = ?1",
                {id});
  }

  // Gives the ids sorted, each followed by a space, as in "15 21 "; an empty table gives "". The
  // space after the last id belongs to the expected texts.
  std::string ids(std::string_view table) {
    std::string out;
    for (char c : dump(std::string("SELECT id FROM ") + std::string(table) + " ORDER BY id")) {
      out += c == '\n' ? ' ' : c;
    }
    return out;
  }

 private:
  DbConnection connection_;
};

// The expected row of an account that found no new store. It keeps its store, label, ref and
// profile, while login and verification are reset. The empty fields after verified_at are the two
// fingerprints, and the one before [] is the adapter version; these are empty texts, not NULL.
std::string unclaimed_account_row(std::string_view store_id, std::string_view account_id) {
  const std::string id(account_id);
  return std::string(store_id) + "|演示账号|ref-" + id +
         "|LOGGED_OUT|待认领登录档案：没有唯一匹配的同平台真实店铺|NULL|0|mock|NULL|UNVERIFIED|NULL|||"
         "NOT_INSTALLED||[]|profile-" + id + "|档案" + id + "|/profiles/" + id + "|" + std::string(kNow) + "\n";
}

// The expected row of a demo store kept for its account. It turns from DEMO to REAL and is stopped
// and blocked, with the given account as its primary one.
std::string blocked_unclaimed_store(std::string_view primary) {
  const std::string t(kNow);
  return "REAL|0|BLOCKED|" + std::string(primary) + "|" + t + "|" + t + "|待认领登录档案\n";
}

// override_ refers to clock_, so it must be declared after it and is destroyed before it. While it
// lives, the clean-up's timestamps equal kNow and can be compared as text.
class DemoCleanupTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  FixedClock clock_{*parse_rfc3339(kNow)};
  ScopedClockOverride override_{clock_};
};

TEST_F(DemoCleanupTest, RunsUntilTheMarkerSaysDone) {
  struct Case {
    std::string_view name;
    std::optional<std::string> marker;
    bool runs;
  };
  // Only the exact text "1" counts as done. A padded or different value makes the clean-up run,
  // and the marker is then overwritten with "1".
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"two", "2", true},
      {"padded", " 1", true},
      {"done", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoFile file(dir_, std::string(c.name) + ".sqlite3");
    file.add_store("002", "taobao", "DEMO");
    file.add_product("product-demo-1", "002");
    if (c.marker) {
      file.exec("INSERT INTO meta (key, value) VALUES ('demo_cleanup_version', ?1)", {*c.marker});
    }
    file.clean_up();
    // The demo store has no account to save, so a clean-up that runs deletes it whole. When the
    // marker already says done, the store stays.
    EXPECT_EQ(file.ids("stores"), c.runs ? "" : "002 ");
    EXPECT_EQ(file.marker(), "1\n");
    EXPECT_EQ(file.detail().empty(), !c.runs);
    // Done once: the next start leaves everything alone.
    file.add_store("003", "taobao", "DEMO");
    // Store 003 would be picked like 002 was, so its survival shows that the marker written by the
    // first run stops the second.
    file.add_product("product-demo-2", "003");
    file.clean_up();
    EXPECT_EQ(file.ids("stores"), c.runs ? "003 " : "002 003 ");
  }
}

TEST_F(DemoCleanupTest, AFileWithoutDemoDataIsMarkedWithAnEmptyReport) {
  DemoFile file(dir_, "empty.sqlite3");
  file.add_store("15", "taobao", "REAL");
  file.clean_up();
  EXPECT_EQ(file.marker(), "1\n");
  // The marker and the audit event are written even when there was nothing to clean. The text is
  // compared whole, which fixes the key order and the presence of the empty lists.
  EXPECT_EQ(file.detail(),
            "{\"auditHistoryRetained\":true,\"reboundAccounts\":[],\"removedErpConnections\":0,"
            "\"removedGlobalDemoItems\":0,\"removedStoreIds\":[],\"selectedDemoStoreIds\":[],"
            "\"skippedErpConnections\":0,\"skippedGlobalDemoItems\":0,\"unclaimedAccounts\":[]}\n");
  EXPECT_EQ(file.ids("stores"), "15 ");
}

TEST_F(DemoCleanupTest, TheSingleAccountMovesToTheOnlyMatchingRealStore) {
  // Traces the full move: the account goes from 002 to 15, the only real store on taobao, and 002
  // is then deleted with its contents. This includes the conversation c-buyer, which has no demo
  // mark itself; leaving with its store is enough.
  DemoFile file(dir_, "move.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  file.add_account("account-demo-002", "002", "taobao");
  file.add_conversation("conv-demo-1", "002");
  file.add_conversation("c-buyer", "002", "buyer-9");
  file.add_product("product-demo-1", "002");
  file.add_task("task-demo-refund", "002", "account-demo-002", "conv-demo-1");
  file.add_store("15", "taobao", "REAL", "客服小王");
  file.clean_up();

  const std::string t(kNow);
  // A moved account takes the label of its new store and its ref becomes PENDING, unlike an
  // unclaimed one, which keeps both. The profile columns stay the same, so the stored login is not
  // lost.
  EXPECT_EQ(file.account("account-demo-002"),
            "15|客服小王|PENDING|LOGGED_OUT|已保留原登录档案，等待平台身份验证|NULL|0|mock|NULL|UNVERIFIED|NULL|||"
            "NOT_INSTALLED||[]|profile-account-demo-002|档案account-demo-002|/profiles/account-demo-002|" +
                t + "\n");
  // The target store receives the account as its primary one and is stopped and blocked, since the
  // account has to be verified again before it can run.
  EXPECT_EQ(file.store("15"), "REAL|0|BLOCKED|account-demo-002|" + t + "|" + t + "|等待启动\n");
  EXPECT_EQ(file.ids("stores"), "15 ");
  EXPECT_EQ(file.ids("conversations"), "");
  EXPECT_EQ(file.ids("messages"), "");
  EXPECT_EQ(file.ids("products"), "");
  EXPECT_EQ(file.ids("workflow_tasks"), "");
  EXPECT_EQ(file.detail(),
            "{\"auditHistoryRetained\":true,\"reboundAccounts\":[{\"accountId\":\"account-demo-002\","
            "\"fromStoreId\":\"002\",\"profileRetained\":true,\"toStoreId\":\"15\"}],"
            "\"removedErpConnections\":0,\"removedGlobalDemoItems\":0,\"removedStoreIds\":[\"002\"],"
            "\"selectedDemoStoreIds\":[\"002\"],\"skippedErpConnections\":0,\"skippedGlobalDemoItems\":0,"
            "\"unclaimedAccounts\":[]}\n");
}

TEST_F(DemoCleanupTest, AMovedAccountTakesTheTargetsLabelOrAPlaceholder) {
  // A label of only blanks counts as empty, and that includes the tab and the full-width space in
  // the last case. The target's label is used as it stands otherwise.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"客服小王", "客服小王"}, {"", "待验证账号"}, {"  \t", "待验证账号"}, {"　", "待验证账号"}};
  int index = 0;
  for (const auto& [label, shown] : cases) {
    SCOPED_TRACE(std::string("label '") + std::string(label) + "'");
    // The files are numbered because the labels are blank or empty in three of the cases and could
    // not name them.
    DemoFile file(dir_, "label" + std::to_string(index++) + ".sqlite3");
    file.add_store("002", "taobao", "DEMO");
    file.add_account("account-demo-002", "002", "taobao");
    file.add_store("15", "taobao", "REAL", label);
    file.clean_up();
    EXPECT_EQ(file.dump("SELECT store_id, account_label FROM platform_accounts"), "15|" + std::string(shown) + "\n");
  }
}

TEST_F(DemoCleanupTest, TheFirstDemoStoreTakesTheOnlyTargetAndTheSecondWaits) {
  DemoFile file(dir_, "compete.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  file.add_account("account-demo-002", "002", "taobao");
  file.add_store("003", "taobao", "DEMO");
  file.add_account("account-demo-003", "003", "taobao");
  file.add_store("15", "taobao", "REAL");
  // Store 002 is handled first and its account moves to 15. When 003 is handled, 15 already has an
  // account and is no longer a target, so the candidate list of 003 is empty and the reason is
  // that no target is left.
  file.clean_up();

  EXPECT_EQ(file.ids("stores"), "003 15 ");
  EXPECT_EQ(file.dump("SELECT store_id FROM platform_accounts WHERE id = 'account-demo-002'"), "15\n");
  EXPECT_EQ(file.account("account-demo-003"), unclaimed_account_row("003", "account-demo-003"));
  EXPECT_EQ(file.store("003"), blocked_unclaimed_store("account-demo-003"));
  const json::Value detail = file.detail_value();
  EXPECT_EQ(json::to_text(*detail.find("unclaimedAccounts")),
            "[{\"accountId\":\"account-demo-003\",\"candidateStoreIds\":[],\"platform\":\"taobao\","
            "\"profileRetained\":true,\"reason\":\"NO_ELIGIBLE_TARGET\",\"storeId\":\"003\"}]");
  EXPECT_EQ(json::to_text(*detail.find("removedStoreIds")), "[\"002\"]");
  // Being selected is not the same as being removed: both demo stores were selected, but 003 stays
  // because it still holds its account.
  EXPECT_EQ(json::to_text(*detail.find("selectedDemoStoreIds")), "[\"002\",\"003\"]");
}

TEST_F(DemoCleanupTest, SeveralMatchingStoresLeaveTheAccountUnclaimed) {
  DemoFile file(dir_, "ambiguous.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  file.add_account("account-demo-002", "002", "taobao");
  file.add_store("003", "taobao", "REAL");  // a demo id is never a target
  file.add_store("15", "taobao", "REAL");
  file.add_store("21", "taobao", "REAL");
  file.add_store("30", "taobao", "REAL");
  file.add_account("acc-30", "30", "taobao");  // has an account
  file.add_store("31", "taobao", "REAL", "", "acc-gone");  // has a primary account
  file.add_store("32", "taobao", "DEMO");
  // The platform has to match exactly: a jd store is no target for a taobao account, and neither
  // is "Taobao" with a capital letter. With the other exclusions, only 15 and 21 are left.
  file.add_store("33", "jd", "REAL");
  file.add_store("34", "Taobao", "REAL");
  file.clean_up();

  EXPECT_EQ(file.account("account-demo-002"), unclaimed_account_row("002", "account-demo-002"));
  EXPECT_EQ(file.store("002"), blocked_unclaimed_store("account-demo-002"));
  // With two possible targets the clean-up does not choose. It lists both candidates in the report
  // and leaves the account where it was.
  EXPECT_EQ(json::to_text(*file.detail_value().find("unclaimedAccounts")),
            "[{\"accountId\":\"account-demo-002\",\"candidateStoreIds\":[\"15\",\"21\"],\"platform\":\"taobao\","
            "\"profileRetained\":true,\"reason\":\"AMBIGUOUS_ELIGIBLE_TARGET\",\"storeId\":\"002\"}]");
  // A store that was only a candidate is not written to: it is still running and has its old
  // timestamp.
  EXPECT_EQ(file.store("15"), "REAL|1|RUNNING|NULL|NULL|" + std::string(kOld) + "|等待启动\n");
}

TEST_F(DemoCleanupTest, BothDemoAccountsInOneStoreStayUnclaimed) {
  DemoFile file(dir_, "two-accounts.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  // The accounts are inserted in reverse order, yet 002 becomes the primary account and comes
  // first in the report, so the result does not depend on the order of insertion.
  file.add_account("account-demo-003", "002", "jd");
  file.add_account("account-demo-002", "002", "taobao");
  file.add_store("15", "taobao", "REAL");
  file.clean_up();

  EXPECT_EQ(file.account("account-demo-002"), unclaimed_account_row("002", "account-demo-002"));
  EXPECT_EQ(file.account("account-demo-003"), unclaimed_account_row("002", "account-demo-003"));
  EXPECT_EQ(file.store("002"), blocked_unclaimed_store("account-demo-002"));
  // Store 15 would fit the taobao account alone, but two accounts in the source store rule out a
  // move before targets matter, so both candidate lists are empty.
  EXPECT_EQ(json::to_text(*file.detail_value().find("unclaimedAccounts")),
            "[{\"accountId\":\"account-demo-002\",\"candidateStoreIds\":[],\"platform\":\"taobao\","
            "\"profileRetained\":true,\"reason\":\"AMBIGUOUS_SOURCE_ACCOUNTS\",\"storeId\":\"002\"},"
            "{\"accountId\":\"account-demo-003\",\"candidateStoreIds\":[],\"platform\":\"jd\","
            "\"profileRetained\":true,\"reason\":\"AMBIGUOUS_SOURCE_ACCOUNTS\",\"storeId\":\"002\"}]");
}

TEST_F(DemoCleanupTest, AKeptStoreLosesOnlyItsDemoRows) {
  DemoFile file(dir_, "kept.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  file.add_account("account-demo-002", "002", "taobao");
  // There is no real store to move to, so 002 is kept and its rows are judged one by one. The demo
  // id, the LOCAL- customer ref and the demo decision source each condemn a conversation. The
  // prefix is case-sensitive, so local-123 stays, as does buyer-9.
  file.add_conversation("conv-demo-2", "002");
  file.add_conversation("c-local", "002", "LOCAL-123");
  file.add_conversation("c-demo-source", "002", "buyer-1", "演示数据");
  file.add_conversation("c-lower-local", "002", "local-123");
  file.add_conversation("c-buyer", "002", "buyer-9");
  file.add_product("product-demo-3", "002");
  file.add_task("task-demo-meituan-prescription", "002");
  file.clean_up();

  EXPECT_EQ(file.ids("stores"), "002 ");
  EXPECT_EQ(file.ids("conversations"), "c-buyer c-lower-local ");
  // Messages go with their conversation, and those of the two conversations that stay are left
  // alone.
  EXPECT_EQ(file.ids("messages"), "m-c-buyer m-c-lower-local ");
  EXPECT_EQ(file.ids("products"), "");
  EXPECT_EQ(file.ids("workflow_tasks"), "");
  EXPECT_EQ(file.ids("platform_accounts"), "account-demo-002 ");
}

TEST_F(DemoCleanupTest, AStoreWithoutAccountsIsDeletedWithTheTasksThatPointAtIt) {
  DemoFile file(dir_, "no-accounts.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  file.add_conversation("conv-demo-1", "002");
  file.add_product("product-demo-2", "002");
  file.add_task("task-demo-refund", "002");
  // This task names no store and has no demo id. It goes only because its conversation belongs to
  // the deleted store, so tasks must be looked up by conversation as well.
  file.add_task("task-of-conversation", std::nullopt, std::nullopt, "conv-demo-1");
  file.add_store("15", "jd", "REAL");
  file.add_task("task-demo-jingmai-prescription", "15");  // a demo task outside the demo stores
  file.add_task("task-unrelated", "15");
  file.clean_up();

  EXPECT_EQ(file.ids("stores"), "15 ");
  EXPECT_EQ(file.ids("conversations"), "");
  EXPECT_EQ(file.ids("products"), "");
  // The demo prescription task is removed by its id although its store 15 is real and stays; the
  // other task of that store is kept.
  EXPECT_EQ(file.ids("workflow_tasks"), "task-unrelated ");
  const json::Value detail = file.detail_value();
  EXPECT_EQ(json::to_text(*detail.find("removedStoreIds")), "[\"002\"]");
  EXPECT_EQ(json::to_text(*detail.find("reboundAccounts")), "[]");
}

TEST_F(DemoCleanupTest, AStoreHoldingAnythingNotDemoIsLeftAlone) {
  struct Case {
    std::string_view label;
    // A plain function pointer is enough, since the lambdas below capture nothing and get the file
    // as their argument.
    void (*add)(DemoFile&);
  };
  // Each case adds one row of the user to a store that would otherwise qualify: it has demo rows,
  // a demo account and a free target in 15. A single such row is enough to leave the whole store
  // out.
  const Case cases[] = {
      {"a product of the user", [](DemoFile& f) { f.add_product("p-own", "003"); }},
      {"a listing draft", [](DemoFile& f) { f.add_listing_draft("draft-1", "003"); }},
      {"an account of the user", [](DemoFile& f) { f.add_account("acc-own", "003", "taobao"); }},
      {"a task of the user", [](DemoFile& f) { f.add_task("task-own", "003"); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DemoFile file(dir_, "blocked" + std::to_string(index++) + ".sqlite3");
    file.add_store("003", "taobao", "DEMO");
    file.add_account("account-demo-003", "003", "taobao");
    file.add_product("product-demo-1", "003");
    file.add_conversation("conv-demo-3", "003");
    file.add_store("15", "taobao", "REAL");
    c.add(file);
    file.add_global_demo_items();
    // Whole rows are compared, timestamps included, so even a write that changed only updated_at
    // would be noticed.
    const std::string before = file.dump("SELECT * FROM stores") + file.dump("SELECT * FROM platform_accounts") +
                               file.dump("SELECT * FROM products") + file.dump("SELECT * FROM conversations");
    file.clean_up();
    EXPECT_EQ(file.dump("SELECT * FROM stores") + file.dump("SELECT * FROM platform_accounts") +
                  file.dump("SELECT * FROM products") + file.dump("SELECT * FROM conversations"),
              before);
    const json::Value detail = file.detail_value();
    EXPECT_EQ(json::to_text(*detail.find("selectedDemoStoreIds")), "[]");
    // Leaving the store out does not stop the rest: the 8 global demo items still go and the file
    // is marked as done, so the store will not be looked at again.
    EXPECT_EQ(json::to_text(*detail.find("removedGlobalDemoItems")), "8");
    EXPECT_EQ(file.marker(), "1\n");
  }
}

TEST_F(DemoCleanupTest, OnlyDemoIdsMarkAStoreAsDemo) {
  DemoFile file(dir_, "no-mark.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  // This conversation carries both the LOCAL- ref and the demo source, yet it does not make 002 a
  // demo store. Those two marks only condemn rows inside a store that was selected by a demo id,
  // as 003 is through conv-demo-3.
  file.add_conversation("c-local", "002", "LOCAL-1", "演示数据");
  file.add_store("003", "taobao", "DEMO");
  file.add_conversation("conv-demo-3", "003");
  file.clean_up();
  EXPECT_EQ(file.ids("stores"), "002 ");
  EXPECT_EQ(file.ids("conversations"), "c-local ");
  EXPECT_EQ(json::to_text(*file.detail_value().find("selectedDemoStoreIds")), "[\"003\"]");
}

TEST_F(DemoCleanupTest, UntouchedGlobalDemoItemsGoAndChangedOnesStay) {
  DemoFile file(dir_, "global.sqlite3");
  file.add_global_demo_items();
  // An item counts as changed through its timestamp, its hit count, or its approved or enabled
  // flag, even when updated_at was not moved along with it. Each update here alters one of these
  // on a different item.
  file.exec("UPDATE rules SET updated_at = ?1 WHERE id = 'rule-hours'", {kNow});
  file.exec("UPDATE rules SET hit_count = 3 WHERE id = 'rule-thanks'");
  file.exec("DELETE FROM knowledge WHERE id = 'kb-refund'");
  file.exec("UPDATE knowledge SET approved = 0 WHERE id = 'kb-logistics'");
  file.exec("UPDATE knowledge SET enabled = 0 WHERE id = 'kb-invoice'");
  file.exec("UPDATE replacements SET enabled = 0 WHERE id = 'replacement-1'");
  file.clean_up();

  EXPECT_EQ(file.ids("rules"), "rule-hours rule-thanks ");
  EXPECT_EQ(file.ids("knowledge"), "kb-invoice kb-logistics ");
  EXPECT_EQ(file.ids("replacements"), "replacement-1 ");
  const json::Value detail = file.detail_value();
  // Of the 8 items, rule-shipping and kb-return are removed and the five altered ones skipped. The
  // entry deleted by hand, kb-refund, is in neither count: 2 + 5 + 1 = 8.
  EXPECT_EQ(json::to_text(*detail.find("removedGlobalDemoItems")), "2");
  EXPECT_EQ(json::to_text(*detail.find("skippedGlobalDemoItems")), "5");
}

TEST_F(DemoCleanupTest, TheDemoErpConnectionGoesOnlyAsShipped) {
  struct Case {
    std::string_view label;
    std::string_view change;  // applied to the shipped row
    std::string_view removed;
    std::string_view skipped;
  };
  // One differing column is enough to keep the connection. An empty last_error is not the shipped
  // NULL, and the config is compared as text, so one added space counts as an edit although the
  // JSON means the same. A row that is already gone counts as neither removed nor skipped.
  const Case cases[] = {
      {"as shipped", "", "1", "0"},
      {"tested", "UPDATE erp_connections SET last_test_at = '2025-05-01T00:00:00.000Z'", "0", "1"},
      {"synced", "UPDATE erp_connections SET sync_cursor = 'c-1'", "0", "1"},
      {"failed", "UPDATE erp_connections SET last_error = ''", "0", "1"},
      {"edited", "UPDATE erp_connections SET updated_at = '2025-05-01T00:00:00.000Z'", "0", "1"},
      {"renamed", "UPDATE erp_connections SET name = '我的 ERP'", "0", "1"},
      {"configured", "UPDATE erp_connections SET config_json = '{\"mode\": \"local_fixture\"}'", "0", "1"},
      {"disabled", "UPDATE erp_connections SET enabled = 0", "0", "1"},
      {"deleted", "DELETE FROM erp_connections", "0", "0"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DemoFile file(dir_, "erp" + std::to_string(index++) + ".sqlite3");
    file.add_global_demo_items();
    // The first case has no change to apply, so there is no statement to run.
    if (!c.change.empty()) file.exec(c.change);
    file.clean_up();
    const json::Value detail = file.detail_value();
    EXPECT_EQ(json::to_text(*detail.find("removedErpConnections")), c.removed);
    EXPECT_EQ(json::to_text(*detail.find("skippedErpConnections")), c.skipped);
    EXPECT_EQ(file.ids("erp_connections"), c.skipped == "1" ? "erp-demo-local " : "");
  }
}

TEST_F(DemoCleanupTest, AFailureLeavesNoTraceAndTheNextStartRetries) {
  DemoFile file(dir_, "failure.sqlite3");
  file.add_store("002", "taobao", "DEMO");
  file.add_account("account-demo-002", "002", "taobao");
  file.add_store("15", "taobao", "REAL");
  file.add_global_demo_items();
  // The trigger makes deleting a store fail while other writes still work. RAISE(ABORT) undoes
  // only the statement that hit it, so the clean-up's earlier writes disappear only if it rolls
  // back a transaction around the whole run.
  file.exec("CREATE TRIGGER stores_locked BEFORE DELETE ON stores "
            "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  const std::string before = file.dump("SELECT * FROM platform_accounts") + file.dump("SELECT * FROM stores") +
                             file.dump("SELECT id FROM rules") + file.dump("SELECT id FROM erp_connections");

  auto cleaned = cleanup_demo_data(file.connection());
  ASSERT_FALSE(cleaned.has_value());
  // SQLite's message reaches the caller as it is, without added words.
  EXPECT_EQ(cleaned.error(), "database is locked");
  EXPECT_EQ(file.dump("SELECT * FROM platform_accounts") + file.dump("SELECT * FROM stores") +
                file.dump("SELECT id FROM rules") + file.dump("SELECT id FROM erp_connections"),
            before);
  // The marker and the audit event have to be rolled back with the rest. A marker left behind
  // would make the next start skip the clean-up for good.
  EXPECT_EQ(file.marker(), "");
  EXPECT_EQ(file.dump("SELECT COUNT(*) FROM audit_events"), "0\n");

  // The retry uses the same connection, so it also shows that the failed run left no transaction
  // open. With the trigger gone, the account moves to 15 and store 002 is deleted.
  file.exec("DROP TRIGGER stores_locked");
  file.clean_up();
  EXPECT_EQ(file.marker(), "1\n");
  EXPECT_EQ(file.ids("stores"), "15 ");
  EXPECT_EQ(file.ids("rules"), "");
}

}  // namespace
}  // namespace lumora::db
