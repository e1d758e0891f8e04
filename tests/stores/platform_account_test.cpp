// Platform accounts read back from their rows: the 26-field JSON form, the
// capabilities placeholder, the two list reads and the single-row lookups.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "stores/account_lookups.h"
#include "stores/platform_account.h"
#include "support/schema_database.h"

namespace lumora::stores {
namespace {

// Tests here assert exact list sizes, so they rely on starting with no accounts. GoogleTest builds
// a new fixture object, with its own database_, for each test and runs SetUp before the test body.
class PlatformAccountRows : public ::testing::Test {
 protected:
  // Both stores go in first because the accounts inserted by the tests name store '1'. Store '2'
  // gets no accounts, which lets the lookups test ask for an account under the wrong store.
  void SetUp() override {
    database_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
        ('1', 'meituan', '一店', 't', 't'), ('2', 'jd', '二店', 't', 't');
    )sql");
  }

  // An account of store 1 with the given capabilities and creation time.
  void add_account(std::string_view id, std::string_view capabilities, std::string_view created_at,
                   int enabled = 1) {
    // Values bind by position, so this order must match ?1 to ?4 in the statement, where ?4
    // (enabled) appears before ?3. The creation time fills updated_at too, and the profile id is
    // built from the account id: "acc" gives "p-acc".
    db::SqlValue params[] = {id, capabilities, created_at, enabled};
    database_.exec(
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, capabilities_json, "
        "enabled, created_at, updated_at) VALUES (?1, '1', '美团', '标签', 'p-' || ?1, ?2, ?4, ?3, ?3)",
        params);
  }

  testing::SchemaDatabase database_;
};

// The row is chosen so that stored and shown values differ: 'logged_in' comes out as LOGGED_IN, 0
// and 1 as false and true, and NULL as null, while an empty string stays "" and is not turned into
// null.
TEST_F(PlatformAccountRows, WritesEveryColumnInOrderWithDecodedValues) {
  // The spaces and the line break inside the capabilities value are part of the stored text, so
  // re-indenting this literal changes the test data.
  database_.exec(R"sql(
    INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name,
      profile_path, login_status, status_message, last_login_at, last_heartbeat, reconnect_attempts,
      auto_reconnect, adapter_stage, manual_login_marked_at, verification_state, verified_at,
      verified_account_fingerprint, verified_store_fingerprint, adapter_state, adapter_version,
      capabilities_json, enabled, created_at, updated_at)
    VALUES ('acc', '1', '美团', '主号', 'shop-9', 'profile-acc', '档案', '/p/acc', 'logged_in', '在线',
      '2025-01-01T00:00:00.000Z', NULL, 2, 0, 'dom-v1', NULL, 'VERIFIED', NULL, 'fp-a', '', 'SEND_READY', '1.2',
      ' [ "read", "send" ]
', 1, '2025-01-01T00:00:00.000Z', '2025-01-03T00:00:00.000Z');
  )sql");
  auto accounts = load_platform_accounts(database_.connection());
  // ASSERT stops the test here on a failed load, since the following lines dereference the result.
  ASSERT_TRUE(accounts) << accounts.error();
  ASSERT_EQ(accounts->size(), 1u);
  // Comparing the whole text pins the order of the keys as well as their values, so a moved or
  // renamed field fails here.
  EXPECT_EQ(json::to_text((*accounts)[0]),
            R"({"id":"acc","store_id":"1","platform":"美团","account_label":"主号","account_ref":"shop-9",)"
            R"("profile_id":"profile-acc","profile_name":"档案","profile_path":"/p/acc","login_status":"LOGGED_IN",)"
            R"("status_message":"在线","last_login_at":"2025-01-01T00:00:00.000Z","last_heartbeat":null,)"
            R"("reconnect_attempts":2,"auto_reconnect":false,"adapter_stage":"dom-v1",)"
            R"("manual_login_marked_at":null,"verification_state":"VERIFIED","verified_at":null,)"
            R"("verified_account_fingerprint":"fp-a","verified_store_fingerprint":"","adapter_state":"SEND_READY",)"
            R"("adapter_version":"1.2","capabilities":["read","send"],"enabled":true,)"
            R"("created_at":"2025-01-01T00:00:00.000Z","updated_at":"2025-01-03T00:00:00.000Z"})");
}

TEST_F(PlatformAccountRows, CapabilitiesThatAreNotOneJsonValueShowThePlaceholder) {
  struct Case {
    std::string_view stored;
    std::string_view shown;
  };
  // Whitespace around a single value is accepted, but "[] []" holds two values and is wrapped
  // whole under invalidRaw, as is empty text. The last case shows that object keys come out
  // sorted, not in stored order.
  const Case cases[] = {
      {"[]", "[]"},
      {"\n[]\t", "[]"},
      {"abc", R"({"invalidRaw":"abc"})"},
      {"", R"({"invalidRaw":""})"},
      {"[] []", R"({"invalidRaw":"[] []"})"},
      {R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
  };
  int n = 0;
  // All rows share one creation time, so the list falls back to id order, and a0 to a5 match the
  // case indexes used below. Ids sort as text, so an eleventh case, "a10", would land between "a1"
  // and "a2" and break the pairing.
  for (const Case& c : cases) add_account("a" + std::to_string(n++), c.stored, "2025-01-01T00:00:00.000Z");
  auto accounts = load_platform_accounts(database_.connection());
  ASSERT_TRUE(accounts) << accounts.error();
  ASSERT_EQ(accounts->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(json::to_text((*accounts)[i].capabilities), cases[i].shown) << cases[i].stored;
  }
}

// Accounts "b" and "a" share a time and are inserted in reverse id order, so insertion order alone
// can't give the expected c, a, b. The disabled "c" is the oldest: it leads the full list and is
// absent from the enabled one.
TEST_F(PlatformAccountRows, ListsOldestFirstThenByIdAndEnabledListSkipsDisabled) {
  add_account("b", "[]", "2025-01-02T00:00:00.000Z");
  add_account("c", "[]", "2025-01-01T00:00:00.000Z", /*enabled=*/0);
  add_account("a", "[]", "2025-01-02T00:00:00.000Z");
  auto accounts = load_platform_accounts(database_.connection());
  ASSERT_TRUE(accounts) << accounts.error();
  std::vector<std::string> ids;
  for (const auto& account : *accounts) ids.push_back(account.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_FALSE((*accounts)[0].enabled);

  auto enabled = load_enabled_platform_accounts(database_.connection());
  ASSERT_TRUE(enabled) << enabled.error();
  ASSERT_EQ(enabled->size(), 2u);
  EXPECT_EQ((*enabled)[0].id, "a");
  EXPECT_EQ((*enabled)[0].platform, "美团");
  EXPECT_EQ((*enabled)[0].account_label, "标签");
}

// The good row sorts first, as "2025..." is less than "t", yet the caller gets an error and no
// partial list. Index 12 in the message counts from zero, so shifting reconnect_attempts in the
// query's columns changes the expected text.
TEST_F(PlatformAccountRows, OneUnreadableRowFailsTheWholeList) {
  add_account("good", "[]", "2025-01-01T00:00:00.000Z");
  database_.exec(R"sql(
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, reconnect_attempts,
                                   created_at, updated_at)
    VALUES ('bad', '1', 'jd', 'x', 'p-bad', 'many', 't', 't');
  )sql");
  auto accounts = load_platform_accounts(database_.connection());
  ASSERT_FALSE(accounts);
  EXPECT_EQ(accounts.error(), "Invalid column type Text at index: 12, name: reconnect_attempts");
}

TEST_F(PlatformAccountRows, LookupsTellNoRowApartFromFailures) {
  add_account("acc", "[]", "t");
  add_account("off", "[]", "t", /*enabled=*/0);
  // Only "acc" is changed, which leaves "off" as the existing but unblocked account for the
  // permission checks at the end.
  database_.exec("UPDATE platform_accounts SET adapter_state = 'BLOCKED_PERMISSION', "
                 "verified_account_fingerprint = 'fp' WHERE id = 'acc'");
  auto& connection = database_.connection();

  EXPECT_EQ(find_account_platform(connection, "acc").value(), "美团");
  // A missing row is a successful result holding an empty optional, so calling value() on it is
  // fine. The fingerprint lookup differs: it returns a plain string, empty for an unknown account.
  EXPECT_EQ(find_account_platform(connection, "nobody").value(), std::nullopt);
  EXPECT_EQ(find_store_platform(connection, "2").value(), "jd");
  EXPECT_EQ(find_verified_account_fingerprint(connection, "acc"), "fp");
  EXPECT_EQ(find_verified_account_fingerprint(connection, "nobody"), "");
  EXPECT_EQ(find_account_store_id(connection, "acc").value(), "1");
  EXPECT_TRUE(find_enabled_account_login_target(connection, "acc").value().has_value());
  // The login target requires an enabled account, while the login context is still found for a
  // disabled one.
  EXPECT_FALSE(find_enabled_account_login_target(connection, "off").value().has_value());
  EXPECT_TRUE(load_account_login_context(connection, "off").value().has_value());

  auto context = load_account_check_context(connection, "acc").value();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->store_name, "一店");
  // add_account sets no login_status, so this is what an account shows before one is stored. The
  // store name comes from the stores row.
  EXPECT_EQ(context->login_status, "LOGGED_OUT");
  EXPECT_EQ(context->manual_login_marked_at, std::nullopt);

  // Here a missing account is an error, unlike the lookups above that return an empty optional.
  auto store = find_account_store(connection, "nobody");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Query returned no rows");

  EXPECT_TRUE(load_primary_account_start_facts(connection, "acc", "1").value().has_value());
  // The account must belong to the store asked for: "acc" is in store 1, so store 2 yields success
  // with no facts.
  EXPECT_FALSE(load_primary_account_start_facts(connection, "acc", "2").value().has_value());
  auto facts = load_store_start_facts(connection, "1").value();
  ASSERT_TRUE(facts);
  // SetUp gives the store no integration kind, so REAL is the value for a store without one. The
  // primary account stays empty although store 1 has two accounts: it isn't inferred from them.
  EXPECT_EQ(facts->integration_kind, "REAL");
  EXPECT_EQ(facts->primary_account_id, std::nullopt);

  EXPECT_TRUE(is_account_permission_blocked(connection, "acc").value());
  EXPECT_FALSE(is_account_permission_blocked(connection, "off").value());
  // False covers both an unblocked account and an unknown one, so it doesn't prove that the
  // account exists.
  EXPECT_FALSE(is_account_permission_blocked(connection, "nobody").value());
}

}  // namespace
}  // namespace lumora::stores
