// The ERP connection commands through lumora-invoke (one process per call,
// so no key survives between calls): their refusals, the local fixture's
// setup, connection edits, local and remote synchronisation and the
// automatic-listing switch, each answered with its snapshot kind.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <regex>
#include <string>

#include "approvals/workflow_fixture_rows.h"
#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kConfigureInput =
    R"({"input":{"provider":" LOCAL ","connection_name":" 主仓连接 ","warehouse_name":"　北仓　",)"
    R"("endpoint_label":" 本地回放 ","sync_interval_minutes":1}})";

// Two more products of the fixture's store: one disabled, one enabled.
constexpr std::string_view kMoreProducts = R"sql(
  INSERT INTO products (id, store_id, platform_product_id, title, sync_status, enabled, created_at, updated_at) VALUES
    ('p2', 's-mt', 'mt-1002', '停售品', 'PENDING', 0, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
    ('p3', 's-jd', 'jd-1003', '维生素', 'CONFLICT', 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
)sql";

class ErpCommands : public stores::InvokedHome {
 protected:
  // "Ops" for the operations snapshot, "App" for the application snapshot.
  static std::string kind_of(const json::Value& answer) {
    if (answer.find("erp") != nullptr && answer.find("approval_policies") != nullptr) return "Ops";
    if (answer.find("erp_connections") != nullptr && answer.find("stats") != nullptr) return "App";
    return "other";
  }

  std::string connection_row(std::string_view id, std::string_view columns) {
    return rows("SELECT " + std::string(columns) + " FROM erp_connections WHERE id = ?1", {std::string(id)});
  }

  std::string audit(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid",
                {std::string(action)});
  }

  std::string everything() {
    return rows("SELECT * FROM erp_connections ORDER BY id") + rows("SELECT * FROM products ORDER BY id") +
           rows("SELECT COUNT(*) FROM audit_events");
  }
};

TEST_F(ErpCommands, RefusalsComeInOrderAndChangeNothing) {
  exec(approvals::kWorkflowFixtureRows);
  exec("INSERT INTO erp_connections (id, name, enabled, created_at, updated_at) "
       "VALUES ('erp-off', '停用', 0, 't', 't')");
  const std::string before = everything();
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view error;
  };
  const std::array<Case, 25> cases{{
      {"configure_erp",
       R"({"input":{"provider":" ","connection_name":"\t","warehouse_name":"","endpoint_label":"","sync_interval_minutes":0}})",
       "连接名称不能为空"},
      {"configure_erp",
       R"({"input":{"provider":"　","connection_name":"主仓","warehouse_name":"","endpoint_label":"","sync_interval_minutes":0}})",
       "ERP 提供方不能为空"},
      {"configure_erp",
       R"({"input":{"provider":"LOCAL","connection_name":"主仓","warehouse_name":" ","endpoint_label":"","sync_interval_minutes":0}})",
       "仓库名称不能为空"},
      {"configure_erp",
       R"({"input":{"provider":"LOCAL","connection_name":"主仓","warehouse_name":"北","endpoint_label":"","sync_interval_minutes":0}})",
       "同步间隔必须在 1 到 1440 分钟之间"},
      {"configure_erp",
       R"({"input":["LOCAL","主仓","北","",1441]})", "同步间隔必须在 1 到 1440 分钟之间"},
      {"configure_erp", R"({"input":{"provider":"LOCAL","connection_name":"主仓","warehouse_name":"北"}})",
       "invalid args `input` for command `configure_erp`: missing field `endpoint_label`"},
      {"upsert_erp_connection", R"({"input":{"name":"  ","provider":""}})", "ERP 连接名称不能为空"},
      {"upsert_erp_connection", R"({"input":{"name":"远程","provider":" "}})", "ERP 提供方不能为空"},
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":"HTTPS://erp.example"}})",
       "ERP 地址必须以 http:// 或 https:// 开头"},
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":" ftp://erp.example"}})",
       "ERP 地址必须以 http:// 或 https:// 开头"},
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":"https://admin:pw@erp.example/api"}})",
       "ERP 地址不能包含账号或密码"},
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":"http://admin@127.0.0.1:8080"}})",
       "ERP 地址不能包含账号或密码"},
      // A token in the query would be stored, audited and shown as the endpoint.
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":"https://erp.example/api?token=abc"}})",
       "ERP 地址的参数「token」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏"},
      {"upsert_erp_connection",
       R"({"input":{"name":"远程","base_url":"https://erp.example/api?page=1&access_token=abc&sign=s1"}})",
       "ERP 地址的参数「access_token」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏"},
      {"upsert_erp_connection",
       R"({"input":{"name":"远程","base_url":"https://erp.example/api","config":{"endpoint_label":"https://erp.example/?sign=s1"}}})",
       "数据源标签的参数「sign」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏"},
      {"upsert_erp_connection",
       R"({"input":{"name":"远程","base_url":"https://erp.example/api","config":{"shop":{"app_id":"a1","app_secret":"s1"}}}})",
       "ERP 配置项「app_secret」是密钥，会被明文保存和显示；请删除它，把密钥填在 API Key 一栏"},
      {"configure_erp", R"({"input":["LOCAL","主仓","北","http://erp.example/open?app=1&key=abc",5]})",
       "数据源标签的参数「key」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏"},
      // The key would go to 127.0.0.1 while the address reads as the ERP's host.
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":"http://127.0.0.1:9\\@erp.example/api"}})",
       "ERP 地址写法有歧义（协议、主机或端口有两种读法），请按 ERP 服务商给出的标准格式填写"},
      // A key copied across two lines could never be sent with a request.
      {"upsert_erp_connection", R"({"input":{"name":"远程","base_url":"https://erp.example","api_key":"k1\nk2"}})",
       "API 密钥中间含有换行符，请重新复制完整的一行密钥后再保存"},
      {"configure_erp", R"({"input":["LOCAL","主仓","北","",5,"k1\r\nk2"]})",
       "API 密钥中间含有换行符，请重新复制完整的一行密钥后再保存"},
      {"sync_erp_connection", R"({"connectionId":"erp-off"})", "ERP 连接 erp-off 不存在或未启用"},
      {"sync_erp_connection", R"({"connectionId":""})", "ERP 连接  不存在或未启用"},
      {"sync_erp", "{}", "尚未配置 ERP 连接"},
      {"set_erp_auto_listing", R"({"enabled":true})", "尚未配置 ERP 连接"},
      {"test_erp_connection", R"({"connection_id":"erp-off"})",
       "invalid args `connectionId` for command `test_erp_connection`: command test_erp_connection missing "
       "required key connectionId"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error(c.command, c.arguments), c.error) << c.command << " " << c.arguments;
  }
  for (std::string_view enabled : {R"("true")", "1", "null"}) {
    EXPECT_TRUE(invoke_error("set_erp_auto_listing", R"({"enabled":)" + std::string(enabled) + "}")
                    .starts_with("invalid args `enabled` for command `set_erp_auto_listing`: invalid type: "))
        << enabled;
  }
  EXPECT_EQ(everything(), before);

  // The bounds themselves pass.
  for (std::string_view interval : {"1", "1440"}) {
    invoke("configure_erp", R"({"input":["LOCAL","主仓","北","",)" + std::string(interval) + "]}");
    EXPECT_EQ(connection_row("erp-local-main", "json_extract(config_json, '$.sync_interval_minutes')"),
              std::string(interval) + "\n");
  }
}

TEST_F(ErpCommands, ConfiguringTwiceKeepsOneRowWithItsFirstCreationTime) {
  const json::Value first = invoke("configure_erp", kConfigureInput);
  EXPECT_EQ(kind_of(first), "Ops");
  const json::Value& shown = *first.find("erp");
  EXPECT_EQ(json::to_text(shown),
            R"({"auto_listing_enabled":false,"connection_kind":"mock","connection_name":"主仓连接",)"
            R"("endpoint_label":"本地回放","last_sync_at":null,"message":"尚未连接；可使用本地 fixture 模式",)"
            R"("next_sync_at":null,"provider":"LOCAL","status":"disconnected","sync_interval_minutes":1,)"
            R"("warehouse_name":"北仓"})");
  const std::string created = connection_row("erp-local-main", "created_at");
  invoke("set_erp_auto_listing", R"({"enabled":true})");
  exec("UPDATE erp_connections SET status = 'ERROR', last_error = '旧错误', tenant = 'T1', enabled = 0, "
       "base_url = 'http://kept.example', last_test_at = 'lt', last_sync_at = 'ls', sync_cursor = 'sc'");

  const json::Value second = invoke(
      "configure_erp",
      R"({"input":{"provider":"本地 ERP","connection_name":"新名称","warehouse_name":"南仓","endpoint_label":"",)"
      R"("sync_interval_minutes":1440}})");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM erp_connections"), "1\n");
  EXPECT_EQ(connection_row("erp-local-main",
                           "name, provider, tenant, status, enabled, last_error IS NULL, base_url, last_test_at, "
                           "last_sync_at, sync_cursor, config_json, created_at"),
            "新名称|本地 ERP||ERROR|1|1|http://kept.example|lt|ls|sc|{\"auto_listing_enabled\":false,"
            "\"connection_kind\":\"mock\",\"endpoint_label\":\"\",\"sync_interval_minutes\":1440,"
            "\"warehouse_name\":\"南仓\"}|" + created);
  // An ERROR connection shows "attention" with the default text until it is
  // tested or synchronised again.
  EXPECT_EQ(second.find("erp")->find("status")->string_if(), "attention");
  EXPECT_EQ(second.find("erp")->find("message")->string_if(), "尚未连接；可使用本地 fixture 模式");
  EXPECT_EQ(audit("erp.configured"),
            "erp_connection|erp-local-main|{\"apiKeyStorage\":\"MEMORY_ONLY\",\"name\":\"主仓连接\",\"provider\":"
            "\"LOCAL\"}\n"
            "erp_connection|erp-local-main|{\"apiKeyStorage\":\"MEMORY_ONLY\",\"name\":\"新名称\",\"provider\":"
            "\"本地 ERP\"}\n");
}

TEST_F(ErpCommands, UpsertCreatesWithANewIdAndEditsKeepTheRecordedState) {
  const json::Value created = invoke(
      "upsert_erp_connection",
      R"({"input":{"name":" 远程仓 ","provider":" Acme ","base_url":" https://erp.example/api ","tenant":" t-9 ",)"
      R"("config":"raw text","apiKey":"ignored camelCase key"}})");
  EXPECT_EQ(kind_of(created), "App");
  const std::string id = rows("SELECT id FROM erp_connections").substr(0, 36);
  EXPECT_TRUE(std::regex_match(id, std::regex("erp-[0-9a-f]{32}"))) << id;
  EXPECT_EQ(connection_row(id, "name, provider, base_url, tenant, status, enabled, config_json, created_at = updated_at"),
            "远程仓|Acme|https://erp.example/api|t-9|DISCONNECTED|1|\"raw text\"|1\n");
  EXPECT_EQ(audit("erp.upserted"), "erp_connection|" + id +
                                       "|{\"baseUrl\":\"https://erp.example/api\",\"provider\":\"Acme\","
                                       "\"secretPersisted\":false}\n");

  exec("UPDATE erp_connections SET status = 'CONNECTED', last_test_at = 'lt', last_sync_at = 'ls', "
       "last_error = 'le', sync_cursor = 'sc', created_at = 'c0'");
  const json::Value edited = invoke(
      "upsert_erp_connection",
      R"({"input":{"id":")" + id + R"(","name":"本地副本","provider":"LOCAL","enabled":false,"config":null}})");
  // The edit made it the local fixture: the remote's test result and what
  // it recorded of a synchronisation went with the address; the time of that
  // test and the creation stay.
  EXPECT_EQ(connection_row(id, "name, provider, base_url, tenant, enabled, config_json, status, last_test_at, "
                               "last_sync_at, last_error, sync_cursor, created_at"),
            "本地副本|LOCAL|||0|{}|DISCONNECTED|lt|NULL|NULL|NULL|c0\n");
  // A disabled connection leaves the operations view and cannot be
  // synchronised, but is still listed and can be tested.
  ASSERT_NE(item_with_id(*edited.find("erp_connections"), id), nullptr);
  EXPECT_EQ(invoke("bootstrap_operations", "{}").find("erp")->find("connection_name")->string_if(), "未配置 ERP");
  EXPECT_EQ(invoke_error("sync_erp_connection", R"({"connectionId":")" + id + "\"}"),
            "ERP 连接 " + id + " 不存在或未启用");
  const json::Value tested = invoke("test_erp_connection", R"({"connectionId":")" + id + "\"}");
  EXPECT_EQ(kind_of(tested), "App");
  EXPECT_EQ(connection_row(id, "status, last_error IS NULL, last_test_at = updated_at"), "CONNECTED|1|1\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'erp.tested'"),
            "{\"message\":\"本地 ERP fixture 可用\",\"ok\":true}\n");
}

TEST_F(ErpCommands, LocalSynchronisationMarksEnabledProductsOnly) {
  exec(approvals::kWorkflowFixtureRows);
  exec(kMoreProducts);
  invoke("configure_erp", kConfigureInput);
  const std::string stock = rows("SELECT * FROM inventory");
  const std::string disabled = rows("SELECT * FROM products WHERE id = 'p2'");

  const json::Value answer = invoke("sync_erp", "{}");
  EXPECT_EQ(kind_of(answer), "Ops");
  EXPECT_EQ(answer.find("erp")->find("status")->string_if(), "connected");
  EXPECT_EQ(answer.find("erp")->find("message")->string_if(), "连接正常");
  const std::string at = connection_row("erp-local-main", "last_sync_at");
  EXPECT_EQ(connection_row("erp-local-main", "status, last_error IS NULL, sync_cursor, updated_at"),
            "CONNECTED|1|" + at.substr(0, at.size() - 1) + "|" + at);
  EXPECT_EQ(answer.find("erp")->find("last_sync_at")->string_if(), at.substr(0, at.size() - 1));
  EXPECT_EQ(rows("SELECT id, sync_status, updated_at FROM products WHERE enabled = 1 ORDER BY id"),
            "p1|SYNCED|" + at + "p3|SYNCED|" + at);
  EXPECT_EQ(rows("SELECT * FROM products WHERE id = 'p2'"), disabled);
  EXPECT_EQ(rows("SELECT * FROM inventory"), stock);
  EXPECT_EQ(audit("erp.synced"),
            "erp_connection|erp-local-main|{\"mode\":\"LOCAL_FIXTURE\",\"remoteQuantitiesChanged\":false}\n");

  // By id, the same run answers the application snapshot.
  EXPECT_EQ(kind_of(invoke("sync_erp_connection", R"({"connectionId":"erp-local-main"})")), "App");
}

// The local fixture synchronised, then pointed at a remote ERP: the view
// shows no synchronisation of the remote, before or after its refused run,
// while an edit that reaches the same place keeps the time it shows.
TEST_F(ErpCommands, ASyncOfTheLocalFixtureIsNotShownForTheRemoteItWasMadeInto) {
  invoke("configure_erp", kConfigureInput);
  invoke("sync_erp", "{}");
  const std::string synced = connection_row("erp-local-main", "last_sync_at, sync_cursor");
  const auto shown_sync = [&]() { return *invoke("bootstrap_operations", "{}").find("erp")->find("last_sync_at"); };
  ASSERT_TRUE(shown_sync().is_string());

  invoke("upsert_erp_connection", R"({"input":{"id":"erp-local-main","name":"改名","provider":"LOCAL"}})");
  EXPECT_EQ(connection_row("erp-local-main", "last_sync_at, sync_cursor"), synced);

  invoke("upsert_erp_connection", R"({"input":{"id":"erp-local-main","name":"远程仓库","provider":"Acme ERP",)"
                                  R"("base_url":"http://127.0.0.1:9/api","config":{}}})");
  EXPECT_EQ(connection_row("erp-local-main", "status, last_sync_at, sync_cursor"), "DISCONNECTED|NULL|NULL\n");
  EXPECT_TRUE(shown_sync().is_null());
  invoke("sync_erp", "{}");
  EXPECT_EQ(connection_row("erp-local-main", "status, last_sync_at, sync_cursor"), "ERROR|NULL|NULL\n");
  EXPECT_TRUE(shown_sync().is_null());
}

TEST_F(ErpCommands, RemoteSynchronisationIsRefusedAndRecorded) {
  exec(approvals::kWorkflowFixtureRows);
  invoke("upsert_erp_connection", R"({"input":{"id":"erp-remote","name":"远程","provider":"Acme",)"
                                  R"("base_url":"http://127.0.0.1:9/"}})");
  exec("UPDATE erp_connections SET last_sync_at = 'earlier', sync_cursor = 'c-1'");
  const std::string products = rows("SELECT * FROM products");

  EXPECT_EQ(kind_of(invoke("sync_erp_connection", R"({"connectionId":"erp-remote"})")), "App");
  const json::Value answer = invoke("sync_erp", "{}");
  EXPECT_EQ(kind_of(answer), "Ops");
  EXPECT_EQ(connection_row("erp-remote", "status, last_error, last_sync_at, sync_cursor"),
            "ERROR|远程 ERP 适配器尚未配置；未伪造同步结果|earlier|c-1\n");
  EXPECT_EQ(answer.find("erp")->find("status")->string_if(), "attention");
  EXPECT_EQ(answer.find("erp")->find("connection_kind")->string_if(), "remote");
  EXPECT_EQ(answer.find("erp")->find("message")->string_if(), "远程 ERP 适配器尚未配置；未伪造同步结果");
  EXPECT_EQ(rows("SELECT * FROM products"), products);
  // Both refusals are recorded: the second, identical, as a counted repeat.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'erp.sync_skipped' AND detail_json = "
                 "'{\"reason\":\"ADAPTER_NOT_CONFIGURED\",\"remoteQuantitiesChanged\":false}'"),
            "1\n");
  EXPECT_EQ(rows("SELECT repeat_count FROM audit_repeats WHERE action = 'erp.sync_skipped'"), "1\n");
}

TEST_F(ErpCommands, AFailedSynchronisationLeavesConnectionAndProductsAsTheyWere) {
  exec(approvals::kWorkflowFixtureRows);
  exec(kMoreProducts);
  invoke("configure_erp", kConfigureInput);
  exec("CREATE TRIGGER erp_locked BEFORE UPDATE OF last_sync_at ON erp_connections "
       "BEGIN SELECT RAISE(ABORT, 'erp row locked'); END;");
  const std::string before = everything();

  EXPECT_EQ(invoke_error("sync_erp", "{}"), "erp row locked");
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(connection_row("erp-local-main", "status"), "DISCONNECTED\n");
}

// The audit write fails as on a full disk: configuring, saving and testing a
// connection answer the error and leave the connections as they were, so a
// new connection the seller saves again is stored once.
TEST_F(ErpCommands, AFailedAuditWriteLeavesTheConnectionsAsTheyWere) {
  invoke("configure_erp", kConfigureInput);
  exec("CREATE TRIGGER refuse_erp_audit BEFORE INSERT ON audit_events WHEN NEW.entity_type = 'erp_connection' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  const std::string before = everything();
  struct Case {
    std::string_view command;
    std::string_view arguments;
  };
  const Case cases[] = {
      {"configure_erp",
       R"({"input":{"provider":"本地 ERP","connection_name":"新名称","warehouse_name":"南仓","endpoint_label":"",)"
       R"("sync_interval_minutes":5}})"},
      {"upsert_erp_connection", R"({"input":{"name":"远程","provider":"Acme","base_url":"http://127.0.0.1:9"}})"},
      {"test_erp_connection", R"({"connectionId":"erp-local-main"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error(c.command, c.arguments), "database or disk is full") << c.command;
    EXPECT_EQ(everything(), before) << c.command;
  }
}

TEST_F(ErpCommands, TheAutoListingSwitchKeepsOtherKeysOfTheCurrentConnection) {
  // Two enabled connections updated at the same time (the smaller id is
  // current) and a newer disabled one, which never is.
  exec(R"sql(
    INSERT INTO erp_connections (id, name, provider, config_json, enabled, created_at, updated_at) VALUES
      ('erp-b', 'B', 'Acme', '{"z":1,"auto_listing_enabled":"yes","nested":{"b":2,"a":[1]}}', 1, 't', '2026-01-01'),
      ('erp-a', 'A', 'Acme', '{broken', 1, 't', '2026-01-01'),
      ('erp-c', 'C', 'Acme', '{}', 0, 't', '2026-09-09');
  )sql");
  const json::Value answer = invoke("set_erp_auto_listing", R"({"enabled":true})");
  EXPECT_EQ(kind_of(answer), "Ops");
  EXPECT_EQ(connection_row("erp-a", "config_json"), "{\"auto_listing_enabled\":true}\n");
  EXPECT_EQ(answer.find("erp")->find("connection_name")->string_if(), "A");
  EXPECT_EQ(answer.find("erp")->find("auto_listing_enabled")->bool_if(), true);

  // Switching moved erp-a forward; make erp-b the newest.
  exec("UPDATE erp_connections SET updated_at = '2026-12-31' WHERE id = 'erp-b'");
  invoke("set_erp_auto_listing", R"({"enabled":false})");
  EXPECT_EQ(connection_row("erp-b", "config_json"),
            "{\"auto_listing_enabled\":false,\"nested\":{\"a\":[1],\"b\":2},\"z\":1}\n");
  EXPECT_EQ(rows("SELECT id FROM erp_connections ORDER BY updated_at DESC LIMIT 1"), "erp-b\n");
  EXPECT_NE(connection_row("erp-b", "updated_at"), "2026-12-31\n");
  EXPECT_EQ(connection_row("erp-c", "config_json, updated_at"), "{}|2026-09-09\n");
  EXPECT_EQ(audit("erp.auto_listing_changed"),
            "erp_connection|erp-a|{\"enabled\":true}\nerp_connection|erp-b|{\"enabled\":false}\n");
}

// A remote ERP that never answers holds the test for the real 10 s and is
// then recorded as a failed connection.
TEST_F(ErpCommands, SlowASilentRemoteIsRecordedAfterTheRealTimeOut) {
  testing::FakeOpenAiServer erp;
  erp.on("GET", "/", testing::FakeAnswer::text(200, "too late").delayed(std::chrono::seconds(30)));
  invoke("upsert_erp_connection",
         R"({"input":{"id":"erp-remote","name":"远程","provider":"Acme","base_url":")" + erp.url("/") + "\"}}");
  const json::Value answer = invoke("test_erp_connection", R"({"connectionId":"erp-remote"})");
  EXPECT_EQ(kind_of(answer), "App");
  EXPECT_EQ(connection_row("erp-remote", "status, last_error"), "ERROR|ERP 连接失败: 服务器答复超时：请求已送达，但服务器在限定时间内没有答完；服务可能正忙，请稍后重试\n");
}

// A remote address made to read as two hosts behind the program's back, as
// a row saved before that was refused could hold it: the test sends
// nothing, answers the save's words and records nothing.
TEST_F(ErpCommands, AStoredAddressOfTwoReadingsIsRefusedWhenTestedAndNothingIsSent) {
  testing::FakeOpenAiServer erp;
  erp.on("GET", "/", testing::FakeAnswer::text(200, "ok"));
  invoke("upsert_erp_connection",
         R"({"input":{"id":"erp-remote","name":"远程","provider":"Acme","base_url":")" + erp.url("/api") + "\"}}");
  exec("UPDATE erp_connections SET base_url = 'http://127.0.0.1:" + std::to_string(erp.port()) +
       "\\@erp.example/api' WHERE id = 'erp-remote'");
  const std::string before = everything();
  EXPECT_EQ(invoke_error("test_erp_connection", R"({"connectionId":"erp-remote"})"),
            "ERP 地址写法有歧义（协议、主机或端口有两种读法），请按 ERP 服务商给出的标准格式填写");
  EXPECT_EQ(erp.request_count(), 0u);
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace lumora::operations
