/*
 * Reads reply rules from the `rules` table and narrows them to those that serve one store. The
 * list reads share one row mapper, which picks columns by position. The store-specific read runs
 * the enabled-rules read first and filters its result in memory. A database error ends a read and
 * is handed to the caller.
 */
#include "pipeline/reply_rule.h"

#include <string_view>

#include "db/row_list.h"
#include "pipeline/json_string_list.h"
#include "pipeline/store_scope.h"

namespace lumora::pipeline {
namespace {

// The three statements must list the same columns in the same order, because read_rule_row takes
// them by index. A column added or moved here has to change in all three and in the mapper.
constexpr std::string_view kAllRulesSql =
    "SELECT id, name, match_type, pattern, response, priority, enabled, auto_send, "
    "applies_to_all_stores, store_ids_json, hit_count, updated_at FROM rules "
    "ORDER BY priority DESC, updated_at DESC";

constexpr std::string_view kRuleByIdSql =
    "SELECT id, name, match_type, pattern, response, priority, enabled, auto_send, "
    "applies_to_all_stores, store_ids_json, hit_count, updated_at FROM rules WHERE id = ?1";

constexpr std::string_view kEnabledRulesSql =
    "SELECT id, name, match_type, pattern, response, priority, enabled, auto_send, "
    "applies_to_all_stores, store_ids_json, hit_count, updated_at FROM rules WHERE enabled = 1 "
    "ORDER BY priority DESC, updated_at DESC";

}  // namespace

// The indexes follow the SELECT lists, not the order of the assignments: 9 is store_ids_json and
// 11 is updated_at.
db::DbResult<ReplyRule> read_rule_row(const db::Row& row) {
  ReplyRule rule;
  rule.store_ids = parse_json_string_list(LUMORA_TRY(row.column_text(9)));
  rule.id = LUMORA_TRY(row.column_text(0));
  rule.name = LUMORA_TRY(row.column_text(1));
  rule.pattern = LUMORA_TRY(row.column_text(3));
  rule.response = LUMORA_TRY(row.column_text(4));
  rule.updated_at = LUMORA_TRY(row.column_text(11));
  rule.match_kind = parse_match_type(LUMORA_TRY(row.column_text(2)));
  rule.priority = LUMORA_TRY(row.column_int(5));
  rule.hit_count = LUMORA_TRY(row.column_int(10));
  rule.enabled = LUMORA_TRY(row.column_int(6)) != 0;
  rule.auto_send = LUMORA_TRY(row.column_int(7)) != 0;
  rule.applies_to_all_stores = LUMORA_TRY(row.column_int(8)) != 0;
  return rule;
}

Result<std::vector<ReplyRule>> load_rules(db::DbConnection& connection) {
  return db::query_rows(connection, kAllRulesSql, read_rule_row);
}

Result<std::vector<ReplyRule>> load_rules_of(db::DbConnection& connection, const std::vector<std::string>& ids) {
  std::vector<ReplyRule> rules;
  // One query runs for each id. An id without a row adds nothing, and an id given twice adds its
  // rule twice.
  for (const auto& id : ids) {
    auto found = LUMORA_TRY(db::query_rows(connection, kRuleByIdSql, {db::SqlValue(id)}, read_rule_row));
    for (auto& rule : found) rules.push_back(std::move(rule));
  }
  return rules;
}

Result<std::vector<ReplyRule>> load_enabled_rules(db::DbConnection& connection) {
  return db::query_rows(connection, kEnabledRulesSql, read_rule_row);
}

Result<std::vector<ReplyRule>> load_enabled_rules(db::DbConnection& connection, std::string_view store_id) {
  auto rules = LUMORA_TRY(load_enabled_rules(connection));
  // The store ids sit in a JSON text, so the filter runs on the parsed lists and not in SQL.
  // erase_if keeps the order of what remains, so the statement's sorting survives.
  std::erase_if(rules, [&](const ReplyRule& rule) {
    return !applies_to_store(rule.applies_to_all_stores, rule.store_ids, store_id);
  });
  return rules;
}

}  // namespace lumora::pipeline

namespace lumora {
// The header declares this instantiation extern, so the codec's code has to be emitted here;
// without this line its users would fail to link.
template struct json::Codec<pipeline::ReplyRule>;
}  // namespace lumora
