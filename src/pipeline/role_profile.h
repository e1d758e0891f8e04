// The AI role profile: who the customer-service assistant is (its name,
// manner, reply length, emoji use, how it addresses the buyer and the
// seller's three lists of lines). One profile serves every store and lives
// as row "default" of `ai_role_profile`; the per-store rows of
// `store_customer_profiles` only seed it the first time it is read.
//
// Plain record and stateless routines: each call works on the caller's
// connection (one thread at a time) and keeps nothing. Two first reads that
// run at once may both seed the row; the last writer's values stay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::pipeline {

// The role profile as the front end sends it and every caller receives it.
// Reading keeps every text as given; only store_ai_role_profile checks and
// normalises. The object form ignores unknown keys; the array form may end
// after serviceStyle or any later field, the rest taking their defaults.
struct StoreCustomerProfile {
  std::string store_id;
  std::string store_name;
  std::string service_name;
  std::string service_style;
  std::string reply_length = "concise";
  std::string emoji_policy = "none";
  std::string customer_address = "您";
  std::vector<std::string> custom_rules;
  std::vector<std::string> service_principles;
  std::vector<std::string> prohibited_promises;

  static std::string concise_by_default() { return "concise"; }
  static std::string no_emoji_by_default() { return "none"; }
  static std::string polite_address_by_default() { return "您"; }

  friend constexpr auto json_record(const StoreCustomerProfile*) {
    using P = StoreCustomerProfile;
    return json::record<P>(
        "StoreCustomerProfile", json::field("storeId", &P::store_id),
        json::defaulted("storeName", &P::store_name), json::field("serviceName", &P::service_name),
        json::field("serviceStyle", &P::service_style),
        json::defaulted("replyLength", &P::reply_length, &P::concise_by_default),
        json::defaulted("emojiPolicy", &P::emoji_policy, &P::no_emoji_by_default),
        json::defaulted("customerAddress", &P::customer_address, &P::polite_address_by_default),
        json::defaulted("customRules", &P::custom_rules),
        json::defaulted("servicePrinciples", &P::service_principles),
        json::defaulted("prohibitedPromises", &P::prohibited_promises));
  }

  friend bool operator==(const StoreCustomerProfile&, const StoreCustomerProfile&) = default;
};

// The id under which the shared role profile is stored and reported.
inline constexpr std::string_view kSharedRoleProfileId = "default";

// The profile a store starts with: the store id unchanged, the trimmed name,
// "<name>客服" (or "店铺客服" for a blank name), a friendly, concise manner
// without emoji addressing the buyer as "您", no custom rules, one service
// principle and one prohibited promise.
StoreCustomerProfile default_store_customer_profile(std::string_view store_id, std::string_view store_name);

// The profile with its store id and store name replaced by the given ones;
// the shared profile answers for whichever store the message came to.
StoreCustomerProfile bind_role_profile_to_store(StoreCustomerProfile profile, std::string_view store_id,
                                                std::string_view store_name);

// Checks the profile (first failure wins, nothing written): a blank service
// name, a style, reply length or emoji policy outside its values (trimmed,
// ASCII case ignored), an address of not 1 to 20 characters after trimming.
// Then upserts row "default" with the normalised values and the lists as
// given. Returns the profile as submitted with storeId "default" and an
// empty storeName; on failure the check's message or the database's text.
Result<StoreCustomerProfile> store_ai_role_profile(db::DbConnection& connection,
                                                   const StoreCustomerProfile& profile);

// The shared profile as stored, unchecked. Without the row, it is seeded
// (through store_ai_role_profile) from the per-store row with the most list
// text, the latest update breaking ties, or from the default profile of store
// "default"; a seed that fails the checks answers the check's message and
// stores nothing.
Result<StoreCustomerProfile> get_ai_role_profile(db::DbConnection& connection);

// The store's per-store profile, its row created from the store's default
// first when missing (an existing row is left as it is). Fails with
// "店铺 {id} 不存在" for an unknown store, or the database's text.
Result<StoreCustomerProfile> ensure_store_customer_profile(db::DbConnection& connection,
                                                           std::string_view store_id,
                                                           std::string_view store_name);

// The store's per-store row with the given name; the database's text on
// failure (a missing row included). List columns that are not JSON lists of
// texts read as empty lists.
Result<StoreCustomerProfile> load_store_customer_profile(db::DbConnection& connection,
                                                         std::string_view store_id,
                                                         std::string_view store_name);

// The mean confidence of every stored reply plan, 0 without plans.
Result<double> average_reply_plan_confidence(db::DbConnection& connection);

}  // namespace lumora::pipeline

// The record's codec is compiled once, in role_profile.cpp.
namespace lumora {
extern template struct json::Codec<pipeline::StoreCustomerProfile>;
}  // namespace lumora
