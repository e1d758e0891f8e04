#include "product_creative/creative_sample_confirmation.h"

#include <utility>

#include "common/json/json.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "listing/listing_inputs.h"
#include "listing/sample_confirmation.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_repository.h"
#include "product_creative/creative_review_commands.h"
#include "product_creative/stage_transitions.h"

namespace lumora::product_creative {
namespace {

constexpr std::string_view kConfirmedAction = "product_engine.creative_sample_confirmed";

// The confirmation stored on the task as it stands now, with its decision
// and audit event, in one immediate transaction.
Result<ProductCreativeTask> store_confirmation(db::DbConnection& connection, std::string_view task_id) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  ProductCreativeTask task =
      LUMORA_TRY(mark_creative_sample_confirmed(LUMORA_TRY(read_existing_creative_task(connection, task_id))));
  LUMORA_TRY(save_creative_task(connection, task));
  json::Value evidence = json::Value::object({
      {"listingDraftId", json::to_value(task.execution_draft_id)},
      {"platformCall", json::Value(false)},
  });
  LUMORA_TRY(insert_creative_decision(connection, new_creative_decision(task.task_id, "SAMPLE_CONFIRMED",
                                                                        kSampleConfirmedReason, std::move(evidence))));
  json::Value detail = json::Value::object({
      {"listingDraftId", json::to_value(task.execution_draft_id)},
      {"platformCall", json::Value(false)},
      {"productName", json::Value(task.product_name)},
      {"sourceImage", json::to_value(task.source_image)},
      {"creativeApproval", json::Value(status_text(task.approval_status))},
      {"sampleConfirmedAt", json::to_value(task.sample_confirmed_at)},
      {"formalMaterialStatus", json::Value("WAITING_FINAL_REVIEW")},
  });
  LUMORA_TRY(db::write_audit_event(connection, kConfirmedAction, "product_creative_task", task.task_id, detail));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return task;
}

}  // namespace

Result<ProductCreativeTask> confirm_product_creative_sample(command::AppState& state, std::string_view task_id) {
  std::string draft_id;
  {
    auto connection = LUMORA_TRY(db::open_database(state.db_path()));
    const ProductCreativeTask task = LUMORA_TRY(read_existing_creative_task(connection, task_id));
    if (!task.execution_draft_id) return fail(std::string(kNoSampleExecutionDraft));
    // The creative gate's verdict comes before the listing draft's: a first
    // image that is not PASSED leaves the draft as it is.
    LUMORA_TRY(mark_creative_sample_confirmed(task));
    draft_id = *task.execution_draft_id;
  }
  LUMORA_TRY(listing::confirm_listing_sample_in_home(state, listing::ConfirmListingSampleInput{.draft_id = draft_id}));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  return store_confirmation(connection, task_id);
}

Result<ProductCreativeTask> confirm_product_creative_sample_command(command::CommandContext& context,
                                                                    std::string task_id) {
  return confirm_product_creative_sample(context.state(), task_id);
}

}  // namespace lumora::product_creative
