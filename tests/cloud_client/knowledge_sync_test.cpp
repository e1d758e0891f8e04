#include "cloud_client/knowledge_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <functional>
#include <string>

#include "cloud_home.h"
#include "cloud_sync_home.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/row_list.h"
#include "platform/file_lock.h"
#include "support/run_process.h"

namespace lumora::cloud_client {
namespace {

// The cloud's copy as a cloud that follows the rules sends it: every value a
// JSON string.
constexpr std::string_view kCloudPayload = R"({
  "knowledge": [{"id": "k-cloud", "title": "退货", "answer": "七天无理由", "enabled": "1",
                 "created_at": "t1", "updated_at": "t1"}],
  "store_customer_profiles": [{"store_id": "s1", "service_name": "小云", "created_at": "t1", "updated_at": "t1"}],
  "customer_personas": [{"id": "p-cloud", "name": "温和", "created_at": "t1", "updated_at": "t1"}],
  "rules": [{"id": "r-cloud", "name": "问候", "match_type": "contains", "pattern": "你好", "response": "您好",
             "priority": "3", "created_at": "t1", "updated_at": "t1"}]
})";

// What the four tables hold, in a form a test can compare.
constexpr std::string_view kTablesDigest = R"(
  SELECT (SELECT group_concat(id || ':' || title || ':' || enabled, ',') FROM knowledge) || '|' ||
         (SELECT group_concat(store_id || ':' || service_name, ',') FROM store_customer_profiles) || '|' ||
         (SELECT group_concat(id || ':' || name, ',') FROM customer_personas) || '|' ||
         (SELECT group_concat(id || ':' || name || ':' || priority, ',') FROM rules))";

class KnowledgeSyncTest : public CloudSyncHomeTest {
 protected:
  void SetUp() override {
    CloudSyncHomeTest::SetUp();
    set_customer_id("C7");
    seed_local_tables();
  }

  void seed_local_tables() {
    exec(R"(
      DELETE FROM knowledge; DELETE FROM store_customer_profiles; DELETE FROM customer_personas; DELETE FROM rules;
      DELETE FROM meta WHERE key IN ('knowledge_sync.merged_at', 'knowledge_sync.merged_with');
      INSERT OR IGNORE INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't');
      INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES ('k-local', '发货', '48 小时', 't', 't');
      INSERT INTO store_customer_profiles (store_id, service_name, created_at, updated_at) VALUES ('s1', '本地客服', 't', 't');
      INSERT INTO customer_personas (id, name, created_at, updated_at) VALUES ('p-local', '活泼', 't', 't');
      INSERT INTO rules (id, name, match_type, pattern, response, priority, created_at, updated_at)
        VALUES ('r-local', '催单', 'contains', '快点', '马上', 5, 't', 't');
    )");
  }

  std::string tables() {
    auto digest = db::query_single_row(connection_, kTablesDigest, {}, db::text_column0);
    EXPECT_TRUE(digest);
    return digest.value_or("");
  }

  static json::Value cloud_payload() { return *json::parse(kCloudPayload); }

  void answer_pull(const json::Value& answer) {
    cloud_.on(std::string(kKnowledgeLoadPath), testing::FakeAnswer::json(200, json::to_text(answer)));
  }

  void sync() {
    auto status = cloud_client_sync(state(), no_pause());
    ASSERT_TRUE(status) << status.error();
  }

  // Runs the command in another process through the command layer, with
  // these service settings and no pause between retries; answers the status
  // it printed.
  json::Value sync_command(json::Value settings = json::Value::object()) {
    const std::filesystem::path overrides = home_.path() / "overrides.json";
    testing::write_text_file(overrides, json::to_text(testing::without_cloud_retry_pauses(std::move(settings))));
    const testing::ProcessResult run =
        testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "cloud_client_sync", "{}"},
                             {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto status = json::parse(run.out);
    EXPECT_TRUE(status) << run.out;
    return status ? *status : json::Value();
  }

  // One knowledge row as the cloud sends it.
  static json::Value knowledge_row(std::string_view id, std::string_view answer, std::string_view updated) {
    return json::Value::object({{"id", json::Value(id)},
                                {"title", json::Value(id)},
                                {"answer", json::Value(answer)},
                                {"enabled", json::Value("1")},
                                {"created_at", json::Value("2020-01-01T00:00:00.000Z")},
                                {"updated_at", json::Value(updated)}});
  }

  // A pull answer whose copy holds these knowledge rows and nothing else.
  static json::Value knowledge_only(json::Array knowledge) {
    return json::Value::object(
        {{"payload", json::Value::object({{"knowledge", json::Value(std::move(knowledge))},
                                          {"store_customer_profiles", json::Value::array({})},
                                          {"customer_personas", json::Value::array({})},
                                          {"rules", json::Value::array({})}})}});
  }

  // The one text a query answers ("" for none).
  std::string text_of(std::string_view sql) {
    return db::query_single_row(connection_, sql, {}, db::text_column0).value_or("");
  }

  // "id=answer" of the test's own knowledge rows (the built-in ones aside).
  std::string answers() {
    return text_of(
        "SELECT group_concat(id || '=' || answer, ',') FROM "
        "(SELECT id, answer FROM knowledge WHERE id LIKE 'k-%' ORDER BY id)");
  }

  // "id=answer" of the knowledge rows a push sent, in order.
  static std::vector<std::string> pushed_knowledge(const json::Value& push) {
    std::vector<std::string> pushed;
    for (const json::Value& sent : push.find("payload")->find("knowledge")->as_array()) {
      pushed.push_back(sent.find("id")->as_string() + "=" + sent.find("answer")->as_string());
    }
    std::ranges::sort(pushed);
    return pushed;
  }

  static constexpr std::string_view kLocalTables = "k-local:发货:1|s1:本地客服|p-local:活泼|r-local:催单:5";
  // A first merge keeps the rows of both sides; the profile both hold is the
  // cloud's newer one.
  static constexpr std::string_view kMergedTables =
      "k-local:发货:1,k-cloud:退货:1|s1:小云|p-local:活泼,p-cloud:温和|r-local:催单:5,r-cloud:问候:3";
};

TEST_F(KnowledgeSyncTest, AFirstPullMergesTheFourTablesAndThePushSendsThemBackAsText) {
  // The copy may stand under "data" or at the top level.
  for (const char* shape : {"data", "top level"}) {
    SCOPED_TRACE(shape);
    cloud_.reset();
    seed_local_tables();
    answer_pull(std::string_view(shape) == "data"
                    ? json::Value::object({{"data", json::Value::object({{"payload", cloud_payload()}})}})
                    : json::Value::object({{"payload", cloud_payload()}}));
    ASSERT_NO_FATAL_FAILURE(sync());

    EXPECT_EQ(tables(), kMergedTables);
    auto stored_type = db::query_single_row(connection_, "SELECT typeof(enabled) FROM knowledge WHERE id = 'k-cloud'",
                                            {}, db::text_column0);
    EXPECT_EQ(stored_type.value_or(""), "integer");

    const auto pulls = cloud_.requests(kKnowledgeLoadPath);
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].body, R"({"customerCode":"C-001","customerId":"C7"})");
    EXPECT_EQ(pulls[0].header("Authorization"), "Bearer " + std::string(kTestAccessToken));
    const auto pushes = cloud_.bodies(kKnowledgePushPath);
    ASSERT_EQ(pushes.size(), 1u);
    const json::Array& rules = pushes[0].find("payload")->find("rules")->as_array();
    ASSERT_EQ(rules.size(), 2u);
    const json::Value& rule = rules.at(1);
    EXPECT_EQ(json::to_text(rule),
              R"({"applies_to_all_stores":"1","auto_send":"0","created_at":"t1","enabled":"1","hit_count":"0",)"
              R"("id":"r-cloud","match_type":"contains","name":"问候","pattern":"你好","priority":"3",)"
              R"("response":"您好","store_ids_json":"[]","updated_at":"t1"})");
  }
}

TEST_F(KnowledgeSyncTest, ACopyWithOneBadRowLeavesAllFourTablesAndSendsNoPush) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> spoil;
  };
  auto first = [](json::Value& payload, std::string_view table) -> json::Value& {
    return payload[table].as_array().at(0);
  };
  const Case cases[] = {
      {"a number where the text \"1\" belongs", [&](json::Value& p) { first(p, "knowledge")["enabled"] = 1; }},
      {"a value the table's check refuses", [&](json::Value& p) { first(p, "knowledge")["enabled"] = "7"; }},
      {"a word in an integer column", [&](json::Value& p) { first(p, "rules")["priority"] = "high"; }},
      {"a member that names no column",
       [&](json::Value& p) {
         first(p, "rules")[R"(name") VALUES ('x','x','x','x','t','t'); DROP TABLE knowledge; --)"] = "x";
       }},
      {"a row that is no object", [](json::Value& p) { p["customer_personas"] = json::Value::array({"p-cloud"}); }},
      {"a table missing", [](json::Value& p) { p.as_object().erase("rules"); }},
      {"a profile of a store that does not exist",
       [&](json::Value& p) { first(p, "store_customer_profiles")["store_id"] = "s-missing"; }},
      {"a required column left out", [&](json::Value& p) { first(p, "rules").as_object().erase("response"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.reset();
    json::Value payload = cloud_payload();
    c.spoil(payload);
    answer_pull(json::Value::object({{"payload", payload}}));
    ASSERT_NO_FATAL_FAILURE(sync());

    EXPECT_EQ(tables(), kLocalTables);
    EXPECT_EQ(cloud_.attempts(kKnowledgeLoadPath), 1u);
    EXPECT_EQ(cloud_.attempts(kKnowledgePushPath), 0u);
  }
}

TEST_F(KnowledgeSyncTest, AnAnswerWithoutRowsWritesNothingAndThePushStillRuns) {
  const char* answers[] = {
      R"({"data":{"payload":{"knowledge":[],"store_customer_profiles":[],"customer_personas":[],"rules":[]}}})",
      R"({})",
      R"({"payload":["not an object"]})",
      // "/data/payload" wins over the top-level member, whatever it holds.
      R"({"data":{"payload":"none"},"payload":{"knowledge":[{"id":"k-x","title":"x","answer":"x","created_at":"t","updated_at":"t"}]}})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    cloud_.reset();
    answer_pull(*json::parse(answer));
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(tables(), kLocalTables);
    const auto pushes = cloud_.bodies(kKnowledgePushPath);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].find("payload")->find("knowledge")->as_array().at(0).find("id")->as_string(), "k-local");
  }
}

// An answer that says nothing of the cloud's copy is no empty copy: a push
// after it would replace what the cloud holds with the local tables.
TEST_F(KnowledgeSyncTest, AnUnreadablePullAnswerSendsNoPushAndIsShownAsTheLastError) {
  testing::FakeAnswer cut = testing::FakeAnswer::json(200, R"({"payload":{"knowledge":[)");
  cut.declared_length = 4096;
  // A whole, valid copy, but past what is read of any answer (the limit
  // set to 64 KB here): with its length, or sent in chunks without one.
  constexpr std::int64_t kLimit = 64 * 1024;
  json::Value huge = cloud_payload();
  huge["knowledge"].as_array().at(0)["answer"] = std::string(3 * kLimit, 'x');
  const testing::FakeAnswer too_large =
      testing::FakeAnswer::json(200, json::to_text(json::Value::object({{"payload", std::move(huge)}})));
  const std::string unreadable(kCloudAnswerUnreadable);
  const std::string past_limit = "云端返回的内容超过 64 KB，已停止读取";
  const struct {
    const char* name;
    testing::FakeAnswer answer;
    std::string message;
  } cases[] = {
      {"an error page served as 200", testing::FakeAnswer::text(200, "<html><body>维护中</body></html>"), unreadable},
      {"an empty body", testing::FakeAnswer::text(200, "", "application/json"), unreadable},
      {"a body cut short", cut, unreadable},
      {"a copy past the answer limit", too_large, past_limit},
      {"a copy past the answer limit, in chunks", too_large.chunked(), past_limit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.reset();
    cloud_.on(std::string(kKnowledgeLoadPath), c.answer);
    const json::Value status = sync_command(json::Value::object({{"cloud.answer_max_bytes", kLimit}}));
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(cloud_.attempts(kKnowledgeLoadPath), 1u);
    EXPECT_EQ(cloud_.attempts(kKnowledgePushPath), 0u);
    EXPECT_EQ(*status.find("lastError"), json::Value("云端请求失败（HTTP 200，network）：" + c.message));
    EXPECT_EQ(answers(), "k-local=48 小时");
  }
}

// A copy past what a pull reads is not pushed: every machine's next pull
// would find the cloud's copy too large, and the sync would stop on all of
// them. The cloud keeps the copy it has; the tables here stay as merged,
// and no merge is noted (the cloud never got them). As for any push, the
// seller sees the status, not this.
TEST_F(KnowledgeSyncTest, ACopyPastTheAnswerLimitIsNotPushed) {
  constexpr std::int64_t kLimit = 64 * 1024;
  const ServiceConfig small(testing::without_cloud_retry_pauses(json::Value::object({{"cloud.answer_max_bytes", kLimit}})));
  const ScopedServiceConfigOverride limited(small);
  ASSERT_TRUE(db::execute_sql(connection_, "UPDATE knowledge SET answer = ?1 WHERE id = 'k-local'",
                              {db::SqlValue(std::string(2 * kLimit, 'x'))}));
  answer_pull(knowledge_only({knowledge_row("k-cloud", "七天无理由", "2020-01-01T00:00:00.000Z")}));
  auto status = cloud_client_sync(state(), no_pause());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(cloud_.attempts(kKnowledgePushPath), 0u);
  EXPECT_EQ(text_of("SELECT group_concat(id, ',') FROM (SELECT id FROM knowledge WHERE id LIKE 'k-%' ORDER BY id)"), "k-cloud,k-local");
  EXPECT_EQ(text_of("SELECT CAST(count(*) AS TEXT) FROM meta WHERE key LIKE 'knowledge_sync.%'"), "0");

  // Within the limit again, it goes.
  exec("UPDATE knowledge SET answer = '48 小时' WHERE id = 'k-local'");
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(cloud_.attempts(kKnowledgePushPath), 1u);
}

TEST_F(KnowledgeSyncTest, NothingIsExchangedWithoutACustomerIdOrAToken) {
  struct Case {
    const char* name;
    std::function<void()> take_away;
  };
  const Case cases[] = {
      {"no customer id", [&] { set_customer_id(std::nullopt); }},
      {"no access token", [&] { std::filesystem::remove(cloud_access_token_path(state().paths())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.reset();
    answer_pull(json::Value::object({{"payload", cloud_payload()}}));
    c.take_away();
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(cloud_.attempts(kKnowledgeLoadPath), 0u);
    EXPECT_EQ(cloud_.attempts(kKnowledgePushPath), 0u);
    EXPECT_EQ(tables(), kLocalTables);
  }
}

TEST_F(KnowledgeSyncTest, ASecondProcessRunsTheCommandThroughTheCommandLayer) {
  answer_pull(json::Value::object({{"payload", cloud_payload()}}));
  const testing::ProcessResult run =
      testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "cloud_client_sync", "{}"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto status = json::parse(run.out);
  ASSERT_TRUE(status) << run.out;
  EXPECT_EQ(status->find("connectionState")->as_string(), "connected");
  EXPECT_EQ(status->find("customerId")->as_string(), "C7");
  // The other process's own start may put the built-in rows back; the
  // merge keeps them beside the two copies.
  const std::string merged = tables();
  for (const char* row : {"k-local:发货:1", "k-cloud:退货:1", "s1:小云", "p-local:活泼", "p-cloud:温和",
                          "r-local:催单:5", "r-cloud:问候:3"}) {
    EXPECT_NE(merged.find(row), std::string::npos) << row << " in " << merged;
  }
  EXPECT_EQ(cloud_.attempts(kKnowledgePushPath), 1u);
}

// After one sync, each side changes: the next pull brings the cloud's copy
// as it was then (apart from its own changes), and each row ends as the
// newer side left it, deletions included: a row the seller deleted on
// another machine goes here too.
TEST_F(KnowledgeSyncTest, EditsOnEitherSideAndTheSellersDeletionsSurviveTheNextSync) {
  const std::string old_time = "2020-01-01T00:00:00.000Z";
  exec("DELETE FROM knowledge; DELETE FROM store_customer_profiles; DELETE FROM customer_personas; DELETE FROM rules");
  const char* shared[] = {"k-edited-here", "k-edited-there", "k-deleted-here", "k-deleted-there"};
  json::Array first;
  for (const char* id : shared) first.push_back(knowledge_row(id, "旧答案", old_time));
  answer_pull(knowledge_only(first));
  ASSERT_NO_FATAL_FAILURE(sync());
  auto write = [this](std::string_view sql, const std::string& time) {
    ASSERT_TRUE(db::execute_sql(connection_, sql, {db::SqlValue(time)}));
  };
  EXPECT_EQ(text_of("SELECT group_concat(id, ',') FROM (SELECT id FROM knowledge ORDER BY id)"),
            "k-deleted-here,k-deleted-there,k-edited-here,k-edited-there");

  // Changes made after that sync carry a later time.
  const std::string later = format_now_text(clock().now() + std::chrono::minutes(1));
  write("UPDATE knowledge SET answer = '新答案', updated_at = ?1 WHERE id = 'k-edited-here'", later);
  exec("DELETE FROM knowledge WHERE id = 'k-deleted-here'");
  write("INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES ('k-new-here', 'n', '本地新增', ?1, ?1)",
        later);
  cloud_.reset();
  answer_pull(knowledge_only({knowledge_row("k-edited-here", "旧答案", old_time),
                               knowledge_row("k-edited-there", "云端改过", later),
                               knowledge_row("k-deleted-here", "旧答案", old_time),
                               knowledge_row("k-new-there", "云端新增", later)}));
  ASSERT_NO_FATAL_FAILURE(sync());

  EXPECT_EQ(text_of("SELECT group_concat(id || '=' || answer, ',') FROM (SELECT id, answer FROM knowledge ORDER BY id)"),
            "k-edited-here=新答案,k-edited-there=云端改过,k-new-here=本地新增,k-new-there=云端新增");
  // The push sends the merged tables, so the cloud learns the seller's side.
  const auto pushes = cloud_.bodies(kKnowledgePushPath);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushed_knowledge(pushes[0]),
            (std::vector<std::string>{"k-edited-here=新答案", "k-edited-there=云端改过", "k-new-here=本地新增",
                                      "k-new-there=云端新增"}));
}

// A cloud copy whose time lies past any edit's, or is no time at all, would
// be "newer" than every edit the seller makes from now on.
TEST_F(KnowledgeSyncTest, ACloudCopyStampedInTheFutureOrWithNoTimeNeverUndoesTheSellersEdits) {
  for (const char* stamp : {"2099-01-01T00:00:00Z", "9999", "下周"}) {
    SCOPED_TRACE(stamp);
    seed_local_tables();
    exec("DELETE FROM knowledge");
    ASSERT_TRUE(db::execute_sql(connection_,
                                "INSERT INTO knowledge (id, title, answer, created_at, updated_at) "
                                "VALUES ('k-seller', 't', '卖家写的', ?1, ?1)",
                                {db::SqlValue(format_now_text(clock().now() - std::chrono::minutes(1)))}));
    cloud_.reset();
    answer_pull(knowledge_only({knowledge_row("k-seller", "云端覆盖", stamp), knowledge_row("k-cloud", "云端新增", stamp)}));
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(answers(), "k-cloud=云端新增,k-seller=卖家写的");

    // The seller edits the row the cloud brought; the cloud still holds its copy.
    ASSERT_TRUE(db::execute_sql(connection_,
                                "UPDATE knowledge SET answer = '卖家改过', updated_at = ?1 WHERE id = 'k-cloud'",
                                {db::SqlValue(now_text())}));
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(answers(), "k-cloud=卖家改过,k-seller=卖家写的");
    const auto pushes = cloud_.bodies(kKnowledgePushPath);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushed_knowledge(pushes[1]), (std::vector<std::string>{"k-cloud=卖家改过", "k-seller=卖家写的"}));
  }
}

// A row one side deleted after a sync stays deleted, whatever time the
// other side's copy carries: a time past any edit's, or none, tells of no
// edit since. A home merged before the partner was noted cannot tell which
// copy that was: its next sync is a first merge, and the deletions come
// back once.
TEST_F(KnowledgeSyncTest, ARowEitherSideDeletedAfterASyncStaysDeleted) {
  const struct {
    const char* name;
    const char* cloud_stamp;
    const char* local_stamp;
    bool partner_noted;
  } cases[] = {
      {"stamped in the future", "2099-01-01T00:00:00Z", "2099-01-01T00:00:00Z", true},
      {"stamped 9999", "9999", "2099-01-01T00:00:00Z", true},
      {"stamped with no time", "下周", "2099-01-01T00:00:00Z", true},
      {"merged before the partner was noted", "2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00.000Z", false},
  };
  const std::string both = "k-here=卖家写的,k-there=云端的";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed_local_tables();
    exec("DELETE FROM knowledge");
    ASSERT_TRUE(db::execute_sql(connection_,
                                "INSERT INTO knowledge (id, title, answer, created_at, updated_at) "
                                "VALUES ('k-here', 't', '卖家写的', ?1, ?1)",
                                {db::SqlValue(std::string(c.local_stamp))}));
    cloud_.reset();
    answer_pull(knowledge_only({knowledge_row("k-there", "云端的", c.cloud_stamp)}));
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(answers(), "k-here=卖家写的,k-there=云端的");
    if (!c.partner_noted) exec("DELETE FROM meta WHERE key = 'knowledge_sync.merged_with'");

    // The seller deletes the cloud's row; the cloud deletes the seller's.
    exec("DELETE FROM knowledge WHERE id = 'k-there'");
    ASSERT_NO_FATAL_FAILURE(sync());
    const auto pushes = cloud_.bodies(kKnowledgePushPath);
    ASSERT_EQ(pushes.size(), 2u);
    if (c.partner_noted) {
      EXPECT_EQ(answers(), "");
      EXPECT_EQ(pushed_knowledge(pushes[1]), std::vector<std::string>{});
    } else {
      EXPECT_EQ(answers(), both);
      EXPECT_EQ(pushed_knowledge(pushes[1]), (std::vector<std::string>{"k-here=卖家写的", "k-there=云端的"}));
    }
  }
}

// The last merge was agreed with one cloud copy; a copy the seller switches
// to never held the seller's rows, and their absence there is no deletion.
// So too on a home last merged before the partner was noted (the time alone).
TEST_F(KnowledgeSyncTest, ACopyOfAnotherAddressCodeOrCustomerDeletesNoneOfTheSellersRows) {
  testing::FakeCloudServer other;
  other.require_token(std::string(kTestAccessToken));
  auto copy_of = [](std::string_view id) {
    return knowledge_only({knowledge_row(id, "云端", "2020-01-01T00:00:00.000Z")});
  };
  struct Case {
    const char* name;
    std::function<testing::FakeCloudServer&()> switch_over;
  };
  const Case cases[] = {
      {"another address",
       [&]() -> testing::FakeCloudServer& {
         EXPECT_TRUE(cloud_client_configure(state(), {other.base_url(), "C-001", std::string(kTestAccessToken)}));
         return other;
       }},
      {"another customer code",
       [&]() -> testing::FakeCloudServer& {
         EXPECT_TRUE(cloud_client_configure(state(), {cloud_.base_url(), "C-002", std::string(kTestAccessToken)}));
         return cloud_;
       }},
      {"another customer",
       [&]() -> testing::FakeCloudServer& {
         set_customer_id("C8");
         return cloud_;
       }},
  };
  for (const bool partner_noted : {true, false}) {
    for (const Case& change : cases) {
      SCOPED_TRACE(std::string(change.name) + (partner_noted ? "" : ", merged before the partner was noted"));
      ASSERT_NO_FATAL_FAILURE(configure(std::string(kTestAccessToken)));
      ASSERT_NO_FATAL_FAILURE(set_customer_id("C7"));
      seed_local_tables();
      exec(R"(
        UPDATE knowledge SET updated_at = '2020-06-01T00:00:00.000Z';
        UPDATE store_customer_profiles SET updated_at = '2020-06-01T00:00:00.000Z';
        UPDATE customer_personas SET updated_at = '2020-06-01T00:00:00.000Z';
        UPDATE rules SET updated_at = '2020-06-01T00:00:00.000Z';
      )");
      cloud_.reset();
      other.reset();
      answer_pull(copy_of("k-cloud"));
      ASSERT_NO_FATAL_FAILURE(sync());
      ASSERT_EQ(tables(), "k-local:发货:1,k-cloud:k-cloud:1|s1:本地客服|p-local:活泼|r-local:催单:5");
      if (!partner_noted) exec("DELETE FROM meta WHERE key = 'knowledge_sync.merged_with'");

      testing::FakeCloudServer& now_answering = change.switch_over();
      now_answering.on(std::string(kKnowledgeLoadPath),
                       testing::FakeAnswer::json(200, json::to_text(copy_of("k-other"))));
      const std::size_t pushes_before = now_answering.bodies(kKnowledgePushPath).size();
      ASSERT_NO_FATAL_FAILURE(sync());
      EXPECT_EQ(tables(), "k-local:发货:1,k-cloud:k-cloud:1,k-other:k-other:1|s1:本地客服|p-local:活泼|r-local:催单:5");
      EXPECT_EQ(now_answering.bodies(kKnowledgePushPath).size(), pushes_before + 1);
    }
  }
}

// A push the cloud did not take leaves it without the seller's rows: the
// next pull, which lacks them, must not read that as the cloud deleting them.
TEST_F(KnowledgeSyncTest, ARowThePushNeverDeliveredSurvivesTheNextSync) {
  exec("UPDATE knowledge SET updated_at = '2020-06-01T00:00:00.000Z' WHERE id = 'k-local'");
  const json::Value cloud_copy = knowledge_only({knowledge_row("k-cloud", "七天无理由", "2020-01-01T00:00:00.000Z")});
  // The other process's own start may put the built-in rows back beside them.
  auto knowledge_ids = [this] {
    return db::query_single_row(connection_,
                                "SELECT group_concat(id, ',') FROM (SELECT id FROM knowledge WHERE id LIKE 'k-%' ORDER BY id)",
                                {}, db::text_column0)
        .value_or("");
  };

  answer_pull(cloud_copy);
  cloud_.on(std::string(kKnowledgePushPath), testing::FakeAnswer::json(503, R"({"message":"维护中"})"));
  const json::Value failed = sync_command();
  EXPECT_EQ(*failed.find("lastError"), json::Value("云端请求失败（HTTP 503，server_error）：维护中"));
  EXPECT_EQ(knowledge_ids(), "k-cloud,k-local");

  // The service is back and still holds only its own row.
  cloud_.reset();
  answer_pull(cloud_copy);
  const json::Value mended = sync_command();
  EXPECT_EQ(*mended.find("lastError"), json::Value());
  EXPECT_EQ(knowledge_ids(), "k-cloud,k-local");
  const auto pushes = cloud_.bodies(kKnowledgePushPath);
  ASSERT_EQ(pushes.size(), 1u);
  std::vector<std::string> pushed;
  for (const json::Value& row : pushes[0].find("payload")->find("knowledge")->as_array()) {
    if (row.find("id")->as_string().starts_with("k-")) pushed.push_back(row.find("id")->as_string());
  }
  std::ranges::sort(pushed);
  EXPECT_EQ(pushed, (std::vector<std::string>{"k-cloud", "k-local"}));
}

// After a sync both sides agreed on, the seller saves a row here (a time
// before that sync: imported, or written by an older program) and the cloud
// answers a copy without it, well formed, or with no knowledge row at all.
// No push of this home sent the row, so its absence in the cloud is no
// deletion: it stays, and the push gives it to the cloud.
TEST_F(KnowledgeSyncTest, ACloudCopyLackingARowThisHomeNeverSentDeletesNoneOfIt) {
  const std::string old_time = "2020-01-01T00:00:00.000Z";
  const json::Value cloud_row = knowledge_row("k-cloud", "七天无理由", old_time);
  auto with_rule = [&](json::Array knowledge) {
    json::Value answer = knowledge_only(std::move(knowledge));
    answer["payload"]["rules"] = cloud_payload()["rules"];
    return answer;
  };
  const struct {
    const char* name;
    json::Value copy;
    const char* kept;
    std::vector<std::string> pushed;
  } cases[] = {
      {"the seller's row left out", knowledge_only({cloud_row}), "k-cloud=七天无理由,k-local=48 小时",
       {"k-cloud=七天无理由", "k-local=48 小时"}},
      // The cloud's row this home sent went there: deleted on another machine.
      {"no knowledge row beside a rule", with_rule({}), "k-local=48 小时", {"k-local=48 小时"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM knowledge WHERE id NOT LIKE 'k-%'; DELETE FROM knowledge WHERE id = 'k-local'");
    exec("DELETE FROM meta WHERE key LIKE 'knowledge_sync.%'");
    cloud_.reset();
    answer_pull(knowledge_only({cloud_row}));
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(answers(), "k-cloud=七天无理由");
    exec("INSERT INTO knowledge (id, title, answer, created_at, updated_at) "
         "VALUES ('k-local', '发货', '48 小时', '2020-06-01T00:00:00.000Z', '2020-06-01T00:00:00.000Z')");

    cloud_.reset();
    answer_pull(c.copy);
    sync_command();
    EXPECT_EQ(answers(), c.kept);
    const auto pushes = cloud_.bodies(kKnowledgePushPath);
    ASSERT_EQ(pushes.size(), 1u);
    std::vector<std::string> pushed = pushed_knowledge(pushes[0]);
    std::erase_if(pushed, [](const std::string& row) { return !row.starts_with("k-"); });
    EXPECT_EQ(pushed, c.pushed);
  }
}

// Another machine of the seller's saved a row before this home's last sync
// and sent it after: its time lies before that sync, but this home never
// sent it, so its absence here is no deletion. The row this home sent and
// the seller deleted since stays deleted, also once the other machine has
// sent it back again.
TEST_F(KnowledgeSyncTest, ARowAnotherMachineSavedBeforeTheLastSyncAndSentAfterArrives) {
  exec("DELETE FROM knowledge WHERE id NOT LIKE 'k-%'");
  const std::string old_time = "2020-01-01T00:00:00.000Z";
  const json::Value shared = knowledge_row("k-shared", "七天无理由", old_time);
  answer_pull(knowledge_only({shared}));
  ASSERT_NO_FATAL_FAILURE(sync());
  ASSERT_EQ(answers(), "k-local=48 小时,k-shared=七天无理由");

  exec("DELETE FROM knowledge WHERE id = 'k-shared'");
  const std::string saved_before = format_now_text(clock().now() - std::chrono::hours(1));
  cloud_.reset();
  answer_pull(knowledge_only({knowledge_row("k-local", "48 小时", "2020-06-01T00:00:00.000Z"), shared,
                               knowledge_row("k-other-machine", "另一台电脑保存的", saved_before)}));
  sync_command();
  EXPECT_EQ(answers(), "k-local=48 小时,k-other-machine=另一台电脑保存的");
  const auto pushes = cloud_.bodies(kKnowledgePushPath);
  ASSERT_EQ(pushes.size(), 1u);
  std::vector<std::string> pushed = pushed_knowledge(pushes[0]);
  std::erase_if(pushed, [](const std::string& row) { return !row.starts_with("k-"); });
  EXPECT_EQ(pushed, (std::vector<std::string>{"k-local=48 小时", "k-other-machine=另一台电脑保存的"}));

  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(answers(), "k-local=48 小时,k-other-machine=另一台电脑保存的");
}

// A newer cloud copy of a row sent by a program that left members out (an
// older table, a partial copy) changes what it names; the seller's other
// values stay, not the table's defaults: a disabled, unapproved entry
// stays so.
TEST_F(KnowledgeSyncTest, ANewerCloudCopyChangesOnlyTheColumnsItNames) {
  exec(R"(UPDATE knowledge SET category = '物流', question = '几天发货', enabled = 0, approved = 0,
          store_ids_json = '["s1"]', updated_at = '2020-06-01T00:00:00.000Z' WHERE id = 'k-local')");
  exec("UPDATE customer_personas SET tone = '活泼俏皮', enabled = 0, updated_at = '2020-06-01T00:00:00.000Z'");
  const std::string newer = format_now_text(clock().now() - std::chrono::minutes(1));
  answer_pull(json::Value::object(
      {{"payload",
        json::Value::object(
            {{"knowledge", json::Value::array({json::Value::object({{"id", "k-local"},
                                                                    {"title", "发货"},
                                                                    {"answer", "24 小时"},
                                                                    {"created_at", "2020-01-01"},
                                                                    {"updated_at", json::Value(newer)}})})},
             {"store_customer_profiles", json::Value::array({})},
             {"customer_personas", json::Value::array({json::Value::object(
                                       {{"id", "p-local"},
                                        {"name", "活泼型"},
                                        {"created_at", "2020-01-01"},
                                        {"updated_at", json::Value(newer)}})})},
             {"rules", json::Value::array({})}})}}));
  sync_command();
  EXPECT_EQ(text_of("SELECT answer || '|' || category || '|' || question || '|' || enabled || approved || '|' || "
                    "store_ids_json || '|' || created_at FROM knowledge WHERE id = 'k-local'"),
            R"(24 小时|物流|几天发货|00|["s1"]|2020-01-01)");
  EXPECT_EQ(text_of("SELECT name || '|' || tone || '|' || enabled FROM customer_personas WHERE id = 'p-local'"),
            "活泼型|活泼俏皮|0");
}

// Two processes of one home sync at once against a cloud that keeps the
// copy pushed last. The first one's push is turned away and sent again
// after a pause; meanwhile the seller saves an entry and the second sync
// pushes it, its answer held until the first has ended. Overlapping, the
// cloud would keep the first's older copy while the second noted the later
// merge, and the next sync would delete the seller's entry as one deleted
// on another machine. One after the other, the entry reaches the cloud.
TEST_F(KnowledgeSyncTest, TwoProcessesSyncingAtOnceLoseNoneOfTheSellersEntries) {
  struct Cloud {
    std::mutex mutex;
    std::condition_variable changed;
    json::Value copy = knowledge_only({knowledge_row("k-cloud", "七天无理由", "2020-01-01T00:00:00.000Z")})["payload"];
    int pushes = 0;
    bool first_sync_ended = false;
  } cloud;
  testing::FakeOpenAiServer server;
  server.on_request([&](const testing::CapturedRequest& request) -> std::optional<testing::FakeAnswer> {
    std::unique_lock lock(cloud.mutex);
    if (request.path == kKnowledgeLoadPath) {
      return testing::FakeAnswer::json(200, json::to_text(json::Value::object({{"data", json::Value::object(
                                                                                    {{"payload", cloud.copy}})}})));
    }
    if (request.path != kKnowledgePushPath) return testing::FakeAnswer::json(200, R"({"provided":false})");
    if (cloud.pushes++ == 0) {
      cloud.changed.notify_all();
      return testing::FakeAnswer::json(503, "{}");
    }
    cloud.copy = (*request.json())["payload"];
    if (request.body.find("k-new") != std::string::npos) {
      cloud.changed.wait_for(lock, std::chrono::seconds(30), [&] { return cloud.first_sync_ended; });
    }
    return testing::FakeAnswer::json(200, "{}");
  });
  auto configured = cloud_client_configure(state(), {server.base_url(""), "C-001", std::string(kTestAccessToken)});
  ASSERT_TRUE(configured) << configured.error();
  set_customer_id("C7");

  const std::filesystem::path overrides = home_.path() / "overrides.json";
  json::Value settings = testing::without_cloud_retry_pauses();
  settings["cloud.retry_pause_1_ms"] = 3000;
  testing::write_text_file(overrides, json::to_text(settings));
  auto run_sync = [&] {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "cloud_client_sync", "{}"},
                                {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  };

  std::future<testing::ProcessResult> first = std::async(std::launch::async, run_sync);
  {
    std::unique_lock lock(cloud.mutex);
    ASSERT_TRUE(cloud.changed.wait_for(lock, std::chrono::seconds(30), [&] { return cloud.pushes > 0; }));
  }
  exec("INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES ('k-new', '包邮', '满99包邮', '" +
       now_text() + "', '" + now_text() + "')");
  std::future<testing::ProcessResult> second = std::async(std::launch::async, run_sync);
  EXPECT_EQ(first.get().exit_code, 0);
  {
    std::lock_guard lock(cloud.mutex);
    cloud.first_sync_ended = true;
  }
  cloud.changed.notify_all();
  EXPECT_EQ(second.get().exit_code, 0);

  EXPECT_EQ(run_sync().exit_code, 0);
  EXPECT_EQ(answers(), "k-cloud=七天无理由,k-local=48 小时,k-new=满99包邮");
  std::lock_guard lock(cloud.mutex);
  const std::vector<std::string> kept = pushed_knowledge(json::Value::object({{"payload", cloud.copy}}));
  EXPECT_NE(std::ranges::find(kept, "k-new=满99包邮"), kept.end()) << json::to_text(cloud.copy);
}

// Another exchange of this home holds the lock while the program closes:
// the command leaves the pass's calls and the exchange at once and answers
// the status, instead of holding the close for the minutes the lock may be
// waited for.
TEST_F(KnowledgeSyncTest, TheProgramsCloseEndsTheWaitForAnotherExchange) {
  answer_pull(json::Value::object({{"data", json::Value::object({{"payload", cloud_payload()}})}}));
  auto held = platform::FileLock::acquire(cloud_client_dir(state().paths()) / "knowledge-sync");
  ASSERT_TRUE(held) << held.error();
  state().closing().request();
  command::CommandContext context(state().paths(), &state(), nullptr);

  // The wait ends on the close itself, not on its time limit.
  auto waited = lock_knowledge_exchange(state(), &state().closing());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kKnowledgeExchangeClosing);
  auto status = cloud_client_sync_command(context);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(cloud_.http().request_count(), 0u);
}

TEST_F(KnowledgeSyncTest, TheCommandAnswersTheRefusalOfAnUnconfiguredCloud) {
  std::filesystem::remove(cloud_identity_path(state().paths()));
  auto status = cloud_client_sync(state(), no_pause());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kCloudNotConfigured);
  EXPECT_EQ(cloud_.http().request_count(), 0u);
}

}  // namespace
}  // namespace lumora::cloud_client
