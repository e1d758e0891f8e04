// The AI role profile: its JSON forms, the default profile of a store, the
// checks and normalisation of a save, and the seeding of the shared profile
// on its first read.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "pipeline/role_profile.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

using Strings = std::vector<std::string>;

// The smallest profile a save accepts. The fields left out keep the struct's own defaults
// ("concise", "none", "您"), so a case that changes one field is refused for that field alone.
StoreCustomerProfile valid_profile() {
  StoreCustomerProfile profile;
  profile.store_id = "default";
  profile.service_name = "小露";
  profile.service_style = "friendly";
  return profile;
}

TEST(RoleProfileJson, ObjectAndArrayFormsTakeDefaultsForAbsentFields) {
  // Reply length, emoji policy and customer address are not named here, so they take the struct's
  // member defaults. The equality below therefore also holds the JSON reader to the same defaults
  // as the struct.
  const StoreCustomerProfile expected{.store_id = "12", .store_name = "", .service_name = "小露",
                                      .service_style = "sales", .custom_rules = {}, .service_principles = {},
                                      .prohibited_promises = {}};
  // The unknown key "tone" is skipped, not refused, and the absent storeName reads as an empty
  // string.
  auto from_object = json::from_text<StoreCustomerProfile>(
      R"({"storeId":"12","serviceName":"小露","serviceStyle":"sales","tone":"ignored"})");
  ASSERT_TRUE(from_object) << from_object.error().text();
  EXPECT_EQ(*from_object, expected);
  EXPECT_EQ(from_object->reply_length, "concise");
  EXPECT_EQ(from_object->emoji_policy, "none");
  EXPECT_EQ(from_object->customer_address, "您");

  // The array form goes by position: four elements fill store id, store name, service name and
  // style, and the other six fields take their defaults. Three elements are too few, because the
  // style has no default.
  auto from_array = json::from_text<StoreCustomerProfile>(R"(["12","","小露","sales"])");
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(*from_array, expected);

  // Reading keeps spaces and case. Trimming and lowering belong to the save, which can therefore
  // still answer with the text as it was sent.
  auto kept = json::from_text<StoreCustomerProfile>(
      R"({"storeId":"1","serviceName":"a","serviceStyle":" FRIENDLY ","emojiPolicy":"GENTLE"})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->service_style, " FRIENDLY ");
  EXPECT_EQ(kept->emoji_policy, "GENTLE");
}

TEST(RoleProfileJson, MalformedInputsFailWithTheReason) {
  struct Case {
    std::string_view text;
    std::string_view reason_part;
  };
  // An absent list takes its default, but an explicit null is refused. Where two required fields
  // are missing, as in the second case, the earlier one in field order is named. The array form is
  // bounded on both sides: three elements and eleven elements both fail.
  const Case cases[] = {
      {R"({"storeId":"1","serviceName":"a"})", "missing field `serviceStyle`"},
      {R"({"serviceStyle":"sales"})", "missing field `storeId`"},
      {R"({"storeId":"1","serviceName":"a","serviceStyle":"x","customRules":null})", "invalid type: null, expected a sequence"},
      {R"({"storeId":"1","serviceName":"a","serviceStyle":"x","customRules":["a",1]})", "expected a string"},
      {R"(["12","","小露"])", "struct StoreCustomerProfile with 10 elements"},
      {R"(["1","","a","b","c","d","e",[],[],[],"extra"])", "fewer elements in array"},
      {R"("profile")", "invalid type: string"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.text);  // the command layer reads arguments from parsed values
    // The text must parse as JSON here, so the failure below comes from mapping the value onto the
    // struct and not from bad syntax.
    ASSERT_TRUE(value) << c.text;
    auto read = json::from_value<StoreCustomerProfile>(*value);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().text().find(c.reason_part), std::string::npos)
        << c.text << " -> " << read.error().text();
  }
}

TEST(RoleProfileJson, WritesTheTenKeysInOrderWithRawUnicode) {
  EXPECT_EQ(json::to_text(default_store_customer_profile("default", "")),
            R"({"storeId":"default","storeName":"","serviceName":"店铺客服","serviceStyle":"friendly",)"
            R"("replyLength":"concise","emojiPolicy":"none","customerAddress":"您","customRules":[],)"
            R"("servicePrinciples":["先理解客户当前问题，再给出可确认的简短答复"],)"
            R"("prohibitedPromises":["不承诺未核实的价格、库存、时效、退款或订单修改结果"]})");
}

TEST(RoleProfileDefaults, ServiceNameFollowsTheTrimmedStoreName) {
  auto pharmacy = default_store_customer_profile("12", " \u3000药房 ");
  EXPECT_EQ(pharmacy.store_id, "12");
  EXPECT_EQ(pharmacy.store_name, "药房");
  EXPECT_EQ(pharmacy.service_name, "药房客服");
  // A name of spaces trims to nothing, so the service name falls back to "店铺客服" instead of a bare
  // "客服".
  EXPECT_EQ(default_store_customer_profile("default", "  ").service_name, "店铺客服");
}

// Googletest builds a new fixture for each test, so each starts on its own database and rows left
// by one test cannot seed or satisfy another.
class RoleProfileStore : public ::testing::Test {
 protected:
  std::string stored_row() {
    auto row = db::query_single_row(
        database_.connection(),
        "SELECT service_name || '|' || service_style || '|' || reply_length || '|' || emoji_policy || '|' || "
        "customer_address || '|' || custom_rules_json || '|' || service_principles_json || '|' || "
        "prohibited_promises_json FROM ai_role_profile WHERE id = 'default'",
        std::span<const db::SqlValue>{}, db::text_column0);
    return row ? *row : "<none>";
  }

  // Adds a store and its profile under one id. The service name is made from the id ("12" gives
  // "12号客服"), so a test can tell which store a seed came from. Promises are fixed at "[]", which
  // leaves the principles and the update time to set candidates apart; columns not named take the
  // table's defaults.
  void add_store_profile(std::string_view store_id, std::string_view store_name, std::string_view style,
                         std::string_view principles_json, std::string_view updated_at) {
    db::SqlValue store[] = {store_id, store_name};
    database_.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES (?1, 'pdd', ?2, 't', 't')",
                   store);
    db::SqlValue profile[] = {store_id, style, principles_json, updated_at};
    database_.exec(
        "INSERT INTO store_customer_profiles (store_id, service_name, service_style, service_principles_json, "
        "prohibited_promises_json, created_at, updated_at) VALUES (?1, ?1 || '号客服', ?2, ?3, '[]', 't', ?4)",
        profile);
  }

  testing::SchemaDatabase database_;
};

TEST_F(RoleProfileStore, SaveChecksInOrderAndWritesNothingOnFailure) {
  struct Case {
    std::string_view what;
    void (*edit)(StoreCustomerProfile&);
    std::string_view message;
  };
  // Each case spoils a valid profile. The second spoils name and style together and expects the
  // name's message, which fixes the order of these two checks. The address is counted after
  // trimming, so two spaces are too short, and in characters, so 21 of them (63 bytes) are one too
  // many.
  const Case cases[] = {
      {"blank name", [](StoreCustomerProfile& p) { p.service_name = " \u3000 "; }, "客服名称不能为空"},
      {"blank name before bad style",
       [](StoreCustomerProfile& p) {
         p.service_name = "";
         p.service_style = "cute";
       },
       "客服名称不能为空"},
      {"style", [](StoreCustomerProfile& p) { p.service_style = "cute"; },
       "服务风格仅支持 professional、friendly 或 sales"},
      {"length", [](StoreCustomerProfile& p) { p.reply_length = "long"; },
       "回复长度仅支持 concise、balanced 或 detailed"},
      {"emoji", [](StoreCustomerProfile& p) { p.emoji_policy = "lots"; }, "表情策略仅支持 none 或 gentle"},
      {"address of spaces", [](StoreCustomerProfile& p) { p.customer_address = "  "; },
       "客户称呼需为 1 到 20 个字符"},
      {"21-character address",
       [](StoreCustomerProfile& p) { p.customer_address = "一二三四五六七八九十一二三四五六七八九十一"; },
       "客户称呼需为 1 到 20 个字符"},
  };
  for (const Case& c : cases) {
    StoreCustomerProfile profile = valid_profile();
    c.edit(profile);
    auto saved = store_ai_role_profile(database_.connection(), profile);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), c.message) << c.what;
  }
  // One look after the loop is enough: nothing deletes rows in between, so a write by a refused
  // save would still be there.
  EXPECT_EQ(stored_row(), "<none>");
}

TEST_F(RoleProfileStore, SaveStoresNormalisedValuesAndAnswersAsSubmitted) {
  StoreCustomerProfile profile = valid_profile();
  // The store id and name are set to values a save must replace: the shared profile is kept under
  // "default" with an empty store name.
  profile.store_id = "12";
  profile.store_name = "药房";
  profile.service_name = " 小露 ";
  profile.service_style = " Friendly ";
  profile.reply_length = "BALANCED";
  profile.emoji_policy = "GENTLE";
  profile.customer_address = "一二三四五六七八九十一二三四五六七八九十";  // 20 characters, 60 bytes
  // List entries are stored as they are: spaces, the blank entry and the near-duplicate all
  // survive, unlike the service name and the three choice fields.
  profile.custom_rules = {" 先问型号 ", "", "先问型号 "};
  auto saved = store_ai_role_profile(database_.connection(), profile);
  ASSERT_TRUE(saved) << saved.error();

  // Built from the submitted profile, so the answer must still hold " 小露 " and " Friendly " while
  // the row below holds "小露" and "friendly". Only the store id and name differ from what was sent.
  StoreCustomerProfile expected = profile;
  expected.store_id = "default";
  expected.store_name = "";
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(stored_row(),
            "小露|friendly|balanced|gentle|一二三四五六七八九十一二三四五六七八九十|"
            "[\" 先问型号 \",\"\",\"先问型号 \"]|[]|[]");

  // A second save changes the existing row. The read after it comes from that row, so it gives the
  // normalised fields, but the list entries with their spaces intact.
  profile.service_style = "sales";
  ASSERT_TRUE(store_ai_role_profile(database_.connection(), profile));
  EXPECT_TRUE(stored_row().starts_with("小露|sales|"));
  auto read = get_ai_role_profile(database_.connection());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->service_style, "sales");
  EXPECT_EQ(read->custom_rules, (Strings{" 先问型号 ", "", "先问型号 "}));
}

TEST_F(RoleProfileStore, FirstReadOfAnEmptyDatabaseStoresTheDefault) {
  // With no shared row and no store profile to seed from, the read falls back to the built-in
  // default, stores it and returns the same values.
  auto first = get_ai_role_profile(database_.connection());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, default_store_customer_profile("default", ""));
  EXPECT_EQ(stored_row(),
            "店铺客服|friendly|concise|none|您|[]|[\"先理解客户当前问题，再给出可确认的简短答复\"]|"
            "[\"不承诺未核实的价格、库存、时效、退款或订单修改结果\"]");
  // "odd" is a style that a save would refuse. Getting it back shows that a later read neither
  // seeds again nor checks the stored row.
  database_.exec("UPDATE ai_role_profile SET service_name = '改过', service_style = 'odd'");
  auto second = get_ai_role_profile(database_.connection());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->service_name, "改过");
  EXPECT_EQ(second->service_style, "odd");  // a stored row is read as it is
}

TEST_F(RoleProfileStore, SeedsFromTheRichestStoreProfileLatestFirst) {
  add_store_profile("11", "甲店", "professional", R"(["一条"])", "2025-01-01");
  add_store_profile("12", "乙店", "sales", R"(["两条"])", "2025-03-01");
  add_store_profile("13", "丙店", "friendly", "[]", "2025-06-01");
  // Store 13 is the newest but has no principles, so it loses to the other two. Stores 11 and 12
  // have one principle each, and the later update time decides for 12.
  auto seeded = get_ai_role_profile(database_.connection());
  ASSERT_TRUE(seeded) << seeded.error();
  // The seed gives its service name and style, but not its identity: the shared profile keeps the
  // id "default" and an empty store name.
  EXPECT_EQ(seeded->store_id, "default");
  EXPECT_EQ(seeded->store_name, "");
  EXPECT_EQ(seeded->service_name, "12号客服");
  EXPECT_EQ(seeded->service_style, "sales");
  EXPECT_TRUE(stored_row().starts_with("12号客服|sales|"));
}

TEST_F(RoleProfileStore, BrokenSeedRowIsRefusedOnEveryReadUntilASave) {
  add_store_profile("12", "乙店", "cute", "not json", "2025-01-01");
  // Seeding goes through the style check of a save, and a refused seed is neither stored nor
  // replaced by the built-in default. The second round therefore finds no row, tries the same seed
  // and fails with the same message.
  for (int read = 0; read < 2; ++read) {
    auto seeded = get_ai_role_profile(database_.connection());
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error(), "服务风格仅支持 professional、friendly 或 sales");
    EXPECT_EQ(stored_row(), "<none>");
  }
  // The save writes the shared row, and from then on reads find that row and no longer reach the
  // broken seed.
  ASSERT_TRUE(store_ai_role_profile(database_.connection(), valid_profile()));
  EXPECT_TRUE(get_ai_role_profile(database_.connection()));
}

TEST_F(RoleProfileStore, StoreProfileIsCreatedOnceAndBrokenListsReadEmpty) {
  add_store_profile("12", "乙店", "sales", "{broken", "2025-01-01");
  // The profile exists, so it is returned and not created again. Its unreadable principles list
  // gives an empty list, not an error, so one damaged column does not block the rest of the
  // profile.
  auto existing = ensure_store_customer_profile(database_.connection(), "12", "乙店");
  ASSERT_TRUE(existing) << existing.error();
  EXPECT_EQ(existing->service_name, "12号客服");  // left as it was
  EXPECT_EQ(existing->store_name, "乙店");
  EXPECT_TRUE(existing->service_principles.empty());

  // A store without a profile: the call below has to create one, with the defaults and a service
  // name from the trimmed store name.
  database_.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('14', 'pdd', '丁店', 't', 't')");
  auto created = ensure_store_customer_profile(database_.connection(), "14", " 丁店 ");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->service_name, "丁店客服");
  EXPECT_EQ(created->service_principles, (Strings{"先理解客户当前问题，再给出可确认的简短答复"}));

  // The id has no row in stores, so no profile is created for it and the error names the id.
  auto missing = ensure_store_customer_profile(database_.connection(), "99", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "店铺 99 不存在");
}

TEST_F(RoleProfileStore, AverageConfidenceIsZeroWithoutPlans) {
  // Having no plans counts as success with exactly 0.0, so a caller need not treat an empty table
  // as a failure.
  auto empty = average_reply_plan_confidence(database_.connection());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 0.0);
}

}  // namespace
}  // namespace lumora::pipeline
