#include "ai_model_center/ai_usage.h"

#include <limits>
#include <vector>

#include "common/json/text_reader.h"
#include "common/time_text.h"
#include "db/row_list.h"

namespace lumora::ai_model_center {
namespace {

// Every processed message's detail names "modelUsage", null when no model
// answered (the detail texts are written compact, so that null reads as
// below): those rows hold no call and are left in the database, unparsed.
#define LUMORA_USAGE_ROW_FILTER "detail_json LIKE '%modelUsage%' AND detail_json NOT LIKE '%\"modelUsage\":null%'"

constexpr std::string_view kUsageRowsSql =
    "SELECT detail_json, created_at FROM audit_events WHERE id > ?1 AND " LUMORA_USAGE_ROW_FILTER " ORDER BY id ASC";

constexpr std::string_view kUsageRowsNearDateSql =
    "SELECT detail_json, created_at FROM audit_events WHERE created_at >= date(?2, '-3 days') AND "
    "created_at < date(?2, '+4 days') AND id <= ?1 AND " LUMORA_USAGE_ROW_FILTER " ORDER BY id ASC";

#undef LUMORA_USAGE_ROW_FILTER

db::DbResult<UsageAuditRow> read_usage_row(const db::Row& row) {
  UsageAuditRow usage;
  usage.detail_json = LUMORA_TRY(row.column_text(0));
  usage.created_at = LUMORA_TRY(row.column_text(1));
  return usage;
}

// The member under the camelCase key, else under the snake_case key.
const json::Value* usage_member(const json::Value& usage, std::string_view camel, std::string_view snake) {
  if (const json::Value* member = usage.find(camel)) return member;
  return usage.find(snake);
}

std::optional<std::int64_t> usage_count(const json::Value& usage, std::string_view camel,
                                        std::string_view snake) {
  const json::Value* member = usage_member(usage, camel, snake);
  return member != nullptr ? member->int_if() : std::nullopt;
}

// Adds without overflowing: an absurd count in one stored detail pins the sum
// at the limit instead of wrapping it negative.
void add_count(std::int64_t& sum, std::int64_t value) {
  if (__builtin_add_overflow(sum, value, &sum)) {
    sum = value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
}

// The audit writer stores UTC times; the seller's "today" is the local date.
bool is_on_local_date(std::string_view created_at, std::string_view today) {
  const std::optional<TimePoint> at = parse_rfc3339(created_at);
  return at && local_date_text(*at) == today;
}

// One row's counts; none when its detail holds no usage.
struct RowUsage {
  std::int64_t prompt = 0;
  std::int64_t completion = 0;
  std::int64_t total = 0;
  double cost = 0;
};

std::optional<RowUsage> row_usage(const UsageAuditRow& row) {
  auto detail = json::parse(row.detail_json);
  if (!detail) return std::nullopt;
  // A usage that is no object (null: the reply came from no model) is no call.
  const json::Value* usage = detail->find("modelUsage");
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  RowUsage counts;
  counts.prompt = usage_count(*usage, "promptTokens", "prompt_tokens").value_or(0);
  counts.completion = usage_count(*usage, "completionTokens", "completion_tokens").value_or(0);
  counts.total = counts.prompt;
  add_count(counts.total, counts.completion);
  if (auto given = usage_count(*usage, "totalTokens", "total_tokens")) counts.total = *given;
  const json::Value* cost_member = usage_member(*usage, "estimatedCostCny", "estimated_cost_cny");
  counts.cost = cost_member != nullptr ? cost_member->number_if().value_or(0.0) : 0.0;
  return counts;
}

void add_today(AiUsageSummary& summary, const RowUsage& counts) {
  add_count(summary.today_prompt_tokens, counts.prompt);
  add_count(summary.today_completion_tokens, counts.completion);
  add_count(summary.today_total_tokens, counts.total);
  summary.today_estimated_cost_cny += counts.cost;
  summary.model_calls_today += 1;
}

}  // namespace

AiUsageSummary sum_ai_usage(std::span<const UsageAuditRow> rows, std::string_view today) {
  AiUsageSummary summary;
  add_ai_usage(summary, rows, today);
  return summary;
}

void add_ai_usage(AiUsageSummary& summary, std::span<const UsageAuditRow> rows, std::string_view today) {
  for (const UsageAuditRow& row : rows) {
    const std::optional<RowUsage> counts = row_usage(row);
    if (!counts) continue;
    add_count(summary.total_prompt_tokens, counts->prompt);
    add_count(summary.total_completion_tokens, counts->completion);
    add_count(summary.total_tokens, counts->total);
    summary.total_estimated_cost_cny += counts->cost;
    summary.model_calls_total += 1;
    if (is_on_local_date(row.created_at, today)) add_today(summary, *counts);
    if (!summary.last_usage_at || row.created_at > *summary.last_usage_at) summary.last_usage_at = row.created_at;
  }
}

void restart_today_usage(AiUsageSummary& summary, std::span<const UsageAuditRow> rows, std::string_view today) {
  summary.today_prompt_tokens = 0;
  summary.today_completion_tokens = 0;
  summary.today_total_tokens = 0;
  summary.today_estimated_cost_cny = 0;
  summary.model_calls_today = 0;
  for (const UsageAuditRow& row : rows) {
    if (!is_on_local_date(row.created_at, today)) continue;
    if (const std::optional<RowUsage> counts = row_usage(row)) add_today(summary, *counts);
  }
}

Result<std::vector<UsageAuditRow>> load_usage_rows_near_date(db::DbConnection& connection, std::int64_t through_id,
                                                             std::string_view today) {
  return db::query_rows(connection, kUsageRowsNearDateSql, {db::SqlValue(through_id), db::SqlValue(today)},
                        read_usage_row);
}

Result<std::vector<UsageAuditRow>> load_usage_rows_after(db::DbConnection& connection, std::int64_t after_id) {
  return db::query_rows(connection, kUsageRowsSql, {db::SqlValue(after_id)}, read_usage_row);
}

Result<AiUsageSummary> aggregate_ai_usage(db::DbConnection& connection) {
  std::vector<UsageAuditRow> rows = LUMORA_TRY(load_usage_rows_after(connection, kAllUsageRows));
  return sum_ai_usage(rows, today_local_date());
}

}  // namespace lumora::ai_model_center

namespace lumora {
template struct json::Codec<ai_model_center::AiUsageSummary>;
}  // namespace lumora
