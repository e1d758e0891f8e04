#include "app/app_snapshot.h"

#include <array>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "command/app_state.h"
#include "common/time_text.h"
#include "db/row_list.h"

namespace lumora::app {
namespace {

// The dashboard counts, in the order of DashboardStats: the one table each
// reads (conversations of a removed store, still being purged, left out),
// and whether it takes the local date of "today" as ?1. Stored times are
// UTC; SQLite converts them to local time before comparing dates. A stored
// time of today's local date starts with a date no earlier than two days
// before, whatever zone it was written in: that range keeps the count of
// today's replies on the recent end of the created_at index.
// A reply counts as automatic only when it went out: SENT in a conversation
// bound to a platform conversation (a simulated conversation's reply is
// only recorded here), and not in a test conversation ("LOCAL-" reference)
// that a test message bound to one, whose replies are simulated as well. Customers, drafts and conversations waiting
// for a person are counted without the local test conversations ("LOCAL-" references), which the inbox does not
// list: its human-review filter reads the count of what it lists.
struct DashboardCount {
  std::string_view table;
  std::string_view sql;
  bool takes_today = false;
};

constexpr std::array<DashboardCount, kDashboardCountTotal> kDashboardCounts = {{
    {"stores", "SELECT COUNT(*) FROM stores WHERE running = 1"},
    {"stores", "SELECT COUNT(*) FROM stores"},
    // Conversations with a draft: one probe of each conversation's own
    // messages rather than a walk over every message. A conversation that
    // waits for a person (a held reply's) counts there alone, so that the
    // two counts the seller reads added up ("待回复") count it once.
    {"messages",
     "SELECT COUNT(*) FROM conversations c JOIN stores s ON s.id = c.store_id WHERE "
     "substr(COALESCE(c.customer_ref, ''), 1, 6) <> 'LOCAL-' AND NOT COALESCE(c.mode = 'HUMAN' AND "
     "COALESCE(c.status, '') NOT IN ('HANDLED', 'HUMAN_REVIEWED'), 0) AND EXISTS (SELECT 1 FROM "
     "messages m WHERE m.conversation_id = c.id AND m.status = 'DRAFT')"},
    {"conversations",
     "SELECT COUNT(*) FROM conversations WHERE mode = 'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', "
     "'HUMAN_REVIEWED') AND substr(COALESCE(customer_ref, ''), 1, 6) <> 'LOCAL-' AND "
     "store_id IN (SELECT id FROM stores)"},
    // Today's automatic replies: each platform conversation's sent replies
    // of the last days through the index of sent automatic replies, rather
    // than every recent message of every conversation (CROSS JOIN keeps the
    // conversations outermost).
    {"messages",
     "SELECT COUNT(*) FROM conversations c CROSS JOIN stores s CROSS JOIN messages m WHERE s.id = c.store_id AND "
     "m.conversation_id = c.id AND m.direction = 'OUTBOUND' AND m.status = 'SENT' AND m.source <> 'MANUAL' AND "
     "COALESCE(c.platform_account_id, '') <> '' AND COALESCE(c.external_conversation_id, '') <> '' AND "
     "substr(COALESCE(c.customer_ref, ''), 1, 6) <> 'LOCAL-' AND "
     "m.created_at >= date(?1, '-2 days') AND date(m.created_at, 'localtime') = ?1",
     true},
    // A store stopped with a problem, or one the seller runs that stands
    // blocked (a lapsed login keeps running = 1 so that it comes back by
    // itself): both wait for the seller.
    {"stores",
     "SELECT COUNT(*) FROM stores WHERE (running = 0 AND health_message NOT IN ('已由本机停止', '等待启动')) OR "
     "(running = 1 AND runtime_state = 'BLOCKED')"},
    {"conversations",
     "SELECT COUNT(DISTINCT store_id) FROM conversations WHERE date(last_activity, 'localtime') = ?1 AND "
     "store_id IN (SELECT id FROM stores)",
     true},
    {"workflow_tasks",
     "SELECT COUNT(*) FROM workflow_tasks WHERE approved_by LIKE 'policy:%' AND status IN ('APPROVED', "
     "'SUCCEEDED') AND approved_at IS NOT NULL AND date(approved_at, 'localtime') = ?1",
     true},
    {"conversations",
     "SELECT COUNT(DISTINCT COALESCE(NULLIF(customer_ref, ''), customer_name)) FROM conversations WHERE "
     "date(last_activity, 'localtime') = ?1 AND substr(COALESCE(customer_ref, ''), 1, 6) <> 'LOCAL-' AND "
     "store_id IN (SELECT id FROM stores)",
     true},
    {"conversations",
     "SELECT COUNT(DISTINCT COALESCE(NULLIF(customer_ref, ''), customer_name)) FROM conversations WHERE mode = "
     "'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', 'HUMAN_REVIEWED') AND date(last_activity, "
     "'localtime') = ?1 AND substr(COALESCE(customer_ref, ''), 1, 6) <> 'LOCAL-' AND "
     "store_id IN (SELECT id FROM stores)",
     true},
}};

constexpr std::string_view kNewestAuditRowsSql =
    "SELECT id, action, entity_type, entity_id, detail_json, created_at FROM audit_events ORDER BY id DESC "
    "LIMIT 100";

db::DbResult<AuditRow> map_audit_row(const db::Row& row) {
  AuditRow audit;
  audit.id = LUMORA_TRY(row.column_int(0));
  audit.action = LUMORA_TRY(row.column_text(1));
  audit.entity_type = LUMORA_TRY(row.column_text(2));
  audit.entity_id = LUMORA_TRY(row.column_text(3));
  audit.detail_json = LUMORA_TRY(row.column_text(4));
  audit.created_at = LUMORA_TRY(row.column_text(5));
  return audit;
}

}  // namespace

std::vector<ActivityItem> activity_items(std::span<const AuditRow> rows,
                                         std::span<const stores::StoreSummary> stores,
                                         std::span<const conversations::ConversationSummary> conversations) {
  std::vector<ActivityStore> store_names;
  store_names.reserve(stores.size());
  for (const auto& store : stores) store_names.push_back({store.id, store.name});
  std::vector<ActivityConversation> conversation_names;
  conversation_names.reserve(conversations.size());
  for (const auto& conversation : conversations) {
    conversation_names.push_back({conversation.id, conversation.customer_name, conversation.store_id});
  }
  return build_activity_items(rows, store_names, conversation_names);
}

Result<std::vector<AuditRow>> load_newest_audit_rows(db::DbConnection& connection) {
  return db::query_rows(connection, kNewestAuditRowsSql, map_audit_row);
}

std::string_view dashboard_count_table(std::size_t index) { return kDashboardCounts.at(index).table; }

Result<std::int64_t> load_dashboard_count(db::DbConnection& connection, std::size_t index, std::string_view today) {
  const auto& count = kDashboardCounts.at(index);
  const db::SqlValue today_value(today);
  auto params = count.takes_today ? std::span<const db::SqlValue>(&today_value, 1) : std::span<const db::SqlValue>();
  auto value = db::query_single_row(connection, count.sql, params, db::int_column0);
  if (!value) return fail(db::db_error_text(value.error()));
  return *value;
}

DashboardStats dashboard_stats_of(const DashboardCounts& counts) {
  return DashboardStats{counts[0], counts[1], counts[2], counts[3], counts[4],
                        counts[5], counts[6], counts[7], counts[8], counts[9]};
}

Result<DashboardStats> load_dashboard_stats(db::DbConnection& connection, std::string_view today) {
  DashboardCounts counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = LUMORA_TRY(load_dashboard_count(connection, i, today));
  return dashboard_stats_of(counts);
}

Result<AppSnapshot> query_app_snapshot(db::DbConnection& connection, bool has_api_key, bool has_media_api_key,
                                       const std::set<std::string, std::less<>>& erp_ids_with_key) {
  // One read transaction, so that every member sees the same committed
  // state (a store never without the conversation written with it); inside
  // the caller's own transaction that one already holds.
  std::optional<db::Transaction> transaction;
  if (sqlite3_get_autocommit(connection.handle()) != 0) {
    auto begun = db::Transaction::begin(connection, db::Transaction::Mode::kDeferred);
    if (!begun) return fail(db::db_error_text(begun.error()));
    transaction.emplace(std::move(*begun));
  }
  AppSnapshot snapshot;
  snapshot.stores = LUMORA_TRY(stores::load_store_summaries(connection));
  snapshot.conversations = LUMORA_TRY(conversations::load_conversation_summaries(connection));
  snapshot.messages = LUMORA_TRY(conversations::load_snapshot_messages(connection));
  auto settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  bool gateway_enabled = LUMORA_TRY(ai_model_center::load_gateway_enabled(connection));
  auto audit_rows = LUMORA_TRY(load_newest_audit_rows(connection));
  snapshot.audit = activity_items(audit_rows, snapshot.stores, snapshot.conversations);
  snapshot.stats = LUMORA_TRY(load_dashboard_stats(connection, today_local_date()));
  snapshot.token_usage = LUMORA_TRY(ai_model_center::aggregate_ai_usage(connection));
  snapshot.knowledge = LUMORA_TRY(pipeline::load_knowledge(connection));
  snapshot.learning_candidates = LUMORA_TRY(customer::count_learning_candidates(
      snapshot.conversations, snapshot.knowledge, [&](const customer::MessageVisitor& visit) {
        return conversations::visit_learning_messages(
            connection, std::nullopt, [&](conversations::NumberedMessage numbered) { visit(numbered.message); });
      }));
  snapshot.rules = LUMORA_TRY(pipeline::load_rules(connection));
  snapshot.replacements = LUMORA_TRY(pipeline::load_replacements(connection));
  snapshot.platform_accounts = LUMORA_TRY(stores::load_platform_accounts(connection));
  snapshot.workflow_tasks = LUMORA_TRY(operations::list_workflow_tasks(connection));
  snapshot.products = LUMORA_TRY(operations::query_products(connection));
  snapshot.inventory = LUMORA_TRY(operations::list_inventory(connection));
  snapshot.erp_connections = LUMORA_TRY(operations::list_erp_connections(connection, erp_ids_with_key));
  snapshot.settings = ai_model_center::snapshot_settings(settings, gateway_enabled, has_api_key, has_media_api_key);
  if (transaction) {
    if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
  }
  return snapshot;
}

Result<AppSnapshot> build_app_snapshot(command::AppState& state, db::DbConnection& connection) {
  auto erp_ids = LUMORA_TRY(command::erp_secret_connection_ids(state));
  std::set<std::string, std::less<>> erp_ids_with_key(erp_ids.begin(), erp_ids.end());
  bool has_api_key = LUMORA_TRY(command::model_api_key(state)).has_value();
  bool has_media_api_key = LUMORA_TRY(command::media_api_key(state)).has_value();
  return query_app_snapshot(connection, has_api_key, has_media_api_key, erp_ids_with_key);
}

}  // namespace lumora::app

namespace lumora {
template struct json::Codec<app::DashboardStats>;
template struct json::Codec<app::AppSnapshot>;
}  // namespace lumora
