// Token and cost totals of the model calls recorded in the audit log, for
// the current local day and for all time (the snapshot's "token_usage" and the
// "usage" of the billing view).
//
// Recomputed from `audit_events` on every call; a caller that keeps a summary
// may add only the rows after the last id it summed. Runs on the caller's
// connection, one thread at a time, and only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::ai_model_center {

// The note shown with every cost estimate.
inline constexpr std::string_view kCostNote =
    "模型返回 usage 时使用实测 Token；金额按当前公开单价估算，最终以服务商账单为准";

struct AiUsageSummary {
  std::int64_t today_prompt_tokens = 0;
  std::int64_t today_completion_tokens = 0;
  std::int64_t today_total_tokens = 0;
  double today_estimated_cost_cny = 0;
  std::int64_t total_prompt_tokens = 0;
  std::int64_t total_completion_tokens = 0;
  std::int64_t total_tokens = 0;
  double total_estimated_cost_cny = 0;
  std::int64_t model_calls_today = 0;
  std::int64_t model_calls_total = 0;
  std::optional<std::string> last_usage_at;
  std::string cost_note{kCostNote};

  friend constexpr auto json_record(const AiUsageSummary*) {
    using U = AiUsageSummary;
    return json::record<U>(
        "AiUsageSummary", json::field("todayPromptTokens", &U::today_prompt_tokens),
        json::field("todayCompletionTokens", &U::today_completion_tokens),
        json::field("todayTotalTokens", &U::today_total_tokens),
        json::field("todayEstimatedCostCny", &U::today_estimated_cost_cny),
        json::field("totalPromptTokens", &U::total_prompt_tokens),
        json::field("totalCompletionTokens", &U::total_completion_tokens),
        json::field("totalTokens", &U::total_tokens),
        json::field("totalEstimatedCostCny", &U::total_estimated_cost_cny),
        json::field("modelCallsToday", &U::model_calls_today), json::field("modelCallsTotal", &U::model_calls_total),
        json::field("lastUsageAt", &U::last_usage_at), json::field("costNote", &U::cost_note));
  }
};

// The billing view's name for the same totals.
using AiUsageTotals = AiUsageSummary;

// One audit row that may carry a usage entry.
struct UsageAuditRow {
  std::string detail_json;
  std::string created_at;
};

// Sums the usage entries of the rows, in order. A row counts when its detail
// parses as an object with a top-level "modelUsage"; it is today's when its
// created_at (an RFC 3339 time) falls on the local calendar date `today`
// ("YYYY-MM-DD"). Counts are read camelCase
// key first, then snake_case; a count that is absent or not an integer is 0,
// a missing total is prompt plus completion, a missing or non-numeric cost 0.
AiUsageSummary sum_ai_usage(std::span<const UsageAuditRow> rows, std::string_view today);

// Adds the rows to `summary` as sum_ai_usage would after the rows it already
// holds: summing in two parts gives the same totals, bit for bit, as one
// sum over both.
void add_ai_usage(AiUsageSummary& summary, std::span<const UsageAuditRow> rows, std::string_view today);

// Sets the summary's "today" figures to those of the rows (its totals stay),
// summed as sum_ai_usage sums them: for a running sum whose date moved on,
// with the rows it summed that may fall on the new date.
void restart_today_usage(AiUsageSummary& summary, std::span<const UsageAuditRow> rows, std::string_view today);

// The usage rows up to `through_id`, in id order, whose time is written with a
// date at most three days from the local date `today`: every one that can
// fall on it (a time's local date is never two days from the date it is
// written with), read through the index on created_at.
Result<std::vector<UsageAuditRow>> load_usage_rows_near_date(db::DbConnection& connection, std::int64_t through_id,
                                                             std::string_view today);

// The usage rows with an id above `after_id`, in id order; kAllUsageRows
// reads every one.
inline constexpr std::int64_t kAllUsageRows = INT64_MIN;
Result<std::vector<UsageAuditRow>> load_usage_rows_after(db::DbConnection& connection, std::int64_t after_id);

// The totals of every audit row whose detail mentions "modelUsage", "today"
// being the current local date, as for every other "today" figure of the
// system; or the database error's text.
Result<AiUsageSummary> aggregate_ai_usage(db::DbConnection& connection);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in ai_usage.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::AiUsageSummary>;
}  // namespace lumora
