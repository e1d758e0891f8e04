#include "customer/engine_summary.h"

#include <optional>
#include <set>
#include <string>

#include "command/app_state.h"
#include "command/command_context.h"
#include "customer/personas.h"
#include "pipeline/role_profile.h"

namespace lumora::customer {
namespace {

constexpr std::string_view kPersonasSql = "SELECT id, name, tone, enabled = 1 FROM customer_personas";
constexpr std::string_view kReplyPlanCountSql = "SELECT COUNT(*) FROM reply_plans";
// Conversations of a removed store still being purged (no store row) are
// not counted.
constexpr std::string_view kHumanReviewCountSql =
    "SELECT COUNT(*) FROM conversations WHERE mode = 'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', "
    "'HUMAN_REVIEWED') AND store_id IN (SELECT id FROM stores)";
constexpr std::string_view kFeedbackCountSql = "SELECT COUNT(*) FROM customer_feedback";
constexpr std::string_view kCorrectedCountSql =
    "SELECT COUNT(*) FROM customer_feedback WHERE feedback_type = 'corrected'";
constexpr std::string_view kApprovedCountSql = "SELECT COUNT(*) FROM customer_feedback WHERE feedback_type = 'approved'";
constexpr std::string_view kRejectedCountSql = "SELECT COUNT(*) FROM customer_feedback WHERE feedback_type = 'rejected'";

constexpr std::string_view kLegacyCompatible = "legacy_compatible";

ActivePersona builtin_professional_persona() { return {"professional", "专业型", "准确、简洁、少营销"}; }

// Whether `candidate` comes before `chosen`: "professional" first, then by
// id as SQLite orders texts.
bool reported_before(const ActivePersona& candidate, const std::optional<ActivePersona>& chosen) {
  if (!chosen) return true;
  const bool candidate_first = candidate.id == "professional";
  const bool chosen_first = chosen->id == "professional";
  if (candidate_first != chosen_first) return candidate_first;
  return candidate.id < chosen->id;
}

// The persona in use among the stored rows and the defaults whose row is
// missing, as they stand once seeded (the start-up puts them back): a
// summary only reads, so it answers while another process writes and on a
// home it may only read.
Result<ActivePersona> active_persona(db::DbConnection& connection) {
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kPersonasSql)));
  std::set<std::string> stored;
  std::optional<ActivePersona> chosen;
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    ActivePersona persona;
    persona.id = LUMORA_TRY(db::with_error_text(statement.column_text(0)));
    persona.name = LUMORA_TRY(db::with_error_text(statement.column_text(1)));
    persona.tone = LUMORA_TRY(db::with_error_text(statement.column_text(2)));
    const bool enabled = LUMORA_TRY(db::with_error_text(statement.column_int(3))) == 1;
    stored.insert(persona.id);
    if (enabled && reported_before(persona, chosen)) chosen = std::move(persona);
  }
  for (const CustomerPersona& missing : default_customer_personas()) {
    if (!missing.enabled || stored.contains(missing.id)) continue;
    ActivePersona persona{missing.id, missing.name, missing.tone};
    if (reported_before(persona, chosen)) chosen = std::move(persona);
  }
  return chosen ? std::move(*chosen) : builtin_professional_persona();
}

// Rejections weigh most, then corrections; approvals alone read as good.
std::string quality_verdict(const CustomerEngineSummary& summary) {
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
  summary.ai_reply_status = std::string(kLegacyCompatible);
  return summary;
}

Result<CustomerEngineSummary> get_customer_engine_summary_command(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return get_customer_engine_summary(connection);
}

}  // namespace lumora::customer
