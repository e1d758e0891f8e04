// Reply rules as read back from the `rules` table: the record the snapshot
// lists and the reply planner matches, and its list reads.
//
// Readers only; the rule commands write the rows. Each read runs on the
// caller's connection (one thread at a time) and keeps nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::pipeline {

// One row of `rules`.
struct ReplyRule {
  std::string id;
  std::string name;
  MatchType match_kind = MatchType::kContains;
  std::string pattern;
  std::string response;
  std::int64_t priority = 0;
  bool enabled = false;
  bool auto_send = false;
  bool applies_to_all_stores = false;
  std::vector<std::string> store_ids;
  std::int64_t hit_count = 0;
  std::string updated_at;

  friend constexpr auto json_record(const ReplyRule*) {
    return json::record<ReplyRule>(
        "ReplyRule", json::field("id", &ReplyRule::id), json::field("name", &ReplyRule::name),
        json::field("match_kind", &ReplyRule::match_kind), json::field("pattern", &ReplyRule::pattern),
        json::field("response", &ReplyRule::response), json::field("priority", &ReplyRule::priority),
        json::field("enabled", &ReplyRule::enabled), json::field("auto_send", &ReplyRule::auto_send),
        json::field("applies_to_all_stores", &ReplyRule::applies_to_all_stores),
        json::field("store_ids", &ReplyRule::store_ids), json::field("hit_count", &ReplyRule::hit_count),
        json::field("updated_at", &ReplyRule::updated_at));
  }
};

// The reply pipeline's name for the same record.
using RuleRecord = ReplyRule;

// Maps one row of the rule statements (id, name, match_type, pattern,
// response, priority, enabled, auto_send, applies_to_all_stores,
// store_ids_json, hit_count, updated_at): match_type through
// parse_match_type, flags true when not 0, store_ids_json as a list of texts
// (anything else gives the empty list). A NULL or wrongly typed column fails.
db::DbResult<ReplyRule> read_rule_row(const db::Row& row);

// Every rule, highest priority first, then most recently updated first.
Result<std::vector<ReplyRule>> load_rules(db::DbConnection& connection);

// The rules of the ids given that are stored, in no particular order.
Result<std::vector<ReplyRule>> load_rules_of(db::DbConnection& connection, const std::vector<std::string>& ids);

// The enabled rules in the same order.
Result<std::vector<ReplyRule>> load_enabled_rules(db::DbConnection& connection);

// The enabled rules that serve the store (all stores, or the store's id
// listed exactly), in the same order: priority descending, then most
// recently saved first. The list handed to the reply planner.
Result<std::vector<ReplyRule>> load_enabled_rules(db::DbConnection& connection, std::string_view store_id);

}  // namespace lumora::pipeline

// The record's codec is compiled once, in reply_rule.cpp.
namespace lumora {
extern template struct json::Codec<pipeline::ReplyRule>;
}  // namespace lumora
