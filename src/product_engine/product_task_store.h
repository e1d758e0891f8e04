// The product task store: analysis tasks in `product_tasks` (the whole
// result as JSON), the latest state of each agent run in
// `product_agent_runs`, and the operator's corrections in
// `product_agent_feedback` and `product_strategy_feedback`. Every operation
// runs on the caller's connection; each statement commits by itself unless
// the caller holds a transaction. Errors are the database's own texts.
//
// A stored result that does not read is no error: its task comes back with
// no result, so one damaged row never hides the others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "product_engine/agent_run.h"
#include "product_engine/product_analysis_input.h"

namespace lumora::product_engine {

struct ProductAgentFeedbackRow {
  std::string id;
  std::string product_task_id;
  std::string product_id;
  std::string agent_name;
  std::string field_path;
  std::string original_json;
  std::string corrected_json;
  std::string correction_reason;
  std::string product_category;
  std::string created_at;
};

struct ProductStrategyFeedbackRow {
  std::string id;
  std::string product_task_id;
  std::string product_id;
  std::string feedback_type;
  std::string before_json;
  std::string after_json;
  std::string created_at;
};

// Inserts the task, or updates every column but created_at of the row with
// its id. The task's updated_at fills both times on insert.
Status save_product_task(db::DbConnection& connection, const ProductAnalysisTask& task);

// Removes the task row only (its runs and feedback stay); an unknown id is
// no error.
Status delete_product_task(db::DbConnection& connection, std::string_view task_id);

// Every task, newest first (equal times by ascending id).
Result<std::vector<ProductAnalysisTask>> get_product_engine_tasks(db::DbConnection& connection);

// One task; none when no row has the id.
Result<std::optional<ProductAnalysisTask>> find_product_task(db::DbConnection& connection, std::string_view task_id);

// The most recently updated task with this input hash whose stored result
// reads; none without one. A row whose result no longer reads holds no
// analysis of these inputs to give back, so it is passed over (and stays
// listed as it is).
Result<std::optional<ProductAnalysisTask>> find_latest_product_task_by_input_hash(db::DbConnection& connection,
                                                                                  std::string_view input_hash);

// One row of (id, product_id, task_type, status, input_source, input_hash,
// source_ref, result_json, created_at, updated_at). An unknown status reads
// as WAITING_CONFIRM; a column of the wrong type fails.
db::DbResult<ProductAnalysisTask> map_product_task_row(const db::Row& row);

// Inserts the run, or updates its state, progress, message, record and
// updated_at; its ids and created_at keep their first values.
Status save_product_agent_run(db::DbConnection& connection, const ProductAgentRun& run);

// A plain insert: a repeated id fails.
Status insert_product_agent_feedback(db::DbConnection& connection, const ProductAgentFeedbackRow& row);

// Inserts the row, or replaces every column of the row with its id.
Status save_product_strategy_feedback(db::DbConnection& connection, const ProductStrategyFeedbackRow& row);

}  // namespace lumora::product_engine
