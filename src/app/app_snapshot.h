// The application snapshot: the whole customer-service state the front end
// keeps and replaces after every change. Built fresh from the database and
// the shared state on every call; nothing is cached here (the regular poll
// keeps its answer in sections, see poll_cache.h). Runs on the caller's
// connection (the one it made its change through).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ai_model_center/ai_usage.h"
#include "ai_model_center/settings.h"
#include "app/activity_items.h"
#include "command/app_state.h"
#include "common/json/record.h"
#include "common/result.h"
#include "conversations/conversation_message.h"
#include "conversations/conversation_summary.h"
#include "customer/learning_candidates.h"
#include "db/connection.h"
#include "operations/erp_connection.h"
#include "operations/inventory_item.h"
#include "operations/product_record.h"
#include "operations/workflow_task.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_rule.h"
#include "stores/platform_account.h"
#include "stores/store_summary.h"

namespace lumora::app {


struct DashboardStats {
  std::int64_t active_stores = 0;
  std::int64_t total_stores = 0;
  std::int64_t pending_drafts = 0;
  std::int64_t human_conversations = 0;
  std::int64_t today_auto_replies = 0;
  std::int64_t adapter_alerts = 0;
  std::int64_t engaged_store_count = 0;
  std::int64_t auto_approved_orders = 0;
  std::int64_t total_consulting_customers = 0;
  std::int64_t manual_required_customers = 0;

  friend constexpr auto json_record(const DashboardStats*) {
    using S = DashboardStats;
    return json::record<S>(
        "DashboardStats", json::field("active_stores", &S::active_stores),
        json::field("total_stores", &S::total_stores), json::field("pending_drafts", &S::pending_drafts),
        json::field("human_conversations", &S::human_conversations),
        json::field("today_auto_replies", &S::today_auto_replies),
        json::field("adapter_alerts", &S::adapter_alerts),
        json::field("engaged_store_count", &S::engaged_store_count),
        json::field("auto_approved_orders", &S::auto_approved_orders),
        json::field("total_consulting_customers", &S::total_consulting_customers),
        json::field("manual_required_customers", &S::manual_required_customers));
  }
};

struct AppSnapshot {
  DashboardStats stats;
  std::vector<stores::StoreSummary> stores;
  std::vector<conversations::ConversationSummary> conversations;
  std::vector<conversations::ConversationMessage> messages;
  std::vector<pipeline::ReplyRule> rules;
  std::vector<pipeline::KnowledgeEntry> knowledge;
  std::vector<customer::LearningCandidate> learning_candidates;
  std::vector<pipeline::Replacement> replacements;
  std::vector<ActivityItem> audit;
  ai_model_center::SnapshotSettings settings;
  ai_model_center::AiUsageSummary token_usage;
  std::vector<stores::PlatformAccount> platform_accounts;
  std::vector<operations::WorkflowTask> workflow_tasks;
  std::vector<operations::ProductRecord> products;
  std::vector<operations::InventoryItem> inventory;
  std::vector<operations::ErpConnection> erp_connections;

  friend constexpr auto json_record(const AppSnapshot*) {
    using S = AppSnapshot;
    return json::record<S>(
        "AppSnapshot", json::field("stats", &S::stats), json::field("stores", &S::stores),
        json::field("conversations", &S::conversations), json::field("messages", &S::messages),
        json::field("rules", &S::rules), json::field("knowledge", &S::knowledge),
        json::field("learning_candidates", &S::learning_candidates),
        json::field("replacements", &S::replacements), json::field("audit", &S::audit),
        json::field("settings", &S::settings), json::field("token_usage", &S::token_usage),
        json::field("platform_accounts", &S::platform_accounts),
        json::field("workflow_tasks", &S::workflow_tasks), json::field("products", &S::products),
        json::field("inventory", &S::inventory), json::field("erp_connections", &S::erp_connections));
  }
};

// The ten dashboard counts; "today" is the given local calendar day
// ("YYYY-MM-DD", see today_local_date).
Result<DashboardStats> load_dashboard_stats(db::DbConnection& connection, std::string_view today);

// The same counts one at a time, by their position in DashboardStats.
inline constexpr std::size_t kDashboardCountTotal = 10;
inline constexpr std::size_t kPendingDraftsCount = 2;
inline constexpr std::size_t kWaitingConversationsCount = 3;
inline constexpr std::size_t kEngagedStoresCount = 6;
inline constexpr std::size_t kConsultingCustomersCount = 8;
inline constexpr std::size_t kWaitingCustomersCount = 9;
inline constexpr std::size_t kTodayAutoRepliesCount = 4;
using DashboardCounts = std::array<std::int64_t, kDashboardCountTotal>;

// The one table the count reads.
std::string_view dashboard_count_table(std::size_t index);
Result<std::int64_t> load_dashboard_count(db::DbConnection& connection, std::size_t index, std::string_view today);
DashboardStats dashboard_stats_of(const DashboardCounts& counts);

// The newest 100 audit rows, newest first.
Result<std::vector<AuditRow>> load_newest_audit_rows(db::DbConnection& connection);

// The activity items of the rows, names taken from the stores and
// conversations of the same snapshot.
std::vector<ActivityItem> activity_items(std::span<const AuditRow> rows,
                                         std::span<const stores::StoreSummary> stores,
                                         std::span<const conversations::ConversationSummary> conversations);

// Reads every member in a fixed order, in one read transaction (or in the
// caller's transaction when it holds one); the first failure's text ends it.
Result<AppSnapshot> query_app_snapshot(db::DbConnection& connection, bool has_api_key, bool has_media_api_key,
                                       const std::set<std::string, std::less<>>& erp_ids_with_key);

// Takes the key flags and the ids of the ERP keys held in memory (one lock
// at a time, none while the database is read), then queries the snapshot.
Result<AppSnapshot> build_app_snapshot(command::AppState& state, db::DbConnection& connection);

}  // namespace lumora::app

// The records' codecs are compiled once, in app_snapshot.cpp.
namespace lumora {
extern template struct json::Codec<app::DashboardStats>;
extern template struct json::Codec<app::AppSnapshot>;
}  // namespace lumora
