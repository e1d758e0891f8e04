// The listing drafts kept between answers: after any sequence of writes the
// kept list's text is the list read and written in full, byte for byte (and
// its length is known without writing it), and so is the operations snapshot
// written with it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "common/json/json.h"
#include "operations/listing_draft.h"
#include "operations/listing_draft_list.h"
#include "operations/operations_snapshot.h"
#include "support/schema_database.h"

namespace lumora::operations {
namespace {

std::string full_list(db::DbConnection& connection) {
  auto drafts = query_listing_drafts(connection);
  EXPECT_TRUE(drafts) << drafts.error();
  return drafts ? json::to_text(*drafts) : std::string();
}

std::string kept_list(ListingDraftList& kept, db::DbConnection& connection) {
  auto text = kept.refresh(connection);
  EXPECT_TRUE(text) << text.error();
  return text ? **text : std::string();
}

class KeptListingDrafts : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', '店', 't', 't')");
  }

  // One random write: a new draft, a changed plan or status (the update
  // time often the same as another draft's), a renamed id, a draft replaced
  // under its id, one or all drafts removed.
  void random_write(std::mt19937& random) {
    const int pick = static_cast<int>(random() % 10);
    const std::string id = fmt::format("d{}", random() % 12);
    const std::string other = fmt::format("d{}", random() % 12);
    const std::string at = fmt::format("2026-01-0{}", random() % 3 + 1);
    const std::string plan = fmt::format(R"([{{"kind":"main","index":{},"prompt":"p"}}])", random() % 100);
    if (pick < 3) {
      database_.exec(
          "INSERT OR IGNORE INTO listing_drafts (id, store_id, source_product_name, image_plan_json, status, "
          "created_at, updated_at) VALUES (?1, 's1', '杯', ?2, 'DRAFT', 't', ?3)",
          std::vector<db::SqlValue>{db::SqlValue(id), db::SqlValue(plan), db::SqlValue(at)});
    } else if (pick < 6) {
      database_.exec("UPDATE listing_drafts SET image_plan_json = ?2, status = 'READY_FOR_REVIEW', updated_at = ?3 "
                     "WHERE id = ?1",
                     std::vector<db::SqlValue>{db::SqlValue(id), db::SqlValue(plan), db::SqlValue(at)});
    } else if (pick == 6) {
      database_.exec("UPDATE OR IGNORE listing_drafts SET id = ?2 WHERE id = ?1",
                     std::vector<db::SqlValue>{db::SqlValue(id), db::SqlValue(other)});
    } else if (pick == 7) {
      database_.exec(
          "INSERT OR REPLACE INTO listing_drafts (id, store_id, source_product_name, image_plan_json, title, "
          "created_at, updated_at) VALUES (?1, 's1', '壶', ?2, '新标题', 't', ?3)",
          std::vector<db::SqlValue>{db::SqlValue(id), db::SqlValue(plan), db::SqlValue(at)});
    } else if (pick == 8) {
      database_.exec("DELETE FROM listing_drafts WHERE id = ?1", std::vector<db::SqlValue>{db::SqlValue(id)});
    } else if (random() % 4 == 0) {
      database_.exec("DELETE FROM listing_drafts");
    }
  }

  testing::SchemaDatabase database_;
};

TEST_F(KeptListingDrafts, AfterRandomWritesTheKeptListIsTheFullList) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    ListingDraftList kept;
    for (int step = 0; step < 60; ++step) {
      // Sometimes several writes between two answers, sometimes none.
      const int writes = static_cast<int>(random() % 3);
      for (int i = 0; i < writes; ++i) random_write(random);
      ASSERT_EQ(kept_list(kept, database_.connection()), full_list(database_.connection()))
          << "seed " << seed << ", step " << step;
      // What a delta weighs its drafts against before writing the list.
      ASSERT_EQ(kept.text_size(), kept.text().size()) << "seed " << seed << ", step " << step;
    }
    database_.exec("DELETE FROM listing_drafts");
  }
}

TEST_F(KeptListingDrafts, TheSnapshotWrittenWithTheKeptListIsTheFullSnapshot) {
  database_.exec(R"sql(
    INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, created_at, updated_at) VALUES
      ('d1', 's1', '杯', '[{"kind":"main","index":1}]', 't', '2026-01-02'),
      ('d2', 's1', '壶', '[]', 't', '2026-01-01'),
      ('d3', 's1', '碗', 'not json', 't', '2026-01-02');
  )sql");
  ListingDraftList kept;
  auto full = load_operations_snapshot(database_.connection());
  ASSERT_TRUE(full) << full.error();
  auto rest = load_operations_snapshot_without_drafts(database_.connection());
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_TRUE(rest->listing_drafts.empty());
  const std::string drafts = kept_list(kept, database_.connection());
  EXPECT_EQ(serialize_operations_snapshot(*rest, drafts), serialize_operations_snapshot(*full));
}

// A feed whose numbers went back (another file under the same path) is read
// anew rather than trusted.
TEST_F(KeptListingDrafts, AFeedThatWentBackIsReadAnew) {
  ListingDraftList kept;
  std::mt19937 random(3);
  for (int i = 0; i < 30; ++i) random_write(random);
  ASSERT_EQ(kept_list(kept, database_.connection()), full_list(database_.connection()));

  testing::SchemaDatabase other;
  other.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', '店', 't', 't')");
  other.exec("INSERT INTO listing_drafts (id, store_id, source_product_name, created_at, updated_at) "
             "VALUES ('x1', 's1', '碗', 't', 't')");
  EXPECT_EQ(kept_list(kept, other.connection()), full_list(other.connection()));
}

}  // namespace
}  // namespace lumora::operations
