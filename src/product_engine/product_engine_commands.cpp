/*
 * Connects the product-engine commands to the stores and the analysis. Each command opens a
 * database connection from the path in the shared application state, hands it to the function that
 * does the work, and returns the first error it meets. Analysing gathers the photo, settings and
 * key before the run and passes the audit write in as a callback, while confirming wraps the
 * change and its audit event in one transaction.
 */
#include "product_engine/product_engine_commands.h"

#include <string_view>
#include <utility>

#include "ai_gateway/media_models.h"
#include "ai_model_center/settings.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "product_engine/analysis_confirmation.h"
#include "product_engine/analysis_run.h"
#include "product_engine/product_photo_ref.h"
#include "product_engine/product_task_store.h"

namespace lumora::product_engine {
namespace {

// Shared by both audit events, so a task's analysis and confirmation are filed under the same
// entity type.
constexpr std::string_view kEntityType = "product_task";

}  // namespace

Result<std::vector<ProductAnalysisTask>> get_product_engine_tasks_command(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return get_product_engine_tasks(connection);
}

Result<ProductAnalysisTask> analyze_product_engine(command::CommandContext& context, ProductAnalysisInput input) {
  command::AppState& state = context.state();
  // Comes first so that a photo reference that does not resolve ends the command before the
  // database is opened or the key is read.
  LUMORA_TRY(resolve_product_photo_ref(input, state.paths().listing_assets_dir()));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const ai_model_center::Settings settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  std::optional<std::string> key = LUMORA_TRY(command::media_api_key(state));
  // The model is worked out from the base URL together with the configured name, so both must come
  // from the same loaded settings. `key` is moved from here and must not be read afterwards.
  const ProductVisionConfig vision{settings.media_base_url,
                                   ai_gateway::effective_vision_model(settings.media_base_url, settings.vision_model),
                                   std::move(key)};
  // The callback uses this function's open connection by reference. Its event records the input's
  // hash, its source and the status, not the product text.
  return run_product_analysis(connection, input, vision, [&](const ProductAnalysisTask& task) {
    return db::write_audit_event(connection, "product_engine.analyzed", kEntityType, task.id,
                                 json::Value::object({{"inputHash", task.input_hash},
                                                      {"inputSource", task.input_source},
                                                      {"status", json::enum_text(task.status)}}));
  });
}

Result<ProductAnalysisTask> confirm_product_engine(command::CommandContext& context, ProductAnalysisConfirmInput input) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // The feedback rows, the task, its run and the event stand or fall
  // together: an answered error leaves the task as it was.
  ProductAnalysisTask task;
  // Inside the lambda `LUMORA_TRY` returns from the lambda, so a failed confirmation reaches the
  // transaction helper and skips the audit write. The task is handed out through the captured
  // variable because the lambda can return only a status.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    task = LUMORA_TRY(confirm_product_analysis(connection, input));
    return db::write_audit_event(connection, "product_engine.confirmed", kEntityType, task.id,
                                 json::Value::object({{"status", json::enum_text(task.status)}}));
  }));
  return task;
}

Status delete_product_engine_task(command::CommandContext& context, std::string task_id) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return delete_product_task(connection, task_id);
}

}  // namespace lumora::product_engine
