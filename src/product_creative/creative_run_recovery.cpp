#include "product_creative/creative_run_recovery.h"

#include <vector>

#include "db/row_list.h"
#include "db/transaction_writes.h"
#include "db/run_marks.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_repository.h"
#include "product_creative/stage_transitions.h"

namespace lumora::product_creative {
namespace {

// Running tasks, and rejected ones whose images a stage still held when its
// process died (the rejection leaves the images to the stage).
constexpr std::string_view kGeneratingTasksSql =
    "SELECT id FROM product_creative_tasks WHERE status = 'GENERATING' "
    "OR (approval_status = 'REJECTED' AND image_tasks_json LIKE '%\"GENERATING\"%') ORDER BY id";

// A rejected task's images, settled inside one transaction when the run
// that held them is gone; the task keeps its status, approval and error.
Status settle_rejected_task(db::DbConnection& connection, std::string_view task_id) {
  return db::write_in_one_transaction(connection, [&]() -> Status {
    auto stored = LUMORA_TRY(find_creative_task(connection, task_id));
    if (!stored || stored->approval_status != ProductCreativeApprovalStatus::kRejected) return {};
    if (!LUMORA_TRY(db::run_mark_owner_gone(connection, creative_run_subject(task_id)))) return {};
    if (!settle_rejected_run_images(*stored)) return {};
    return save_creative_task(connection, *stored);
  });
}

// The task's failure, recorded only when, inside the failure's own
// transaction, the task is still GENERATING and its owner mark's run has
// ended: a second process opening the home at the same time, or the owner
// finishing meanwhile, finds the task already settled.
Status recover_task(db::DbConnection& connection, const ProductCreativeTask& task) {
  const std::string subject = creative_run_subject(task.task_id);
  const auto abandoned = [&](const ProductCreativeTask* stored) -> Result<std::optional<std::string_view>> {
    if (stored == nullptr || stored->status != ProductCreativeStatus::kGenerating) return std::nullopt;
    if (!LUMORA_TRY(db::run_mark_owner_gone(connection, subject))) return std::nullopt;
    const ProductCreativeImageTask* first = first_image(*stored);
    const bool sample = first != nullptr && first->status == kImageGenerating;
    return sample ? kSampleStage : kRemainingStage;
  };
  LUMORA_TRY(record_creative_failure_when(connection, task, abandoned, kCreativeRunInterrupted));
  return {};
}

}  // namespace

std::string creative_run_subject(std::string_view task_id) { return "creative:" + std::string(task_id); }

bool is_retryable_image_failure(const ProductCreativeImageTask& image) {
  return image.status == kImageFailed && !image.generated_path;
}

Status recover_interrupted_creative_runs(db::DbConnection& connection) {
  const std::vector<std::string> ids =
      LUMORA_TRY(db::query_rows(connection, kGeneratingTasksSql,
                                [](const db::Row& row) -> db::DbResult<std::string> { return row.column_text(0); }));
  for (const std::string& id : ids) {
    auto found = find_creative_task(connection, id);
    if (!found || !*found) continue;
    if ((*found)->status == ProductCreativeStatus::kGenerating) {
      (void)recover_task(connection, **found);
    } else {
      (void)settle_rejected_task(connection, id);
    }
  }
  return {};
}

}  // namespace lumora::product_creative
