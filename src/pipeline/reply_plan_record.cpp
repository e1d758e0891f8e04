/*
 * Stores one processed message as an engine task, a reply plan row, a quality row and an event,
 * written in that order. The plan is first built from the question and reply, then overwritten
 * with the conversation reading where the input carries one, and the inserts and the event payload
 * read that adjusted plan. The ids are all derived from the message id, which is how the records
 * refer to each other.
 */
#include "pipeline/reply_plan_record.h"

#include <utility>

#include "common/json/json.h"
#include "common/text.h"
#include "pipeline/customer_intent.h"
#include "pipeline/reply_quality.h"
#include "runtime/foundation_records.h"

namespace lumora::pipeline {
namespace {

// The placeholders are numbered, so the value list passed with this statement must keep the column
// order. A row with the same id is replaced whole.
constexpr std::string_view kInsertPlan =
    "INSERT OR REPLACE INTO reply_plans (id, task_id, customer_intent, risk_level, reply_content, confidence, "
    "need_human_review, persona_used, knowledge_sources_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kInsertQuality =
    "INSERT OR REPLACE INTO customer_reply_quality (id, plan_id, task_id, outcome, confidence, human_reviewed, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

std::vector<std::string> issue_codes(const pipeline::ReplyQualityCheck& check) {
  return pipeline::reply_quality_issue_codes(check.issues);
}

// The planner's reading of the conversation outranks the plan's own
// classification of the single question.
void apply_context(pipeline::CustomerReplyPlan& plan, const ReplyPlanRecordInput& input) {
  // Without a context, the intent, risk and persona that build_reply_plan set stay in place.
  if (!input.context) return;
  const pipeline::CustomerReplyContext& context = *input.context;
  plan.customer_intent = context.intent.intent;
  plan.risk_level = context.intent.risk;
  plan.persona_used = context.persona;
  // A check that was never run does not count as failed.
  const bool check_failed = input.quality_check && !input.quality_check->passed;
  // The flag can only be raised here: a plan that already asks for a person keeps asking, even
  // when the context and the check are both fine.
  plan.need_human_review = plan.need_human_review || context.needs_human || check_failed;
}

// The "customer_reply.plan_created" payload, written as its text: the event
// comes with every message.
std::string plan_event_payload(const pipeline::CustomerReplyPlan& plan, const ReplyPlanRecordInput& input) {
  std::string payload;
  // Keys go out in alphabetical order, and one without a value is written as null, so each event
  // carries the same nine keys.
  json::ObjectWriter members(payload);
  if (input.context) {
    members.text("buying_stage", json::enum_text(input.context->buying_stage));
  } else {
    members.null("buying_stage");
  }
  members.text("intent", json::enum_text(plan.customer_intent))
      .boolean("need_human_review", plan.need_human_review)
      .text("plan_id", plan.id);
  if (input.quality_check) {
    members.texts("quality_issues", issue_codes(*input.quality_check))
        .boolean("quality_passed", input.quality_check->passed);
  } else {
    members.null("quality_issues").null("quality_passed");
  }
  // The count is a std::uint8_t, usually a character type; the cast makes it a plain number.
  members.integer("repair_count", static_cast<unsigned>(input.repair_count));
  if (input.context) {
    members.text("response_goal", input.context->response_goal);
  } else {
    members.null("response_goal");
  }
  members.text("risk_level", json::enum_text(plan.risk_level)).finish();
  return payload;
}

}  // namespace

std::string quality_outcome_text(std::string_view decision, const std::optional<pipeline::ReplyQualityCheck>& check) {
  // For example, "AUTO_SENT" with a failed check and the issue codes a and b gives
  // "auto_sent:quality_blocked:a,b".
  std::string outcome = ascii_lower(decision);
  if (!check) return outcome;
  if (check->passed) return outcome + ":quality_passed";
  // A failed check that lists no issues leaves the text ending in the colon.
  outcome += ":quality_blocked:";
  const auto codes = issue_codes(*check);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) outcome += ',';
    outcome += codes[i];
  }
  return outcome;
}

Result<std::string> create_customer_reply_plan(db::DbConnection& connection, const ReplyPlanRecordInput& input) {
  const std::string task_id = "task-reply-" + input.message_id;
  const std::string plan_id = "reply-plan-" + input.message_id;

  pipeline::CustomerReplyPlan plan = pipeline::build_reply_plan(plan_id, task_id, input.question, input.reply_text,
                                                                input.confidence, input.knowledge_sources);
  // Must run before the writes, which store the intent, risk, persona and review flag it changes.
  apply_context(plan, input);

  LUMORA_TRY(runtime::record_customer_engine_task(connection, runtime::CustomerEngineTask{
                                                                  .task_id = task_id,
                                                                  .store_id = input.store_id,
                                                                  .account_id = input.account_id,
                                                                  .conversation_id = input.conversation_id,
                                                                  .message_id = input.message_id,
                                                                  .question = input.question,
                                                                  .decision = input.decision,
                                                                  .reply_plan_id = plan_id,
                                                              }));

  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertPlan,
      {plan.id, plan.task_id, json::enum_text(plan.customer_intent), json::enum_text(plan.risk_level),
       plan.reply_content, plan.confidence, plan.need_human_review, plan.persona_used,
       json::to_text(plan.knowledge_sources), plan.created_at})));

  // human_reviewed is written as 0, also on a rerun, since the row is replaced. Confidence and
  // time are taken from the plan, so both rows agree.
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertQuality,
      {"reply-quality-" + input.message_id, plan.id, plan.task_id,
       quality_outcome_text(input.decision, input.quality_check), plan.confidence, 0, plan.created_at})));

  LUMORA_TRY(runtime::append_task_event_text(connection, plan.task_id, kPlanCreatedEvent, kPlanCreatedMessage,
                                             plan_event_payload(plan, input)));
  return plan.id;
}

}  // namespace lumora::pipeline
