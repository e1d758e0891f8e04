#include "product_creative/creative_sample_confirmation.h"

#include <utility>

#include "common/json/json.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "command/app_state.h"
#include "listing/draft_guard.h"
#include "listing/sample_confirmation.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_repository.h"
#include "product_creative/creative_review_commands.h"
#include "product_creative/stage_transitions.h"

namespace lumora::product_creative {
namespace {

constexpr std::string_view kConfirmedAction = "product_engine.creative_sample_confirmed";

// The confirmation stored on the task as it stands now, with its decision
// and audit event, inside the caller's transaction.
Result<ProductCreativeTask> store_confirmation(db::DbConnection& connection, std::string_view task_id) {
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
  return task;
}

}  // namespace

Result<ProductCreativeTask> confirm_product_creative_sample(command::AppState& state, std::string_view task_id) {
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  std::string draft_id;
  {
    const ProductCreativeTask task = LUMORA_TRY(read_existing_creative_task(connection, task_id));
    if (!task.execution_draft_id) return fail(std::string(kNoSampleExecutionDraft));
    // The creative gate's verdict comes before the listing draft's: a first
    // image that is not PASSED leaves the draft as it is.
    LUMORA_TRY(mark_creative_sample_confirmed(task));
    draft_id = *task.execution_draft_id;
  }
  // The draft's confirmation and the task's stand or fall together: a draft
  // confirmed alone (the task's write refused, or the process ended between
  // them) would refuse every later confirmation of its sample, and the
  // remaining images could never be made.
  const listing::DraftGuard guard = LUMORA_TRY(listing::DraftGuard::take(state.app_local_data_dir(), draft_id));
  // The first image's picture gone from the disk (deleted, emptied, cut
  // short) would be confirmed unseen, as on the listing's own confirmation.
  LUMORA_TRY(listing::check_sample_picture(connection, draft_id, state.paths().listing_assets_dir()));
  ProductCreativeTask confirmed;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(listing::confirm_listing_sample_on(connection, draft_id));
    confirmed = LUMORA_TRY(store_confirmation(connection, task_id));
    return {};
  }));
  return confirmed;
}

Result<ProductCreativeTask> confirm_product_creative_sample_command(command::CommandContext& context,
                                                                    std::string task_id) {
  return confirm_product_creative_sample(context.state(), task_id);
}

}  // namespace lumora::product_creative
