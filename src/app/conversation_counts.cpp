#include "app/conversation_counts.h"

#include <string_view>
#include <utility>

#include "common/json/json.h"
#include "db/row_list.h"

namespace lumora::app {
namespace {

// The same conditions as the dashboard's count queries (a removed store's
// conversations, still being purged, left out); ?1 is the date. A local
// test conversation ("LOCAL-" reference) has no customer to count, and,
// since the inbox never lists it, adds no draft and no wait for a person
// either (a copy of facts kept before reads the same way). A conversation
// waiting for a person counts as that alone, not also as a draft. Its automatic
// replies of today are those of the dashboard's query: sent, not by a
// person, in a conversation bound to a platform conversation, probed
// through the index of sent automatic replies from two days before.
constexpr std::string_view kFactsColumnsSql =
    "SELECT id, store_id, CASE WHEN substr(COALESCE(customer_ref, ''), 1, 6) = 'LOCAL-' THEN NULL "
    "ELSE COALESCE(NULLIF(customer_ref, ''), customer_name) END, "
    "COALESCE(mode = 'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', 'HUMAN_REVIEWED'), 0), "
    "COALESCE(date(last_activity, 'localtime') = ?1, 0), "
    "EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = conversations.id AND m.status = 'DRAFT'), "
    "CASE WHEN COALESCE(platform_account_id, '') <> '' AND COALESCE(external_conversation_id, '') <> '' AND "
    "substr(COALESCE(customer_ref, ''), 1, 6) <> 'LOCAL-' THEN (SELECT COUNT(*) FROM messages m WHERE "
    "m.conversation_id = conversations.id AND m.direction = 'OUTBOUND' AND m.status = 'SENT' AND "
    "m.source <> 'MANUAL' AND m.created_at >= date(?1, '-2 days') AND date(m.created_at, 'localtime') = ?1) "
    "ELSE 0 END "
    "FROM conversations "
    "WHERE store_id IN (SELECT id FROM stores) ";
const std::string kAllFactsSql = std::string(kFactsColumnsSql);
// ?2 is a JSON array of ids.
const std::string kFactsOfSql = std::string(kFactsColumnsSql) + "AND id IN (SELECT value FROM json_each(?2))";

struct Row {
  std::string id;
  std::string store_id;
  std::optional<std::string> customer;
  bool waiting = false;
  bool today = false;
  bool draft = false;
  std::int64_t auto_replies = 0;
};

db::DbResult<Row> map_row(const db::Row& row) {
  Row read;
  read.id = LUMORA_TRY(row.column_text(0));
  read.store_id = LUMORA_TRY(row.column_text(1));
  read.customer = LUMORA_TRY(row.column_optional_text(2));
  read.waiting = LUMORA_TRY(row.column_int(3)) != 0;
  read.today = LUMORA_TRY(row.column_int(4)) != 0;
  read.draft = LUMORA_TRY(row.column_int(5)) != 0;
  read.auto_replies = LUMORA_TRY(row.column_int(6));
  return read;
}

void count(std::unordered_map<std::string, std::int64_t>& counts, const std::string& key, int sign) {
  auto& value = counts[key];
  value += sign;
  if (value <= 0) counts.erase(key);
}

}  // namespace

void ConversationCounts::add(const Facts& facts, int sign) {
  if (facts.customer && facts.draft && !facts.waiting) drafts_ += sign;
  if (facts.customer && facts.waiting) waiting_ += sign;
  auto_replies_ += sign * facts.auto_replies;
  if (!facts.today) return;
  count(stores_today_, facts.store_id, sign);
  if (!facts.customer) return;
  count(customers_today_, *facts.customer, sign);
  if (facts.waiting) count(customers_waiting_today_, *facts.customer, sign);
}

Status ConversationCounts::reload(db::DbConnection& connection, std::string_view today) {
  auto rows = LUMORA_TRY(db::query_rows(connection, kAllFactsSql, {db::SqlValue(today)}, map_row));
  *this = ConversationCounts();
  today_ = std::string(today);
  for (auto& row : rows) {
    Facts facts{std::move(row.store_id), std::move(row.customer), row.waiting, row.today, row.draft,
                row.auto_replies};
    add(facts, 1);
    facts_.insert_or_assign(std::move(row.id), std::move(facts));
  }
  return {};
}

void ConversationCounts::assign(std::string today, FactsById facts) {
  *this = ConversationCounts();
  today_ = std::move(today);
  facts_ = std::move(facts);
  for (const auto& [id, held] : facts_) add(held, 1);
}

Status ConversationCounts::update(db::DbConnection& connection, const std::vector<std::string>& ids) {
  auto rows = LUMORA_TRY(
      db::query_rows(connection, kFactsOfSql, {db::SqlValue(today_), db::SqlValue(json::to_text(ids))}, map_row));
  for (const auto& id : ids) {
    auto held = facts_.find(id);
    if (held == facts_.end()) continue;
    add(held->second, -1);
    facts_.erase(held);
  }
  for (auto& row : rows) {
    Facts facts{std::move(row.store_id), std::move(row.customer), row.waiting, row.today, row.draft,
                row.auto_replies};
    add(facts, 1);
    facts_.insert_or_assign(std::move(row.id), std::move(facts));
  }
  return {};
}

}  // namespace lumora::app
