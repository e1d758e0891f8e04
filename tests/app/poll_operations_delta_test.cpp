// The poll's operations snapshot follows the listing drafts by draft: after
// every step of a random (seeded) run of writes (drafts made, their plans and
// statuses changed, an earlier image version restored, drafts deleted, a
// product deleted under a draft, stores added and removed, stock and
// approval changes, a listing command's answer read between two polls), the
// front end's poll with the revision it holds, answered by the program's
// cache or by another process's, merged into what it holds gives the full
// answer of the new state byte for byte; so does a listing command's answer
// to the revision the front end holds. An answer after the drafts alone
// changed carries those drafts and nothing else of either snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/poll_answer.h"
#include "app/poll_cache.h"
#include "common/json/json.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "operations/operations_snapshot.h"
#include "sessions/poll_platform_sessions.h"
#include "support/opened_home.h"
#include "support/poll_delta_merge.h"

namespace lumora::app {
namespace {

constexpr std::string_view kFixture = R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s1', 'taobao', '一号店', 1, 't0', 't0'), ('s2', 'jd', '二号店', 0, 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'taobao', '主号', 'p1', 't0', 't0');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
VALUES ('prod-1', 's1', 'pp-1', '保温杯', 't0', 't0'), ('prod-2', 's2', 'pp-2', '茶壶', 't0', 't0');
INSERT INTO inventory (id, product_id, updated_at) VALUES ('inv-1', 'prod-1', 't0');
)sql";

class PollOperationsDeltaTest : public OpenedHomeTest {
 protected:
  // The front end's poll, answered by the program's cache through the
  // command, or by `other` as the command would answer it.
  std::string front_end_poll(const std::string& revision, PollCache* other) {
    if (other == nullptr) {
      command::CommandContext context(state().paths(), &state(), nullptr, &answers());
      auto answer = sessions::poll_platform_sessions(context, revision);
      EXPECT_TRUE(answer) << answer.error();
      return answer ? std::move(answer->text) : std::string{};
    }
    auto outcome = other->poll(state().db_path(), *current_poll_inputs(state()), revision);
    EXPECT_TRUE(outcome) << outcome.error();
    if (!outcome) return {};
    const std::string named = json::to_text(json::Value(outcome->revision));
    if (!outcome->text) return R"({"unchanged":true,"revision":)" + named + '}';
    outcome->text->pop_back();
    return *outcome->text + R"(,"revision":)" + named + '}';
  }

  void write(std::string_view sql, std::vector<db::SqlValue> values) {
    auto done = db::execute_sql(connection_, sql, values);
    ASSERT_TRUE(done) << db::db_error_text(done.error());
  }

  std::vector<std::string> ids(std::string_view sql) {
    auto rows = db::query_rows(connection_, sql, db::text_column0);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? std::move(*rows) : std::vector<std::string>{};
  }
};

TEST_F(PollOperationsDeltaTest, MergingEachAnswerIntoWhatIsHeldGivesTheFullAnswer) {
  exec(kFixture);
  enum Kind {
    kNewDraft,
    kChangeDraft,
    kRestoreVersion,
    kDeleteDraft,
    kDeleteProduct,
    kAddStore,
    kRemoveStore,
    kStock,
    kApproval,
    kListingAnswer,
    kKinds
  };
  constexpr std::string_view kKindNames[] = {"new draft",      "draft changed", "version restored", "draft deleted",
                                             "product deleted", "store added",   "store removed",    "stock",
                                             "approval",        "listing answer"};
  constexpr std::string_view kStatuses[] = {"DRAFT", "NEEDS_REVIEW", "READY_FOR_REVIEW", "APPROVED"};
  const unsigned seed = 60;
  std::mt19937 random(seed);
  auto pick = [&random](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  // A plan of a few items, each with its versions, as the image steps write it.
  auto plan = [&](int versions) {
    std::string text = "[";
    for (int item = 0; item < 4; ++item) {
      if (item > 0) text += ',';
      text += fmt::format(R"({{"kind":"main","index":{},"prompt":"白底主图","versions":[)", item);
      for (int version = 0; version < versions; ++version) {
        text += fmt::format(R"({}{{"path":"images/{}-{}.png"}})", version > 0 ? "," : "", item, version);
      }
      text += "]}";
    }
    return text + "]";
  };

  PollCache other;  // another process's cache
  std::string revision;
  json::Value held;
  int deltas = 0;
  int drafts_alone = 0;
  int drafts_by_item = 0;
  int store_count = 2;
  int listing_deltas = 0;
  for (int step = 0; step < 120; ++step) {
    const Kind kind = step == 0 ? kNewDraft : static_cast<Kind>(pick(kKinds));
    SCOPED_TRACE(fmt::format("seed {}, step {}: {}", seed, step, kKindNames[kind]));
    const std::vector<std::string> stores = ids("SELECT id FROM stores");
    const std::vector<std::string> drafts = ids("SELECT id FROM listing_drafts");
    // Times that often tie, so the list's order falls back on the ids.
    const std::string at = fmt::format("2026-03-10T15:{:02}:00.000Z", pick(6));
    bool drafts_only = false;
    std::string listing_answer;
    if (kind == kNewDraft || (drafts.empty() && (kind <= kDeleteDraft || kind == kListingAnswer))) {
      if (stores.empty()) continue;
      const std::vector<std::string> products = ids("SELECT id FROM products");
      std::optional<std::string> product;
      if (!products.empty() && pick(2) == 0) product = products[pick(products.size())];
      write("INSERT INTO listing_drafts (id, store_id, product_id, source_product_name, image_plan_json, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, '保温杯', ?4, 't0', ?5)",
            {fmt::format("d{}", step), stores[pick(stores.size())],
             product ? db::SqlValue(*product) : db::SqlValue(), plan(1), at});
      drafts_only = true;
    } else if (kind == kChangeDraft || kind == kRestoreVersion) {
      const std::string& id = drafts[pick(drafts.size())];
      if (kind == kChangeDraft) {
        // Sometimes only the status, under the draft's old time.
        const std::string status(kStatuses[pick(std::size(kStatuses))]);
        if (pick(3) == 0) {
          write("UPDATE listing_drafts SET status = ?2 WHERE id = ?1", {id, status});
        } else {
          write("UPDATE listing_drafts SET status = ?2, image_plan_json = ?3, updated_at = ?4 WHERE id = ?1",
                {id, status, plan(static_cast<int>(pick(4)) + 2), at});
        }
      } else {
        write("UPDATE listing_drafts SET image_plan_json = ?2, updated_at = ?3 WHERE id = ?1", {id, plan(1), at});
      }
      drafts_only = true;
    } else if (kind == kDeleteDraft) {
      write("DELETE FROM listing_drafts WHERE id = ?1", {drafts[pick(drafts.size())]});
      drafts_only = true;
    } else if (kind == kDeleteProduct) {
      const std::vector<std::string> products = ids("SELECT id FROM products");
      if (!products.empty()) write("DELETE FROM products WHERE id = ?1", {products[pick(products.size())]});
      write("INSERT OR IGNORE INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
            "SELECT ?1, id, ?1, '新品', 't0', 't0' FROM stores LIMIT 1",
            {fmt::format("prod-{}", step)});
    } else if (kind == kAddStore) {
      write("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES (?1, 'jd', '新店', 't0', 't0')",
            {fmt::format("s{}", ++store_count)});
    } else if (kind == kRemoveStore) {
      // Its drafts, products and accounts go with it.
      if (stores.size() > 1) write("DELETE FROM stores WHERE id = ?1", {stores[pick(stores.size())]});
    } else if (kind == kStock) {
      write("UPDATE inventory SET on_hand = on_hand + 1", {});
    } else if (kind == kApproval) {
      write("INSERT INTO workflow_tasks (id, task_type, status, created_at, updated_at) "
            "VALUES (?1, 'REFUND', 'PENDING_APPROVAL', 't0', 't0')",
            {fmt::format("w{}", step)});
    } else {
      // A listing command answers with the operations snapshot between two
      // polls: the program's kept drafts move on without a poll.
      const std::vector<std::string>& changed = drafts;
      write("UPDATE listing_drafts SET review_note = '已看过' WHERE id = ?1", {changed[pick(changed.size())]});
      auto connection = db::open_database(state().db_path());
      ASSERT_TRUE(connection) << connection.error();
      auto answered = answers().poll_cache().operations_answer(*connection);
      ASSERT_TRUE(answered) << answered.error();
      // The same answer to the front end, which names what it holds.
      if (!revision.empty()) {
        auto since = answers().poll_cache().operations_answer_since(*connection, revision);
        ASSERT_TRUE(since) << since.error();
        ASSERT_TRUE(since->delta) << "the whole snapshot for a revision of this file";
        listing_answer = std::move(since->text);
      }
      drafts_only = true;
    }

    const std::string full = full_poll_text();
    if (!listing_answer.empty()) {
      auto merged = lumora::testing::merge_poll_delta(held, *json::parse(listing_answer));
      ASSERT_TRUE(merged) << merged.error();
      EXPECT_EQ(json::to_text(*merged->find("operations")),
                json::to_text(*lumora::testing::poll_snapshots(full)->find("operations")))
          << "the listing answer merged into what the front end holds";
      EXPECT_LT(listing_answer.size(), full.size() / 2) << "more than the changed drafts";
      ++listing_deltas;
    }
    if (pick(4) == 0 && step != 119) continue;  // the front end polls later
    PollCache* answering = pick(3) == 0 ? &other : nullptr;
    const std::string answer = front_end_poll(revision, answering);
    auto applied = lumora::testing::apply_poll_answer(answer, held, revision);
    ASSERT_TRUE(applied) << applied.error() << ": " << answer.substr(0, 200);
    ASSERT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(full)))
        << "what the front end holds is the full answer";
    if (*applied != lumora::testing::PollAnswerKind::kDelta) continue;
    ++deltas;
    if (!drafts_only) continue;
    const json::Value delta = *json::parse(answer);
    // Drafts alone since the last answer (the front end did not skip a poll
    // over another kind of step): nothing else comes.
    if (json::to_text(*delta.find("app")) != "{}" || !delta.find("lists")->as_object().empty()) continue;
    ++drafts_alone;
    // The drafts whole only when that is shorter than by item.
    if (const json::Value* members = delta.find("operations")) {
      EXPECT_EQ(members->as_object().size(), 1u) << answer.substr(0, 300);
      EXPECT_NE(members->find("listing_drafts"), nullptr) << answer.substr(0, 300);
      EXPECT_EQ(delta.find("operation_lists"), nullptr);
    } else {
      ++drafts_by_item;
      EXPECT_LT(answer.size(), full.size() / 2) << "more than the changed drafts";
    }
  }
  EXPECT_GT(deltas, 40) << "the front end was answered with what changed";
  EXPECT_GT(drafts_alone, 15) << "steps that changed drafts alone";
  EXPECT_GT(drafts_by_item, 10) << "drafts sent by item";
  EXPECT_GT(listing_deltas, 5) << "listing answers as what changed";
}

// A listing command's answer between polls follows every table the
// operations snapshot reads, byte for byte as the snapshot read afresh.
TEST_F(PollOperationsDeltaTest, ListingAnswersBetweenPollsFollowEveryTableTheSnapshotReads) {
  exec(kFixture);
  const std::string_view writes[] = {
      "INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, created_at, updated_at) "
      "VALUES ('d1', 's1', '保温杯', '[]', 't0', 't0')",
      "UPDATE stores SET name = '一号旗舰店' WHERE id = 's1'",
      "UPDATE platform_accounts SET account_label = '副号', login_status = 'logged_in'",
      "UPDATE products SET title = '保温壶' WHERE id = 'prod-1'",
      "UPDATE inventory SET on_hand = on_hand + 3",
      "INSERT INTO erp_connections (id, name, status, created_at, updated_at) "
      "VALUES ('erp-1', '本地 ERP', 'CONNECTED', 't0', 't0')",
      "INSERT INTO workflow_tasks (id, task_type, status, store_id, created_at, updated_at) "
      "VALUES ('w1', 'REFUND', 'PENDING_APPROVAL', 's1', 't0', 't0')",
      "INSERT INTO approval_policies (id, name, task_types_json, created_at, updated_at) "
      "VALUES ('pol-1', '退款', '[\"refund\"]', 't0', 't0')",
      "UPDATE platform_approval_channels SET pending_count = pending_count + 1",
      "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s3', 'jd', '三号店', 't0', 't0')",
      "DELETE FROM stores WHERE id = 's2'",
  };
  for (std::string_view sql : writes) {
    SCOPED_TRACE(sql);
    write(sql, {});
    auto answered = answers().poll_cache().operations_answer(connection_);
    ASSERT_TRUE(answered) << answered.error();
    auto fresh = operations::load_operations_snapshot(connection_);
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_EQ(*answered, operations::serialize_operations_snapshot(*fresh));
  }
}

// Where the database file has no identity (a file system without birth
// times; here its name no longer leads to it while the connections keep it
// open, which no statx can see through either), a revision names the cache
// that gave it: that cache still answers a listing command with what changed.
TEST_F(PollOperationsDeltaTest, ListingAnswerFollowsTheCachesOwnRevisionWhereTheFileHasNoIdentity) {
  exec(kFixture);
  const std::string plan = R"([{"kind":"main","index":0,"prompt":"白底主图"}])";
  for (std::string_view id : {"d1", "d2"}) {
    write("INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, created_at, updated_at) "
          "VALUES (?1, 's1', '保温杯', ?2, 't0', 't0')",
          {std::string(id), plan});
  }
  const std::filesystem::path database = state().db_path();
  std::filesystem::path away = database;
  away += ".away";
  const auto move = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    ASSERT_FALSE(error) << error.message();
  };
  PollCache cache;
  PollCache other;  // another process's
  const PollInputs inputs = *current_poll_inputs(state());
  // Each opens its connection on the file, and polls again once it is away.
  ASSERT_TRUE(cache.poll(database, inputs, std::nullopt));
  ASSERT_TRUE(other.poll(database, inputs, std::nullopt));
  write("UPDATE listing_drafts SET status = 'NEEDS_REVIEW' WHERE id = 'd1'", {});
  ASSERT_NO_FATAL_FAILURE(move(database, away));
  auto polled = cache.poll(database, inputs, std::nullopt);
  auto others = other.poll(database, inputs, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(move(away, database));
  ASSERT_TRUE(polled) << polled.error();
  ASSERT_TRUE(others) << others.error();
  ASSERT_TRUE(polled->text);
  ASSERT_NE(polled->revision, others->revision);
  write("UPDATE listing_drafts SET status = 'APPROVED', updated_at = 't1' WHERE id = 'd2'", {});
  ASSERT_NO_FATAL_FAILURE(move(database, away));
  auto since = cache.operations_answer_since(connection_, polled->revision);
  ASSERT_NO_FATAL_FAILURE(move(away, database));
  ASSERT_TRUE(since) << since.error();
  ASSERT_TRUE(since->delta) << "the whole snapshot for this cache's own revision: " << since->text.substr(0, 200);
  const json::Value delta = *json::parse(since->text);
  EXPECT_EQ(delta.find("operations"), nullptr) << since->text.substr(0, 300);
  EXPECT_NE(delta.find("operation_lists"), nullptr) << since->text.substr(0, 300);
  auto merged = lumora::testing::merge_poll_delta(*lumora::testing::poll_snapshots(*polled->text), delta);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(json::to_text(*merged->find("operations")),
            json::to_text(*lumora::testing::poll_snapshots(full_poll_text())->find("operations")));
  // Another process's cache names itself: its revision gets the whole snapshot.
  ASSERT_NO_FATAL_FAILURE(move(database, away));
  auto whole = cache.operations_answer_since(connection_, others->revision);
  ASSERT_NO_FATAL_FAILURE(move(away, database));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->delta);
  auto fresh = operations::load_operations_snapshot(connection_);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(whole->text, operations::serialize_operations_snapshot(*fresh)) << "the snapshot as read afresh";
}

}  // namespace
}  // namespace lumora::app
