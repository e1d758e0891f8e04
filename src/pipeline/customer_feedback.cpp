/*
 * Records a seller's verdict in two steps on the caller's connection, the feedback row first and
 * then the review flag, with no transaction opened here.
 */
#include "pipeline/customer_feedback.h"

namespace lumora::pipeline {
namespace {

// REPLACE deletes the conflicting row before inserting, so a table column missing from this list
// would lose its old value.
constexpr std::string_view kStoreFeedbackSql =
    "INSERT OR REPLACE INTO customer_feedback (id, task_id, original_question, ai_reply, human_reply, "
    "feedback_type, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

constexpr std::string_view kMarkReviewedSql = "UPDATE customer_reply_quality SET human_reviewed = 1 WHERE task_id = ?1";

}  // namespace

Status record_customer_feedback(db::DbConnection& connection, const CustomerFeedback& feedback) {
  const db::SqlValue task = feedback.task_id ? db::SqlValue(*feedback.task_id) : db::SqlValue(nullptr);
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kStoreFeedbackSql,
      {db::SqlValue(feedback.id), task, db::SqlValue(feedback.original_question), db::SqlValue(feedback.ai_reply),
       db::SqlValue(feedback.human_reply), db::SqlValue(json::enum_text(feedback.feedback_type)),
       db::SqlValue(feedback.created_at)})));
  if (feedback.task_id) {
    // An UPDATE that matches no row still succeeds, so a task without quality rows is no error.
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kMarkReviewedSql, {db::SqlValue(*feedback.task_id)})));
  }
  return {};
}

}  // namespace lumora::pipeline
