// Two machines of one seller syncing one cloud copy, through the real
// command layer (lumora-invoke): each numbers its stores from "001", so
// store "001" of one machine may be another shop than "001" of the other.
// The cloud fake keeps the last pushed copy and serves it on the next load,
// as the shared service does. Also: what the status tells of a sync the
// cloud refused, round after round.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/knowledge_sync.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "fakes/fake_cloud_server.h"
#include "support/cloud_retry_pauses.h"
#include "support/home_database.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

constexpr std::string_view kToken = "tok-two-machines-4411";

// One machine: a home with one store, one piece of knowledge for it and the
// store's service settings.
struct Machine {
  testing::TempDir home;
  std::filesystem::path overrides = home.path() / "overrides.json";

  Machine() { std::ofstream(overrides) << json::to_text(testing::without_cloud_retry_pauses()); }

  testing::ProcessResult run(std::string_view command, std::string_view arguments = "{}") {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home.path().string(), std::string(command), std::string(arguments)},
        {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  }

  json::Value invoke(std::string_view command, std::string_view arguments = "{}") {
    auto result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  }

  void set_up(const std::string& backend, std::string_view shop, std::string_view platform,
              std::string_view answer, std::string_view service_name) {
    invoke("cloud_client_configure",
           R"({"input":[")" + backend + R"(","C-1",")" + std::string(kToken) + R"("]})");
    invoke("add_store", R"({"input":{"name":")" + std::string(shop) + R"(","platform":")" + std::string(platform) +
                            R"(","account_label":"","mode":"draft"}})");
    ASSERT_EQ(testing::home_rows(home.path(), "SELECT id FROM stores"), "001\n");
    invoke("upsert_knowledge",
           R"({"input":{"id":null,"store_id":"001","knowledge_type":"FREEFORM","title":"发货","category":"通用",)"
           R"("question":"几天发货","answer":")" + std::string(answer) +
               R"(","keywords":"发货","approved":true,"store_ids":["001"]}})");
    testing::run_home_sql(home.path(),
                          "INSERT OR REPLACE INTO store_customer_profiles (store_id, service_name, created_at, "
                          "updated_at) VALUES ('001', '" + std::string(service_name) +
                              "', '2026-12-21T09:00:00+00:00', '2026-12-21T09:00:00+00:00')");
  }

  // What this machine files on its store "001".
  std::string on_store_001() {
    return testing::home_rows(home.path(),
                              "SELECT (SELECT group_concat(answer, ',') FROM (SELECT answer FROM knowledge WHERE store_id = '001' AND title = '发货'"
                              " ORDER BY answer)) || ' / ' ||"
                              " (SELECT service_name FROM store_customer_profiles WHERE store_id = '001')");
  }
};

class SharedCopyInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.require_token(std::string(kToken));
    cloud_.keep_knowledge();
    // The customer id comes with the shared image service's answer.
    cloud_.on("/client/image-service", testing::FakeAnswer::json(200, R"({"provided":false,"customerId":"C7"})"));
  }

  testing::FakeCloudServer cloud_;
};

TEST_F(SharedCopyInvokeTest, AnotherMachinesStoreOfTheSameNumberIsNeverFiledOnThisShop) {
  Machine a;
  Machine b;
  a.set_up(cloud_.base_url(), "甲店", "taobao", "甲店当天发顺丰", "甲店小美");
  b.set_up(cloud_.base_url(), "乙店", "jd", "乙店三天内发京东", "乙店阿乐");

  for (int round = 0; round < 2; ++round) {
    const json::Value first = a.invoke("cloud_client_sync");
    EXPECT_EQ(*first.find("lastSyncError"), json::Value()) << json::to_text(first);
    const json::Value second = b.invoke("cloud_client_sync");
    const auto refused = second.find("lastSyncError")->string_if();
    ASSERT_TRUE(refused) << json::to_text(second);
    EXPECT_TRUE(refused->starts_with(cloud_client::kSyncFailedPrefix)) << *refused;
    EXPECT_NE(refused->find("另一台电脑上的「甲店」"), std::string_view::npos) << *refused;
    EXPECT_NE(refused->find("本机编号 001 的店铺是「乙店」"), std::string_view::npos) << *refused;
  }

  // Each shop keeps its own knowledge and settings, and the cloud holds
  // only the first machine's, with its stores described.
  EXPECT_EQ(a.on_store_001(), "甲店当天发顺丰 / 甲店小美\n");
  EXPECT_EQ(b.on_store_001(), "乙店三天内发京东 / 乙店阿乐\n");
  const json::Value copy = cloud_.kept_knowledge();
  const std::string copy_text = json::to_text(copy);
  EXPECT_NE(copy_text.find("甲店当天发顺丰"), std::string::npos);
  EXPECT_EQ(copy_text.find("乙店"), std::string::npos) << copy_text;
  const json::Value* stores = copy.find("stores");
  ASSERT_TRUE(stores != nullptr && stores->is_array() && stores->size() == 1u) << copy_text;
  EXPECT_EQ(*stores->as_array()[0].find("name"), json::Value("甲店"));
  EXPECT_EQ(*stores->as_array()[0].find("clientId"), *a.invoke("cloud_client_status").find("clientId"));
}

TEST_F(SharedCopyInvokeTest, TheSameShopOnBothMachinesStillSyncs) {
  Machine a;
  Machine b;
  a.set_up(cloud_.base_url(), "甲店", "taobao", "甲店当天发顺丰", "甲店小美");
  b.set_up(cloud_.base_url(), "甲店", "taobao", "甲店节假日顺延", "甲店小美");
  EXPECT_EQ(*a.invoke("cloud_client_sync").find("lastSyncError"), json::Value());
  EXPECT_EQ(*b.invoke("cloud_client_sync").find("lastSyncError"), json::Value());
  EXPECT_EQ(*a.invoke("cloud_client_sync").find("lastSyncError"), json::Value());
  EXPECT_EQ(a.on_store_001(), b.on_store_001());
  EXPECT_NE(a.on_store_001().find("甲店节假日顺延"), std::string::npos) << a.on_store_001();
}

// The first machine's store "002" is a shop the second does not have: its
// knowledge stays out, so the store the second adds next, which takes the
// free "002", starts without another shop's answers.
TEST_F(SharedCopyInvokeTest, AStoreOnlyTheOtherMachineHasIsNotFiledOnTheNextStoreAddedHere) {
  Machine a;
  Machine b;
  a.set_up(cloud_.base_url(), "甲店", "taobao", "甲店当天发顺丰", "甲店小美");
  b.set_up(cloud_.base_url(), "甲店", "taobao", "甲店当天发顺丰", "甲店小美");
  a.invoke("add_store", R"({"input":{"name":"丙店","platform":"pdd","account_label":"","mode":"draft"}})");
  a.invoke("upsert_knowledge",
           R"({"input":{"id":null,"store_id":"002","knowledge_type":"FREEFORM","title":"发货","category":"通用",)"
           R"("question":"几天发货","answer":"丙店拼多多次日发","keywords":"发货","approved":true,"store_ids":["002"]}})");
  EXPECT_EQ(*a.invoke("cloud_client_sync").find("lastSyncError"), json::Value());
  const json::Value refused = b.invoke("cloud_client_sync");
  const auto text = refused.find("lastSyncError")->string_if();
  ASSERT_TRUE(text) << json::to_text(refused);
  EXPECT_NE(text->find("编号 002 的店铺是另一台电脑上的「丙店」（pdd），本机没有这家店"), std::string_view::npos) << *text;

  b.invoke("add_store", R"({"input":{"name":"乙店","platform":"jd","account_label":"","mode":"draft"}})");
  EXPECT_EQ(testing::home_rows(b.home.path(), "SELECT count(*) FROM knowledge WHERE store_id = '002'"), "0\n");
  EXPECT_EQ(testing::home_rows(a.home.path(), "SELECT answer FROM knowledge WHERE store_id = '002'"),
            "丙店拼多多次日发\n");
}

// A push the cloud turns down, round after round, reads as a failed sync
// with the cloud's words until a sync goes through; the cloud pass's own
// contacts in between (a queue flush) do not clear it.
TEST_F(SharedCopyInvokeTest, ARefusedSyncSaysSoUntilOneGoesThrough) {
  Machine a;
  a.set_up(cloud_.base_url(), "甲店", "taobao", "甲店当天发顺丰", "甲店小美");
  const std::vector<testing::FakeAnswer> refusals{
      testing::FakeAnswer::json(400, R"({"message":"客户编号已停用"})"),
      testing::FakeAnswer::json(503, R"({"message":"维护中"})"),
  };
  for (const testing::FakeAnswer& refusal : refusals) {
    cloud_.on(std::string(cloud_client::kKnowledgePushPath), refusal);
    const json::Value status = a.invoke("cloud_client_sync");
    const auto text = status.find("lastSyncError")->string_if();
    ASSERT_TRUE(text) << json::to_text(status);
    EXPECT_TRUE(text->starts_with(cloud_client::kSyncFailedPrefix)) << *text;
    EXPECT_NE(text->find(std::to_string(refusal.status)), std::string_view::npos) << *text;
    EXPECT_EQ(*a.invoke("cloud_client_flush_queue").find("lastSyncError"), json::Value(*text));
    EXPECT_EQ(*a.invoke("cloud_client_status").find("lastSyncError"), json::Value(*text));
  }
  EXPECT_TRUE(cloud_.kept_knowledge().is_null());

  cloud_.on(std::string(cloud_client::kKnowledgePushPath), testing::FakeAnswer::json(200, "{}"));
  EXPECT_EQ(*a.invoke("cloud_client_sync").find("lastSyncError"), json::Value());
  EXPECT_EQ(*a.invoke("cloud_client_status").find("lastSyncError"), json::Value());
  EXPECT_NE(json::to_text(cloud_.kept_knowledge()).find("甲店当天发顺丰"), std::string::npos);
}

}  // namespace
}  // namespace lumora
