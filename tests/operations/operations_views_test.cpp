// The views the operations page is built from: the ERP status (and its
// default), inventory joined with products, listing drafts, approval
// policies and channels.
#include <gtest/gtest.h>

#include "approvals/approval_channel.h"
#include "approvals/approval_policy.h"
#include "common/json/json.h"
#include "operations/approval_change.h"
#include "operations/erp_connection_status.h"
#include "operations/listing_draft.h"
#include "operations/operations_inventory_item.h"
#include "support/schema_database.h"

namespace lumora::operations {
namespace {

// The first tests build the page's views from records made in memory, with no database: the ERP
// status and its local or remote kind, and inventory items joined with an optional product and
// store platform. The later ones store rows and read drafts, policies and channels back through a
// fixture with two stores. Both halves mainly test leniency, meaning which odd values are kept,
// which are replaced by a default and which are flagged. The helper here turns a literal into JSON
// for the config cases, and a literal that does not parse is reported and becomes a JSON null.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

// The tenant, last_error and the time fields stay at their defaults, so a test that depends on one
// of them sets it on the returned connection.
ErpConnection erp(std::string provider, std::string base_url, std::string_view config,
                  ErpConnectionState state = ErpConnectionState::kDisconnected) {
  ErpConnection connection;
  connection.name = "连接";
  connection.provider = std::move(provider);
  connection.base_url = std::move(base_url);
  connection.status = state;
  connection.config = parsed(config);
  return connection;
}

// With no connection at all, the message says that no ERP is configured. An existing connection
// that is merely disconnected gets a different message, as the next test shows.
TEST(ErpConnectionStatus, DefaultStatusWhenNoConnectionExists) {
  EXPECT_EQ(json::to_text(default_erp_status()),
            R"({"provider":"LOCAL","connection_name":"未配置 ERP","warehouse_name":"默认仓",)"
            R"("endpoint_label":"本地 fixture","status":"disconnected","connection_kind":"mock",)"
            R"("last_sync_at":null,"next_sync_at":null,"sync_interval_minutes":30,"auto_listing_enabled":false,)"
            R"("message":"尚未配置 ERP；库存仍可完全在本地维护"})");
}

TEST(ErpConnectionStatus, BuiltFromOneConnectionWithLenientConfig) {
  // The blank endpoint label gives way to the local default, and 2.5 is not a whole number, so the
  // interval falls back to 30. With no warehouse_name in the config, the tenant set below is used
  // instead, with its spaces kept. The testing state has no word of its own and shows as
  // disconnected.
  ErpConnection testing_erp = erp("", "", R"({"endpoint_label":" ","sync_interval_minutes":2.5})",
                                  ErpConnectionState::kTesting);
  testing_erp.tenant = " 华东 ";
  EXPECT_EQ(json::to_text(build_erp_connection_status(testing_erp)),
            R"({"provider":"","connection_name":"连接","warehouse_name":" 华东 ","endpoint_label":"本地 fixture",)"
            R"("status":"disconnected","connection_kind":"mock","last_sync_at":null,"next_sync_at":null,)"
            R"("sync_interval_minutes":30,"auto_listing_enabled":false,)"
            R"("message":"尚未连接；可使用本地 fixture 模式"})");

  ErpConnection configured = erp("KINGDEE", "https://erp.test",
                                 R"({"warehouse_name":"","endpoint_label":"金蝶","next_sync_at":"明天",)"
                                 R"("sync_interval_minutes":-5,"auto_listing_enabled":true})",
                                 ErpConnectionState::kConnected);
  configured.last_error = "超时";
  configured.last_sync_at = "2025-01-01";
  ErpConnectionStatus status = build_erp_connection_status(configured);
  // An empty warehouse_name that is present in the config is kept. The fallback to the tenant or
  // the default name applies when the member is absent.
  EXPECT_EQ(status.warehouse_name, "");
  EXPECT_EQ(status.endpoint_label, "金蝶");
  EXPECT_EQ(status.status, "connected");
  EXPECT_EQ(status.connection_kind, "remote");
  EXPECT_EQ(status.next_sync_at, "明天");
  EXPECT_EQ(status.last_sync_at, "2025-01-01");
  // A whole number is taken as it stands, with no limit on its range, so -5 passes through.
  EXPECT_EQ(status.sync_interval_minutes, -5);
  EXPECT_TRUE(status.auto_listing_enabled);
  // A recorded last_error takes the place of the message for the state, even while the status
  // itself still says connected.
  EXPECT_EQ(status.message, "超时");

  struct StateCase {
    ErpConnectionState state;
    std::string_view status;
    std::string_view message;
  };
  // The error state shows as attention, but no last_error is set here, so its message is the same
  // as for a disconnected one.
  const StateCase states[] = {
      {ErpConnectionState::kConnected, "connected", "连接正常"},
      {ErpConnectionState::kSyncing, "syncing", "正在同步本地库存回放"},
      {ErpConnectionState::kError, "attention", "尚未连接；可使用本地 fixture 模式"},
      {ErpConnectionState::kDisconnected, "disconnected", "尚未连接；可使用本地 fixture 模式"},
  };
  for (const StateCase& c : states) {
    // The config is valid JSON but a plain string. It is treated like an empty config, which gives
    // the default interval and warehouse name checked below.
    ErpConnectionStatus built = build_erp_connection_status(erp("LOCAL", "", R"("not an object")", c.state));
    EXPECT_EQ(built.status, c.status);
    EXPECT_EQ(built.message, c.message);
    EXPECT_EQ(built.sync_interval_minutes, 30);
    EXPECT_EQ(built.warehouse_name, "默认仓");
  }
}

TEST(ErpConnectionStatus, LocalOrRemote) {
  struct Case {
    std::string_view provider;
    std::string_view base_url;
    std::string_view config;
    bool local;
  };
  // A provider containing 'local' in any letter case, or the word 本地, is local even with a remote
  // URL, and so is a connection_kind of 'MOCK'. With provider and URL both empty, the connection
  // is local unless connection_kind holds some other text: "" and the number 5 count as not set,
  // but 'remote' makes it remote. A single space as provider is not empty, so that case is remote.
  const Case cases[] = {
      {"LOCAL", "https://erp.test", "{}", true},
      {"my-local-erp", "", "{}", true},
      {"本地仓", "https://erp.test", "{}", true},
      {"KINGDEE", "https://erp.test", R"({"connection_kind":"MOCK"})", true},
      {"", "", "{}", true},
      {"", "", R"({"connection_kind":""})", true},
      {"", "", R"({"connection_kind":5})", true},
      {"", "", R"({"connection_kind":"remote"})", false},
      {"KINGDEE", "", "{}", false},
      {"", " https://erp.test ", "{}", false},
      {" ", "", "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(erp_connection_is_local(c.provider, c.base_url, parsed(c.config)), c.local)
        << c.provider << " | " << c.base_url << " | " << c.config;
  }
}

TEST(OperationsInventoryItem, JoinsProductAndStorePlatform) {
  InventoryItem item{.id = "i", .product_id = "p", .warehouse_code = "A", .on_hand = 5, .reserved = 3,
                     .safety_stock = 4, .available = 0, .updated_at = "u"};
  // Without a product the item is still shown, with a placeholder title and pending states. The
  // platform passed in is ignored then: 'jd' is given, but the local label appears.
  EXPECT_EQ(json::to_text(build_operations_inventory_item(item, nullptr, "jd")),
            R"({"id":"i","sku":"","title":"未关联商品","warehouse_name":"A","platform":"本地","on_hand":5,)"
            R"("reserved":3,"safety_stock":4,"sellable":0,"listing_state":"pending","auto_publish":false,)"
            R"("sync_status":"pending","last_synced_at":null,"updated_at":"u"})");

  ProductRecord product;
  product.sku = "SKU";
  product.title = "甲";
  product.updated_at = "p-updated";
  product.auto_publish = true;
  struct Case {
    ListingStatus desired;
    std::string_view sync;
    std::optional<std::string_view> platform;
    std::string_view listing_state;
    std::string_view sync_status;
    std::string_view shown_platform;
    bool synced_at;
  };
  // The sync status is matched exactly, so 'SYNCED' is synced but 'synced' in lower case is
  // pending. CONFLICT and ERROR both show as error. A last sync time is given just for the synced
  // case. A product whose store has no known platform gets the local label.
  const Case cases[] = {
      {ListingStatus::kListed, "SYNCED", "jd", "listed", "synced", "jd", true},
      {ListingStatus::kUnlisted, "CONFLICT", "jd", "not_listed", "error", "jd", false},
      {ListingStatus::kUnknown, "ERROR", std::nullopt, "pending", "error", "本地", false},
      {ListingStatus::kListed, "synced", "jd", "listed", "pending", "jd", false},
  };
  for (const Case& c : cases) {
    // One product is reused across the cases, so both fields that vary are set again on each pass.
    product.desired_listing_status = c.desired;
    product.sync_status = std::string(c.sync);
    OperationsInventoryItem view = build_operations_inventory_item(item, &product, c.platform);
    EXPECT_EQ(view.listing_state, c.listing_state) << c.sync;
    EXPECT_EQ(view.sync_status, c.sync_status) << c.sync;
    EXPECT_EQ(view.platform, c.shown_platform) << c.sync;
    EXPECT_EQ(view.last_synced_at.has_value(), c.synced_at) << c.sync;
    EXPECT_EQ(view.sku, "SKU");
    EXPECT_TRUE(view.auto_publish);
  }
}

// The store names run against their ids, with B店 as store 1 and A店 as store 2, so that a list
// ordered by store name can be told from one ordered by store id.
class OperationsViewRows : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
        ('1', 'jd', 'B店', 't', 't'), ('2', 'jd', 'A店', 't', 't');
    )sql");
  }
  testing::SchemaDatabase database_;
};

TEST_F(OperationsViewRows, ListingDraftsDecodeJsonColumnsWithoutFailing) {
  // d2 is inserted before d1 with the same date, so d1 coming first shows that ties are ordered by
  // id. The JSON columns hold a mix of valid, wrongly typed, broken and empty text, and none of
  // them may fail the query.
  database_.exec(R"sql(
    INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, selling_points_json,
        variants_json, image_plan_json, review_required, review_reasons_json, created_at, updated_at) VALUES
      ('d2', '1', '杯子', '{"b":1,
          "a":1e2}', '["轻","防漏"]', '[]', 'not json', 1, '["a",1]', 'c', '2025-01-01'),
      ('d1', '1', '壶', '{}', '{"x":1}', '[] []', '', 0, '[]', 'c', '2025-01-01'),
      ('d3', '2', '碗', '{}', '[]', '[]', '[]', 0, '[]', 'c', '2025-01-02');
    UPDATE listing_drafts SET product_id = NULL, reviewer = NULL WHERE id = 'd2';
  )sql");
  auto drafts = query_listing_drafts(database_.connection());
  ASSERT_TRUE(drafts) << drafts.error();
  ASSERT_EQ(drafts->size(), 3u);
  EXPECT_EQ((*drafts)[0].id, "d3");
  EXPECT_EQ((*drafts)[1].id, "d1");
  // Valid JSON is parsed and written afresh, which removes the line break, sorts the members and
  // turns 1e2 into 100.0. A list of strings is taken whole or not at all: '["a",1]' contains a
  // number, so review_reasons comes out empty and "a" is dropped too.
  EXPECT_EQ(json::to_text((*drafts)[2]),
            R"({"id":"d2","store_id":"1","product_id":null,"source_kind":"FORM","source_product_name":"杯子",)"
            R"("category":"","target_audience":"","tone":"","raw_input":{"a":100.0,"b":1},"title":"",)"
            R"("selling_points":["轻","防漏"],"detail_description":"","variants":[],"manufacturers":[],)"
            R"("image_plan":{"invalidRaw":"not json"},"generation_mode":"LOCAL_RULES","status":"DRAFT",)"
            R"("review_required":true,"review_reasons":[],"reviewer":null,"review_note":null,"created_at":"c",)"
            R"("updated_at":"2025-01-01"})");
  // The two kinds of column fail differently. A string list such as selling_points becomes empty
  // when its JSON has another shape, here an object. Free JSON such as variants keeps the
  // unparsable text under invalidRaw: '[] []' is rejected because something follows the first
  // value, and an empty text is not JSON at all.
  EXPECT_TRUE((*drafts)[1].selling_points.empty());
  EXPECT_EQ(json::to_text((*drafts)[1].variants), R"({"invalidRaw":"[] []"})");
  EXPECT_EQ(json::to_text((*drafts)[1].image_plan), R"({"invalidRaw":""})");
}

TEST_F(OperationsViewRows, ApprovalPoliciesReadStoredFormsLeniently) {
  // Priority decides the order first, so 'low' comes last in spite of its newer updated_at. a and
  // b tie at priority 5 and are ordered by id, although b is inserted first.
  database_.exec(R"sql(
    INSERT INTO approval_policies (id, name, enabled, priority, action, task_types_json, conditions_json,
                                   created_at, updated_at) VALUES
      ('low', '低', 1, 1, 'human', '["*"]', '{"all":[{"field":"x","operator":"eq","value":1}]}', 'c', '9'),
      ('b', '乙', 0, 5, 'auto_reject', 'refund', 'not json', 'c', '1'),
      ('a', '甲', 1, 5, 'auto_approve', '["address_change",2]', '[]', 'c', '1');
  )sql");
  auto policies = approvals::load_approval_policies(database_.connection());
  ASSERT_TRUE(policies) << policies.error();
  // Unusable task types become an empty list, whether the text is no JSON ('refund') or a list
  // holding a number. Conditions that do not parse become an empty object, while the parsed '[]'
  // stays a list. In both cases the policy is flagged unreadable, so that an empty list read from
  // bad text can be told from one that was stored empty. Missing all and any lists are not filled
  // in at this stage, since that is left to normalize_approval_policy.
  EXPECT_EQ(json::to_text(*policies),
            R"([{"id":"a","name":"甲","enabled":true,"priority":5,"action":"auto_approve","task_types":[],)"
            R"("conditions":[],"note":"","updated_at":"1","unreadable":true},)"
            R"({"id":"b","name":"乙","enabled":false,"priority":5,"action":"auto_reject","task_types":[],)"
            R"("conditions":{},"note":"","updated_at":"1","unreadable":true},)"
            R"({"id":"low","name":"低","enabled":true,"priority":1,"action":"human","task_types":["*"],)"
            R"("conditions":{"all":[{"field":"x","operator":"eq","value":1}]},"note":"","updated_at":"9","unreadable":false}])");
}

TEST_F(OperationsViewRows, ApprovalChannelsOfEnabledAccountsByPlatformThenStoreName) {
  // Account a3 is disabled, so its channel ch3 is left out. The other two share platform and
  // updated_at, which leaves the store name to decide: ch2 of A店 comes before ch1 of B店, against
  // the order of ids and insertion.
  database_.exec(R"sql(
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, created_at,
                                   updated_at) VALUES
      ('a1', '1', 'jd', 'x', 'p1', 1, 't', 't'), ('a2', '2', 'jd', 'y', 'p2', 1, 't', 't'),
      ('a3', '1', 'meituan', 'z', 'p3', 0, 't', 't');
    INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
                                            last_error, created_at, updated_at) VALUES
      ('ch1', 'a1', '1', 'jd', '京麦处方管理', 'https://a', NULL, 'c', '1'),
      ('ch2', 'a2', '2', 'jd', '京麦处方管理', 'https://b', '失败', 'c', '1'),
      ('ch3', 'a3', '1', 'meituan', '美团处方审核', 'https://c', NULL, 'c', '1');
  )sql");
  auto channels = approvals::query_approval_channels(database_.connection());
  ASSERT_TRUE(channels) << channels.error();
  // The list is indexed up to 1 below, so a shorter result has to stop the test here.
  ASSERT_EQ(channels->size(), 2u);
  EXPECT_EQ((*channels)[1].id, "ch1");
  EXPECT_EQ(json::to_text((*channels)[0]),
            R"({"id":"ch2","account_id":"a2","store_id":"2","platform":"jd","store_label":"A店",)"
            R"("channel_kind":"prescription_review","display_name":"京麦处方管理","target_url":"https://b",)"
            R"("monitor_enabled":true,"auto_approve_enabled":false,"connection_state":"WAITING",)"
            R"("status_message":"等待建立独立审批会话","pending_count":0,"last_checked_at":null,)"
            R"("last_success_at":null,"last_error":"失败","updated_at":"1"})");
}

TEST(ApprovalChange, WritesFieldBeforeAfter) {
  // The three texts are given by position, so this also pins the order of the struct's members.
  // Swapping two members would still compile, but would put the old value where the new one
  // belongs.
  EXPECT_EQ(json::to_text(ApprovalChange{"地址", "旧", "新"}), R"({"field":"地址","before":"旧","after":"新"})");
}

}  // namespace
}  // namespace lumora::operations
