/*
 * Fills one flat record from eight reads made one after another on the caller's connection, and
 * the first error returns at once. The persona read alone has a fallback, used when the query
 * finds no row. The quality verdict is worked out in memory from feedback counts already in the
 * record, so it has to come after them. The command wraps this with its own connection and seeds
 * the default personas before reading.
 */
#include "customer/engine_summary.h"

#include "command/app_state.h"
#include "command/command_context.h"
#include "customer/personas.h"
#include "pipeline/role_profile.h"

namespace lumora::customer {
namespace {

// With "gentle" and "professional" both enabled, the CASE gives them 1 and 0, so "professional"
// wins although its id sorts later. read_active_persona reads these columns by position, so their
// order must stay.
constexpr std::string_view kActivePersonaSql =
    "SELECT id, name, tone FROM customer_personas WHERE enabled = 1 "
    "ORDER BY CASE id WHEN 'professional' THEN 0 ELSE 1 END, id LIMIT 1";
constexpr std::string_view kReplyPlanCountSql = "SELECT COUNT(*) FROM reply_plans";
// Conversations of a removed store still being purged (no store row) are
// not counted.
constexpr std::string_view kHumanReviewCountSql =
    "SELECT COUNT(*) FROM conversations WHERE mode = 'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', "
    "'HUMAN_REVIEWED') AND store_id IN (SELECT id FROM stores)";
constexpr std::string_view kFeedbackCountSql = "SELECT COUNT(*) FROM customer_feedback";
// Feedback of a type other than the three counted here and below enters the total alone, so the
// three need not add up to it.
constexpr std::string_view kCorrectedCountSql =
    "SELECT COUNT(*) FROM customer_feedback WHERE feedback_type = 'corrected'";
constexpr std::string_view kApprovedCountSql = "SELECT COUNT(*) FROM customer_feedback WHERE feedback_type = 'approved'";
constexpr std::string_view kRejectedCountSql = "SELECT COUNT(*) FROM customer_feedback WHERE feedback_type = 'rejected'";

constexpr std::string_view kLegacyCompatible = "legacy_compatible";

ActivePersona builtin_professional_persona() { return {"professional", "专业型", "准确、简洁、少营销"}; }

db::DbResult<ActivePersona> read_active_persona(const db::Row& row) {
  ActivePersona persona;
  persona.id = LUMORA_TRY(row.column_text(0));
  persona.name = LUMORA_TRY(row.column_text(1));
  persona.tone = LUMORA_TRY(row.column_text(2));
  return persona;
}

Result<ActivePersona> active_persona(db::DbConnection& connection) {
  auto persona =
      db::query_single_row(connection, kActivePersonaSql, std::span<const db::SqlValue>{}, read_active_persona);
  if (persona) return std::move(*persona);
  // An empty result is a normal state, not a failure: it means no persona is enabled.
  if (persona.error().is_no_rows()) return builtin_professional_persona();
  return fail(db::db_error_text(persona.error()));
}

// Rejections weigh most, then corrections; approvals alone read as good.
std::string quality_verdict(const CustomerEngineSummary& summary) {
  // One rejection outweighs fifty approvals. Feedback of other types alone still reads as waiting
  // for feedback.
  if (summary.rejected_feedback_count > 0) return "需关注";
  if (summary.corrected_feedback_count > 0) return "有人工纠正";
  if (summary.approved_feedback_count > 0) return "良好";
  return "待反馈";
}

}  // namespace

Result<CustomerEngineSummary> get_customer_engine_summary(db::DbConnection& connection) {
  CustomerEngineSummary summary;
  summary.active_persona = LUMORA_TRY(active_persona(connection));
  summary.total_reply_plans = LUMORA_TRY(db::query_count(connection, kReplyPlanCountSql));
  summary.human_review_count = LUMORA_TRY(db::query_count(connection, kHumanReviewCountSql));
  summary.feedback_count = LUMORA_TRY(db::query_count(connection, kFeedbackCountSql));
  summary.corrected_feedback_count = LUMORA_TRY(db::query_count(connection, kCorrectedCountSql));
  summary.approved_feedback_count = LUMORA_TRY(db::query_count(connection, kApprovedCountSql));
  summary.rejected_feedback_count = LUMORA_TRY(db::query_count(connection, kRejectedCountSql));
  summary.average_confidence = LUMORA_TRY(pipeline::average_reply_plan_confidence(connection));
  summary.recent_quality = quality_verdict(summary);
  // A fixed word, whatever the counts say.
  summary.ai_reply_status = std::string(kLegacyCompatible);
  return summary;
}

Result<CustomerEngineSummary> get_customer_engine_summary_command(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // Must run before the summary, so that the persona query sees the seeded rows.
  LUMORA_TRY(seed_default_personas(connection));
  return get_customer_engine_summary(connection);
}

}  // namespace lumora::customer
