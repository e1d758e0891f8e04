// The operations snapshot: what it loads from the database, in which order,
// and the exact JSON text it is sent as.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "db/init_database.h"
#include "operations/operations_snapshot.h"
#include "support/schema_database.h"
#include "support/temp_dir.h"

namespace lumora::operations {
namespace {

// The tests fill a temporary database, load the whole snapshot from it and compare either the
// serialized text or single members of the result. Policy normalisation and the account view are
// also tested directly, from values built in memory, because their many small cases need no rows.
// Rows that point at missing parents are inserted with foreign_keys switched off, to show that the
// snapshot still loads and what it displays for them. A table or column that cannot be read fails
// the load as a whole. The ERP text below is shared by the tests whose database has no ERP
// connection.
constexpr std::string_view kDefaultErpJson =
    R"({"provider":"LOCAL","connection_name":"未配置 ERP","warehouse_name":"默认仓","endpoint_label":"本地 fixture",)"
    R"("status":"disconnected","connection_kind":"mock","last_sync_at":null,"next_sync_at":null,)"
    R"("sync_interval_minutes":30,"auto_listing_enabled":false,"message":"尚未配置 ERP；库存仍可完全在本地维护"})";

// EXPECT is used because the fatal ASSERT macros need a function returning void. On a failed load
// the error text is reported here, and the empty string returned then makes the caller's
// comparison fail as well.
std::string loaded_json(db::DbConnection& connection) {
  auto snapshot = load_operations_snapshot(connection);
  EXPECT_TRUE(snapshot) << snapshot.error();
  return snapshot ? serialize_operations_snapshot(*snapshot) : std::string();
}

// This database has the tables but no seeded rows, so even approval_policies is empty, unlike in
// the next test. The erp member is still a full object: having no connection is shown as the
// default status, not as null.
TEST(OperationsSnapshot, EmptyDatabaseGivesSevenMembersInOrder) {
  testing::SchemaDatabase database;
  EXPECT_EQ(loaded_json(database.connection()),
            R"({"accounts":[],"approval_channels":[],"approvals":[],"approval_policies":[],"listing_drafts":[],)"
            R"("erp":)" + std::string(kDefaultErpJson) + R"(,"inventory":[]})");
}

TEST(OperationsSnapshot, NewDatabaseShowsTheDefaultPoliciesNormalised) {
  testing::TempDir dir;
  // init_database creates the file and seeds the default policies. Its result is only checked for
  // success, and the rows are then read through a connection opened separately on the same path.
  ASSERT_TRUE(db::init_database(dir / "lumora.sqlite3"));
  auto connection = db::open_database(dir / "lumora.sqlite3");
  ASSERT_TRUE(connection) << connection.error();
  // The seeded rows get one fixed updated_at so that the expected text can name it.
  ASSERT_TRUE(db::execute_sql_unbound(*connection, "UPDATE approval_policies SET updated_at = 't'"));

  auto snapshot = load_operations_snapshot(*connection);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Policies are listed from the highest priority down: 0, -100, -200. Each conditions object has
  // both an all and an any list, even where one or both are empty, and the operator words 'equals'
  // and 'eq' are passed on as stored. The wildcard task type '*' is left alone.
  EXPECT_EQ(json::to_text(snapshot->approval_policies),
            R"([{"id":"policy-default-address-unshipped-auto","name":"未发货订单修改地址自动通过","enabled":true,)"
            R"("priority":0,"action":"auto_approve","task_types":["address_change"],)"
            R"("conditions":{"all":[{"field":"delivery_status","operator":"equals","value":"not_shipped"}],"any":[]},)"
            R"("note":"仅在平台明确标记未发货时生效；真实平台动作仍需适配器回执。","updated_at":"t","unreadable":false},)"
            R"({"id":"policy-default-high-risk-human","name":"高风险动作默认人工审核","enabled":true,"priority":-100,)"
            R"("action":"human","task_types":["*"],)"
            R"("conditions":{"all":[{"field":"risk_level","operator":"eq","value":"HIGH"}],"any":[]},)"
            R"("note":"默认高风险动作保持人工审批","updated_at":"t","unreadable":false},)"
            R"({"id":"policy-default-prescription-human","name":"处方相关默认人工审核","enabled":true,)"
            R"("priority":-200,"action":"human",)"
            R"("task_types":["meituan_prescription_audit","jd_prescription_order","prescription_review"],)"
            R"("conditions":{"all":[],"any":[]},"note":"默认高风险动作保持人工审批","updated_at":"t","unreadable":false}])");
  EXPECT_TRUE(snapshot->accounts.empty());
  EXPECT_TRUE(snapshot->approvals.empty());
  // Seeding adds policies but no ERP connection, so the default status still appears.
  EXPECT_EQ(json::to_text(snapshot->erp), kDefaultErpJson);
}

TEST(OperationsSnapshot, PolicyNormalisation) {
  struct Case {
    std::string_view task_types;
    std::string_view conditions;
    std::string_view expected_task_types;
    std::string_view expected_conditions;
  };
  // Task types are trimmed, lowercased and joined with underscores, then known aliases are
  // replaced: ' Refund ' becomes refund_after_sales and 'JD-Order/Audit' becomes jd_order_audit.
  // Blank entries are dropped, duplicates stay, and an unknown kind is kept as mystery_kind. For
  // conditions, all and any become empty lists when they are missing or not arrays, so
  // {"all":5,"note":"x"} loses the 5 but keeps the note. Conditions that are no object at all,
  // such as null, a list or a string, are replaced by the two empty lists.
  const Case cases[] = {
      {R"([" Refund ","","  ","JD-Order/Audit","*","refund","mystery kind"])", "[]",
       R"(["refund_after_sales","jd_order_audit","*","refund_after_sales","mystery_kind"])",
       R"({"all":[],"any":[]})"},
      {"[]", R"({"all":5,"note":"x"})", "[]", R"({"all":[],"any":[],"note":"x"})"},
      {"[]", R"({"any":[{"field":"f"}],"all":{}})", "[]", R"({"all":[],"any":[{"field":"f"}]})"},
      {"[]", R"({"invalidRaw":"oops"})", "[]", R"({"all":[],"any":[],"invalidRaw":"oops"})"},
      {"[]", "null", "[]", R"({"all":[],"any":[]})"},
      {"[]", R"("text")", "[]", R"({"all":[],"any":[]})"},
  };
  for (const Case& c : cases) {
    approvals::ApprovalPolicy policy;
    policy.task_types = json::from_text<std::vector<std::string>>(c.task_types).value();
    // Conditions are parsed as free JSON, not into a typed record, because the cases include
    // shapes that are not objects.
    policy.conditions = json::parse(c.conditions).value();
    approvals::ApprovalPolicy normalized = normalize_approval_policy(policy);
    EXPECT_EQ(json::to_text(normalized.task_types), c.expected_task_types) << c.task_types;
    EXPECT_EQ(json::to_text(normalized.conditions), c.expected_conditions) << c.conditions;
  }
}

// This is the baseline for the view tests: logged in, verified, ready to send and enabled, with
// the optional texts filled in. Each case below changes a few fields of a fresh copy, so altering
// a value here can change the outcome of cases that never mention it.
stores::PlatformAccount sample_account() {
  stores::PlatformAccount account;
  account.id = "a1";
  account.store_id = "1";
  account.platform = "jd";
  account.account_label = "京东主号";
  account.account_ref = "ref-1";
  account.profile_id = "profile-1";
  account.profile_name = "档案一";
  account.profile_path = "/profiles/1";
  account.login_status = PlatformLoginStatus::kLoggedIn;
  account.status_message = "在线";
  account.last_heartbeat = "heartbeat";
  account.verification_state = "VERIFIED";
  account.adapter_state = "SEND_READY";
  account.enabled = true;
  account.updated_at = "updated";
  return account;
}

TEST(OperationsSnapshot, AccountViewDerivations) {
  const StoreNames names{{"1", "京东一店"}};
  // The start check is handed in per store id, already decided. It says no here although the
  // account itself is in perfect order, which shows that can_start and its reason come from this
  // map and not from the account's own state.
  const StoreStartChecks checks{{"1", stores::StoreStartCheck{false, "本机观察器尚未达到就绪状态"}}};

  PlatformAccountView view = build_operations_account(sample_account(), names, checks);
  EXPECT_EQ(view.account_ref, "ref-1");
  EXPECT_EQ(view.store_label, "京东一店");
  EXPECT_EQ(view.profile_name, "档案一");
  // The heartbeat is preferred as the time of the last check. The bare account below has none, and
  // updated_at takes its place.
  EXPECT_EQ(view.last_checked_at, "heartbeat");
  EXPECT_EQ(view.health_status, "healthy");
  EXPECT_EQ(view.session_scope, "isolated");
  EXPECT_FALSE(view.can_start);
  EXPECT_EQ(view.start_block_reason, "本机观察器尚未达到就绪状态");

  stores::PlatformAccount bare = sample_account();
  bare.account_ref = "";
  // U+3000 is the full-width space used in Chinese text. A name made only of such spaces counts as
  // blank, so the profile id is shown, just as it is for the empty account_ref.
  bare.profile_name = " \u3000 ";
  bare.last_heartbeat.reset();
  // No store with this id is in either map. The label then falls back to the account's own label,
  // and the account cannot start but carries no reason, since no check was made that could supply
  // one.
  bare.store_id = "gone";
  view = build_operations_account(bare, names, checks);
  EXPECT_EQ(view.account_ref, "profile-1");
  EXPECT_EQ(view.profile_name, "profile-1");
  EXPECT_EQ(view.last_checked_at, "updated");
  EXPECT_EQ(view.store_label, "京东主号");
  EXPECT_FALSE(view.can_start);
  EXPECT_EQ(view.start_block_reason, std::nullopt);

  struct LoginCase {
    PlatformLoginStatus status;
    std::string_view word;
  };
  // The page knows three words for the login. Everything that is neither logged in nor expired,
  // including a login in progress and an error, is shown as login_required.
  const LoginCase logins[] = {
      {PlatformLoginStatus::kLoggedIn, "logged_in"},        {PlatformLoginStatus::kExpired, "expired"},
      {PlatformLoginStatus::kLoggedOut, "login_required"},  {PlatformLoginStatus::kQrRequired, "login_required"},
      {PlatformLoginStatus::kLoggingIn, "login_required"},  {PlatformLoginStatus::kError, "login_required"},
  };
  for (const LoginCase& c : logins) {
    stores::PlatformAccount account = sample_account();
    account.login_status = c.status;
    EXPECT_EQ(build_operations_account(account, names, checks).login_status, c.word);
  }

  struct HealthCase {
    std::string_view verification;
    std::string_view adapter;
    std::string_view health;
  };
  // The verification state is compared exactly: 'FAILED' and 'EXPIRED' give offline even with a
  // ready adapter, while 'failed' and 'verified' in lower case give attention. The adapter state
  // is trimmed and matched without regard to case, so ' read_only_ready' with a trailing tab still
  // counts as ready. READ_ONLY without the _READY ending does not.
  const HealthCase healths[] = {
      {"FAILED", "SEND_READY", "offline"},          {"EXPIRED", "SEND_READY", "offline"},
      {"VERIFIED", " read_only_ready\t", "healthy"}, {"VERIFIED", "READ_ONLY", "attention"},
      {"VERIFIED", "", "attention"},                {"verified", "SEND_READY", "attention"},
      {"failed", "SEND_READY", "attention"},        {"UNVERIFIED", "SEND_READY", "attention"},
  };
  for (const HealthCase& c : healths) {
    stores::PlatformAccount account = sample_account();
    account.verification_state = c.verification;
    account.adapter_state = c.adapter;
    EXPECT_EQ(build_operations_account(account, names, checks).health_status, c.health)
        << c.verification << " | " << c.adapter;
  }
}

TEST(OperationsSnapshot, EachAccountShowsTheStartCheckOfItsStore) {
  testing::SchemaDatabase database;
  // Foreign keys are off because store 6 names a3, which belongs to store 3, and a7 names store
  // 99, which does not exist. Each store is set up to meet a different outcome of the start check,
  // and a4b is a second, enabled account of store 4, whose primary account a4 is disabled.
  database.exec(R"sql(
    PRAGMA foreign_keys = OFF;
    INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, created_at, updated_at) VALUES
      ('1', 'jd', '演示店', 'DEMO', NULL, 't', 't'),
      ('2', 'meituan', '美团店', 'real', 'a2', 't', 't'),
      ('3', 'jd', '无主号店', 'REAL', NULL, 't', 't'),
      ('4', 'jd', '停用店', 'REAL', 'a4', 't', 't'),
      ('5', 'meituan', '权限店', 'REAL', 'a5', 't', 't'),
      ('6', 'jd', '错绑店', 'REAL', 'a3', 't', 't');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, verification_state,
                                   login_status, adapter_state, enabled, created_at, updated_at) VALUES
      ('a1', '1', 'jd', '演示号', 'p1', 'UNVERIFIED', 'LOGGED_OUT', 'NOT_INSTALLED', 1, '1', 't'),
      ('a2', '2', '美团', '美团号', 'p2', 'verified', 'LOGGED_IN', ' send_ready ', 1, '2', 't'),
      ('a3', '3', 'jd', '无主号', 'p3', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, '3', 't'),
      ('a4', '4', 'meituan', '停用号', 'p4', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 0, '4', 't'),
      ('a4b', '4', 'jd', '停用店副号', 'p4b', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, '5', 't'),
      ('a5', '5', 'meituan', '权限号', 'p5', 'VERIFIED', 'LOGGED_IN', 'BLOCKED_PERMISSION', 1, '6', 't'),
      ('a6', '6', 'jd', '错绑号', 'p6', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, '7', 't'),
      ('a7', '99', 'jd', '孤号', 'p7', 'VERIFIED', 'LOGGED_IN', 'SEND_READY', 1, '8', 't');
    PRAGMA foreign_keys = ON;
  )sql");

  auto snapshot = load_operations_snapshot(database.connection());
  ASSERT_TRUE(snapshot) << snapshot.error();
  struct Expected {
    std::string_view id;
    std::string_view store_label;
    bool can_start;
    std::optional<std::string_view> reason;
  };
  // The reason describes the store's primary account, not the row it appears on: a4b is enabled
  // itself but reports that the primary is disabled. Accounts that are disabled, such as a4, are
  // not listed. The demo store may start with no primary and an unverified account. Store 2 passes
  // although 'real', 'verified' and ' send_ready ' are written loosely and its account says 美团
  // where the store says meituan. a7 has no store, so it shows its own label and no reason.
  const Expected expected[] = {
      {"a1", "演示店", true, std::nullopt},
      {"a2", "美团店", true, std::nullopt},
      {"a3", "无主号店", false, "真实店铺尚未绑定主账号"},
      {"a4b", "停用店", false, "主账号已停用"},
      {"a5", "权限店", false,
       "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通"},
      {"a6", "错绑店", false, "主账号不存在或未绑定到该店铺"},
      {"a7", "孤号", false, std::nullopt},
  };
  // The loop below indexes both sequences with the same counter, so a difference in size has to
  // end the test here.
  ASSERT_EQ(snapshot->accounts.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const PlatformAccountView& account = snapshot->accounts[i];
    EXPECT_EQ(account.id, expected[i].id);
    EXPECT_EQ(account.store_label, expected[i].store_label) << account.id;
    EXPECT_EQ(account.can_start, expected[i].can_start) << account.id;
    EXPECT_EQ(account.start_block_reason, expected[i].reason) << account.id;
  }

  // Asked directly, the check treats an unknown store as an error with a message. The snapshot
  // above loads all the same, and account a7 of that store simply cannot start.
  auto missing = stores::check_store_start_preconditions(database.connection(), "99");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "店铺 99 不存在");
}

// One of each member, written out whole: member order, nested records and
// nulls that are written rather than left out.
TEST(OperationsSnapshot, GoldenJsonOfASmallOperationsDatabase) {
  testing::SchemaDatabase database;
  // Parents are inserted before the rows that refer to them, while foreign keys are in force. They
  // are switched off just for inv-2, whose product does not exist. The optional fields are mostly
  // left to the column defaults, so the expected text also pins those defaults.
  database.exec(R"sql(
    INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, created_at, updated_at)
      VALUES ('1', 'jd', '京东一店', 'REAL', 'a1', 't', 't');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name,
        profile_path, login_status, status_message, reconnect_attempts, auto_reconnect, adapter_stage,
        verification_state, adapter_state, enabled, created_at, updated_at)
      VALUES ('a1', '1', 'jd', '京东主号', '', 'profile-a1', '', '/p/a1', 'QR_REQUIRED', '请扫码', 2, 1, 'mock',
              'VERIFIED', 'DRAFT_READY', 1, 'c', 'u-a1');
    INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
        created_at, updated_at)
      VALUES ('approval-channel-a1-prescription', 'a1', '1', 'jd', '京麦处方管理',
              'https://rx.jd.com/rx/rxInfo_list.action', 'c', 'u-ch');
    INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, created_at, updated_at)
      VALUES ('task-1', 'ADDRESS_CHANGE', 'PENDING_APPROVAL', 'LOW', '1',
              '{"title":"修改收货地址","order_id":"O-1","changes":[{"field":"地址","before":"旧","after":"新"}],"amount":9}',
              'c-task', 'u-task');
    INSERT INTO approval_policies (id, name, priority, action, task_types_json, conditions_json, created_at,
        updated_at)
      VALUES ('policy-1', '退款人工', 5, 'human', '["REFUND"]', '[]', 'c', 'u-policy');
    INSERT INTO listing_drafts (id, store_id, source_product_name, title, created_at, updated_at)
      VALUES ('draft-1', '1', '保温杯', '保温杯 500ml', 'c', 'u-draft');
    INSERT INTO erp_connections (id, name, provider, status, enabled, config_json, created_at, updated_at)
      VALUES ('erp-1', '本地 ERP', 'LOCAL', 'CONNECTED', 1, '{"warehouse_name":"主仓"}', 'c', 'u-erp');
    INSERT INTO products (id, store_id, platform_product_id, sku, title, desired_listing_status,
        platform_actual_status, sync_status, auto_publish, created_at, updated_at)
      VALUES ('prod-1', '1', 'jd-1', 'SKU-1', '保温杯', 'LISTED', 'UNLISTED', 'SYNCED', 1, 'c', 'u-prod');
    INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at)
      VALUES ('inv-1', 'prod-1', 'MAIN', 10, 2, 3, 'u-inv-2');
    PRAGMA foreign_keys = OFF;
    INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at)
      VALUES ('inv-2', 'prod-gone', 'MAIN', 5, 3, 4, 'u-inv-1');
    PRAGMA foreign_keys = ON;
  )sql");

  // The account is healthy yet cannot start: health follows verification and adapter state, while
  // the start check also looks at the login, which is waiting for a scan. The policy is marked
  // unreadable because its stored conditions are a list, and the flag survives normalisation
  // although the conditions shown look well formed. The payload amount 9 is sent as the text "9".
  // Sellable stock is 10 - 2 - 3 = 5 for inv-1 and 5 - 3 - 4 = -2, shown as 0, for inv-2, which
  // has no product and so takes the placeholder title and platform.
  EXPECT_EQ(
      loaded_json(database.connection()),
      R"({"accounts":[{"id":"a1","store_id":"1","platform":"jd","display_name":"京东主号",)"
      R"("account_ref":"profile-a1","store_label":"京东一店","profile_name":"profile-a1","profile_path":"/p/a1",)"
      R"("login_status":"login_required","health_status":"healthy","health_message":"请扫码",)"
      R"("last_checked_at":"u-a1","last_login_at":null,"reconnect_attempts":2,"auto_reconnect":true,)"
      R"("session_scope":"isolated","adapter_stage":"mock","manual_login_marked_at":null,)"
      // Verified once, but the platform asks for a new scan now.
      R"("verification_state":"VERIFIED","adapter_state":"DRAFT_READY","can_start":false,)"
      R"("start_block_reason":"主账号尚未完成本机身份核对"}],)"
      R"("approval_channels":[{"id":"approval-channel-a1-prescription","account_id":"a1","store_id":"1",)"
      R"("platform":"jd","store_label":"京东一店","channel_kind":"prescription_review",)"
      R"("display_name":"京麦处方管理","target_url":"https://rx.jd.com/rx/rxInfo_list.action","monitor_enabled":true,)"
      R"("auto_approve_enabled":false,"connection_state":"WAITING","status_message":"等待建立独立审批会话",)"
      R"("pending_count":0,"last_checked_at":null,"last_success_at":null,"last_error":null,"updated_at":"u-ch"}],)"
      R"("approvals":[{"id":"task-1","kind":"address_change","title":"修改收货地址","store_id":"1",)"
      R"("platform":"jd","store_label":"京东一店","order_ref":"O-1","product_title":"未关联商品",)"
      R"("customer_name":"平台顾客","customer_summary":"客户信息以平台审核单为准","requested_by":"本机管理员",)"
      R"("status":"pending","risk":"low","risk_reasons":["需要人工确认后才允许本地执行"],)"
      R"("basis":["规则引擎或人工提交"],"changes":[{"field":"地址","before":"旧","after":"新"}],"amount":"9",)"
      R"("created_at":"c-task","reviewed_at":null,"reviewer":null,"rejection_reason":null,)"
      R"("execution_status":"awaiting_review"}],)"
      R"("approval_policies":[{"id":"policy-1","name":"退款人工","enabled":true,"priority":5,"action":"human",)"
      R"("task_types":["refund_after_sales"],"conditions":{"all":[],"any":[]},"note":"","updated_at":"u-policy","unreadable":true}],)"
      R"("listing_drafts":[{"id":"draft-1","store_id":"1","product_id":null,"source_kind":"FORM",)"
      R"("source_product_name":"保温杯","category":"","target_audience":"","tone":"","raw_input":{},)"
      R"("title":"保温杯 500ml","selling_points":[],"detail_description":"","variants":[],"manufacturers":[],)"
      R"("image_plan":[],"generation_mode":"LOCAL_RULES","status":"DRAFT","review_required":false,)"
      R"("review_reasons":[],"reviewer":null,"review_note":null,"created_at":"c","updated_at":"u-draft"}],)"
      R"("erp":{"provider":"LOCAL","connection_name":"本地 ERP","warehouse_name":"主仓",)"
      R"("endpoint_label":"本地 fixture","status":"connected","connection_kind":"mock","last_sync_at":null,)"
      R"("next_sync_at":null,"sync_interval_minutes":30,"auto_listing_enabled":false,"message":"连接正常"},)"
      R"("inventory":[{"id":"inv-1","sku":"SKU-1","title":"保温杯","warehouse_name":"MAIN","platform":"jd",)"
      R"("on_hand":10,"reserved":2,"safety_stock":3,"sellable":5,"listing_state":"listed","auto_publish":true,)"
      R"("sync_status":"synced","last_synced_at":"u-prod","updated_at":"u-inv-2"},)"
      R"({"id":"inv-2","sku":"","title":"未关联商品","warehouse_name":"MAIN","platform":"本地","on_hand":5,)"
      R"("reserved":3,"safety_stock":4,"sellable":0,"listing_state":"pending","auto_publish":false,)"
      R"("sync_status":"pending","last_synced_at":null,"updated_at":"u-inv-1"}]})");
}

// The operations view shows the listing state the seller asked for, not the
// one last observed on the platform.
TEST(OperationsSnapshot, InventoryListingStateFollowsTheWantedStatus) {
  testing::SchemaDatabase database;
  // The products go in before store 1 exists, and store 'gone' is never created, so foreign keys
  // stay off until both are stored. The inventory times 2 and 1 make i1 the first item.
  database.exec(R"sql(
    PRAGMA foreign_keys = OFF;
    INSERT INTO products (id, store_id, platform_product_id, title, desired_listing_status, platform_actual_status,
        created_at, updated_at) VALUES
      ('p1', '1', 'x1', '甲', 'UNLISTED', 'LISTED', 'c', 'u'),
      ('p2', 'gone', 'x2', '乙', 'UNKNOWN', 'LISTED', 'c', 'u');
    INSERT INTO inventory (id, product_id, updated_at) VALUES ('i1', 'p1', '2'), ('i2', 'p2', '1');
    PRAGMA foreign_keys = ON;
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('1', '美团', '店', 't', 't');
  )sql");
  auto snapshot = load_operations_snapshot(database.connection());
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(snapshot->inventory.size(), 2u);
  // p1 is still LISTED on the platform but wanted UNLISTED, and the wanted state is what shows.
  // For p2 the wanted state is unknown, which shows as pending even though the platform lists it.
  EXPECT_EQ(snapshot->inventory[0].listing_state, "not_listed");
  EXPECT_EQ(snapshot->inventory[0].platform, "美团");
  EXPECT_EQ(snapshot->inventory[1].listing_state, "pending");
  // A missing store costs the item only its platform, which falls back to the local label. The
  // product was found, so its title is still shown.
  EXPECT_EQ(snapshot->inventory[1].platform, "本地");
  EXPECT_EQ(snapshot->inventory[1].title, "乙");
}

TEST(OperationsSnapshot, AFailingStepFailsTheWholeLoadWithItsText) {
  struct Case {
    std::string_view sabotage;
    std::string_view error;
  };
  // The cases break different steps of the load, and the error text comes through unchanged, with
  // no prefix naming the step. Dropping erp_connections is an error, whereas the same table left
  // empty gives the default ERP status.
  const Case cases[] = {
      {"DROP TABLE listing_drafts", "no such table: listing_drafts"},
      {"INSERT INTO workflow_tasks (id, task_type, created_at, updated_at) VALUES ('t', X'00', 'c', 'u')",
       "Invalid column type Blob at index: 1, name: task_type"},
      {"DROP TABLE erp_connections", "no such table: erp_connections"},
  };
  for (const Case& c : cases) {
    // Each case damages its database for good, so the next one needs a new one.
    testing::SchemaDatabase database;
    database.exec(c.sabotage);
    auto snapshot = load_operations_snapshot(database.connection());
    ASSERT_FALSE(snapshot) << c.sabotage;
    EXPECT_EQ(snapshot.error(), c.error);
  }
}

}  // namespace
}  // namespace lumora::operations
