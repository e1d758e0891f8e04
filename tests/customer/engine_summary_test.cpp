// The customer engine's summary and the seller's feedback: persona choice
// and re-seeding, the counts and the quality verdict, feedback replacing its
// row and marking the task's quality rows; the command on an empty home.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "customer/engine_summary.h"
#include "customer/personas.h"
#include "pipeline/customer_feedback.h"
#include "stores/invoked_home.h"
#include "support/schema_database.h"

namespace lumora::customer {
namespace {

using pipeline::CustomerFeedback;
using pipeline::FeedbackType;
using pipeline::record_customer_feedback;

// GoogleTest builds a new fixture for each test, so rows changed in one test never reach the next.
// The helpers work on the same connection as the functions under test, so a summary sees what exec
// or add_feedback has just written.
class EngineSummary : public ::testing::Test {
 protected:
  CustomerEngineSummary summary() {
    // A failed build is reported here, but the test goes on with a default summary, so the
    // comparisons after it fail as well. The error is read only when the check fails.
    auto built = get_customer_engine_summary(database_.connection());
    EXPECT_TRUE(built) << built.error();
    return built ? *built : CustomerEngineSummary{};
  }

  std::string persona_row(std::string_view id) {
    // Name, tone and rules are joined in SQL, so one string comparison covers the whole row. The
    // marker returned when there is no row cannot equal such a text, which holds two separators.
    auto row = db::query_single_row(database_.connection(),
                                    "SELECT name || '|' || tone || '|' || rules_json FROM customer_personas WHERE id = ?1",
                                    {db::SqlValue(id)}, db::text_column0);
    return row ? *row : "<none>";
  }

  void add_task(std::string_view id) {
    db::SqlValue params[] = {id};
    database_.exec(
        "INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at) "
        "VALUES (?1, 't', 'd', 'reply', 'local', 't', 't')",
        params);
  }

  // ASSERT_TRUE leaves this helper only, not the test that called it, so later lines of the test
  // still run after a failed store. Without a task id the feedback belongs to no task.
  void add_feedback(std::string_view id, FeedbackType type, std::optional<std::string> task_id = std::nullopt) {
    CustomerFeedback feedback{.id = std::string(id), .task_id = std::move(task_id), .original_question = "问",
                              .ai_reply = "旧", .human_reply = "新", .feedback_type = type, .created_at = "t"};
    auto stored = record_customer_feedback(database_.connection(), feedback);
    ASSERT_TRUE(stored) << stored.error();
  }

  testing::SchemaDatabase database_;
};

TEST_F(EngineSummary, PersonasAreReseededWithoutTouchingStoredRows) {
  // One persona is removed and another edited, so seeding has to tell the two apart: the missing
  // row comes back with its default text, while the edited tone must survive. A seed that
  // overwrote existing rows would lose the seller's change.
  database_.exec("DELETE FROM customer_personas WHERE id = 'sales'");
  database_.exec("UPDATE customer_personas SET tone = '手改' WHERE id = 'friendly'");
  ASSERT_TRUE(seed_default_personas(database_.connection()));
  EXPECT_EQ(persona_row("sales"), R"(销售型|主动、亲切、克制推荐|["先回答事实，再给出适度推荐","不夸大承诺"])");
  EXPECT_EQ(persona_row("friendly"),
            R"(亲切型|手改|["先接住客户当前问题，再给必要信息","不使用亲、宝、老板等固定套话"])");
  EXPECT_EQ(default_customer_personas().size(), 4u);
}

TEST_F(EngineSummary, ActivePersonaPrefersProfessionalThenSmallestId) {
  EXPECT_EQ(summary().active_persona.id, "professional");
  // With professional disabled, the smallest enabled id wins: after_sales sorts before friendly
  // and sales.
  database_.exec("UPDATE customer_personas SET enabled = 0 WHERE id = 'professional'");
  ActivePersona next = summary().active_persona;
  EXPECT_EQ(next.id, "after_sales");
  EXPECT_EQ(next.name, "售后型");
  EXPECT_EQ(next.tone, "耐心、稳妥、先安抚再处理");
  // With no enabled row left, the summary still needs a persona and answers with the built-in
  // professional one, even though its stored row is disabled.
  database_.exec("UPDATE customer_personas SET enabled = 0");
  ActivePersona builtin = summary().active_persona;
  EXPECT_EQ(builtin.id, "professional");
  EXPECT_EQ(builtin.name, "专业型");
  EXPECT_EQ(builtin.tone, "准确、简洁、少营销");
}

TEST_F(EngineSummary, CountsPlansReviewsAndFeedbackIntoAVerdict) {
  // With no feedback stored, the verdict says that feedback is awaited, which is different from a
  // good one.
  EXPECT_EQ(summary().recent_quality, "待反馈");
  // Two of these five conversations count as waiting for a person: c1 and c2. c3 and c4 are in
  // HUMAN mode but already handled or reviewed, and c5 is waiting in AUTO mode, so mode and status
  // both matter.
  database_.exec(R"sql(
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'pdd', '一店', 't', 't');
    INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, created_at) VALUES
      ('c1', 's1', 'a', 'HUMAN', 'WAITING', 't', 't'),
      ('c2', 's1', 'b', 'HUMAN', 'HUMAN_HANDLING', 't', 't'),
      ('c3', 's1', 'c', 'HUMAN', 'HANDLED', 't', 't'),
      ('c4', 's1', 'd', 'HUMAN', 'HUMAN_REVIEWED', 't', 't'),
      ('c5', 's1', 'e', 'AUTO', 'WAITING', 't', 't');
  )sql");
  add_task("task-1");
  // The mean of 0.9 and 0.6 is the 0.75 expected below; the comparison allows for floating-point
  // rounding.
  database_.exec(R"sql(
    INSERT INTO reply_plans (id, task_id, customer_intent, risk_level, confidence, created_at) VALUES
      ('p1', 'task-1', 'price', 'low', 0.9, 't'), ('p2', 'task-1', 'price', 'low', 0.6, 't');
  )sql");
  add_feedback("f1", FeedbackType::kApproved);
  CustomerEngineSummary approved = summary();
  EXPECT_EQ(approved.total_reply_plans, 2);
  EXPECT_EQ(approved.human_review_count, 2);
  EXPECT_DOUBLE_EQ(approved.average_confidence, 0.75);
  EXPECT_EQ(approved.ai_reply_status, "legacy_compatible");
  EXPECT_EQ(approved.recent_quality, "良好");

  // The approved row f1 is still there, so one correction is enough to turn the verdict away from
  // good.
  add_feedback("f2", FeedbackType::kCorrected);
  EXPECT_EQ(summary().recent_quality, "有人工纠正");
  // A rejection outranks both other types: with one row of each type the verdict asks for
  // attention, while the counts still report all three.
  add_feedback("f3", FeedbackType::kRejected);
  CustomerEngineSummary rejected = summary();
  EXPECT_EQ(rejected.recent_quality, "需关注");
  EXPECT_EQ(rejected.feedback_count, 3);
  EXPECT_EQ(rejected.corrected_feedback_count, 1);
  EXPECT_EQ(rejected.approved_feedback_count, 1);
  EXPECT_EQ(rejected.rejected_feedback_count, 1);
}

TEST_F(EngineSummary, FeedbackReplacesItsRowAndMarksTheTaskReviewed) {
  add_task("task-reply-m1");
  add_task("task-other");
  // human_reviewed is left out of the insert, so the rows start from the column's default. Two
  // quality rows share the task and one belongs to another task, which shows how far the marking
  // reaches.
  database_.exec(R"sql(
    INSERT INTO reply_plans (id, task_id, customer_intent, risk_level, created_at) VALUES
      ('p1', 'task-reply-m1', 'price', 'low', 't'), ('p2', 'task-other', 'price', 'low', 't');
    INSERT INTO customer_reply_quality (id, plan_id, task_id, outcome, created_at) VALUES
      ('q1', 'p1', 'task-reply-m1', 'x', 't'), ('q2', 'p1', 'task-reply-m1', 'y', 't'),
      ('q3', 'p2', 'task-other', 'z', 't');
  )sql");
  add_feedback("feedback-k1", FeedbackType::kCorrected, "task-reply-m1");
  // The same id is stored a second time with another type. The earlier row must be replaced, so
  // one feedback-k1 remains and it is approved.
  add_feedback("feedback-k1", FeedbackType::kApproved, "task-reply-m1");
  // Feedback without a task is stored too, but has no quality rows to mark.
  add_feedback("feedback-k2", FeedbackType::kApproved);
  // The inner query sorts the rows so that the joined text can be compared whole. COALESCE is
  // needed because joining NULL with || gives NULL, and group_concat skips NULL values, so
  // feedback-k2 would vanish from the result.
  auto rows = db::query_single_row(
      database_.connection(),
      "SELECT group_concat(id || ':' || COALESCE(task_id, '-') || ':' || feedback_type, ',') FROM "
      "(SELECT * FROM customer_feedback ORDER BY id)",
      std::span<const db::SqlValue>{}, db::text_column0);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, "feedback-k1:task-reply-m1:approved,feedback-k2:-:approved");
  auto reviewed = db::query_single_row(
      database_.connection(), "SELECT group_concat(id || '=' || human_reviewed, ',') FROM (SELECT * FROM customer_reply_quality ORDER BY id)",
      std::span<const db::SqlValue>{}, db::text_column0);
  ASSERT_TRUE(reviewed);
  // Both rows of task-reply-m1 are marked, not just one, and q3 of the other task stays at 0.
  EXPECT_EQ(*reviewed, "q1=1,q2=1,q3=0");
}

using EngineSummaryCommand = stores::InvokedHome;

TEST_F(EngineSummaryCommand, EmptyHomeAnswersTheEmptySummaryAndKeepsFourPersonas) {
  // Deleting a persona before the command runs makes the check at the end meaningful: sales can be
  // among the four ids only if it has been seeded again.
  exec("DELETE FROM customer_personas WHERE id = 'sales'");
  auto answer = run("get_customer_engine_summary", "{}");
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  // With no reply plans the average is 0.0, not null, and the output ends with one newline.
  EXPECT_EQ(answer.out,
            R"({"active_persona":{"id":"professional","name":"专业型","tone":"准确、简洁、少营销"},)"
            R"("ai_reply_status":"legacy_compatible","total_reply_plans":0,"human_review_count":0,)"
            R"("feedback_count":0,"corrected_feedback_count":0,"approved_feedback_count":0,)"
            R"("rejected_feedback_count":0,"average_confidence":0.0,"recent_quality":"待反馈"})"
            "\n");
  EXPECT_EQ(rows("SELECT group_concat(id, ',') FROM (SELECT id FROM customer_personas ORDER BY id)"),
            "after_sales,friendly,professional,sales\n");
}

}  // namespace
}  // namespace lumora::customer
