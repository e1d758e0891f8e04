/*
 * Keeps the customer-service role profile in two places: one shared row in ai_role_profile and one
 * row per store in store_customer_profiles. Reading the shared profile also creates it when it is
 * absent, seeded from the store profile with the longest lists or, when there is none, from
 * built-in defaults. Store profiles are created on demand from the same defaults and then read
 * back. Lists travel as JSON texts, and both tables are read through one row mapper. The functions
 * open no transaction of their own, so a seeding made of several statements is not atomic unless
 * the caller provides one.
 */
#include "pipeline/role_profile.h"

#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/text.h"
#include "pipeline/json_string_list.h"

namespace lumora::pipeline {
namespace {

constexpr std::string_view kDefaultServicePrinciple = "先理解客户当前问题，再给出可确认的简短答复";
constexpr std::string_view kDefaultProhibitedPromise = "不承诺未核实的价格、库存、时效、退款或订单修改结果";

// The choices must be lower case, because values are compared after trimming and lower-casing.
constexpr std::array<std::string_view, 3> kServiceStyles = {"professional", "friendly", "sales"};
constexpr std::array<std::string_view, 3> kReplyLengths = {"concise", "balanced", "detailed"};
constexpr std::array<std::string_view, 2> kEmojiPolicies = {"none", "gentle"};
constexpr std::size_t kMaxAddressChars = 20;

// The first save inserts the row and later ones overwrite it under the same id. created_at is
// missing from the update list on purpose of the upsert: it keeps the time of the first save while
// updated_at moves.
constexpr std::string_view kUpsertSharedProfileSql = R"sql(
INSERT INTO ai_role_profile (
  id, service_name, service_style, custom_rules_json, reply_length, emoji_policy,
  customer_address, service_principles_json, prohibited_promises_json, created_at, updated_at
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'), datetime('now'))
ON CONFLICT(id) DO UPDATE SET
  service_name = excluded.service_name,
  service_style = excluded.service_style,
  custom_rules_json = excluded.custom_rules_json,
  reply_length = excluded.reply_length,
  emoji_policy = excluded.emoji_policy,
  customer_address = excluded.customer_address,
  service_principles_json = excluded.service_principles_json,
  prohibited_promises_json = excluded.prohibited_promises_json,
  updated_at = datetime('now'))sql";

// Both tables share these columns in this order.
constexpr std::string_view kSharedProfileSql =
    "SELECT service_name, service_style, reply_length, emoji_policy, customer_address, "
    "custom_rules_json, service_principles_json, prohibited_promises_json "
    "FROM ai_role_profile WHERE id = ?1";
// Must select the same columns in the same order as the shared statement, since read_profile_row
// takes both by index.
constexpr std::string_view kStoreProfileSql =
    "SELECT service_name, service_style, reply_length, emoji_policy, customer_address, "
    "custom_rules_json, service_principles_json, prohibited_promises_json "
    "FROM store_customer_profiles WHERE store_id = ?1";

// The store whose profile says the most; SQLite's length counts characters.
constexpr std::string_view kRichestStoreProfileSql =
    "SELECT store_id FROM store_customer_profiles "
    "ORDER BY length(service_principles_json) + length(prohibited_promises_json) + "
    "length(custom_rules_json) DESC, updated_at DESC LIMIT 1";

constexpr std::string_view kStoreNameSql = "SELECT name FROM stores WHERE id = ?1";
constexpr std::string_view kStoreExistsSql = "SELECT 1 FROM stores WHERE id = ?1";

// OR IGNORE leaves an existing row of the store as it is, so calling this again does not reset an
// edited profile to the defaults.
constexpr std::string_view kInsertStoreProfileSql = R"sql(
INSERT OR IGNORE INTO store_customer_profiles (
  store_id, service_name, service_style, custom_rules_json, reply_length, emoji_policy,
  customer_address, service_principles_json, prohibited_promises_json, created_at, updated_at
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'), datetime('now')))sql";

// AVG over no rows is NULL in SQL; COALESCE turns that into 0, so an empty table gives an average
// and not a NULL column.
constexpr std::string_view kAverageConfidenceSql = "SELECT COALESCE(AVG(confidence), 0) FROM reply_plans";

bool is_one_of(std::string_view value, std::span<const std::string_view> allowed) {
  for (std::string_view candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

// Used both for the check and for the value written, so " Friendly " passes and is stored as
// "friendly". Using it in one place only would let unlisted spellings into the table.
std::string normalised_choice(std::string_view value) { return ascii_lower(trim(value)); }

std::string compact_list(const std::vector<std::string>& items) { return json::to_text(items); }

// Fills the eight shared columns only. store_id and store_name are not selected, so the caller has
// to set them.
db::DbResult<StoreCustomerProfile> read_profile_row(const db::Row& row) {
  StoreCustomerProfile profile;
  profile.service_name = LUMORA_TRY(row.column_text(0));
  profile.service_style = LUMORA_TRY(row.column_text(1));
  profile.reply_length = LUMORA_TRY(row.column_text(2));
  profile.emoji_policy = LUMORA_TRY(row.column_text(3));
  profile.customer_address = LUMORA_TRY(row.column_text(4));
  profile.custom_rules = parse_json_string_list(LUMORA_TRY(row.column_text(5)));
  profile.service_principles = parse_json_string_list(LUMORA_TRY(row.column_text(6)));
  profile.prohibited_promises = parse_json_string_list(LUMORA_TRY(row.column_text(7)));
  return profile;
}

// The first check the profile fails, if any.
std::optional<std::string> role_profile_problem(const StoreCustomerProfile& profile) {
  if (trim(profile.service_name).empty()) return "客服名称不能为空";
  if (!is_one_of(normalised_choice(profile.service_style), kServiceStyles)) {
    return "服务风格仅支持 professional、friendly 或 sales";
  }
  if (!is_one_of(normalised_choice(profile.reply_length), kReplyLengths)) {
    return "回复长度仅支持 concise、balanced 或 detailed";
  }
  if (!is_one_of(normalised_choice(profile.emoji_policy), kEmojiPolicies)) {
    return "表情策略仅支持 none 或 gentle";
  }
  // Measured in characters after trimming, not in bytes: "您" counts as 1 although it takes three
  // bytes in UTF-8. A blank address counts 0 and is refused.
  std::size_t address_chars = char_count(trim(profile.customer_address));
  if (address_chars < 1 || address_chars > kMaxAddressChars) return "客户称呼需为 1 到 20 个字符";
  return std::nullopt;
}

// The name of the store, empty when the store has no row.
Result<std::string> store_name_or_empty(db::DbConnection& connection, std::string_view store_id) {
  // Only the no-rows case turns into an empty name; other database errors are passed on, so a
  // failed read is not mistaken for a nameless store.
  auto name = db::query_single_row(connection, kStoreNameSql, {db::SqlValue(store_id)}, db::text_column0);
  if (name) return std::move(*name);
  if (name.error().is_no_rows()) return std::string();
  return fail(db::db_error_text(name.error()));
}

}  // namespace

// Builds the profile in memory and writes nothing. The values satisfy the checks of
// role_profile_problem, so the result can be saved as the shared profile; a change to a default
// has to keep that true. custom_rules stays empty.
StoreCustomerProfile default_store_customer_profile(std::string_view store_id, std::string_view store_name) {
  StoreCustomerProfile profile;
  profile.store_id = std::string(store_id);
  profile.store_name = std::string(trim(store_name));
  // A store named "小店" gets "小店客服"; a blank name falls back to "店铺客服", so the service name is not
  // empty either way.
  profile.service_name = profile.store_name.empty() ? "店铺客服" : profile.store_name + "客服";
  profile.service_style = "friendly";
  profile.reply_length = "concise";
  profile.emoji_policy = "none";
  profile.customer_address = "您";
  profile.service_principles = {std::string(kDefaultServicePrinciple)};
  profile.prohibited_promises = {std::string(kDefaultProhibitedPromise)};
  return profile;
}

Result<StoreCustomerProfile> store_ai_role_profile(db::DbConnection& connection,
                                                   const StoreCustomerProfile& profile) {
  // Runs before the statement, so a refused profile leaves the stored row untouched. The first
  // failed check gives the error text.
  if (auto problem = role_profile_problem(profile)) return fail(std::move(*problem));
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kUpsertSharedProfileSql,
      {db::SqlValue(kSharedRoleProfileId), db::SqlValue(std::string(trim(profile.service_name))),
       db::SqlValue(normalised_choice(profile.service_style)), db::SqlValue(compact_list(profile.custom_rules)),
       db::SqlValue(normalised_choice(profile.reply_length)), db::SqlValue(normalised_choice(profile.emoji_policy)),
       db::SqlValue(std::string(trim(profile.customer_address))),
       db::SqlValue(compact_list(profile.service_principles)),
       db::SqlValue(compact_list(profile.prohibited_promises))})));
  StoreCustomerProfile stored = profile;
  // The shared row belongs to no single store, so the answer carries the shared id and no store
  // name, whatever the caller passed in.
  stored.store_id = std::string(kSharedRoleProfileId);
  stored.store_name.clear();
  return stored;
}

// Despite being a read, the first call may write: with no shared row it picks a seed, saves it and
// returns the saved profile. Later calls find the row and return early.
Result<StoreCustomerProfile> get_ai_role_profile(db::DbConnection& connection) {
  auto stored =
      db::query_single_row(connection, kSharedProfileSql, {db::SqlValue(kSharedRoleProfileId)}, read_profile_row);
  if (stored) {
    stored->store_id = std::string(kSharedRoleProfileId);
    return std::move(*stored);
  }
  // Seeding is for a missing row only. Going on after another error could overwrite a stored
  // profile that merely failed to read.
  if (!stored.error().is_no_rows()) return fail(db::db_error_text(stored.error()));

  StoreCustomerProfile seed;
  // Lengths of the three JSON texts are added up, so three empty lists "[]" score 6 and longer
  // texts win; a tie goes to the latest updated_at.
  auto richest = db::query_single_row(connection, kRichestStoreProfileSql, std::span<const db::SqlValue>{}, db::text_column0);
  if (richest) {
    std::string store_name = LUMORA_TRY(store_name_or_empty(connection, *richest));
    // This store already has a profile row, so the insert inside is ignored and the call returns
    // the stored values.
    seed = LUMORA_TRY(ensure_store_customer_profile(connection, *richest, store_name));
  } else if (richest.error().is_no_rows()) {
    seed = default_store_customer_profile(kSharedRoleProfileId, "");
  } else {
    return fail(db::db_error_text(richest.error()));
  }
  // The seed passes the same checks as a seller's edit, and its store id is replaced by the shared
  // one. The store's own row is not changed by this save.
  return store_ai_role_profile(connection, seed);
}

Result<StoreCustomerProfile> ensure_store_customer_profile(db::DbConnection& connection,
                                                           std::string_view store_id,
                                                           std::string_view store_name) {
  // Checked first so that an unknown store gets a clear text and no profile row is written for it.
  auto exists = db::query_single_row(connection, kStoreExistsSql, {db::SqlValue(store_id)}, db::int_column0);
  if (!exists) {
    if (exists.error().is_no_rows()) return fail(fmt::format("店铺 {} 不存在", store_id));
    return fail(db::db_error_text(exists.error()));
  }
  StoreCustomerProfile fresh = default_store_customer_profile(store_id, store_name);
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertStoreProfileSql,
      {db::SqlValue(store_id), db::SqlValue(fresh.service_name), db::SqlValue(fresh.service_style),
       db::SqlValue(compact_list(fresh.custom_rules)), db::SqlValue(fresh.reply_length),
       db::SqlValue(fresh.emoji_policy), db::SqlValue(fresh.customer_address),
       db::SqlValue(compact_list(fresh.service_principles)),
       db::SqlValue(compact_list(fresh.prohibited_promises))})));
  // Reads the row back instead of returning `fresh`, because an existing row made the insert do
  // nothing and its values may differ from the defaults.
  return load_store_customer_profile(connection, store_id, store_name);
}

Result<StoreCustomerProfile> load_store_customer_profile(db::DbConnection& connection,
                                                         std::string_view store_id,
                                                         std::string_view store_name) {
  // Creates nothing: a store without a profile row is an error here, which is why
  // ensure_store_customer_profile inserts first. The name in the result is the caller's and is not
  // compared with the stores table.
  auto profile = LUMORA_TRY(db::with_error_text(
      db::query_single_row(connection, kStoreProfileSql, {db::SqlValue(store_id)}, read_profile_row)));
  profile.store_id = std::string(store_id);
  profile.store_name = std::string(store_name);
  return profile;
}

Result<double> average_reply_plan_confidence(db::DbConnection& connection) {
  return db::with_error_text(db::query_single_row(
      connection, kAverageConfidenceSql, std::span<const db::SqlValue>{}, [](const db::Row& row) { return row.column_double(0); }));
}

// Relabels a copy for one store, for instance the shared profile; the other fields stay and
// nothing is saved.
StoreCustomerProfile bind_role_profile_to_store(StoreCustomerProfile profile, std::string_view store_id,
                                                std::string_view store_name) {
  profile.store_id = std::string(store_id);
  profile.store_name = std::string(store_name);
  return profile;
}

}  // namespace lumora::pipeline

namespace lumora {
// Explicit instantiation: the codec's members for this record are compiled in this source file.
template struct json::Codec<pipeline::StoreCustomerProfile>;
}  // namespace lumora
