/*
 * Checks how an account's selector profile is stored, overwritten, marked with an error, deleted
 * and read back, and how a displayed status is derived from it. The store tests run against a
 * database with the schema and compare the raw row as joined text, so a fault in the loader cannot
 * mask one in the writers. Time comes from a fixed clock, moved a minute between two writes, so
 * the row itself shows which timestamps the second write touched. The status cases build their
 * profiles in memory and need no database.
 */
#include "sessions/selector_profile_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/clock.h"
#include "sessions/selector_profile_status.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono;
using testing::dump_joined_rows;

// The milliseconds are not zero, so the expected texts also show that a stored time keeps its
// three decimals: 5h + 6min + 7s + 890ms becomes 05:06:07.890Z.
const TimePoint kFirst = TimePoint(sys_days{year{2026} / 3 / 4} + 5h + 6min + 7s + 890ms);
constexpr std::string_view kFirstText = "2026-03-04T05:06:07.890Z";
constexpr std::string_view kSecondText = "2026-03-04T05:07:07.890Z";

// The column order fixes the field order of the expected strings, which end in learned_at,
// created_at, updated_at; moving a column here means rewriting those strings.
constexpr std::string_view kRowSql =
    "SELECT platform, composer_selectors_json, send_button_selectors_json, source, last_matched_composer, "
    "last_matched_send, last_error, last_error_at, learned_at, created_at, updated_at "
    "FROM platform_selector_profiles WHERE account_id = 'acc-1'";

class SelectorProfileStoreTest : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }
  std::string row() { return dump_joined_rows(db(), kRowSql); }
  void one_minute_later() { clock_.advance(minutes(1)); }

  // Declaration order matters: the override refers to the clock, so the clock has to be built
  // before it and destroyed after it.
  FixedClock clock_{kFirst};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

TEST_F(SelectorProfileStoreTest, AnAccountWithoutARowHasNoProfile) {
  auto profile = load_selector_profile(db(), "acc-1");
  // The outer result tells whether the query worked, the optional inside it whether a row was
  // found; a missing row is a success with an empty optional.
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_FALSE(profile->has_value());
}

TEST_F(SelectorProfileStoreTest, UpsertWritesTheListsAndAConflictKeepsOnlyCreatedAt) {
  // The quote inside the second selector has to be escaped in the stored JSON, and the empty send
  // list has to be stored as [] rather than NULL.
  ASSERT_TRUE(upsert_selector_profile(db(), "acc-1", "pinduoduo", {"#a", "tex\"t"}, {}, "learned", "#a", ""));
  // Between #a and NULL lie two empty texts, last_matched_send and last_error; only last_error_at
  // is NULL when there is no error.
  EXPECT_EQ(row(), std::string("pinduoduo|[\"#a\",\"tex\\\"t\"]|[]|learned|#a|||NULL|") + std::string(kFirstText) +
                       "|" + std::string(kFirstText) + "|" + std::string(kFirstText) + "\n");

  // A recorded failure is cleared by the next write of the lists.
  database_.exec("UPDATE platform_selector_profiles SET last_error = 'X', last_error_at = 'e' WHERE account_id = 'acc-1'");
  // Without this step both writes would carry the same time, and a conflict that overwrote
  // created_at would look like one that kept it.
  one_minute_later();
  ASSERT_TRUE(upsert_selector_profile(db(), "acc-1", "拼多多", {"textarea"}, {"button.send"}, "manual", "textarea",
                                      "button.send"));
  // Of the three closing times only the middle one, created_at, still has the first value;
  // learned_at moves along with updated_at because the lists were written anew.
  EXPECT_EQ(row(), std::string("拼多多|[\"textarea\"]|[\"button.send\"]|manual|textarea|button.send||NULL|") +
                       std::string(kSecondText) + "|" + std::string(kFirstText) + "|" + std::string(kSecondText) + "\n");

  auto profile = load_selector_profile(db(), "acc-1");
  ASSERT_TRUE(profile && profile->has_value());
  const PlatformSelectorProfile& read = **profile;
  EXPECT_EQ(read.account_id, "acc-1");
  EXPECT_EQ(read.platform, "拼多多");
  EXPECT_EQ(read.composer_selectors, std::vector<std::string>{"textarea"});
  EXPECT_EQ(read.send_button_selectors, std::vector<std::string>{"button.send"});
  EXPECT_EQ(read.source, "manual");
  EXPECT_EQ(read.last_matched_composer, "textarea");
  EXPECT_EQ(read.last_matched_send, "button.send");
  EXPECT_EQ(read.last_error, "");
  EXPECT_EQ(read.last_error_at, std::nullopt);
  EXPECT_EQ(read.learned_at, std::string(kSecondText));
}

TEST_F(SelectorProfileStoreTest, AnErrorOnANewRowIsABuiltinProfileWithEmptyLists) {
  ASSERT_TRUE(record_selector_profile_error(db(), "acc-1", "meituan", "COMPOSER_NOT_VISIBLE"));
  // The NULL after the error time is learned_at: a row that starts with an error has learned
  // nothing yet, although it was created and updated at that moment.
  EXPECT_EQ(row(), std::string("meituan|[]|[]|builtin|||COMPOSER_NOT_VISIBLE|") + std::string(kFirstText) + "|NULL|" +
                       std::string(kFirstText) + "|" + std::string(kFirstText) + "\n");
}

TEST_F(SelectorProfileStoreTest, AnErrorOnAnExistingRowKeepsItsListsSourceAndLearnedTime) {
  ASSERT_TRUE(upsert_selector_profile(db(), "acc-1", "pinduoduo", {"#a"}, {"#s"}, "manual", "#a", "#s"));
  one_minute_later();
  ASSERT_TRUE(record_selector_profile_error(db(), "acc-1", "拼多多", "COMPOSER_NOT_FOUND"));
  // The platform is replaced even on this path. The error time and updated_at take the second
  // minute, while learned_at stays at the first because the lists did not change.
  EXPECT_EQ(row(), std::string("拼多多|[\"#a\"]|[\"#s\"]|manual|#a|#s|COMPOSER_NOT_FOUND|") + std::string(kSecondText) +
                       "|" + std::string(kFirstText) + "|" + std::string(kFirstText) + "|" + std::string(kSecondText) +
                       "\n");
}

TEST_F(SelectorProfileStoreTest, DeleteRemovesTheRowAndAMissingRowIsNoFailure) {
  ASSERT_TRUE(upsert_selector_profile(db(), "acc-1", "p", {"#a"}, {}, "learned", "#a", ""));
  ASSERT_TRUE(upsert_selector_profile(db(), "acc-2", "p", {"#b"}, {}, "learned", "#b", ""));
  ASSERT_TRUE(delete_selector_profile(db(), "acc-1"));
  // The second call finds no row and still has to succeed, so a caller can repeat a delete; the
  // acc-2 row proves that the delete is limited to one account.
  ASSERT_TRUE(delete_selector_profile(db(), "acc-1"));
  EXPECT_EQ(dump_joined_rows(db(), "SELECT account_id FROM platform_selector_profiles"), "acc-2\n");
}

TEST_F(SelectorProfileStoreTest, ListColumnsThatAreNotArraysOfTextsReadAsEmptyLists) {
  // One column is not JSON at all, the other is an array with a number in it. The single 3
  // discards the whole list, so "#s" is not kept either.
  database_.exec(
      "INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, "
      "send_button_selectors_json, created_at, updated_at) VALUES ('acc-1', 'p', 'not json', '[\"#s\", 3]', 't', 't')");
  auto profile = load_selector_profile(db(), "acc-1");
  ASSERT_TRUE(profile && profile->has_value()) << (profile ? "" : profile.error());
  EXPECT_TRUE((*profile)->composer_selectors.empty());
  EXPECT_TRUE((*profile)->send_button_selectors.empty());
  EXPECT_EQ(selector_profile_status(*profile).status, "DEFAULT");
}

TEST_F(SelectorProfileStoreTest, DatabaseFailuresAreTheirTexts) {
  // A blob in a plain text column is an error of the load, unlike the malformed lists above, which
  // only read as empty.
  database_.exec(
      "INSERT INTO platform_selector_profiles (account_id, platform, last_matched_send, created_at, updated_at) "
      "VALUES ('acc-1', 'p', X'01', 't', 't')");
  EXPECT_FALSE(load_selector_profile(db(), "acc-1"));

  // With the table gone each of the four store functions has to return a failure, and the loader's
  // error has to carry the database's own wording.
  database_.exec("DROP TABLE platform_selector_profiles");
  auto missing = load_selector_profile(db(), "acc-1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no such table: platform_selector_profiles"), std::string::npos) << missing.error();
  EXPECT_FALSE(upsert_selector_profile(db(), "acc-1", "p", {}, {}, "learned", "", ""));
  EXPECT_FALSE(record_selector_profile_error(db(), "acc-1", "p", "E"));
  EXPECT_FALSE(delete_selector_profile(db(), "acc-1"));
}

// The order of the rules is: a recorded error first, then a non-empty composer list, and otherwise
// the default. A send button alone does not count as adapted, and no profile reads the same as an
// empty one.
TEST(SelectorProfileStatusTest, TheFirstRuleThatHoldsDecides) {
  auto profile = [](std::vector<std::string> composer, std::vector<std::string> send, std::string error) {
    PlatformSelectorProfile made;
    made.composer_selectors = std::move(composer);
    made.send_button_selectors = std::move(send);
    made.last_error = std::move(error);
    return std::optional<PlatformSelectorProfile>(std::move(made));
  };
  struct Case {
    std::string name;
    std::optional<PlatformSelectorProfile> profile;
    std::string_view status;
    std::string_view label;
    // For an error the detail is the recorded error text itself, not a fixed sentence.
    std::string detail;
  };
  const Case cases[] = {
      {"no profile", std::nullopt, "DEFAULT", "使用默认规则", "使用内置多套规则和文字兜底。"},
      {"empty profile", profile({}, {}, ""), "DEFAULT", "使用默认规则", "使用内置多套规则和文字兜底。"},
      {"send button alone", profile({}, {"#s"}, ""), "DEFAULT", "使用默认规则", "使用内置多套规则和文字兜底。"},
      {"composer", profile({"#c"}, {}, ""), "ADAPTED", "已自动适配", "已记住这家店实际可用的页面元素，优先使用。"},
      {"error beats composer", profile({"#c"}, {"#s"}, "COMPOSER_NOT_FOUND"), "NEEDS_ATTENTION", "需要人工适配",
       "COMPOSER_NOT_FOUND"},
      {"error alone", profile({}, {}, "XIAN_YU_CONNECTION_INTERRUPTED"), "NEEDS_ATTENTION", "需要人工适配",
       "XIAN_YU_CONNECTION_INTERRUPTED"},
  };
  for (const Case& c : cases) {
    SelectorProfileStatus status = selector_profile_status(c.profile);
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_EQ(status.label, c.label) << c.name;
    EXPECT_EQ(status.detail, c.detail) << c.name;
  }
}

}  // namespace
}  // namespace lumora::sessions
