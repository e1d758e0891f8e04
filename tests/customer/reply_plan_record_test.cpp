// The structured reply plan of a processed message on a real database file:
// what the planner's context and the quality check change in the plan, the
// outcome text and the event payload; a second run replaces the plan, and a
// task that cannot be written stops the run before any plan row.
#include "pipeline/reply_plan_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

// Single-digit month, day, hour, minute and second make the stored text show its zero padding.
const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s);
const std::string kStartText = "2025-05-06T07:08:09+00:00";
// One second after the start, matching the step by which the replacement test advances the clock.
const std::string kLaterText = "2025-05-06T07:08:10+00:00";

// The second value is the passed flag. A default-constructed ReplyQualityCheck is the opposite
// case: passed, with no issues.
ReplyQualityCheck failed_check(std::vector<ReplyQualityIssue> issues) { return {std::move(issues), false}; }

// A planner context that reads the exchange differently from the plan's own
// classification of "这个多少钱" (price_inquiry, low, persona sales).
pipeline::CustomerReplyContext logistics_context(bool needs_human = false) {
  pipeline::CustomerReplyContext context;
  context.intent.intent = CustomerIntent::kLogisticsInquiry;
  context.intent.risk = CustomerRiskLevel::kMedium;
  context.persona = "friendly";
  context.response_goal = "说明发货时间";
  context.needs_human = needs_human;
  context.buying_stage = BuyerStage::kPurchased;
  return context;
}

// Runs create_customer_reply_plan on a new database for each test and reads the written rows back
// as text, with "|" between columns and a newline after each row. The fixed clock lets created_at
// be compared exactly.
class ReplyPlanRecordTest : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }
  std::string rows(std::string_view sql) { return dump_joined_rows(db(), sql); }

  // A plan that needs no human review: confident, with a reply, and with neither context nor
  // check. Tests change only what they examine. repair_count is not set here and shows up as 0 in
  // the event payload.
  static ReplyPlanRecordInput candidate(double confidence = 0.9) {
    return ReplyPlanRecordInput{.message_id = "m1",
                                .conversation_id = "conv-1",
                                .store_id = "store-1",
                                .account_id = "account-1",
                                .question = "这个多少钱",
                                .reply_text = "39 元",
                                .confidence = confidence,
                                .knowledge_sources = {"KNOWLEDGE:k1", "RULE:r2"},
                                .decision = "AUTO_SENT",
                                .context = std::nullopt,
                                .quality_check = std::nullopt};
  }

  std::string create(const ReplyPlanRecordInput& input) {
    auto created = create_customer_reply_plan(db(), input);
    EXPECT_TRUE(created.has_value()) << created.error();
    // On failure the error is reported above and an empty id is returned, since calling value() on
    // a failed result would not give one.
    return created.value_or("");
  }

  std::string plan_row() {
    // Joining confidence with an empty string makes SQLite turn the number into text, so a stored
    // zero reads as 0.0 in the expected rows.
    return rows("SELECT id, task_id, customer_intent, risk_level, reply_content, confidence || '', "
                "need_human_review, persona_used, knowledge_sources_json, created_at FROM reply_plans");
  }
  std::string quality_row() {
    return rows("SELECT id, plan_id, task_id, outcome, confidence || '', human_reviewed, created_at "
                "FROM customer_reply_quality");
  }
  std::string plan_event_payloads() {
    return rows("SELECT payload_json FROM task_events WHERE event_type = 'customer_reply.plan_created' "
                "ORDER BY created_at");
  }

  // Members are built in this order and destroyed in reverse. The clock must therefore come before
  // the override that uses it, so that the override is gone before the clock is. Advancing clock_
  // later changes the time stamped on new rows.
  FixedClock clock_{kStart};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

TEST(QualityOutcomeText, LowerCasesTheDecisionAndListsIssuesInCheckOrder) {
  // Without a check the outcome is the decision alone. A check adds a second part, passed or
  // blocked, and a blocked one also lists its issues, separated by commas in the order given.
  EXPECT_EQ(quality_outcome_text("PAUSED", std::nullopt), "paused");
  EXPECT_EQ(quality_outcome_text("AUTO_SENT", ReplyQualityCheck{}), "auto_sent:quality_passed");
  EXPECT_EQ(quality_outcome_text("HUMAN_QUEUE", failed_check({ReplyQualityIssue::kTooLong,
                                                              ReplyQualityIssue::kUnansweredQuestion})),
            "human_queue:quality_blocked:too_long,unanswered_question");
  // Only ASCII letters change case.
  EXPECT_EQ(quality_outcome_text("Ä_HOLD", std::nullopt), "Ä_hold");
}

TEST_F(ReplyPlanRecordTest, WithoutACandidateThePlanComesFromTheQuestionAlone) {
  // Confidence 0 with no reply, no sources, no context and no check leaves the question as the
  // only basis for intent, risk and persona.
  ReplyPlanRecordInput input = candidate(0);
  input.reply_text = "";
  input.knowledge_sources = {};
  input.decision = "PAUSED";
  // The ids of the plan, the task and the quality row are fixed prefixes followed by the message
  // id, so another run for the same message meets the same rows.
  EXPECT_EQ(create(input), "reply-plan-m1");

  // The empty column after "low" is the missing reply. Such a plan asks for a human review, while
  // human_reviewed in the quality row is still 0: one says a review is needed, the other that it
  // took place.
  EXPECT_EQ(plan_row(), "reply-plan-m1|task-reply-m1|price_inquiry|low||0.0|1|sales|[]|" + kStartText + "\n");
  EXPECT_EQ(quality_row(), "reply-quality-m1|reply-plan-m1|task-reply-m1|paused|0.0|0|" + kStartText + "\n");
  // Stage and goal are null because no context was given, and both quality fields are null because
  // no check ran. A check that passed writes an empty list and true instead.
  EXPECT_EQ(plan_event_payloads(),
            "{\"buying_stage\":null,\"intent\":\"price_inquiry\",\"need_human_review\":true,"
            "\"plan_id\":\"reply-plan-m1\",\"quality_issues\":null,\"quality_passed\":null,\"repair_count\":0,"
            "\"response_goal\":null,\"risk_level\":\"low\"}\n");
  EXPECT_EQ(rows("SELECT id, store_id, account_id, task_type, source, payload_json FROM tasks"),
            "task-reply-m1|store-1|account-1|customer_reply|customer_engine|"
            "{\"conversation_id\":\"conv-1\",\"decision\":\"PAUSED\",\"message_id\":\"m1\",\"question\":\"这个多少钱\","
            "\"reply_plan_id\":\"reply-plan-m1\"}\n");
  // Under the fixed clock both events carry the same time, so they are sorted by type. In
  // descending order task.created comes before customer_reply.plan_created.
  EXPECT_EQ(rows("SELECT event_type, message FROM task_events ORDER BY event_type DESC"),
            "task.created|任务已进入 Foundation Layer 旁路记录\n"
            "customer_reply.plan_created|客服智能层已生成结构化回复计划，未替换现有发送链路\n");
}

TEST_F(ReplyPlanRecordTest, ContextOverridesThePlanAndAPassedCheckIsRecorded) {
  ReplyPlanRecordInput input = candidate(0.9);
  // The question is still about the price, so the logistics intent, medium risk and friendly
  // persona in the row can only come from the context.
  input.context = logistics_context();
  input.quality_check = ReplyQualityCheck{};
  input.repair_count = 1;
  create(input);

  EXPECT_EQ(plan_row(), "reply-plan-m1|task-reply-m1|logistics_inquiry|medium|39 元|0.9|0|friendly|"
                        "[\"KNOWLEDGE:k1\",\"RULE:r2\"]|" + kStartText + "\n");
  EXPECT_EQ(quality_row(),
            "reply-quality-m1|reply-plan-m1|task-reply-m1|auto_sent:quality_passed|0.9|0|" + kStartText + "\n");
  EXPECT_EQ(plan_event_payloads(),
            "{\"buying_stage\":\"purchased\",\"intent\":\"logistics_inquiry\",\"need_human_review\":false,"
            "\"plan_id\":\"reply-plan-m1\",\"quality_issues\":[],\"quality_passed\":true,\"repair_count\":1,"
            "\"response_goal\":\"说明发货时间\",\"risk_level\":\"medium\"}\n");
}

TEST_F(ReplyPlanRecordTest, FailedCheckForcesHumanReviewAndListsItsIssuesInOrder) {
  // With 0.95 and a context that does not ask for a human, nothing but the failed check can cause
  // the review expected below.
  ReplyPlanRecordInput input = candidate(0.95);
  input.decision = "HUMAN_QUEUE";
  input.context = logistics_context();
  input.quality_check = failed_check({ReplyQualityIssue::kTooLong, ReplyQualityIssue::kUnansweredQuestion});
  create(input);

  EXPECT_EQ(rows("SELECT need_human_review FROM reply_plans"), "1\n");
  EXPECT_EQ(rows("SELECT outcome FROM customer_reply_quality"),
            "human_queue:quality_blocked:too_long,unanswered_question\n");
  EXPECT_EQ(plan_event_payloads(),
            "{\"buying_stage\":\"purchased\",\"intent\":\"logistics_inquiry\",\"need_human_review\":true,"
            "\"plan_id\":\"reply-plan-m1\",\"quality_issues\":[\"too_long\",\"unanswered_question\"],"
            "\"quality_passed\":false,\"repair_count\":0,\"response_goal\":\"说明发货时间\",\"risk_level\":\"medium\"}\n");
}

// Which inputs ask for a human review once the context has spoken.
TEST_F(ReplyPlanRecordTest, HumanReviewFollowsPlanContextAndCheck) {
  struct Case {
    const char* name;
    double confidence;
    bool with_context;
    bool context_needs_human;
    bool check_failed;
    const char* review;
  };
  // Each of the three "1" rows has a single trigger: low confidence, the context, or the failed
  // check. The last row repeats that failed check with no context, and there it does not force a
  // review.
  const Case cases[] = {
      {"sure plan, calm context, passed check", 0.9, true, false, false, "0"},
      {"unsure plan", 0.5, true, false, false, "1"},
      {"context asks for a human", 0.9, true, true, false, "1"},
      {"failed check with a context", 0.9, true, false, true, "1"},
      // Without the planner's context the plan's own reading stands.
      {"failed check without a context", 0.9, false, false, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyPlanRecordInput input = candidate(c.confidence);
    if (c.with_context) input.context = logistics_context(c.context_needs_human);
    input.quality_check = c.check_failed ? failed_check({ReplyQualityIssue::kEmptyReply}) : ReplyQualityCheck{};
    // Every case uses message m1, so each run replaces the previous plan and the query finds
    // exactly one row.
    create(input);
    EXPECT_EQ(rows("SELECT need_human_review FROM reply_plans"), std::string(c.review) + "\n");
  }
}

TEST_F(ReplyPlanRecordTest, ConfidenceIsClampedInPlanAndQualityRow) {
  // Values outside 0 to 1 are pulled to the nearer end: 1.7 becomes 1.0 and -0.2 becomes 0.0,
  // while 0.8 passes unchanged. Both tables must hold the clamped number.
  const std::pair<double, const char*> cases[] = {{1.7, "1.0|1.0\n"}, {-0.2, "0.0|0.0\n"}, {0.8, "0.8|0.8\n"}};
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    create(candidate(given));
    EXPECT_EQ(rows("SELECT p.confidence || '', q.confidence || '' FROM reply_plans p "
                   "JOIN customer_reply_quality q ON q.plan_id = p.id"),
              stored);
  }
}

TEST_F(ReplyPlanRecordTest, SecondRunReplacesPlanAndQualityAndAddsEvents) {
  create(candidate(0.9));
  // Without this step both runs would carry the same created_at, and the later time could not show
  // that the rows were replaced.
  clock_.advance(1s);
  ReplyPlanRecordInput again = candidate(0.6);
  again.reply_text = "稍后回复";
  again.decision = "HUMAN_QUEUE";
  create(again);

  // The task is not replaced: there is still one row, and its payload keeps the decision of the
  // first run.
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(json_extract(payload_json, '$.decision')) FROM tasks"), "1|AUTO_SENT\n");
  EXPECT_EQ(rows("SELECT reply_content, confidence || '', need_human_review, created_at FROM reply_plans"),
            "稍后回复|0.6|1|" + kLaterText + "\n");
  EXPECT_EQ(rows("SELECT outcome, confidence || '', created_at FROM customer_reply_quality"),
            "human_queue|0.6|" + kLaterText + "\n");
  // Events are added rather than replaced, so two runs leave two of each type, even though the
  // second run found its task already there.
  EXPECT_EQ(rows("SELECT event_type, COUNT(*) FROM task_events GROUP BY event_type ORDER BY event_type"),
            "customer_reply.plan_created|2\ntask.created|2\n");
}

TEST_F(ReplyPlanRecordTest, TaskThatCannotBeWrittenStopsTheRunBeforeThePlan) {
  // The trigger makes each insert into tasks fail with its own message, which must come back
  // unchanged as the error of the run.
  database_.exec(
      "CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'tasks refused'); END;");
  auto created = create_customer_reply_plan(db(), candidate());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "tasks refused");
  // The three counts are read as one row. The zero for events shows that not even task.created is
  // left behind for a task that was refused.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM reply_plans) || ' ' || (SELECT COUNT(*) FROM customer_reply_quality) "
                 "|| ' ' || (SELECT COUNT(*) FROM task_events)"),
            "0 0 0\n");
}

}  // namespace
}  // namespace lumora::pipeline
