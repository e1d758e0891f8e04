// The poll answers from sections kept between polls: after every kind of change
// (any table, another connection or process, the key flags, the date) the
// answer is the text a full build gives; every table the snapshots read is
// counted; and each answer shows one committed state even while a writer
// runs and two polls run at once.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_snapshot.h"
#include "app/application.h"
#include "app/poll_answer.h"
#include "app/poll_cache.h"
#include "app/poll_revision.h"
#include "command/app_state.h"
#include "common/clock.h"
#include "common/json/text_reader.h"
#include "common/time_text.h"
#include "db/execute.h"
#include "db/init_database.h"
#include "db/row_list.h"
#include "db/schema/snapshot_revisions.h"
#include "sessions/poll_platform_sessions.h"
#include "common/json/writer.h"
#include "support/build_paths.h"
#include "support/opened_home.h"
#include "support/poll_delta_merge.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

// 23:59:00 on 10 March 2026 in Shanghai (UTC+8).
const TimePoint kLateEvening = *parse_rfc3339("2026-03-10T15:59:00.000Z");

// One store with a conversation that asked and got an AI answer, a rule, a
// knowledge entry, a replacement, model usage in the audit log, an ERP
// connection and a product in stock: every member has something to show.
constexpr std::string_view kFixture = R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s1', 'meituan', '一号店', 1, '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z');
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, last_activity, created_at)
VALUES ('c1', 's1', '张三', 'ref-1', 'AUTO', '几点发货', '2026-03-10T15:00:00.000Z', '2026-03-10T15:00:00.000Z'),
       ('c2', 's1', '李四', 'ref-2', 'HUMAN', '退款', '2026-03-10T15:10:00.000Z', '2026-03-10T15:10:00.000Z');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
VALUES ('m1', 'c1', 'INBOUND', '张三', '几点发货', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:00:00.000Z'),
       ('m2', 'c1', 'OUTBOUND', 'AI', '今天下午发货', 'SENT', 'AI', 0.9, '2026-03-10T15:00:05.000Z'),
       ('m3', 'c2', 'INBOUND', '李四', '退款', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T15:10:00.000Z');
INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at)
VALUES ('r1', '发货', 'contains', '发货', '48 小时内发货', 't0', 't0'),
       ('r2', '退款', 'contains', '退款', '请稍候', 't0', 't0');
INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES ('k1', '运费', '满 49 包邮', 't0', 't0');
INSERT INTO replacements (id, source, target, scope, created_at, updated_at) VALUES ('p1', '亲', '您', 'all', 't0', 't0');
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
VALUES ('message.incoming_processed', 'conversation', 'c1',
        '{"decision":"AUTO_SENT","modelUsage":{"promptTokens":100,"completionTokens":20,"estimatedCostCny":0.1}}',
        '2026-03-10T15:00:05.000Z');
INSERT INTO erp_connections (id, name, created_at, updated_at) VALUES ('erp-1', '管家', 't0', 't0');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
VALUES ('prod-1', 's1', 'pp-1', '保温杯', 't0', 't0');
INSERT INTO inventory (id, product_id, updated_at) VALUES ('inv-1', 'prod-1', 't0');
)sql";

// The revision an answer of the front end's poll names; the answer must be
// `snapshots` with the revision as its last member.
std::string revision_named(const std::string& answer, const std::string& snapshots) {
  constexpr std::string_view kMember = R"(,"revision":")";
  EXPECT_EQ(answer.substr(0, snapshots.size() - 1), snapshots.substr(0, snapshots.size() - 1));
  const auto at = answer.find(kMember, snapshots.size() - 1);
  if (at != snapshots.size() - 1 || !answer.ends_with("\"}")) {
    ADD_FAILURE() << "no revision at the end of the answer";
    return {};
  }
  return answer.substr(at + kMember.size(), answer.size() - 2 - at - kMember.size());
}

class PollCacheTest : public OpenedHomeTest {
 protected:
  // Each poll opens its own connection, as the command does.
  std::string poll(bool cached) {
    auto connection = db::open_database(state().db_path());
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    auto answer = cached ? cached_poll_answer(answers().poll_cache(), state(), *connection) : full_poll_answer(state(), *connection);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? std::move(*answer) : std::string{};
  }

  // The poll as the front end's periodic tick calls it, through the command.
  std::string front_end_poll(std::optional<std::string> known_revision) {
    command::CommandContext context(state().paths(), &state(), nullptr, &answers());
    auto answer = sessions::poll_platform_sessions(context, std::move(known_revision));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? std::move(answer->text) : std::string{};
  }

  FixedClock clock_{kLateEvening};
  ScopedClockOverride clock_override_{clock_};
};

TEST_F(PollCacheTest, AnswersWhatAFullBuildAnswersAfterEveryChange) {
  exec(kFixture);
  struct Step {
    std::string_view name;
    std::function<void()> change;
  };
  auto sql = [this](std::string_view text) { return [this, text] { exec(text); }; };
  const std::vector<Step> steps = {
      {"a new message after the others",
       sql("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
           "VALUES ('m4', 'c2', 'OUTBOUND', 'AI', '已为您登记', 'DRAFT', 'AI', '2026-03-10T15:11:00.000Z')")},
      {"an automatic reply and a second draft of the same conversation",
       sql("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
           "VALUES ('m4b', 'c1', 'OUTBOUND', 'AI', '已发出', 'SENT', 'AI', '2026-03-10T15:12:00.000Z'),"
           "       ('m4c', 'c2', 'OUTBOUND', 'AI', '再等等', 'DRAFT', 'AI', '2026-03-10T15:13:00.000Z')")},
      {"two new messages, one older than the list's end",
       sql("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
           "VALUES ('m5', 'c1', 'INBOUND', '张三', '到了吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:20:00.000Z'),"
           "       ('m6', 'c1', 'INBOUND', '张三', '补一句', 'RECEIVED', 'CUSTOMER', '2026-03-10T14:00:00.000Z')")},
      {"a message's status changes", sql("UPDATE messages SET status = 'SENT' WHERE id = 'm4'")},
      {"a message replaced under its id",
       sql("INSERT OR REPLACE INTO messages (id, conversation_id, direction, sender, text, status, source, "
           "created_at) VALUES ('m5', 'c1', 'INBOUND', '张三', '改过的话', 'RECEIVED', 'CUSTOMER', "
           "'2026-03-10T15:21:00.000Z')")},
      {"a message replaced under its id into the other conversation",
       sql("INSERT OR REPLACE INTO messages (id, conversation_id, direction, sender, text, status, source, "
           "created_at) VALUES ('m5', 'c2', 'INBOUND', '李四', '换了会话', 'RECEIVED', 'CUSTOMER', "
           "'2026-03-10T15:22:00.000Z')")},
      {"a shown message deleted", sql("DELETE FROM messages WHERE id = 'm5'")},
      {"a conversation changes",
       sql("UPDATE conversations SET mode = 'HUMAN', customer_name = '张先生' WHERE id = 'c1'")},
      // The test dialog's conversation, held for a person with its draft:
      // the inbox never lists it, so no count of the inbox's takes it.
      {"a test conversation waits for a person with a draft",
       sql("INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, last_activity, "
           "created_at) VALUES ('c-test', 's1', '测试顾客', 'LOCAL-1a2b3c4d', 'HUMAN', 'HUMAN_HANDLING', "
           "'2026-03-10T15:30:00.000Z', '2026-03-10T15:30:00.000Z');"
           "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
           "VALUES ('m-test', 'c-test', 'OUTBOUND', 'AI', '我是真人客服', 'DRAFT', 'QUALITY_BLOCKED:AI', "
           "'2026-03-10T15:30:01.000Z')")},
      {"the AI answers a question asked before (learning candidates grow)",
       sql("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, "
           "created_at) VALUES ('m7', 'c2', 'INBOUND', '李四', '退款！', 'RECEIVED', 'CUSTOMER', NULL, "
           "'2026-03-10T15:40:00.000Z'), ('m8', 'c2', 'OUTBOUND', 'AI', '已为您申请', 'SENT', 'AI:model', 0.7, "
           "'2026-03-10T15:40:01.000Z'), ('m9', 'c1', 'INBOUND', '张三', '退款', 'RECEIVED', 'CUSTOMER', NULL, "
           "'2026-03-10T15:41:00.000Z'), ('m10', 'c1', 'OUTBOUND', 'AI', '好的', 'SENT', 'FALLBACK', NULL, "
           "'2026-03-10T15:41:01.000Z')")},
      {"a message moves to the other conversation",
       sql("UPDATE messages SET conversation_id = 'c2' WHERE id = 'm10'")},
      {"every conversation changes at once", sql("UPDATE conversations SET unread_count = unread_count + 1")},
      {"a store is added",
       sql("INSERT INTO stores (id, platform, name, created_at, updated_at) "
           "VALUES ('s2', 'jd', '二号店', '2026-03-02T00:00:00.000Z', '2026-03-02T00:00:00.000Z')")},
      {"a store is renamed", sql("UPDATE stores SET name = '一号旗舰店' WHERE id = 's1'")},
      {"a store names a primary account it does not have yet",
       sql("UPDATE stores SET primary_account_id = 'a1' WHERE id = 's1'")},
      {"the account arrives (only platform accounts change)",
       sql("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, "
           "updated_at) VALUES ('a1', 's1', 'meituan', '主账号', 'profile-1', 't0', 't0')")},
      // Today's automatic replies count platform conversations only.
      {"a conversation is bound to the account",
       sql("UPDATE conversations SET platform_account_id = 'a1', external_conversation_id = 'ext-1' "
           "WHERE id = 'c1'")},
      {"a rule is hit", sql("UPDATE rules SET hit_count = hit_count + 1 WHERE id = 'r2'")},
      {"a rule is added first",
       sql("INSERT INTO rules (id, name, match_type, pattern, response, priority, created_at, updated_at) "
           "VALUES ('r3', '包邮', 'contains', '包邮', '满 49 包邮', 5, 't1', 't1')")},
      {"a rule moves to the end and another is hit",
       sql("UPDATE rules SET priority = -1 WHERE id = 'r3'; "
           "UPDATE rules SET hit_count = hit_count + 1 WHERE id = 'r1'")},
      {"a rule is renamed under a new id", sql("UPDATE rules SET id = 'r4' WHERE id = 'r3'")},
      {"a rule is deleted", sql("DELETE FROM rules WHERE id = 'r2'")},
      {"a rule is added and deleted again between polls",
       sql("INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at) "
           "VALUES ('r5', '临时', 'contains', '临时', '临时', 't2', 't2'); DELETE FROM rules WHERE id = 'r5'; "
           "UPDATE rules SET hit_count = hit_count + 1 WHERE id = 'r1'")},
      {"knowledge is added",
       sql("INSERT INTO knowledge (id, title, answer, created_at, updated_at) "
           "VALUES ('k2', '发货', '今天下午发货', 't1', 't1')")},
      {"knowledge is edited", sql("UPDATE knowledge SET answer = '满 59 包邮', updated_at = 't2' WHERE id = 'k1'")},
      {"knowledge is replaced under its id",
       sql("INSERT OR REPLACE INTO knowledge (id, title, answer, created_at, updated_at) "
           "VALUES ('k2', '发货', '明天上午发货', 't1', 't1')")},
      {"a replacement changes", sql("UPDATE replacements SET target = '您好' WHERE id = 'p1'")},
      {"a second replacement and a second product",
       sql("INSERT INTO replacements (id, source, target, scope, created_at, updated_at) "
           "VALUES ('p2', '哦', '呢', 'all', 't1', 't1'); "
           "INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
           "VALUES ('prod-2', 's1', 'pp-2', '茶杯', 't1', 't1')")},
      {"a product is renamed", sql("UPDATE products SET title = '大保温杯' WHERE id = 'prod-1'")},
      {"knowledge is deleted", sql("DELETE FROM knowledge WHERE id = 'k1'")},
      {"an audit event with model usage",
       sql("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
           "('message.incoming_processed', 'conversation', 'c2', "
           "'{\"decision\":\"DRAFTED\",\"modelUsage\":{\"promptTokens\":7,\"completionTokens\":3,"
           "\"estimatedCostCny\":0.03}}', '2026-03-10T15:11:00.000Z')")},
      {"an audit row rewritten under an old id",
       sql("INSERT OR REPLACE INTO audit_events (id, action, entity_type, entity_id, detail_json, created_at) "
           "SELECT MIN(id), 'message.incoming_processed', 'conversation', 'c1', "
           "'{\"modelUsage\":{\"promptTokens\":1000}}', '2026-03-10T15:00:05.000Z' FROM audit_events "
           "WHERE detail_json LIKE '%modelUsage%'")},
      {"settings change", sql("UPDATE settings SET reply_delay_ms = 2500, gateway_enabled = 1 WHERE id = 1")},
      {"a workflow task is approved by policy",
       sql("INSERT INTO workflow_tasks (id, task_type, store_id, status, approved_by, approved_at, created_at, "
           "updated_at) VALUES ('w1', 'REFUND', 's1', 'APPROVED', 'policy:small', '2026-03-10T15:30:00.000Z', "
           "'t0', 't0')")},
      {"stock changes", sql("UPDATE inventory SET on_hand = 7 WHERE id = 'inv-1'")},
      {"three listing drafts are made",
       sql("INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, created_at, updated_at) "
           "VALUES ('d1', 's1', '保温杯', '[{\"kind\":\"main\",\"index\":1}]', 't0', '2026-03-10T15:00:00.000Z'),"
           "       ('d2', 's1', '茶杯', '[]', 't0', '2026-03-10T15:01:00.000Z'),"
           "       ('d3', 's1', '茶壶', '[]', 't0', '2026-03-10T15:02:00.000Z')")},
      {"a listing draft's images are generated (it moves first)",
       sql("UPDATE listing_drafts SET image_plan_json = '[{\"kind\":\"main\",\"index\":1,\"versions\":2}]', "
           "updated_at = '2026-03-10T15:05:00.000Z' WHERE id = 'd1'")},
      {"a listing draft waits for review under its old time",
       sql("UPDATE listing_drafts SET status = 'NEEDS_REVIEW' WHERE id = 'd2'")},
      {"a listing draft's image is restored and another deleted",
       sql("UPDATE listing_drafts SET image_plan_json = '[{\"kind\":\"main\",\"index\":1}]', "
           "updated_at = '2026-03-10T15:06:00.000Z' WHERE id = 'd1'; DELETE FROM listing_drafts WHERE id = 'd3'")},
      {"a listing draft is renamed under a new id", sql("UPDATE listing_drafts SET id = 'd4' WHERE id = 'd2'")},
      {"an approval policy is deleted", sql("DELETE FROM approval_policies")},
      {"the media key is saved",
       [this] { ASSERT_TRUE(command::save_media_api_key(state(), "media-secret")); }},
      {"an ERP secret is held", [this] { ASSERT_TRUE(command::set_erp_secret(state(), "erp-1", "erp-secret")); }},
      {"midnight passes", [this] { clock_.advance(std::chrono::minutes(2)); }},
      {"another process writes",
       [this] {
         auto result = lumora::testing::run_process(
             {"/usr/bin/sqlite3", state().db_path().string(),
              "INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
              "VALUES ('c3', 's2', '王五', '2026-03-10T16:01:00.000Z', '2026-03-10T16:01:00.000Z');"});
         ASSERT_EQ(result.exit_code, 0) << result.err;
       }},
      {"a conversation is deleted", sql("DELETE FROM conversations WHERE id = 'c3'")},
      {"the bound conversation is released",
       sql("UPDATE conversations SET platform_account_id = NULL, external_conversation_id = NULL WHERE id = 'c1'")},
      {"the conversation is bound again", sql("UPDATE conversations SET platform_account_id = 'a1', "
                                               "external_conversation_id = 'ext-1' WHERE id = 'c1'")},
      // As the account's removal leaves it until the purge: the store's rows
      // gone, its conversations and messages still stored.
      {"the bound conversation's store is removed",
       sql("PRAGMA foreign_keys = OFF; DELETE FROM stores WHERE id = 's1'; PRAGMA foreign_keys = ON;")},
  };

  std::string previous = poll(true);
  ASSERT_EQ(previous, poll(false));
  ASSERT_EQ(poll(true), previous) << "an unchanged poll answers the same";
  ASSERT_EQ(front_end_poll(std::nullopt), previous) << "without a revision the answer is the snapshots alone";
  std::string revision = revision_named(front_end_poll(""), previous);
  json::Value held = *lumora::testing::poll_snapshots(previous);
  // A store added or removed is answered whole; every other change, a
  // store's own row's included, by what changed.
  const std::set<std::string_view> answered_whole = {"a store is added", "the bound conversation's store is removed"};
  // A record list few of whose items changed comes by item, not whole.
  const std::map<std::string_view, std::string_view> answered_by_item = {
      {"a rule is hit", "rules"},
      {"a rule is added first", "rules"},
      {"a rule is renamed under a new id", "rules"},
      {"a rule is deleted", "rules"},
      {"a rule is added and deleted again between polls", "rules"},
      {"knowledge is added", "knowledge"},
      {"knowledge is edited", "knowledge"},
      {"knowledge is replaced under its id", "knowledge"},
      {"knowledge is deleted", "knowledge"},
      {"a second replacement and a second product", "products"},
      {"a product is renamed", "products"}};
  // The listing drafts come by item, or whole when every one is new; the
  // rest of the operations snapshot only when it changed.
  const std::string_view drafts_whole = "three listing drafts are made";
  const std::set<std::string_view> drafts_by_item = {
      "a listing draft's images are generated (it moves first)",
      "a listing draft waits for review under its old time", "a listing draft's image is restored and another deleted",
      "a listing draft is renamed under a new id"};
  // With LUMORA_RECORD_POLL_ANSWERS=FILE the answers the front end got are
  // written for the front end's own test of its merge
  // (frontend/src/lib/poll-merge-answers.json).
  std::string record = R"({"first":)" + previous + R"(,"polls":[)";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::string cached = poll(true);
    EXPECT_EQ(cached, poll(false));
    EXPECT_NE(cached, previous) << "the change shows";
    EXPECT_EQ(poll(true), cached) << "a second poll answers the same";
    previous = cached;

    // The front end's poll with the revision it holds: what changed, which
    // merged into what it holds gives the new state; then only "unchanged"
    // while nothing moves.
    const std::string before = revision;
    const std::string answer = front_end_poll(revision);
    if (!record.ends_with('[')) record.push_back(',');
    // The lists of each state, and the last state whole.
    const json::Value full = *lumora::testing::poll_snapshots(cached);
    json::Value lists = json::Value::object();
    for (const char* list : {"conversations", "messages", "rules", "knowledge", "replacements", "products"}) {
      lists[list] = *full.find("app")->find(list);
    }
    record += R"({"step":)" + json::to_text(json::Value(step.name)) + R"(,"answer":)" + answer + R"(,"lists":)" +
              json::to_text(lists) + R"(,"drafts":)" + json::to_text(*full.find("operations")->find("listing_drafts")) +
              '}';
    auto applied = lumora::testing::apply_poll_answer(answer, held, revision);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, answered_whole.contains(step.name) ? lumora::testing::PollAnswerKind::kFull
                                                          : lumora::testing::PollAnswerKind::kDelta);
    EXPECT_NE(revision, before);
    if (auto by_item = answered_by_item.find(step.name); by_item != answered_by_item.end()) {
      const json::Value delta = *json::parse(answer);
      EXPECT_EQ(delta.find("app")->find(by_item->second), nullptr) << "sent whole";
      EXPECT_NE(delta.find("lists")->find(by_item->second), nullptr) << "not sent by item";
    }
    if (*applied == lumora::testing::PollAnswerKind::kDelta) {
      const json::Value delta = *json::parse(answer);
      const json::Value* members = delta.find("operations");
      const json::Value* lists = delta.find("operation_lists");
      if (drafts_by_item.contains(step.name)) {
        EXPECT_EQ(members, nullptr) << "only the drafts moved";
        EXPECT_TRUE(lists != nullptr && lists->find("listing_drafts") != nullptr) << "the drafts not sent by item";
      } else if (step.name == drafts_whole) {
        EXPECT_TRUE(members != nullptr && members->find("listing_drafts") != nullptr) << "not sent whole";
      } else if (members != nullptr) {
        EXPECT_EQ(members->find("listing_drafts"), nullptr) << "drafts sent although none changed";
        EXPECT_EQ(lists, nullptr);
      }
    }
    EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(cached)));
    EXPECT_EQ(front_end_poll(revision), R"({"unchanged":true,"revision":")" + revision + R"("})");
  }
  if (const char* file = std::getenv("LUMORA_RECORD_POLL_ANSWERS")) {
    std::ofstream(file, std::ios::binary) << record << R"(],"last":)" << previous << "}\n";
  }
}

// A revision is read from the file alone: another process's cache (the
// command-line tool, a restarted program) answers it with "unchanged" or
// with what changed since; a text that is no revision gets everything.
TEST_F(PollCacheTest, AnotherProcessAnswersARevisionWithWhatChangedSince) {
  exec(kFixture);
  const std::string full = poll(false);
  const std::string revision = revision_named(front_end_poll(""), full);
  const PollInputs inputs = *current_poll_inputs(state());
  PollCache other;
  auto same = other.poll(state().db_path(), inputs, revision);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->revision, revision);
  EXPECT_FALSE(same->text) << "the same state in another process is unchanged";

  // Three buyer messages in one conversation between polls: the lists show
  // its newest two, the delta names all three; the rule they hit comes alone.
  exec("UPDATE rules SET hit_count = hit_count + 3 WHERE id = 'r1'");
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('n1', 'c1', 'INBOUND', '张三', '我要退款', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:00.000Z'),"
       "('n2', 'c1', 'INBOUND', '张三', '在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:01.000Z'),"
       "('n3', 'c1', 'INBOUND', '张三', '快点', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:02.000Z')");
  PollCache third;
  auto delta = third.poll(state().db_path(), inputs, revision);
  ASSERT_TRUE(delta) << delta.error();
  ASSERT_TRUE(delta->text);
  json::Value held = *lumora::testing::poll_snapshots(full);
  std::string held_revision = revision;
  auto applied = lumora::testing::apply_poll_answer(
      delta->text->substr(0, delta->text->size() - 1) + R"(,"revision":")" + delta->revision + "\"}", held,
      held_revision);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, lumora::testing::PollAnswerKind::kDelta);
  EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(poll(false))));
  std::vector<std::string> arrived;
  const json::Value answer = *json::parse(*delta->text);
  for (const auto& message : answer.find("customer_messages")->as_array()) {
    arrived.emplace_back(*message.find("id")->string_if());
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(answer.find("app")->find("rules"), nullptr);
  const json::Array& rule_items = answer.find("lists")->find("rules")->find("items")->as_array();
  ASSERT_EQ(rule_items.size(), 1u);
  EXPECT_EQ(*rule_items[0].find("item")->find("id")->string_if(), "r1");

  for (const std::string_view foreign : {"", "2.", "2.1.1.zz", "abc-0123", "2.1.1.0000000000000000.00"}) {
    SCOPED_TRACE(foreign);
    auto outcome = other.poll(state().db_path(), inputs, foreign);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->text);
    EXPECT_EQ(*outcome->text, poll(false));
  }
}

// A message changed in place below its conversation's newest two (a late
// receipt, a withdrawal) reaches a view that holds it: the delta carries it
// as it stands, once, and not the changed ones its lists carry anyway.
TEST_F(PollCacheTest, ADeltaCarriesOlderMessagesChangedInPlaceAsTheyStand) {
  exec(kFixture);
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('n1', 'c1', 'INBOUND', '张三', '在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:01.000Z'),"
       "('n2', 'c1', 'INBOUND', '张三', '快点', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:02.000Z')");
  const PollInputs inputs = *current_poll_inputs(state());
  const std::string revision = revision_named(front_end_poll(""), poll(false));

  // m2 lies below c1's newest two; n2 and c2's m3 are among their newest.
  exec("UPDATE messages SET status = 'WITHDRAWN' WHERE id = 'm2'");
  exec("UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = 'm1'");
  exec("UPDATE messages SET text = '快点发货' WHERE id = 'n2'");
  exec("UPDATE messages SET status = 'READ' WHERE id = 'm3'");
  exec("UPDATE messages SET status = 'SENT' WHERE id = 'm1'");
  PollCache other;
  auto delta = other.poll(state().db_path(), inputs, revision);
  ASSERT_TRUE(delta) << delta.error();
  ASSERT_TRUE(delta->text);
  const json::Value answer = *json::parse(*delta->text);
  std::vector<std::string> updated;
  for (const auto& message : answer.find("updated_messages")->as_array()) {
    updated.push_back(fmt::format("{}:{}", *message.find("id")->string_if(), *message.find("status")->string_if()));
  }
  EXPECT_EQ(updated, (std::vector<std::string>{"m1:sent", "m2:withdrawn"}));
  std::set<std::string> carried;
  for (const auto& entry : answer.find("messages")->as_array()) {
    carried.emplace(*entry.find("message")->find("id")->string_if());
  }
  EXPECT_EQ(carried, (std::set<std::string>{"n1", "n2", "m3"}));

  // From that state on, nothing is carried again.
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('n3', 'c2', 'INBOUND', '李四', '还在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:40:00.000Z')");
  auto next = other.poll(state().db_path(), inputs, delta->revision);
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(next->text);
  EXPECT_TRUE(json::parse(*next->text)->find("updated_messages")->as_array().empty());
}

// The feed of messages changed in place keeps no row of a deleted message
// but the newest one, which the next number is counted from: a view holding
// that number still gets the updates after it, and purged history leaves
// nothing behind.
TEST_F(PollCacheTest, DeletedMessagesLeaveTheUpdatesFeedWithoutLosingLaterUpdates) {
  exec(kFixture);
  // m1 below c1's newest two, which its list carries anyway.
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('n1', 'c1', 'INBOUND', '张三', '在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:01.000Z'),"
       "('n2', 'c1', 'INBOUND', '张三', '快点', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:02.000Z')");
  exec("UPDATE messages SET status = 'READ' WHERE id = 'm3'");
  exec("UPDATE messages SET status = 'WITHDRAWN' WHERE id = 'm2'");
  const PollInputs inputs = *current_poll_inputs(state());
  const std::string revision = revision_named(front_end_poll(""), poll(false));

  // m2 holds the newest number; m3 an older one.
  exec("DELETE FROM messages WHERE id IN ('m2', 'm3')");
  auto connection = db::open_database(state().db_path());
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(db::query_single_row(*connection,
                                 "SELECT COUNT(*) FROM message_updates WHERE message_rowid NOT IN "
                                 "(SELECT rowid FROM messages)",
                                 {}, db::int_column0)
                .value_or(-1),
            1);

  exec("UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = 'm1'");
  PollCache other;
  auto delta = other.poll(state().db_path(), inputs, revision);
  ASSERT_TRUE(delta) << delta.error();
  ASSERT_TRUE(delta->text);
  const json::Value answer = *json::parse(*delta->text);
  std::vector<std::string> updated;
  for (const auto& message : answer.find("updated_messages")->as_array()) {
    updated.emplace_back(*message.find("id")->string_if());
  }
  EXPECT_EQ(updated, std::vector<std::string>{"m1"});
}

// What a delta can and cannot follow of the stores: a store's own row moves
// with every reception cycle (state, heartbeat) and comes as a changed
// member; a store added takes its conversations into the lists without a
// change of theirs, which only a full answer shows.
TEST_F(PollCacheTest, AStoreThatOnlyBeatsStillAnswersADeltaAndANewStoreTheFullAnswer) {
  exec(kFixture);
  std::string full = poll(false);
  std::string revision = revision_named(front_end_poll(""), full);
  json::Value held = *lumora::testing::poll_snapshots(full);

  exec("UPDATE stores SET last_heartbeat = '2026-03-10T15:20:00.000Z', runtime_updated_at = "
       "'2026-03-10T15:20:00.000Z', health_message = '接待中' WHERE id = 's1';"
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('n1', 'c2', 'INBOUND', '李四', '在吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:20:00.000Z')");
  auto applied = lumora::testing::apply_poll_answer(front_end_poll(revision), held, revision);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, lumora::testing::PollAnswerKind::kDelta);
  EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(poll(false))));

  exec("PRAGMA foreign_keys = OFF;"
       "INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, last_activity, "
       "created_at) VALUES ('c3', 's2', '王五', 'ref-3', 'AUTO', '你好', '2026-03-10T15:25:00.000Z', "
       "'2026-03-10T15:25:00.000Z');"
       "PRAGMA foreign_keys = ON;");
  applied = lumora::testing::apply_poll_answer(front_end_poll(revision), held, revision);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, lumora::testing::PollAnswerKind::kDelta);
  EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(poll(false))))
      << "a conversation of no store is not listed";
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s2', 'jd', '二号店', "
       "'2026-03-02T00:00:00.000Z', '2026-03-02T00:00:00.000Z')");
  applied = lumora::testing::apply_poll_answer(front_end_poll(revision), held, revision);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, lumora::testing::PollAnswerKind::kFull);
  EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(poll(false))));
}

// A store added while a buyer writes on: the poll answers whole, and the
// whole answer still names every buyer's message since the held revision,
// the one a later answer and message pushed out of the conversation's
// newest too (the front end's alert reads them from there).
TEST_F(PollCacheTest, AWholeAnswerToAHeldRevisionNamesTheBuyersMessagesSince) {
  exec(kFixture);
  const std::string full = poll(false);
  const std::string revision = revision_named(front_end_poll(""), full);
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('q1', 'c1', 'INBOUND', '张三', '我要退款', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:20:00.000Z'),"
       "('q2', 'c1', 'OUTBOUND', 'AI', '转人工处理', 'SENT', 'AI', '2026-03-10T15:20:01.000Z'),"
       "('q3', 'c1', 'INBOUND', '张三', '好的', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:20:02.000Z'),"
       "('q4', 'c1', 'OUTBOUND', 'AI', '请稍等', 'SENT', 'AI', '2026-03-10T15:20:03.000Z');"
       "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s2', 'jd', '二号店', "
       "'2026-03-02T00:00:00.000Z', '2026-03-02T00:00:00.000Z')");
  const auto answer = json::parse(front_end_poll(revision));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->find("delta"), nullptr) << "a store added is answered whole";
  const auto ids = [](const json::Value* messages) {
    std::vector<std::string> out;
    if (messages != nullptr) {
      for (const auto& message : messages->as_array()) out.push_back(message.find("id")->as_string());
    }
    return out;
  };
  EXPECT_EQ(ids(answer->find("customer_messages")), (std::vector<std::string>{"q1", "q3"}));
  const auto shown = ids(answer->find("app")->find("messages"));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "q1"), 0) << "the snapshot alone no longer carries it";
  json::Value whole = *answer;
  whole.as_object().erase("customer_messages");
  whole.as_object().erase("revision");
  EXPECT_EQ(json::to_text(whole), json::to_text(*lumora::testing::poll_snapshots(poll(false))));
}

// A row without an id (written by another tool on the file: the schema lets
// SQLite keep one) cannot be listed, and while it is there the snapshots
// fail with the database's text. Once it is gone, its marks in the change
// feeds stay: a front end holding a revision from before still gets what
// changed since, in the process that answered it then and in any other.
TEST_F(PollCacheTest, ARowWithoutAnIdOnceGoneLeavesEveryLaterPollAnswered) {
  exec(kFixture);
  struct Case {
    std::string_view table;
    std::string_view insert;
  };
  const Case cases[] = {
      {"rules", "INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at) "
                "VALUES (NULL, '坏', 'contains', 'x', 'y', 't0', 't0')"},
      {"knowledge", "INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES (NULL, '坏', 'y', 't0', 't0')"},
      {"replacements", "INSERT INTO replacements (id, source, target, scope, created_at, updated_at) "
                       "VALUES (NULL, '坏', '好', 'all', 't0', 't0')"},
      {"products", "INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
                   "VALUES (NULL, 's1', 'pp-x', '坏', 't0', 't0')"},
      {"conversations", "INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
                        "VALUES (NULL, 's1', '坏', '2026-03-10T15:40:00.000Z', 't0')"},
      {"listing_drafts", "INSERT INTO listing_drafts (id, store_id, source_product_name, created_at, updated_at) "
                         "VALUES (NULL, 's1', '坏', 't0', 't0')"},
  };
  std::string full = poll(false);
  std::string revision = revision_named(front_end_poll(""), full);
  json::Value held = *lumora::testing::poll_snapshots(full);
  const PollInputs inputs = *current_poll_inputs(state());
  int step = 0;
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.table);
    exec(bad.insert);
    exec("DELETE FROM " + std::string(bad.table) + " WHERE id IS NULL");
    // Every list and the conversations change after it.
    ++step;
    exec(fmt::format(
        "UPDATE rules SET name = '发货{0}' WHERE id = 'r1'; UPDATE knowledge SET title = '运费{0}' WHERE id = 'k1';"
        "UPDATE replacements SET target = '您{0}' WHERE id = 'p1'; UPDATE products SET title = '保温杯{0}' WHERE id = "
        "'prod-1'; UPDATE conversations SET customer_name = '张三{0}' WHERE id = 'c1';",
        step));
    const std::string answer = front_end_poll(revision);
    PollCache other;
    auto elsewhere = other.poll(state().db_path(), inputs, revision);
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    ASSERT_TRUE(elsewhere->text);
    EXPECT_TRUE(elsewhere->text->starts_with(R"({"delta":true)"));
    auto applied = lumora::testing::apply_poll_answer(answer, held, revision);
    ASSERT_TRUE(applied) << applied.error() << ": " << answer.substr(0, 200);
    EXPECT_EQ(*applied, lumora::testing::PollAnswerKind::kDelta);
    EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(poll(false))));
  }
}

// A message deleted from the end of the table (a manual reply whose send was
// never clicked is removed again, a store's messages purged) frees its rowid
// for the next message. The buyers' messages stored since a revision still
// all arrive, and none of those that were there already.
// The application snapshot's answer to a holder of the current revision is
// an empty delta of the poll's form, which leaves what it holds as it is.
TEST_F(PollCacheTest, TheApplicationAnswerToTheCurrentRevisionIsAnEmptyDelta) {
  exec(kFixture);
  const std::string full = poll(false);
  const std::string revision = revision_named(front_end_poll(""), full);
  const PollInputs inputs = *current_poll_inputs(state());
  auto connection = db::open_database(state().db_path());
  ASSERT_TRUE(connection) << connection.error();
  auto same = answers().poll_cache().app_answer_since(*connection, inputs, revision);
  ASSERT_TRUE(same) << same.error();
  ASSERT_TRUE(same->delta) << same->text.substr(0, 80);
  const json::Value delta = *json::parse(same->text);
  EXPECT_EQ(json::to_text(*delta.find("app")), "{}");
  EXPECT_TRUE(delta.find("conversations")->as_array().empty());
  const json::Value held = *lumora::testing::poll_snapshots(full);
  auto merged = lumora::testing::merge_poll_delta(held, delta);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(json::to_text(*merged), json::to_text(held));
}

TEST_F(PollCacheTest, BuyerMessagesOnRowidsFreedSinceTheRevisionStillArrive) {
  exec(kFixture);
  const PollInputs inputs = *current_poll_inputs(state());
  auto insert = [this](std::string_view id, std::string_view conversation, std::string_view at) {
    exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                     "VALUES ('{}', '{}', 'INBOUND', '顾客', '我要人工', 'RECEIVED', 'CUSTOMER', '{}')",
                     id, conversation, at));
  };
  // What a poll from `revision` names as arrived, and the revision it answers.
  auto arrived_since = [&](const std::string& revision) {
    PollCache other;
    auto delta = other.poll(state().db_path(), inputs, revision);
    EXPECT_TRUE(delta) << delta.error();
    std::vector<std::string> ids;
    if (!delta || !delta->text) {
      ADD_FAILURE() << "no delta";
      return std::pair(ids, std::string());
    }
    const json::Value answer = *json::parse(*delta->text);
    if (const json::Value* arrived = answer.find("customer_messages")) {
      for (const auto& message : arrived->as_array()) ids.emplace_back(*message.find("id")->string_if());
    } else {
      ADD_FAILURE() << "a full answer: " << delta->text->substr(0, 200);
    }
    return std::pair(ids, delta->revision);
  };

  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('pending', 'c2', 'OUTBOUND', '人工客服', '稍等', 'SEND_UNCONFIRMED', 'MANUAL', '2026-03-10T15:20:00.000Z')");
  const std::string first = revision_named(front_end_poll(""), poll(false));

  exec("DELETE FROM messages WHERE id = 'pending'");
  insert("n1", "c1", "2026-03-10T15:30:00.000Z");
  const auto [after_first, second] = arrived_since(first);
  EXPECT_EQ(after_first, (std::vector<std::string>{"n1"}));

  // The newest message and an older buyer message in one statement: the
  // next two take both their rowids.
  exec("DELETE FROM messages WHERE id IN ('n1', 'm3')");
  insert("n2", "c2", "2026-03-10T15:31:00.000Z");
  insert("n3", "c1", "2026-03-10T15:32:00.000Z");
  EXPECT_EQ(arrived_since(second).first, (std::vector<std::string>{"n2", "n3"}));
  EXPECT_EQ(arrived_since(first).first, (std::vector<std::string>{"n2", "n3"}));
}

// A revision names a state of one file: a copy of it (a backup restored, a
// home copied) that went another way with as many changes is answered in
// full, never with a delta the held lists cannot take.
// The answer that follows a committed change reads the snapshot after
// writing the approval channels that enabled accounts still lack. When that
// write is refused (a full disk; here a trigger refusing it) the answers are
// read all the same, the application's, the operations' and the poll's,
// instead of telling the seller nothing was saved; a later answer writes
// the channel.
TEST_F(PollCacheTest, AnApprovalChannelThatCannotBeWrittenFailsNoAnswer) {
  exec(kFixture);
  exec("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, enabled, "
       "auto_reconnect, login_status, verification_state, adapter_state, created_at, updated_at) VALUES "
       "('a1', 's1', 'meituan', '美团主号', 'p-1', '', 1, 1, 'LOGGED_IN', 'VERIFIED', '', 't0', 't0')");
  exec("CREATE TRIGGER refuse_channel BEFORE INSERT ON platform_approval_channels "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto connection = db::open_database(state().db_path());
  ASSERT_TRUE(connection) << connection.error();
  auto app = answers().poll_cache().app_answer(*connection, *current_poll_inputs(state()));
  EXPECT_TRUE(app) << app.error();
  auto operations = answers().poll_cache().operations_answer(*connection);
  EXPECT_TRUE(operations) << operations.error();
  EXPECT_NE(front_end_poll(""), "");
  auto channels = db::query_rows(connection_, "SELECT account_id FROM platform_approval_channels", db::text_column0);
  ASSERT_TRUE(channels) << channels.error();
  EXPECT_TRUE(channels->empty());

  exec("DROP TRIGGER refuse_channel");
  EXPECT_NE(front_end_poll(""), "");
  channels = db::query_rows(connection_, "SELECT account_id FROM platform_approval_channels", db::text_column0);
  ASSERT_TRUE(channels) << channels.error();
  EXPECT_EQ(*channels, std::vector<std::string>{"a1"});
}

TEST_F(PollCacheTest, ARevisionOfAnotherFileGetsTheFullAnswer) {
  exec(kFixture);
  const std::filesystem::path copy = state().db_path().parent_path() / "copy.sqlite3";
  exec(fmt::format("VACUUM INTO '{}'", copy.string()));
  exec("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
       "('n1', 'c1', 'INBOUND', '张三', '发货了吗', 'RECEIVED', 'CUSTOMER', '2026-03-10T15:30:00.000Z')");
  const std::string revision = revision_named(front_end_poll(""), poll(false));

  auto connection = db::open_database(copy);
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE(db::execute_sql(*connection,
                              "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                              "created_at) VALUES "
                              "('x1', 'c2', 'INBOUND', '李四', '在吗', 'RECEIVED', 'CUSTOMER', "
                              "'2026-03-10T15:31:00.000Z'),"
                              "('x2', 'c2', 'INBOUND', '李四', '人呢', 'RECEIVED', 'CUSTOMER', "
                              "'2026-03-10T15:32:00.000Z')",
                              {}));
  PollCache other;
  auto answer = other.poll(copy, *current_poll_inputs(state()), revision);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->text);
  auto full = full_poll_answer(state(), *connection);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*answer->text, *full);
}

// A revision no answer of this file named, whatever its text, gets the full
// answer: counters ahead of every feed (a message rowid or audit id never
// reached, with a genuine base), numbers past any counter, signs, cut or
// added digests, another version's text.
TEST_F(PollCacheTest, ACraftedRevisionGetsTheFullAnswer) {
  exec(kFixture);
  const std::string full = poll(false);
  const std::string revision = revision_named(front_end_poll(""), full);
  const auto genuine = parse_poll_revision(revision);
  ASSERT_TRUE(genuine);
  const auto with = [&](auto change) {
    PollRevision crafted = *genuine;
    change(crafted);
    return poll_revision_text(crafted);
  };
  const std::string counters = revision.substr(0, revision.find('.', 2));
  const std::vector<std::string> crafted = {
      with([](PollRevision& r) { r.message_rowid += 1000; }),
      with([](PollRevision& r) { r.audit_high_id += 1000; }),
      with([](PollRevision& r) { r.change = std::numeric_limits<std::int64_t>::max(); }),
      with([](PollRevision& r) { r.digests.pop_back(); }),
      with([](PollRevision& r) { r.operations_digests.push_back(7); }),
      "8.99999999999999999999999" + revision.substr(counters.size()),
      "8.-1" + revision.substr(counters.size()),
      revision + "0",
      revision.substr(0, revision.size() - 1),
      "7." + revision.substr(2),
      std::string(revision.size(), '7'),
  };
  const PollInputs inputs = *current_poll_inputs(state());
  for (const std::string& text : crafted) {
    SCOPED_TRACE(text);
    PollCache other;
    auto outcome = other.poll(state().db_path(), inputs, text);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->text);
    EXPECT_EQ(*outcome->text, full);
  }
}

// On a file system that keeps no birth time (ramfs, in a user and mount
// namespace of its own) no file can be told from another: a revision of one
// home given to another home whose counters have passed it (the same store
// numbers, one conversation more) gets that home's full answer, and so
// does any revision of another process.
TEST_F(PollCacheTest, ARevisionOfAnotherHomeGetsTheFullAnswerWhereFilesKeepNoBirthTime) {
  if (lumora::testing::run_process({"/usr/bin/env", "unshare", "-rm", "true"}).exit_code != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  const std::string script = R"sh(
set -e
mnt=$1 inv=$2 db=data/app.lumora.workstation/kestrelon.sqlite3
mount -t ramfs ramfs "$mnt"
for home in a b; do
  "$inv" --home "$mnt/$home" add_store '{"input":{"name":"一号店","platform":"taobao","account_label":"主号","mode":"auto"}}' >/dev/null
done
conversation="INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) VALUES"
/usr/bin/sqlite3 "$mnt/a/$db" "$conversation ('a1', '001', '甲', '2026-03-10T15:00:00.000Z', 't0')"
/usr/bin/sqlite3 "$mnt/b/$db" "$conversation ('b1', '001', '乙', '2026-03-10T15:00:00.000Z', 't0'), ('b2', '001', '丙', '2026-03-10T15:01:00.000Z', 't0')"
revision=$("$inv" --home "$mnt/a" poll_platform_sessions '{"knownRevision":""}' | sed -n 's/.*"revision":"\([^"]*\)"}$/\1/p')
test -n "$revision"
# Each answer without its revision, which names the process that gave it.
unnamed='s/,"revision":"[^"]*"}$/}/'
"$inv" --home "$mnt/b" poll_platform_sessions "{\"knownRevision\":\"$revision\"}" | sed "$unnamed" > "$mnt/since"
"$inv" --home "$mnt/b" poll_platform_sessions '{"knownRevision":""}' | sed "$unnamed" > "$mnt/full"
if cmp -s "$mnt/since" "$mnt/full"; then echo full; else head -c 40 "$mnt/since"; fi
)sh";
  testing::TempDir mount_point;
  const auto result = lumora::testing::run_process({"/usr/bin/env", "unshare", "-rm", "/bin/sh", "-c", script, "sh",
                                                    mount_point.path().string(), LUMORA_INVOKE_PATH});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "full\n");
}

// A file from before the counters gets them at the next start with the
// newest audit id already taken as read: the running token sum neither
// counts the old rows twice nor misses the new ones.
TEST_F(PollCacheTest, AFileFromBeforeTheCountersSumsItsUsageOnce) {
  exec(kFixture);
  exec(R"sql(
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
VALUES ('message.incoming_processed', 'conversation', 'c1', '{"modelUsage":{"promptTokens":5}}', '2026-03-10T15:01:00.000Z');
)sql");
  auto triggers = db::query_rows(connection_, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%revision%'",
                                 db::text_column0);
  ASSERT_TRUE(triggers) << triggers.error();
  ASSERT_FALSE(triggers->empty());
  for (const auto& name : *triggers) exec("DROP TRIGGER " + name);
  exec("DROP TABLE snapshot_revisions");
  ASSERT_TRUE(db::init_database(state().db_path()));

  ASSERT_EQ(poll(true), poll(false));
  exec(R"sql(
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
VALUES ('message.incoming_processed', 'conversation', 'c2', '{"modelUsage":{"promptTokens":9}}', '2026-03-10T15:02:00.000Z');
)sql");
  const std::string cached = poll(true);
  EXPECT_EQ(cached, poll(false));
  EXPECT_NE(cached.find(R"("totalPromptTokens":114,)"), std::string::npos);
}

// A counter row gone (another tool's delete) leaves nothing to key on: what
// the counter counts is read again at every poll until the next start writes
// the row again, and each answer is still a full build's.
TEST_F(PollCacheTest, AMissingCounterRowRebuildsWhatItCountsAtEveryPoll) {
  exec(kFixture);
  struct Case {
    std::string_view counter;
    std::string_view before;  // run while the row still stands
    std::string_view change;
  };
  const std::vector<Case> cases = {
      {"conversations", "", "UPDATE conversations SET customer_name = '王五' WHERE id = 'c1'"},
      {"rules", "", "UPDATE rules SET response = '24 小时内发货' WHERE id = 'r1'"},
      // read by both snapshots
      {"inventory", "", "UPDATE inventory SET on_hand = on_hand + 7 WHERE id = 'inv-1'"},
      // the running token sum goes on past the last id while this stands
      {"audit_events.reordered",
       "INSERT INTO audit_events (id, action, entity_type, entity_id, detail_json, created_at) "
       "VALUES (100, 'message.incoming_processed', 'conversation', 'c1', '{\"modelUsage\":{\"promptTokens\":5}}', "
       "'2026-03-10T15:01:00.000Z')",
       "INSERT INTO audit_events (id, action, entity_type, entity_id, detail_json, created_at) "
       "VALUES (50, 'message.incoming_processed', 'conversation', 'c2', '{\"modelUsage\":{\"promptTokens\":9}}', "
       "'2026-03-10T15:02:00.000Z')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    if (!c.before.empty()) exec(c.before);
    ASSERT_EQ(poll(true), poll(false));
    exec(fmt::format("DELETE FROM snapshot_revisions WHERE name = '{}'", c.counter));
    const std::string before = poll(true);
    ASSERT_EQ(before, poll(false));
    exec(c.change);
    const std::string after = poll(true);
    EXPECT_EQ(after, poll(false));
    EXPECT_NE(after, before) << "the change shows";
    EXPECT_EQ(poll(true), after) << "a second poll answers the same";

    // The next start writes the row again.
    ASSERT_TRUE(db::init_database(state().db_path()));
    auto rows = db::query_single_row(
        connection_, fmt::format("SELECT COUNT(*) FROM snapshot_revisions WHERE name = '{}'", c.counter), {},
        db::int_column0);
    ASSERT_TRUE(rows) << db::db_error_text(rows.error());
    EXPECT_EQ(*rows, 1);
    EXPECT_EQ(poll(true), poll(false));
  }
}

// The counters must cover every table the full build reads, and a poll must
// not write.
TEST_F(PollCacheTest, EveryTableTheSnapshotsReadIsCounted) {
  exec(kFixture);
  struct Seen {
    std::set<std::string> read;
    std::set<int> writes;
  } seen;
  auto connection = db::open_database(state().db_path());
  ASSERT_TRUE(connection) << connection.error();
  sqlite3_set_authorizer(
      connection->handle(),
      [](void* context, int action, const char* table, const char*, const char*, const char*) {
        auto& seen = *static_cast<Seen*>(context);
        if (action == SQLITE_READ && table != nullptr) seen.read.insert(table);
        if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) seen.writes.insert(action);
        return SQLITE_OK;
      },
      &seen);
  ASSERT_TRUE(full_poll_answer(state(), *connection));
  ASSERT_TRUE(cached_poll_answer(answers().poll_cache(), state(), *connection));
  sqlite3_set_authorizer(connection->handle(), nullptr, nullptr);

  std::set<std::string> uncounted;
  for (const auto& table : seen.read) {
    // The change feeds only name which conversations, drafts and list items
    // to read or send again, and the cuts of the messages' end and the
    // removals are written by deletes of messages, the updates by updates; the counters of the
    // tables they follow decide whether anything moved.
    bool counted = table == "snapshot_revisions" || table == "conversation_changes" ||
                   table == "listing_draft_changes" || table == "list_item_changes" ||
                   table == "message_tail_cuts" || table == "message_removals" ||
                   table == "message_updates" || table.starts_with("sqlite_");
    for (std::string_view revised : db::kRevisedTables) counted = counted || table == revised;
    if (!counted) uncounted.insert(table);
  }
  EXPECT_EQ(uncounted, std::set<std::string>{});
  EXPECT_TRUE(seen.read.contains("messages"));
  EXPECT_EQ(seen.writes, std::set<int>{});
}

std::set<std::string> ids_of(const json::Value& list, std::string_view member) {
  std::set<std::string> ids;
  for (const auto& item : list.as_array()) {
    if (auto id = item.find(member)->string_if()) ids.insert(std::string(*id));
  }
  return ids;
}

// The running program's learning candidates, kept by conversation, are after
// any sequence of steps what counting every message afresh gives: buyers'
// questions and the AI's answers of every source and status, many at the
// same millisecond; a draft approved and sent or withdrawn; a question's
// status moving; messages deleted or moved; a conversation moving store or
// deleted; knowledge learnt from a question, confirmed for one store, some
// or all, edited, unapproved and deleted; an older answer sent, queued or
// cancelled in place; an answer's source or a message's time rewritten and
// a message written again under its id by another tool; now and then
// several steps between two polls. More groups than are
// shown, so that the order and the cut decide.
TEST_F(PollCacheTest, TheLearningCandidatesFollowEveryStepAsACountAfresh) {
  exec(kFixture);
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s2', 'jd', '二号店', 't0', 't0');");
  std::vector<std::string> conversations = {"c1", "c2"};
  for (int i = 3; i <= 10; ++i) {
    conversations.push_back(fmt::format("c{}", i));
    exec(fmt::format("INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
                     "VALUES ('c{0}', 's{1}', '客{0}', 't0', 't0');",
                     i, 1 + i % 2));
  }
  const unsigned seed = 6060;
  std::mt19937 random(seed);
  auto pick = [&random](std::size_t count) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
  };
  // Like questions written apart: one key, several texts.
  auto question_text = [&](std::size_t topic) {
    constexpr std::string_view kForms[] = {"问题{}", "问题 {}？", "问题{}!"};
    return fmt::format(fmt::runtime(kForms[pick(3)]), topic);
  };
  constexpr std::string_view kSources[] = {"AI:model", "FALLBACK", "RELEVANCE_GUARD:low", "RULE:r1", "AI"};
  constexpr std::string_view kStatuses[] = {"SENT", "DRAFT", "CANCELLED", "FAILED"};
  // More groups than are shown from the start.
  for (int i = 0; i < 40; ++i) {
    exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
                     "VALUES ('q{0}', 'c{1}', 'INBOUND', '买家', '问题{0}', 'RECEIVED', 'CUSTOMER', '{2}'), "
                     "('r{0}', 'c{1}', 'OUTBOUND', 'AI', '答', 'SENT', 'AI:model', '{2}');",
                     i, 3 + i % 8, fmt::format("2026-03-10T15:1{}:00.000Z", i % 3)));
  }
  int next = 0;
  std::size_t most_shown = 0;
  for (int step = 0; step < 240; ++step) {
    const std::size_t kind = pick(19);
    SCOPED_TRACE(fmt::format("seed {}, step {}, change {}", seed, step, kind));
    const std::string conversation = conversations[pick(conversations.size())];
    // Few distinct times, so that equal ones are common.
    const std::string at = fmt::format("2026-03-10T15:{:02d}:00.000Z", 20 + step / 8 + static_cast<int>(pick(2)));
    ++next;
    const auto answer = [&] {
      // Mostly the AI's own, now and then a person's or a rule's.
      const bool own = pick(4) != 0;
      return fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                         "confidence, created_at) VALUES ('a{}', '{}', 'OUTBOUND', '{}', '答{}', '{}', '{}', {}, '{}');",
                         next, conversation, own || pick(2) == 0 ? "AI" : "人工客服", next,
                         own ? kStatuses[pick(2)] : kStatuses[pick(4)], own ? kSources[pick(3)] : kSources[pick(5)],
                         pick(2) == 0 ? "NULL" : "0.7", at);
    };
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 14:
      case 15:
        // A question, mostly answered at once.
        exec(fmt::format("INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                         "created_at) VALUES ('n{}', '{}', 'INBOUND', '买家', '{}', 'RECEIVED', 'CUSTOMER', '{}');",
                         next, conversation, question_text(pick(60)), at) +
             (pick(3) != 0 ? answer() : std::string()));
        break;
      case 4:
      case 5:
        exec(answer());
        break;
      case 6:
        // A draft approved and sent, or withdrawn.
        exec(fmt::format("UPDATE messages SET status = '{}' WHERE rowid = (SELECT MAX(rowid) FROM messages WHERE "
                         "conversation_id = '{}' AND direction = 'OUTBOUND');",
                         pick(2) == 0 ? "SENT" : "CANCELLED", conversation));
        break;
      case 7:
        exec(fmt::format("UPDATE messages SET status = '{}' WHERE rowid = (SELECT MAX(rowid) FROM messages WHERE "
                         "conversation_id = '{}' AND direction = 'INBOUND');",
                         pick(2) == 0 ? "READ" : "received", conversation));
        break;
      case 8:
        exec(fmt::format("DELETE FROM messages WHERE rowid = (SELECT rowid FROM messages WHERE conversation_id = '{}' "
                         "ORDER BY random() LIMIT 1);",
                         conversation));
        break;
      case 9:
        exec(fmt::format("UPDATE messages SET conversation_id = '{}' WHERE rowid = (SELECT MAX(rowid) FROM messages "
                         "WHERE conversation_id = '{}');",
                         conversations[pick(conversations.size())], conversation));
        break;
      case 10:
        if (pick(8) == 0 && conversations.size() > 4) {
          exec(fmt::format("DELETE FROM messages WHERE conversation_id = '{0}'; DELETE FROM conversations WHERE id = '{0}';",
                           conversation));
          std::erase(conversations, conversation);
        } else {
          exec(fmt::format("UPDATE conversations SET store_id = '{}', customer_name = '客{}' WHERE id = '{}';",
                           pick(2) == 0 ? "s1" : "s2", next, conversation));
        }
        break;
      case 11:
        // Learnt from the latest question, or confirmed for one store, some or all.
        exec(fmt::format("INSERT INTO knowledge (id, title, question, answer, approved, source_message_id, store_id, "
                         "applies_to_all_stores, store_ids_json, created_at, updated_at) "
                         "SELECT 'k{0}', '学', {1}, '答', 1, {2}, '{3}', {4}, '{5}', 't', 't' FROM messages "
                         "WHERE direction = 'INBOUND' ORDER BY rowid DESC LIMIT 1;",
                         next, pick(2) == 0 ? "text" : "''", pick(2) == 0 ? "id" : "''", pick(2) == 0 ? "s1" : "s2",
                         pick(4) == 0 ? 1 : 0, pick(3) == 0 ? R"(["s1","s2"])" : "[]"));
        break;
      case 12:
        exec(fmt::format("UPDATE knowledge SET question = '{}', approved = {}, store_id = '{}' WHERE id = (SELECT id "
                         "FROM knowledge ORDER BY random() LIMIT 1);",
                         question_text(pick(60)), pick(3) == 0 ? 0 : 1, pick(2) == 0 ? "s1" : "s2"));
        break;
      case 13:
        exec(pick(2) == 0 ? "DELETE FROM knowledge WHERE id = (SELECT id FROM knowledge ORDER BY random() LIMIT 1);"
                          : "UPDATE knowledge SET answer = answer || '。' WHERE id = (SELECT id FROM knowledge "
                            "ORDER BY random() LIMIT 1);");
        break;
      case 16:
        exec(fmt::format("UPDATE messages SET status = '{}' WHERE rowid = (SELECT rowid FROM messages WHERE "
                         "conversation_id = '{}' AND direction = 'OUTBOUND' ORDER BY random() LIMIT 1);",
                         kStatuses[pick(3)], conversation));
        break;
      case 17:
        exec(fmt::format("INSERT OR REPLACE INTO messages (id, conversation_id, direction, sender, text, status, "
                         "source, confidence, created_at) SELECT id, conversation_id, direction, sender, text || '{}', "
                         "status, source, confidence, created_at FROM messages WHERE conversation_id = '{}' "
                         "ORDER BY random() LIMIT 1;",
                         pick(2) == 0 ? "" : "呢", conversation));
        break;
      case 18:
        exec(pick(2) == 0 ? fmt::format("UPDATE messages SET source = '{}' WHERE rowid = (SELECT rowid FROM messages "
                                        "WHERE conversation_id = '{}' AND direction = 'OUTBOUND' ORDER BY random() "
                                        "LIMIT 1);",
                                        kSources[pick(5)], conversation)
                          : fmt::format("UPDATE messages SET created_at = '{}' WHERE rowid = (SELECT rowid FROM "
                                        "messages WHERE conversation_id = '{}' ORDER BY random() LIMIT 1);",
                                        at, conversation));
        break;
    }
    if (pick(4) == 0 && step + 1 < 240) continue;  // more steps before the next poll
    const std::string cached = poll(true);
    ASSERT_EQ(cached, poll(false));
    const json::Value full = *lumora::testing::poll_snapshots(cached);
    std::map<std::string, std::size_t> per_store;
    for (const auto& candidate : full.find("app")->find("learning_candidates")->as_array()) {
      most_shown = std::max(most_shown, ++per_store[std::string(*candidate.find("store_id")->string_if())]);
    }
  }
  EXPECT_EQ(most_shown, customer::kMaxLearningCandidates) << "a store's cut was reached";
}

// A writer adds a store and its conversation in one transaction while two
// threads poll: no answer shows one without the other.
TEST_F(PollCacheTest, EachAnswerShowsOneCommittedState) {
  constexpr int kPairs = 150;
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 0; i < kPairs; ++i) {
      exec(fmt::format(
          "BEGIN IMMEDIATE;"
          "INSERT INTO stores (id, platform, name, created_at, updated_at) "
          "VALUES ('w{0}', 'jd', '店{0}', '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z');"
          "INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
          "VALUES ('wc{0}', 'w{0}', '客{0}', '2026-03-10T15:00:00.000Z', '2026-03-10T15:00:00.000Z');"
          "COMMIT;",
          i));
    }
    writing = false;
  });

  // Even rounds ask the poll, odd ones build the snapshot afresh as the
  // commands that answer it do.
  std::atomic<int> polls = 0;
  auto poller = [&] {
    int round = 0;
    do {
      std::set<std::string> stores;
      std::set<std::string> conversation_stores;
      std::size_t conversations = 0;
      if (round++ % 2 == 0) {
        const std::string answer = poll(true);
        auto parsed = json::parse(answer);
        ASSERT_TRUE(parsed) << answer.substr(0, 200);
        const json::Value& app = *parsed->find("app");
        stores = ids_of(*app.find("stores"), "id");
        conversation_stores = ids_of(*app.find("conversations"), "store_id");
        conversations = app.find("conversations")->as_array().size();
      } else {
        auto connection = db::open_database(state().db_path());
        ASSERT_TRUE(connection) << connection.error();
        auto snapshot = build_app_snapshot(state(), *connection);
        ASSERT_TRUE(snapshot) << snapshot.error();
        for (const auto& store : snapshot->stores) stores.insert(store.id);
        for (const auto& conversation : snapshot->conversations) conversation_stores.insert(conversation.store_id);
        conversations = snapshot->conversations.size();
      }
      EXPECT_EQ(stores, conversation_stores);
      EXPECT_EQ(conversations, stores.size());
      ++polls;
    } while (writing);
  };
  std::thread first(poller);
  std::thread second(poller);
  writer.join();
  first.join();
  second.join();
  EXPECT_GT(polls.load(), 2);
  EXPECT_EQ(poll(true), poll(false));
}

}  // namespace
}  // namespace lumora::app
