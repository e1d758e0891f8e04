/*
 * Moves analysis tasks, agent runs and feedback rows between C++ records and SQLite tables through
 * fixed SQL with numbered parameters. The three task queries select the same ten columns in the
 * same order, and one mapper reads them by position, so the queries and the mapper must change
 * together. Saves bind their values in placeholder order. The mapper returns the typed database
 * error, which lets the single-row lookup tell a missing row from a failure before the public
 * functions report errors as text.
 */
#include "product_engine/product_task_store.h"

#include <span>
#include <utility>

#include "common/json/json.h"
#include "db/execute.h"

namespace lumora::product_engine {
namespace {


constexpr std::string_view kSelectAllSql =
    "SELECT id, product_id, task_type, status, input_source, input_hash, source_ref, result_json, created_at, "
    "updated_at FROM product_tasks ORDER BY updated_at DESC, id";
constexpr std::string_view kSelectByIdSql =
    "SELECT id, product_id, task_type, status, input_source, input_hash, source_ref, result_json, created_at, "
    "updated_at FROM product_tasks WHERE id = ?1";
// Has no LIMIT, because the search steps past rows whose stored result does not read.
constexpr std::string_view kSelectByHashSql =
    "SELECT id, product_id, task_type, status, input_source, input_hash, source_ref, result_json, created_at, "
    "updated_at FROM product_tasks WHERE input_hash = ?1 ORDER BY updated_at DESC";

// ?9 fills both times on insert, and the update branch leaves created_at out: a task saved at T1
// and again at T2 keeps created_at T1 and gets updated_at T2. The created_at held by the task
// itself is not written.
constexpr std::string_view kSaveTaskSql =
    "INSERT INTO product_tasks (id, product_id, task_type, status, input_source, input_hash, source_ref, "
    "result_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
    "ON CONFLICT(id) DO UPDATE SET product_id = excluded.product_id, task_type = excluded.task_type, "
    "status = excluded.status, input_source = excluded.input_source, input_hash = excluded.input_hash, "
    "source_ref = excluded.source_ref, result_json = excluded.result_json, updated_at = excluded.updated_at";
constexpr std::string_view kDeleteTaskSql = "DELETE FROM product_tasks WHERE id = ?1";
// The error column is set to an empty text on insert and is not in the update list, so saving a
// run again leaves it as it is.
constexpr std::string_view kSaveRunSql =
    "INSERT INTO product_agent_runs (id, request_id, product_task_id, current_agent, status, progress, message, "
    "result_json, error, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '', ?9, ?10) "
    "ON CONFLICT(id) DO UPDATE SET current_agent = excluded.current_agent, status = excluded.status, "
    "progress = excluded.progress, message = excluded.message, result_json = excluded.result_json, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kInsertAgentFeedbackSql =
    "INSERT INTO product_agent_feedback (id, product_task_id, product_id, agent_name, field_path, original_json, "
    "corrected_json, correction_reason, product_category, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// OR REPLACE deletes the conflicting row and inserts a new one, so created_at comes from the new
// row too, unlike in the two upserts above.
constexpr std::string_view kSaveStrategyFeedbackSql =
    "INSERT OR REPLACE INTO product_strategy_feedback (id, product_task_id, product_id, feedback_type, "
    "before_json, after_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The status column's reading: the four other names exactly, anything else
// waits for confirmation.
ProductEngineStatus status_from_column(std::string_view text) {
  if (text == "READY") return ProductEngineStatus::kReady;
  if (text == "ANALYZING") return ProductEngineStatus::kAnalyzing;
  if (text == "CONFIRMED") return ProductEngineStatus::kConfirmed;
  if (text == "FAILED") return ProductEngineStatus::kFailed;
  // Also the way "WAITING_CONFIRM" itself is read, and "ready", since the comparisons are
  // case-sensitive. A new status needs its own line above, or its tasks would read back as
  // waiting.
  return ProductEngineStatus::kWaitingConfirm;
}

Result<std::optional<ProductAnalysisTask>> find_one(db::DbConnection& connection, std::string_view sql,
                                                    std::string_view key) {
  auto task = db::query_single_row(connection, sql, {key}, map_product_task_row);
  if (!task) {
    // A missing row is an ordinary answer here. This test has to come before the error is turned
    // into text, which no longer carries the distinction.
    if (task.error().is_no_rows()) return std::optional<ProductAnalysisTask>();
    return fail(db::db_error_text(task.error()));
  }
  return std::optional<ProductAnalysisTask>(std::move(*task));
}

}  // namespace

// Stops at the first column that fails, so with several bad columns the order decides which error
// is reported: status, then result_json, then the others from left to right. The task is filled
// only after all ten reads succeed.
db::DbResult<ProductAnalysisTask> map_product_task_row(const db::Row& row) {
  ProductAnalysisTask task;
  auto status = row.column_text(3);
  if (!status) return std::unexpected(status.error());
  auto result_json = row.column_text(7);
  if (!result_json) return std::unexpected(result_json.error());
  auto id = row.column_text(0);
  if (!id) return std::unexpected(id.error());
  auto product_id = row.column_text(1);
  if (!product_id) return std::unexpected(product_id.error());
  auto task_type = row.column_text(2);
  if (!task_type) return std::unexpected(task_type.error());
  auto input_source = row.column_text(4);
  if (!input_source) return std::unexpected(input_source.error());
  auto input_hash = row.column_text(5);
  if (!input_hash) return std::unexpected(input_hash.error());
  // Goes through the optional reader, unlike the other nine columns.
  auto source_ref = row.column_optional_text(6);
  if (!source_ref) return std::unexpected(source_ref.error());
  auto created_at = row.column_text(8);
  if (!created_at) return std::unexpected(created_at.error());
  auto updated_at = row.column_text(9);
  if (!updated_at) return std::unexpected(updated_at.error());

  task.id = std::move(*id);
  task.product_id = std::move(*product_id);
  task.task_type = std::move(*task_type);
  task.status = status_from_column(*status);
  task.input_source = std::move(*input_source);
  task.input_hash = std::move(*input_hash);
  task.source_ref = std::move(*source_ref);
  // Text that yields no analysis leaves the result unset and the row still maps; the search by
  // input hash relies on this to recognise rows it must pass over.
  if (auto stored = read_stored_analysis(*result_json)) task.result = std::move(*stored);
  task.created_at = std::move(*created_at);
  task.updated_at = std::move(*updated_at);
  return task;
}

Status save_product_task(db::DbConnection& connection, const ProductAnalysisTask& task) {
  // A task without a result is stored as the JSON text "null", not as SQL NULL, so the column
  // stays text for the mapper's non-optional read.
  const std::string result_json = task.result ? json::to_text(*task.result) : std::string("null");
  return db::execute(connection, kSaveTaskSql,
                 {task.id, task.product_id, task.task_type, json::enum_text(task.status), task.input_source,
                  task.input_hash, task.source_ref, result_json, task.updated_at});
}

Status delete_product_task(db::DbConnection& connection, std::string_view task_id) {
  return db::execute(connection, kDeleteTaskSql, {task_id});
}

// Gives the whole list or a failure: an error in a step or a column drops the tasks collected so
// far.
Result<std::vector<ProductAnalysisTask>> get_product_engine_tasks(db::DbConnection& connection) {
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kSelectAllSql)));
  std::vector<ProductAnalysisTask> tasks;
  while (true) {
    const bool has_row = LUMORA_TRY(db::with_error_text(statement.step()));
    if (!has_row) break;
    // The statement doubles as its current row, so the row must be mapped before the next step
    // moves on.
    tasks.push_back(LUMORA_TRY(db::with_error_text(map_product_task_row(statement))));
  }
  return tasks;
}

Result<std::optional<ProductAnalysisTask>> find_product_task(db::DbConnection& connection, std::string_view task_id) {
  return find_one(connection, kSelectByIdSql, task_id);
}

// Steps through the matches newest first and maps one at a time. With rows A (result does not
// read), B and C, it skips A, returns B and never maps C. A column error in A would end the search
// with that error.
Result<std::optional<ProductAnalysisTask>> find_latest_product_task_by_input_hash(db::DbConnection& connection,
                                                                                  std::string_view input_hash) {
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kSelectByHashSql)));
  const db::SqlValue key(input_hash);
  LUMORA_TRY(db::with_error_text(statement.bind(std::span<const db::SqlValue>(&key, 1))));
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    ProductAnalysisTask task = LUMORA_TRY(db::with_error_text(map_product_task_row(statement)));
    if (task.result) return std::optional<ProductAnalysisTask>(std::move(task));
  }
  // Reached when no row has the hash and also when rows have it but none holds a readable result;
  // the caller sees the same answer.
  return std::optional<ProductAnalysisTask>();
}

// The run is also serialised into result_json, which follows the latest save even where the
// columns request_id, product_task_id and created_at keep their first values.
Status save_product_agent_run(db::DbConnection& connection, const ProductAgentRun& run) {
  return db::execute(connection, kSaveRunSql,
                 {run.id, run.request_id, run.product_task_id, run.current_agent, run.status,
                  static_cast<std::int64_t>(run.progress), run.message, json::to_text(run), run.created_at,
                  run.updated_at});
}

// Binds the original and corrected JSON as the caller's text, without parsing either here.
Status insert_product_agent_feedback(db::DbConnection& connection, const ProductAgentFeedbackRow& row) {
  return db::execute(connection, kInsertAgentFeedbackSql,
                 {row.id, row.product_task_id, row.product_id, row.agent_name, row.field_path, row.original_json,
                  row.corrected_json, row.correction_reason, row.product_category, row.created_at});
}

Status save_product_strategy_feedback(db::DbConnection& connection, const ProductStrategyFeedbackRow& row) {
  return db::execute(connection, kSaveStrategyFeedbackSql,
                 {row.id, row.product_task_id, row.product_id, row.feedback_type, row.before_json, row.after_json,
                  row.created_at});
}

}  // namespace lumora::product_engine
