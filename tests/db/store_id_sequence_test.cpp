// The store id counter: raised at start-up to cover every numeric store id in
// use or removed, never lowered, and the next number taken when a store is
// added.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/init_database.h"
#include "db/seed/store_id_sequence.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using testing::exec;

// Each test gets its own temporary directory and database. The helpers write rows with plain SQL,
// so a test can set up states that adding a store normally would not produce. `dir_` is declared
// before `connection_`, so the connection is destroyed first, while its file still exists.
class StoreIdSequenceTest : public ::testing::Test {
 protected:
  // A fatal assertion inside the helper returns only from the helper; the wrapper turns it into a
  // failure of SetUp, so no test body runs on a half-opened connection.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
  }

  void add_stores(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      auto inserted = execute_sql(connection_,
                                  "INSERT INTO stores (id, platform, name, created_at, updated_at) "
                                  "VALUES (?1, 'jd', 'store', 't', 't')",
                                  {id});
      ASSERT_TRUE(inserted.has_value()) << db_error_text(inserted.error());
    }
  }

  void audit(std::string_view action, std::string_view entity_type, std::string_view entity_id) {
    auto inserted = execute_sql(connection_,
                                "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
                                "VALUES (?1, ?2, ?3, '{}', 't')",
                                {action, entity_type, entity_id});
    ASSERT_TRUE(inserted.has_value()) << db_error_text(inserted.error());
  }

  // No value leaves the row absent, which is a different case from a stored empty string. Deleting
  // first lets a loop call this again over the counter an earlier case left.
  void set_counter(const std::optional<std::string>& value) {
    exec(connection_, "DELETE FROM meta WHERE key = 'store_id_sequence_v1'");
    if (!value) return;
    auto set = execute_sql(connection_,
                           "INSERT INTO meta (key, value) VALUES ('store_id_sequence_v1', ?1)", {*value});
    ASSERT_TRUE(set.has_value());
  }

  // The fallback text can never equal a decimal number, so an absent row fails a comparison
  // instead of passing as 0.
  std::string counter() {
    auto value = query_single_row(connection_, "SELECT value FROM meta WHERE key = 'store_id_sequence_v1'",
                                  {}, text_column0);
    return value ? *value : "<missing>";
  }

  testing::TempDir dir_;
  DbConnection connection_;
};

TEST(StoreIdSequenceParse, ReadsOnlyWholeSignedDecimals) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // One sign and leading zeros are accepted; blanks, a second sign or trailing letters make the
  // whole text count as 0. So does a number out of range: one past the maximum gives 0, not the
  // maximum.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {std::nullopt, 0}, {"", 0},    {"15", 15},     {"+7", 7},   {"-3", -3},   {"007", 7},
      {" 7", 0},         {"7 ", 0},  {"+-1", 0},     {"-+1", 0},  {"+", 0},     {"-", 0},
      {"1e3", 0},        {"abc", 0}, {"12a", 0},     {"9223372036854775807", max},
      {"9223372036854775808", 0},    {"-9223372036854775809", 0},
  };
  for (const auto& [stored, expected] : cases) {
    EXPECT_EQ(parse_store_id_sequence(stored), expected) << stored.value_or("<none>");
  }
}

// Ids 1, 7, 12 and A9 in use and store 15 removed with its accounts.
TEST_F(StoreIdSequenceTest, StartUpRaisesTheCounterToEveryIdInUseOrRemoved) {
  add_stores({"1", "7", "12", "A9"});
  audit("store.deleted_with_accounts", "store", "15");
  // Events that do not reserve an id.
  audit("store.created", "store", "99");
  // Each of these three events misses one condition: the action, the entity type or an all-digit
  // id. Their numbers exceed 15, so counting one by mistake would show in the result.
  audit("store.deleted_with_accounts", "platform_account", "98");
  audit("store.deleted_with_accounts", "store", "97x");

  // The highest numeric id in use is 12 and the removed one is 15, so a missing, unreadable or
  // lower counter becomes 15, while 20 stays.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "15"}, {"", "15"}, {"abc", "15"}, {"3", "15"}, {"20", "20"}, {"15", "15"},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or("<missing>"));
    set_counter(stored);
    ASSERT_TRUE(sync_store_id_sequence(connection_).has_value());
    EXPECT_EQ(counter(), expected);
    // A second run must change nothing, as the sync is repeated on later starts.
    ASSERT_TRUE(sync_store_id_sequence(connection_).has_value());
    EXPECT_EQ(counter(), expected);
  }
}

TEST_F(StoreIdSequenceTest, AnEmptyDatabaseStartsAtZero) {
  ASSERT_TRUE(sync_store_id_sequence(connection_).has_value());
  EXPECT_EQ(counter(), "0");
}

TEST_F(StoreIdSequenceTest, NextStoreIdFollowsTheHighestNumberOrTheCounter) {
  struct Case {
    std::string name;
    std::vector<std::string> stores;
    std::optional<std::string> stored;
    std::string expected_id;
  };
  // The result is the larger of the counter and the highest numeric id, plus one, padded to at
  // least three digits: counter 15 over store 003 gives 016, and 999 gives 1000.
  const std::vector<Case> cases = {
      {"empty database", {}, std::nullopt, "001"},
      {"stores 001 to 009, counter 9",
       {"001", "002", "003", "004", "005", "006", "007", "008", "009"}, "9", "010"},
      {"counter ahead of the stores", {"003", "abc", "12a", "store-01"}, "15", "016"},
      {"counter with a blank counts as 0", {}, " 7", "001"},
      {"more than three digits", {"999"}, "999", "1000"},
      {"a removed highest store keeps its number", {"001"}, "5", "006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(connection_, "DELETE FROM stores");
    add_stores(c.stores);
    set_counter(c.stored);

    auto id = next_store_id(connection_);

    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, c.expected_id);
    // The counter holds the number just handed out, without padding: after "010" it reads "10".
    EXPECT_EQ(counter(), std::to_string(std::stoll(c.expected_id)));
  }
}

TEST_F(StoreIdSequenceTest, ARolledBackAddLeavesTheCounter) {
  set_counter("4");
  {
    // Nothing commits this transaction, so leaving the block rolls it back, and the raised counter
    // goes with it; 5 is free to be handed out again.
    auto transaction = Transaction::begin(connection_, Transaction::Mode::kImmediate);
    ASSERT_TRUE(transaction.has_value());
    auto id = next_store_id(connection_);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "005");
  }
  EXPECT_EQ(counter(), "4");
}

TEST_F(StoreIdSequenceTest, NoNumberIsHandedOutPastTheLargestInteger) {
  // SQLite reads an over-long digit id as the largest integer.
  add_stores({"99999999999999999999"});
  // The low counter makes the store's id alone the cause of the refusal.
  set_counter("7");

  auto id = next_store_id(connection_);

  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "店铺编号已用尽");
  // A refused request must leave the counter as it was, neither wrapped round nor raised to the
  // maximum.
  EXPECT_EQ(counter(), "7");
}

}  // namespace
}  // namespace lumora::db
