/*
 * Keeps creative tasks and their decisions, feedback and image verifications as database rows, and
 * turns the rows back into records. Writes bind record fields by parameter position with nested
 * data as JSON text; reads take columns by position, so each statement and its row reader must
 * change together. Reading is lenient about content: JSON or status text that does not read falls
 * back to a default, while a column that cannot be fetched fails the read. Tasks are inserted or
 * updated by id, whereas the other three kinds are added as new rows.
 */
#include "product_creative/creative_repository.h"

#include <string>
#include <utility>

#include "common/json/json.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::product_creative {
namespace {

// One list serves both task selects and the insert, which ties the positions together: column n of
// read_creative_task_row is parameter ?n+1 of the save. For example, status is column 11 when read
// and ?12 when written. A new column also needs a VALUES parameter, an update clause, a bound
// value and a read.
#define LUMORA_CREATIVE_TASK_COLUMNS                                                                   \
  "id, product_id, store_id, product_name, category, source_image, product_dna_json, product_facts_json, " \
  "strategy_plan_json, creative_plan_json, image_tasks_json, status, approval_status, execution_draft_id, " \
  "sample_confirmed_at, last_error, created_at, updated_at"

constexpr std::string_view kFindTaskSql =
    "SELECT " LUMORA_CREATIVE_TASK_COLUMNS " FROM product_creative_tasks WHERE id = ?1";
// The id settles ties, so tasks with the same updated_at keep a fixed order from one call to the
// next.
constexpr std::string_view kListTasksSql =
    "SELECT " LUMORA_CREATIVE_TASK_COLUMNS " FROM product_creative_tasks ORDER BY updated_at DESC, id";
// The update list leaves out created_at, so a task saved again keeps the creation time of its
// first save, whatever the record passed in carries. Every other column except the id takes the
// new value.
constexpr std::string_view kSaveTaskSql =
    "INSERT INTO product_creative_tasks (" LUMORA_CREATIVE_TASK_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(id) DO UPDATE SET product_id = excluded.product_id, store_id = excluded.store_id, "
    "product_name = excluded.product_name, category = excluded.category, source_image = excluded.source_image, "
    "product_dna_json = excluded.product_dna_json, product_facts_json = excluded.product_facts_json, "
    "strategy_plan_json = excluded.strategy_plan_json, creative_plan_json = excluded.creative_plan_json, "
    "image_tasks_json = excluded.image_tasks_json, status = excluded.status, "
    "approval_status = excluded.approval_status, execution_draft_id = excluded.execution_draft_id, "
    "sample_confirmed_at = excluded.sample_confirmed_at, last_error = excluded.last_error, "
    "updated_at = excluded.updated_at";

#undef LUMORA_CREATIVE_TASK_COLUMNS

constexpr std::string_view kInsertDecisionSql =
    "INSERT INTO product_creative_decisions (id, task_id, stage, reason, evidence_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Newest first. Entries with an equal created_at fall back to id order, and since new ids are
// random this says nothing about which was added first.
constexpr std::string_view kListDecisionsSql =
    "SELECT id, task_id, stage, reason, evidence_json, created_at FROM product_creative_decisions "
    "WHERE task_id = ?1 ORDER BY created_at DESC, id";

// Here product_category comes seventh, after correction_reason, while the two feedback selects
// return it fourth. The bound values follow this order and read_feedback_row follows the selects.
constexpr std::string_view kInsertFeedbackSql =
    "INSERT INTO product_creative_feedback (id, task_id, product_id, ai_json, human_json, correction_reason, "
    "product_category, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kListTaskFeedbackSql =
    "SELECT id, task_id, product_id, product_category, ai_json, human_json, correction_reason, created_at "
    "FROM product_creative_feedback WHERE task_id = ?1 ORDER BY created_at DESC, id";
// Same columns in the same order as the per-task select, because both feed read_feedback_row.
constexpr std::string_view kListAllFeedbackSql =
    "SELECT id, task_id, product_id, product_category, ai_json, human_json, correction_reason, created_at "
    "FROM product_creative_feedback ORDER BY created_at DESC, id";

constexpr std::string_view kInsertVerificationSql =
    "INSERT INTO product_image_verifications (id, task_id, asset_ref, status, checks_json, issues_json, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kListVerificationsSql =
    "SELECT id, task_id, asset_ref, status, checks_json, issues_json, created_at FROM product_image_verifications "
    "WHERE task_id = ?1 ORDER BY created_at DESC, id";

// A stored JSON column as its record, or the record's empty default when the
// whole text does not read as one (blanks may follow it).
template <class T>
T stored_or_default(std::string_view text) {
  // The text reads as a whole or not at all: if one of three stored image tasks lacks a required
  // key, the result is an empty list, not the two good entries.
  auto read = json::from_text<T>(text);
  if (!read) return T{};
  return std::move(*read);
}

// A stored free JSON value; null when the text does not parse.
json::Value stored_value(std::string_view text) { return json::parse(text).value_or(json::Value()); }

ProductCreativeStatus task_status_from_column(std::string_view text) {
  // Matches the EnumText names exactly; an unknown text gives the status a new task starts with.
  return json::enum_from_text<ProductCreativeStatus>(text).value_or(ProductCreativeStatus::kWaitingConfirm);
}

// An unknown text, "approved" in lower case included, reads as pending, so a damaged value cannot
// count as the seller's approval.
ProductCreativeApprovalStatus approval_from_column(std::string_view text) {
  if (text == "APPROVED") return ProductCreativeApprovalStatus::kApproved;
  if (text == "REJECTED") return ProductCreativeApprovalStatus::kRejected;
  return ProductCreativeApprovalStatus::kPending;
}

// An unknown text becomes a warning, so it counts neither as a pass nor as a failure.
ProductImageVerificationStatus verification_status_from_column(std::string_view text) {
  if (text == "PASS") return ProductImageVerificationStatus::kPass;
  if (text == "FAILED") return ProductImageVerificationStatus::kFailed;
  return ProductImageVerificationStatus::kWarning;
}

// Column numbers follow kListDecisionsSql. Evidence that does not parse becomes null and the rest
// of the entry is still returned.
db::DbResult<ProductCreativeDecision> read_decision_row(const db::Row& row) {
  ProductCreativeDecision decision;
  decision.id = LUMORA_TRY(row.column_text(0));
  decision.task_id = LUMORA_TRY(row.column_text(1));
  decision.stage = LUMORA_TRY(row.column_text(2));
  decision.reason = LUMORA_TRY(row.column_text(3));
  decision.evidence = stored_value(LUMORA_TRY(row.column_text(4)));
  decision.created_at = LUMORA_TRY(row.column_text(5));
  return decision;
}

// Serves both feedback selects. The two JSON values fall back to null separately, so a damaged
// plan does not cost the seller's change.
db::DbResult<ProductCreativeFeedback> read_feedback_row(const db::Row& row) {
  ProductCreativeFeedback feedback;
  feedback.id = LUMORA_TRY(row.column_text(0));
  feedback.task_id = LUMORA_TRY(row.column_text(1));
  feedback.product_id = LUMORA_TRY(row.column_text(2));
  feedback.product_category = LUMORA_TRY(row.column_text(3));
  feedback.ai_plan = stored_value(LUMORA_TRY(row.column_text(4)));
  feedback.human_change = stored_value(LUMORA_TRY(row.column_text(5)));
  feedback.correction_reason = LUMORA_TRY(row.column_text(6));
  feedback.created_at = LUMORA_TRY(row.column_text(7));
  return feedback;
}

db::DbResult<ProductImageVerification> read_verification_row(const db::Row& row) {
  ProductImageVerification verification;
  verification.id = LUMORA_TRY(row.column_text(0));
  verification.task_id = LUMORA_TRY(row.column_text(1));
  verification.asset_ref = LUMORA_TRY(row.column_text(2));
  verification.status = verification_status_from_column(LUMORA_TRY(row.column_text(3)));
  // Checks and issues are read apart: if one list does not parse it comes back empty and the other
  // keeps its entries.
  verification.checks = stored_or_default<std::vector<std::string>>(LUMORA_TRY(row.column_text(4)));
  verification.issues = stored_or_default<std::vector<std::string>>(LUMORA_TRY(row.column_text(5)));
  verification.created_at = LUMORA_TRY(row.column_text(6));
  return verification;
}

}  // namespace

// Expects the 18 task columns in the order of the shared column list; any other statement using
// this reader must select them the same way.
db::DbResult<ProductCreativeTask> read_creative_task_row(const db::Row& row) {
  ProductCreativeTask task;
  task.task_id = LUMORA_TRY(row.column_text(0));
  task.product_id = LUMORA_TRY(row.column_text(1));
  task.store_id = LUMORA_TRY(row.column_text(2));
  task.product_name = LUMORA_TRY(row.column_text(3));
  task.category = LUMORA_TRY(row.column_text(4));
  // Read as optional, like the draft id, confirmation time and last error below, because the
  // record tells an absent value from an empty text.
  task.source_image = LUMORA_TRY(row.column_optional_text(5));
  // The product DNA goes through the product engine's own stored-text reader instead of
  // stored_or_default.
  task.product_dna = product_engine::stored_product_dna(LUMORA_TRY(row.column_text(6)));
  task.product_facts = stored_or_default<std::vector<product_engine::ProductFact>>(LUMORA_TRY(row.column_text(7)));
  task.strategy_plan = stored_or_default<product_engine::ProductStrategyPlan>(LUMORA_TRY(row.column_text(8)));
  task.creative_plan = stored_or_default<ProductCreativePlan>(LUMORA_TRY(row.column_text(9)));
  task.image_tasks = stored_or_default<std::vector<ProductCreativeImageTask>>(LUMORA_TRY(row.column_text(10)));
  task.status = task_status_from_column(LUMORA_TRY(row.column_text(11)));
  task.approval_status = approval_from_column(LUMORA_TRY(row.column_text(12)));
  task.execution_draft_id = LUMORA_TRY(row.column_optional_text(13));
  task.sample_confirmed_at = LUMORA_TRY(row.column_optional_text(14));
  task.last_error = LUMORA_TRY(row.column_optional_text(15));
  task.created_at = LUMORA_TRY(row.column_text(16));
  task.updated_at = LUMORA_TRY(row.column_text(17));
  return task;
}

// The optional inside the result keeps "no such task" apart from a failed query.
Result<std::optional<ProductCreativeTask>> find_creative_task(db::DbConnection& connection,
                                                              std::string_view task_id) {
  return db::query_optional_row(connection, kFindTaskSql, {task_id}, read_creative_task_row);
}

// Writes the whole task, so a caller must pass a complete record: a field left at its default
// replaces the stored one. The caller also sets updated_at, which decides the task's place in
// list_creative_tasks.
Status save_creative_task(db::DbConnection& connection, const ProductCreativeTask& task) {
  // Serialised in column order before the statement runs.
  const std::string dna = json::to_text(task.product_dna);
  const std::string facts = json::to_text(task.product_facts);
  const std::string strategy = json::to_text(task.strategy_plan);
  const std::string plan = json::to_text(task.creative_plan);
  const std::string images = json::to_text(task.image_tasks);
  // The values stand in ?1 to ?18 order. Both enumerations are stored as their texts, such as
  // "READY", which the column readers above map back.
  return db::execute(connection, kSaveTaskSql,
                     {task.task_id, task.product_id, task.store_id, task.product_name, task.category,
                      task.source_image, dna, facts, strategy, plan, images, status_text(task.status),
                      status_text(task.approval_status), task.execution_draft_id, task.sample_confirmed_at,
                      task.last_error, task.created_at, task.updated_at});
}

// Has no limit, and parses the JSON columns of each task it returns.
Result<std::vector<ProductCreativeTask>> list_creative_tasks(db::DbConnection& connection) {
  return db::query_rows(connection, kListTasksSql, read_creative_task_row);
}

// Stores the id and time exactly as given, so both must be set beforehand, as
// new_creative_decision does.
Status insert_creative_decision(db::DbConnection& connection, const ProductCreativeDecision& decision) {
  return db::execute(connection, kInsertDecisionSql,
                     {decision.id, decision.task_id, decision.stage, decision.reason,
                      json::to_text(decision.evidence), decision.created_at});
}

Status insert_creative_feedback(db::DbConnection& connection, const ProductCreativeFeedback& feedback) {
  // Follows the insert's own column order: both JSON texts come before the reason, and the
  // category after it.
  return db::execute(connection, kInsertFeedbackSql,
                     {feedback.id, feedback.task_id, feedback.product_id, json::to_text(feedback.ai_plan),
                      json::to_text(feedback.human_change), feedback.correction_reason, feedback.product_category,
                      feedback.created_at});
}

// Adds a row for each check; verifying the same asset again under a new id leaves the earlier
// result in place.
Status insert_image_verification(db::DbConnection& connection, const ProductImageVerification& verification) {
  return db::execute(connection, kInsertVerificationSql,
                     {verification.id, verification.task_id, verification.asset_ref,
                      status_text(verification.status), json::to_text(verification.checks),
                      json::to_text(verification.issues), verification.created_at});
}

Result<std::vector<ProductCreativeDecision>> list_creative_decisions(db::DbConnection& connection,
                                                                     std::string_view task_id) {
  return db::query_rows(connection, kListDecisionsSql, {task_id}, read_decision_row);
}

Result<std::vector<ProductCreativeFeedback>> list_creative_feedback_for_task(db::DbConnection& connection,
                                                                             std::string_view task_id) {
  return db::query_rows(connection, kListTaskFeedbackSql, {task_id}, read_feedback_row);
}

// Covers the feedback of every task, in one newest-first order across tasks.
Result<std::vector<ProductCreativeFeedback>> list_all_creative_feedback(db::DbConnection& connection) {
  return db::query_rows(connection, kListAllFeedbackSql, read_feedback_row);
}

// Returns the task's whole check history, so an asset checked more than once appears more than
// once, its latest result first.
Result<std::vector<ProductImageVerification>> list_image_verifications(db::DbConnection& connection,
                                                                       std::string_view task_id) {
  return db::query_rows(connection, kListVerificationsSql, {task_id}, read_verification_row);
}

}  // namespace lumora::product_creative
