/*
 * Runs the two generation stages of a creative task, first the sample image and then the remaining
 * ones, through the listing chain. A begin function stores the task as generating, together with a
 * run mark, in one transaction; the chain then works outside it, and finish_creative_execution
 * reads back the draft's image plan, judges it and stores the outcome. The task is read again
 * before the outcome is stored, because the seller may have changed it during the run. Errors of
 * the chain or of its evidence are recorded as a failure of the stage. The execution draft id ties
 * the task to its listing draft, and both stages depend on it.
 */
#include "product_creative/creative_execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "common/json/json.h"
#include "common/json/member.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/run_marks.h"
#include "db/transaction_writes.h"
#include "execution/outbox_records.h"
#include "listing/draft_generation.h"
#include "listing/draft_rows.h"
#include "listing/listing_image_plan.h"
#include "listing_images/generate_listing_images.h"
#include "listing_images/plan_item_outcome.h"
#include "product_creative/creative_quality_gate.h"
#include "product_creative/creative_repository.h"
#include "product_creative/creative_run_recovery.h"
#include "product_creative/creative_review_commands.h"
#include "product_creative/generation_guard.h"
#include "product_creative/listing_draft_input.h"
#include "product_creative/stage_transitions.h"
#include "product_engine/product_dna_building.h"
#include "product_engine/product_fact_extraction.h"
#include "runtime/foundation_records.h"

namespace lumora::product_creative {
namespace {

constexpr std::string_view kEntityType = "product_creative_task";
constexpr std::string_view kSampleStartedAction = "product_engine.creative_sample_started";
constexpr std::string_view kFinishedAction = "product_engine.creative_execution_finished";
constexpr std::string_view kFailedAction = "product_engine.creative_execution_failed";
// Both stages log their start decision under this one text; the "stage" member of the decision's
// evidence tells sample from remaining.
constexpr std::string_view kStartDecisionStage = "GENERATING";
constexpr std::string_view kSampleStartReason = "人工已批准创作方案，开始调用既有首图样片链路";
constexpr std::string_view kRemainingStartReason = "首图样片已人工确认，开始调用既有剩余图片生成链路";
constexpr std::string_view kSampleStartMessage = "已批准创作方案，正在调用既有首图生成链路";
constexpr std::string_view kRemainingStartMessage = "首图样片已人工确认，正在调用既有剩余图片生成链路";
// The listing draft's status once its whole set has been made and judged.
constexpr std::string_view kFinishedSetStatus = "READY_FOR_REVIEW";

// An immediate transaction whose steps may end in a refusal. A refusal
// stores nothing, like a database error: a start that answers an error
// leaves the task as it was (no rebuilt DNA, no route of an image that was
// never started). The outer error is the database's, the inner one the
// refusal.
template <class Steps>
Result<Result<ProductCreativeTask>> in_preparation(db::DbConnection& connection, Steps&& steps) {
  // The write lock is taken before the steps read the task, so no other writer can change it
  // between that read and the commit.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  Result<Result<ProductCreativeTask>> outcome = steps();
  if (!outcome || !*outcome) return outcome;  // the drop rolls back
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return outcome;
}

// Leaves the output path and the error type empty; a caller with a real file or a failure sets
// them on the returned record.
runtime::CreativeExecution side_record(const ProductCreativeTask& task, std::string draft_id, std::string stage,
                                       execution::ExecutionStatus status, std::string message) {
  return runtime::CreativeExecution{.draft_id = std::move(draft_id),
                                    .store_id = task.store_id,
                                    .creative_task_id = task.task_id,
                                    .stage = std::move(stage),
                                    .status = status,
                                    .message = std::move(message),
                                    .output_path = std::nullopt,
                                    .error_type = std::nullopt};
}

// Unconfirmed facts are left out. With none confirmed the result is an empty array, not null.
json::Value confirmed_facts_value(const ProductCreativeTask& task) {
  json::Array facts;
  for (const auto& fact : task.product_facts) {
    if (fact.confirmed) facts.push_back(json::to_value(fact));
  }
  return json::Value(std::move(facts));
}

// ---- The finish ----------------------------------------------------------

// The evidence of one stage: one record per image the stage made, read
// from the plan item that image asked for.
struct StageEvidence {
  // One entry per position below, in the same order: records[k] judges the image at
  // image_positions[k].
  std::vector<CreativeQualityEvidence> records;
  // Indexes into the task's image_tasks, so they hold only as long as that list keeps its order.
  std::vector<std::size_t> image_positions;
};

// The plan item each image asked for, found by the image's id; items of a
// plan made before items carried it are paired by position.
std::vector<json::Value> items_for_images(const json::Array& plan, const ProductCreativeTask& task,
                                          std::string_view stage, std::span<const std::size_t> positions) {
  // One item carrying a requested image id switches the whole plan to pairing by id; there is no
  // fallback for single items.
  const bool requested = std::ranges::any_of(plan, [](const json::Value& item) {
    return item.is_object() && item.find(listing::kRequestedImageIdKey) != nullptr;
  });
  // Here the positions play no part: the stage's items come back in plan order, and the caller's
  // count check is what notices a mismatch.
  if (!requested) return select_plan_items_for_stage(plan, stage);
  std::vector<json::Value> items;
  // An image whose id is not in the plan adds nothing, so the result comes out shorter. The caller
  // must compare the counts before pairing by index, or later items would slide onto the wrong
  // images.
  for (std::size_t position : positions) {
    const std::string& id = task.image_tasks[position].image_task_id;
    auto found = std::ranges::find_if(plan, [&](const json::Value& item) {
      return item.is_object() && json::string_member_is(item, listing::kRequestedImageIdKey, id);
    });
    if (found != plan.end()) items.push_back(*found);
  }
  return items;
}

// The evidence of the stage read from what the chain left, or the text of
// the first inconsistency. Images held back for their facts were not made
// and are not judged.
Result<StageEvidence> read_stage_evidence(const ProductCreativeTask& task, std::string_view stage,
                                          const ExecutedDraft& executed, const std::filesystem::path& assets_dir) {
  if (!task.execution_draft_id) return fail(std::string(kNoExecutionDraft));
  if (!executed.image_plan_json) return fail(std::string(kChainReturnedNoDraft));
  // Text that does not parse and JSON that is not an array get the same refusal.
  auto plan = json::parse(*executed.image_plan_json);
  if (!plan || !plan->is_array()) return fail(std::string(kPlanNotAList));
  StageEvidence evidence;
  for (std::size_t position : select_image_tasks_for_stage(task.image_tasks, stage)) {
    if (missing_required_facts(task, task.image_tasks[position]).empty()) evidence.image_positions.push_back(position);
  }
  const std::vector<json::Value> items = items_for_images(plan->as_array(), task, stage, evidence.image_positions);
  // Items and images are paired by index below, so unequal counts would book one picture's result
  // on another image. Example: of five images in the stage one lacks a required fact, which leaves
  // four positions; a plan that yields three items stops here with both numbers in the text.
  if (items.size() != evidence.image_positions.size()) {
    return fail(fmt::format("{} 阶段旧品图输出数量与创作任务不一致（旧链路 {} 张，创作任务 {} 张），已停止回写", stage,
                            items.size(), evidence.image_positions.size()));
  }
  // Equal counts may both be zero, for instance when every image of the stage lacks required
  // facts. That is an error, not an empty success.
  if (items.empty()) return fail(fmt::format("{} 阶段没有取得图片任务回执", stage));
  evidence.records.reserve(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    // The number comes from the task's image, not from the plan item, so the records follow the
    // task's own numbering.
    const std::uint32_t number = task.image_tasks[evidence.image_positions[k]].image_number;
    evidence.records.push_back(listing_images::read_plan_item_outcome(items[k], number, assets_dir));
  }
  return evidence;
}

// What one verdict puts on the side record. The message is a view and must point at text that
// outlives the receipt, as the literals used below do.
struct ImageReceipt {
  execution::ExecutionStatus status;
  std::string_view message;
  std::optional<std::string> error_type;
};

ImageReceipt image_receipt(ProductImageVerificationStatus status) {
  switch (status) {
    case ProductImageVerificationStatus::kPass:
      return {execution::ExecutionStatus::kConfirmed, "真实图片文件已生成并通过质量检查，等待最终人工确认", std::nullopt};
    case ProductImageVerificationStatus::kWarning:
      return {execution::ExecutionStatus::kUnknown, "真实图片文件已生成，但一致性证据不足，状态保持 UNKNOWN", std::nullopt};
    // Leaves the switch for the shared return below, so a value outside the cases is also recorded
    // as a quality failure.
    case ProductImageVerificationStatus::kFailed:
      break;
  }
  return {execution::ExecutionStatus::kFailed, "真实图片未通过文件或质量检查，禁止进入正式素材",
          std::string("QUALITY_ERROR")};
}

json::Value output_paths_value(const std::vector<CreativeQualityEvidence>& evidence) {
  json::Array paths;
  for (const auto& item : evidence) {
    // Records without a real file are skipped, so the list can be shorter than the evidence and
    // its positions do not tell which image a path belongs to.
    if (item.real_file) paths.emplace_back(item.output_path);
  }
  return json::Value(std::move(paths));
}

// Shared by both ways a finish can end. The caller decides the formal material status and which
// verifications are listed; nothing here checks that they fit the task.
json::Value finished_detail(const ProductCreativeTask& task, std::string_view stage,
                            const std::vector<CreativeQualityEvidence>& evidence,
                            const std::vector<ProductImageVerification>& verifications,
                            std::string_view formal_material_status) {
  return json::Value::object({
      {"stage", json::Value(stage)},
      {"status", json::Value(status_text(task.status))},
      {"productName", json::Value(task.product_name)},
      {"sourceImage", json::to_value(task.source_image)},
      {"confirmedFacts", confirmed_facts_value(task)},
      {"outputPaths", output_paths_value(evidence)},
      {"qualityResults", image_verifications_to_value(verifications)},
      {"creativeApproval", json::Value(status_text(task.approval_status))},
      {"sampleConfirmedAt", json::to_value(task.sample_confirmed_at)},
      {"formalMaterialStatus", json::Value(formal_material_status)},
  });
}

// The gate's outcome stored on a task that still runs this stage.
Status store_gate_outcome(db::DbConnection& connection, const CreativeQualityGateResult& gate, std::string_view stage,
                          const std::vector<CreativeQualityEvidence>& evidence) {
  // The gate's copy of the task carries the new state and is what gets stored. The writes below
  // run inside the transaction of store_stage_outcome, so one failing insert takes the task's new
  // state back with it.
  const ProductCreativeTask& task = gate.task;
  LUMORA_TRY(save_creative_task(connection, task));
  for (const auto& verification : gate.verifications) LUMORA_TRY(insert_image_verification(connection, verification));
  for (const auto& decision : gate.decisions) LUMORA_TRY(insert_creative_decision(connection, decision));
  const std::string draft_id = task.execution_draft_id ? *task.execution_draft_id : task.task_id;
  // The loop reads both lists at the same index, so the shorter one bounds it. Example: five
  // verifications and four evidence records give four receipts, while all five verifications have
  // already been inserted above.
  const std::size_t receipts = std::min(gate.verifications.size(), evidence.size());
  for (std::size_t i = 0; i < receipts; ++i) {
    const ImageReceipt receipt = image_receipt(gate.verifications[i].status);
    // The image number is appended to the stage, so image 3 gets the stage text followed by ":3"
    // and the receipts of one draft can be told apart.
    auto record = side_record(task, draft_id, fmt::format("{}:{}", stage, evidence[i].image_number), receipt.status,
                              std::string(receipt.message));
    // A path is recorded only for a file that was really found; otherwise the record keeps none.
    if (evidence[i].real_file) record.output_path = evidence[i].output_path;
    record.error_type = receipt.error_type;
    LUMORA_TRY(runtime::record_creative_execution(connection, record));
  }
  // Any status but completed reports the material as blocked, even when single images have passed.
  const std::string_view formal =
      task.status == ProductCreativeStatus::kCompleted ? "WAITING_FINAL_REVIEW" : "BLOCKED_BY_QUALITY_OR_CONFIRMATION";
  return db::write_audit_event(connection, kFinishedAction, kEntityType, task.task_id,
                               finished_detail(task, stage, evidence, gate.verifications, formal));
}

// The seller changed the task while the stage ran (rejected it, or moved it
// on): the gate's verdict is kept as one decision and the task is left as
// it stands.
Status store_kept_outcome(db::DbConnection& connection, ProductCreativeTask& task,
                          const CreativeQualityGateResult& gate, std::string_view stage,
                          const std::vector<CreativeQualityEvidence>& evidence) {
  // The stage no longer works on its images: a rejected task's show as
  // failed, not as generating for ever.
  if (task.approval_status == ProductCreativeApprovalStatus::kRejected && settle_rejected_run_images(task)) {
    LUMORA_TRY(save_creative_task(connection, task));
  }
  // No verification rows are inserted on this path; the verdicts survive only inside the
  // decision's evidence.
  json::Array verdicts;
  for (std::size_t i = 0; i < gate.verifications.size(); ++i) {
    verdicts.push_back(json::Value::object({
        {"imageNumber", json::Value(i < evidence.size() ? evidence[i].image_number : 0u)},
        {"assetRef", json::Value(gate.verifications[i].asset_ref)},
        {"verificationStatus", json::Value(status_text(gate.verifications[i].status))},
        {"issues", json::to_value(gate.verifications[i].issues)},
    }));
  }
  // Keeps both views side by side: the status the gate would have given the task and the one the
  // task really has.
  json::Value evidence_value = json::Value::object({
      {"gateTaskStatus", json::Value(status_text(gate.task.status))},
      {"taskStatus", json::Value(status_text(task.status))},
      {"creativeApproval", json::Value(status_text(task.approval_status))},
      {"outcomeCount", json::Value(evidence.size())},
      {"outcomes", json::Value(std::move(verdicts))},
  });
  LUMORA_TRY(insert_creative_decision(
      connection, new_creative_decision(task.task_id, stage, kOutcomeKeptReason, std::move(evidence_value))));
  // The verification list is passed empty and the material is reported as blocked, even if every
  // verdict was a pass, because the task did not take the outcome.
  return db::write_audit_event(connection, kFinishedAction, kEntityType, task.task_id,
                               finished_detail(task, stage, evidence, {}, "BLOCKED_BY_QUALITY_OR_CONFIRMATION"));
}

// Reads the task afresh inside the write transaction, since the caller's copy may be outdated by
// now. The answer is the task as it stands after the commit: the gate's version if the stage was
// still running, the seller's version otherwise.
Result<ProductCreativeTask> store_stage_outcome(db::DbConnection& connection, std::string_view task_id,
                                                std::string_view stage, const StageEvidence& stage_evidence) {
  const std::vector<CreativeQualityEvidence>& evidence = stage_evidence.records;
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  ProductCreativeTask current = LUMORA_TRY(read_existing_creative_task(connection, task_id));
  // Both tests are needed: a task whose status still says generating may have been rejected
  // meanwhile, and the gate must not write over that.
  const bool still_running = current.status == ProductCreativeStatus::kGenerating &&
                             current.approval_status != ProductCreativeApprovalStatus::kRejected;
  // The gate runs in either case, because a task that has moved on still gets the verdict recorded
  // as a decision.
  CreativeQualityGateResult gate =
      apply_creative_quality_gate(current, evidence, stage, stage_evidence.image_positions);
  if (still_running) {
    LUMORA_TRY(store_gate_outcome(connection, gate, stage, evidence));
  } else {
    LUMORA_TRY(store_kept_outcome(connection, current, gate, stage, evidence));
  }
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return still_running ? std::move(gate.task) : std::move(current);
}

}  // namespace

std::vector<json::Value> select_plan_items_for_stage(const json::Array& plan_items, std::string_view stage) {
  const bool sample = stage == kSampleStage;
  std::vector<json::Value> selected;
  for (const json::Value& item : plan_items) {
    // Comparing two truth values splits the plan: the sample stage takes the items that are the
    // main first image, and any other stage text takes the rest. A plan with one such item and
    // four others gives 1 and 4, in plan order.
    if (product_engine::is_main_first_image(item) == sample) selected.push_back(item);
  }
  return selected;
}

// Fails only images that are still generating, so a sample finished earlier keeps its result when
// the remaining stage breaks. The error goes on those images and on the task. Nothing is stored
// here; the caller saves the returned copy.
ProductCreativeTask mark_creative_task_failed(ProductCreativeTask task, std::string_view error) {
  for (auto& image : task.image_tasks) {
    if (image.status != kImageGenerating) continue;
    image.status = std::string(kImageFailed);
    image.quality_summary.emplace_back(error);
  }
  task.status = ProductCreativeStatus::kFailed;
  task.last_error = std::string(error);
  task.updated_at = now_offset_text();
  return task;
}

// Unlike mark_creative_task_failed it leaves the task's status and last error alone. The answer
// tells the caller whether anything changed, so an untouched task needs no save and keeps its
// update time.
bool settle_rejected_run_images(ProductCreativeTask& task) {
  bool settled = false;
  for (auto& image : task.image_tasks) {
    if (image.status != kImageGenerating) continue;
    image.status = std::string(kImageFailed);
    image.quality_summary.emplace_back(kRejectedWhileGenerating);
    settled = true;
  }
  if (settled) task.updated_at = now_offset_text();
  return settled;
}

Status record_creative_failure(db::DbConnection& connection, const ProductCreativeTask& task, std::string_view stage,
                               std::string_view error) {
  // A choice that ignores the stored task and always names the stage. The shared function then
  // never answers false here, which is why its answer can be dropped.
  const auto always = [stage](const ProductCreativeTask*) -> Result<std::optional<std::string_view>> { return stage; };
  LUMORA_TRY(record_creative_failure_when(connection, task, always, error));
  return {};
}

// Lets `choose` decide, on the task as stored and within the write transaction, whether the
// failure still applies; an empty choice writes nothing and answers false. The decision, the side
// record and the audit event are written after that transaction, so an error in one of them leaves
// the task's change in place.
Result<bool> record_creative_failure_when(db::DbConnection& connection, const ProductCreativeTask& task,
                                          const FailureStageChoice& choose, std::string_view error) {
  const std::string error_type(classify_execution_error(error));
  // The caller's copy serves only when the task is no longer found. A stored one replaces it, so
  // edits made during the run are not overwritten by old data.
  ProductCreativeTask failed = task;
  std::optional<std::string_view> chosen;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    auto stored = LUMORA_TRY(find_creative_task(connection, task.task_id));
    // The choice receives null when the task is not stored and must cope with that.
    chosen = LUMORA_TRY(choose(stored ? &*stored : nullptr));
    if (!chosen) return {};
    if (stored) failed = *stored;
    // A rejection made while the stage ran stands: the failure is recorded
    // beside it, the task is not rewritten; only the images the stage held
    // stop showing as generating.
    if (failed.approval_status == ProductCreativeApprovalStatus::kRejected) {
      // With no image left generating there is nothing to save, yet the failure is still recorded
      // below.
      if (!settle_rejected_run_images(failed)) return {};
      return save_creative_task(connection, failed);
    }
    failed = mark_creative_task_failed(std::move(failed), error);
    return save_creative_task(connection, failed);
  }));
  if (!chosen) return false;
  // The stored task that `choose` looked at is gone by now, so the view it returned must not point
  // into that task.
  const std::string_view stage = *chosen;
  json::Value evidence = json::Value::object({
      {"error", json::Value(error)},
      {"errorType", json::Value(error_type)},
      {"status", json::Value("FAILED")},
  });
  LUMORA_TRY(insert_creative_decision(
      connection, new_creative_decision(failed.task_id, stage, kExecutionFailedReason, std::move(evidence))));
  auto record = side_record(failed, execution_draft_id_of(failed), std::string(stage),
                            execution::ExecutionStatus::kFailed, std::string(error));
  record.error_type = error_type;
  LUMORA_TRY(runtime::record_creative_execution(connection, record));
  json::Value detail = json::Value::object({
      {"stage", json::Value(stage)},
      {"error", json::Value(error)},
      {"errorType", json::Value(error_type)},
      {"productName", json::Value(failed.product_name)},
      {"sourceImage", json::to_value(failed.source_image)},
      {"creativeApproval", json::Value(status_text(failed.approval_status))},
      {"formalMaterialStatus", json::Value("BLOCKED")},
  });
  LUMORA_TRY(db::write_audit_event(connection, kFailedAction, kEntityType, failed.task_id, detail));
  return true;
}

// Takes the draft through identify, correct and plan before the sample is generated. The order
// matters, as each step works on the same draft, and the first error ends the chain and becomes
// its result.
Result<ExecutedDraft> run_listing_chain_for_sample(command::AppState& state,
                                                   const listing::WebReferenceServices& services,
                                                   const ProductCreativeTask& task, std::string_view draft_id) {
  const auto identified = LUMORA_TRY(
      listing::run_listing_draft_generation(state, services, build_listing_draft_input(task, draft_id, "identify")));
  // A successful call does not prove that this draft was handled, so the answer must contain its
  // id before the next steps build on it.
  const bool returned = std::ranges::any_of(identified.listing_drafts,
                                            [&](const auto& draft) { return draft.id == draft_id; });
  if (!returned) return fail(std::string(kIdentifyReturnedNoDraft));
  // The next two steps' answers are not looked at: no snapshot is read for them.
  LUMORA_TRY(listing::run_listing_draft_action(state, services, build_listing_draft_input(task, draft_id, "correct")));
  LUMORA_TRY(listing::run_listing_draft_action(state, services, build_listing_draft_input(task, draft_id, "plan")));
  auto answer = LUMORA_TRY(listing_images::generate_listing_images_in_home(
      state, listing::GenerateListingImagesInput{.draft_id = std::string(draft_id), .stage = "sample"}));
  // A missing row is not an error here: it becomes an empty plan, which read_stage_evidence then
  // refuses with its own text.
  const auto row = LUMORA_TRY(listing::read_listing_image_plan_row(answer.connection, draft_id));
  return ExecutedDraft{row ? std::optional<std::string>((*row)[0]) : std::nullopt};
}

Result<ExecutedDraft> run_listing_images_for_remaining(command::AppState& state, std::string_view draft_id) {
  // A set the chain already finished for this draft, whose outcome the task
  // never took (its process ended first, or the finish's write failed), is
  // not asked for again: the chain refuses a finished set for ever, and the
  // task would fail on each start although its pictures are there. What
  // the chain left is read back and judged.
  {
    // The enclosing block closes this connection before the generation starts, which hands back a
    // connection of its own.
    auto connection = LUMORA_TRY(db::open_database(state.db_path()));
    const auto row = LUMORA_TRY(listing::read_listing_sample_row(connection, draft_id));
    // In this row the plan is column 1 and the status column 2, whereas the plan row read further
    // down has the plan in column 0.
    if (row && (*row)[2] == kFinishedSetStatus) return ExecutedDraft{(*row)[1]};
  }
  auto answer = LUMORA_TRY(listing_images::generate_listing_images_in_home(
      state, listing::GenerateListingImagesInput{.draft_id = std::string(draft_id), .stage = "remaining"}));
  const auto row = LUMORA_TRY(listing::read_listing_image_plan_row(answer.connection, draft_id));
  return ExecutedDraft{row ? std::optional<std::string>((*row)[0]) : std::nullopt};
}

// Turns the chain's result into a stored outcome. A failed chain still has to be passed in,
// because this is where its error gets recorded. The error is also returned after it was recorded,
// so the caller sees the stage as failed.
Result<ProductCreativeTask> finish_creative_execution(const platform::AppPaths& paths, std::string_view task_id,
                                                      std::string_view stage, const Result<ExecutedDraft>& chain) {
  auto connection = LUMORA_TRY(db::open_database(paths.database_path));
  auto found = LUMORA_TRY(find_creative_task(connection, task_id));
  if (!found) return fail(std::string(kCreativeTaskMissingText));
  const ProductCreativeTask& task = *found;
  // A chain error and an evidence error end up in the same Result, so both take the one failure
  // path below. The evidence is read before the write transaction of store_stage_outcome begins,
  // which keeps that work out of the lock.
  Result<StageEvidence> evidence = chain ? read_stage_evidence(task, stage, *chain, paths.listing_assets_dir())
                                         : Result<StageEvidence>(fail(chain.error()));
  if (!evidence) {
    const std::string error = evidence.error();
    auto recorded = record_creative_failure(connection, task, stage, error);
    // Both texts are joined, since the task may not show the failure when its record could not be
    // written.
    if (!recorded) return fail(fmt::format("{}；失败记录写入失败：{}", error, recorded.error()));
    return fail(error);
  }
  return store_stage_outcome(connection, task_id, stage, *evidence);
}

// ---- The two phases --------------------------------------------------------

namespace {

// Rebuilds and checks an unconfirmed DNA, writes the first image's route
// and prepares the first image; a refusal keeps none of it.
Result<Result<ProductCreativeTask>> prepare_sample(db::DbConnection& connection, std::string_view task_id,
                                                   const std::filesystem::path& assets_dir) {
  using Refusal = Result<ProductCreativeTask>;
  auto found = LUMORA_TRY(find_creative_task(connection, task_id));
  if (!found) return Refusal(fail(std::string(kCreativeTaskMissingText)));
  ProductCreativeTask task = std::move(*found);
  // A confirmed DNA is used as it stands. An unconfirmed one is rebuilt from the current facts and
  // source image, and its images are checked before it replaces the old one.
  if (!task.product_dna.confirmed) {
    std::optional<std::string_view> source;
    if (task.source_image) source = *task.source_image;
    product_engine::ProductDna dna = product_engine::build_product_dna_from_facts(
        task.product_name, task.category, task.product_facts, source);
    if (auto checked = product_engine::validate_product_dna_images(dna, assets_dir); !checked) {
      return Refusal(fail(checked.error()));
    }
    task.product_dna = std::move(dna);
    LUMORA_TRY(save_creative_task(connection, task));
  }
  const std::optional<std::size_t> first = first_image_index(task.image_tasks);
  if (!first) return Refusal(fail(std::string(kNoFirstImageTask)));
  ProductCreativeImageTask& image = task.image_tasks[*first];
  // Describes the request as a main image with reference editing as the sole supported ability.
  // Mask, multi-reference and protected regions are declared absent, so the route is decided on
  // that basis.
  GenerationRouteRequest request{.scene_label = "",
                                 .camera_angle = image.camera_angle,
                                 .visual_style = image.visual_style,
                                 .product_dna = task.product_dna,
                                 .image_kind = GenerationImageKind::kMain,
                                 .supports_reference_edit = true,
                                 .supports_mask = false,
                                 .supports_multi_reference = false,
                                 .supports_protected_regions = false};
  auto decision = check_generation_route(request);
  if (!decision) return Refusal(fail(decision.error()));
  // A refusal can come as an error of the check or, as here, as a regular decision that carries a
  // reason. It must be turned away before the next line, which takes the route's name without
  // testing it: every code let through needs a name.
  if (decision->route_code == GenerationRouteCode::kRefused) return Refusal(fail(decision->reason));
  image.generation_route = std::string(*generation_route_name(decision->route_code));
  LUMORA_TRY(save_creative_task(connection, task));
  // The id is taken first, because the task is moved away in the next call.
  const std::string draft_id = execution_draft_id_of(task);
  auto prepared = mark_first_image_generating(std::move(task), draft_id);
  if (!prepared) return Refusal(fail(prepared.error()));
  LUMORA_TRY(save_creative_task(connection, *prepared));
  // Set in the same transaction that stores the task as generating, so no committed state shows a
  // running task without its owner's mark.
  LUMORA_TRY(db::set_run_mark(connection, creative_run_subject(task_id)));
  return Refusal(std::move(*prepared));
}

Result<Result<ProductCreativeTask>> prepare_remaining(db::DbConnection& connection, std::string_view task_id) {
  using Refusal = Result<ProductCreativeTask>;
  auto found = LUMORA_TRY(find_creative_task(connection, task_id));
  if (!found) return Refusal(fail(std::string(kCreativeTaskMissingText)));
  auto prepared = mark_remaining_images_generating(std::move(*found));
  if (!prepared) return Refusal(fail(prepared.error()));
  // Nothing has been written yet at this point. record_start and the chain read the draft id
  // without testing it, so a task lacking one has to be refused here.
  if (!prepared->execution_draft_id) return Refusal(fail(std::string(kNoExecutionDraft)));
  LUMORA_TRY(save_creative_task(connection, *prepared));
  LUMORA_TRY(db::set_run_mark(connection, creative_run_subject(task_id)));
  return Refusal(std::move(*prepared));
}

// The start decision and the start side record (and, for the sample, the
// audit event) after the prepared task is stored. A failing side record is
// recorded as the stage's failure, whose own outcome is not reported.
Status record_start(db::DbConnection& connection, const ProductCreativeTask& prepared, std::string_view stage) {
  const bool sample = stage == kSampleStage;
  // Read without a test: prepare_remaining refuses a task that has no draft id, and prepare_sample
  // passes one to mark_first_image_generating.
  const std::string draft_id = *prepared.execution_draft_id;
  json::Value evidence = json::Value::object({
      {"listingDraftId", json::Value(draft_id)},
      {"stage", json::Value(sample ? "sample" : "remaining")},
      {"platformCall", json::Value(false)},
  });
  LUMORA_TRY(insert_creative_decision(
      connection, new_creative_decision(prepared.task_id, kStartDecisionStage,
                                        sample ? kSampleStartReason : kRemainingStartReason, std::move(evidence))));
  if (sample) {
    LUMORA_TRY(db::write_audit_event(connection, kSampleStartedAction, kEntityType, prepared.task_id,
                                     json::Value::object({{"listingDraftId", json::Value(draft_id)},
                                                          {"platformCall", json::Value(false)}})));
  }
  // Recorded under the bare stage, without the image number that the finish appends, so it speaks
  // for the stage as a whole.
  auto started = runtime::record_creative_execution(
      connection, side_record(prepared, draft_id, std::string(stage), execution::ExecutionStatus::kExecuting,
                              std::string(sample ? kSampleStartMessage : kRemainingStartMessage)));
  if (!started) {
    (void)record_creative_failure(connection, prepared, stage, started.error());
    return fail(started.error());
  }
  return {};
}

// The stage is over: its owner mark goes. A task that its failed record
// left GENERATING then has no mark, which the next opening reads as a
// run whose owner is gone.
Result<ProductCreativeTask> end_stage(const platform::AppPaths& paths, std::string_view task_id,
                                      Result<ProductCreativeTask> finished) {
  // Opening the database and clearing the mark are attempts whose errors are dropped, so they
  // cannot replace the stage's own result, which is returned unchanged.
  if (auto connection = db::open_database(paths.database_path)) {
    (void)db::clear_run_mark(*connection, creative_run_subject(task_id));
  }
  return finished;
}

}  // namespace

Result<ProductCreativeTask> begin_creative_sample(const platform::AppPaths& paths, std::string_view task_id) {
  auto connection = LUMORA_TRY(db::open_database(paths.database_path));
  // The inner LUMORA_TRY takes off the database's error and the outer one the refusal; to the
  // caller both are plain errors. By the next line the preparation has been committed.
  ProductCreativeTask prepared = LUMORA_TRY(LUMORA_TRY(
      in_preparation(connection, [&] { return prepare_sample(connection, task_id, paths.listing_assets_dir()); })));
  LUMORA_TRY(record_start(connection, prepared, kSampleStage));
  return prepared;
}

// Same course as the sample's start, but without the DNA and route checks, so no asset folder is
// needed.
Result<ProductCreativeTask> begin_creative_remaining(const platform::AppPaths& paths, std::string_view task_id) {
  auto connection = LUMORA_TRY(db::open_database(paths.database_path));
  ProductCreativeTask prepared =
      LUMORA_TRY(LUMORA_TRY(in_preparation(connection, [&] { return prepare_remaining(connection, task_id); })));
  LUMORA_TRY(record_start(connection, prepared, kRemainingStage));
  return prepared;
}

Result<ProductCreativeTask> start_product_creative_sample(command::AppState& state,
                                                          const listing::WebReferenceServices& services,
                                                          std::string_view task_id) {
  const ProductCreativeTask prepared = LUMORA_TRY(begin_creative_sample(state.paths(), task_id));
  // The chain's error is kept in the Result and not returned at once: leaving here would skip both
  // the failure record and the clearing of the run mark.
  const Result<ExecutedDraft> chain =
      run_listing_chain_for_sample(state, services, prepared, *prepared.execution_draft_id);
  // The finish is an argument and so runs before the body of end_stage; the mark goes only once
  // the outcome or the failure has been dealt with.
  return end_stage(state.paths(), task_id, finish_creative_execution(state.paths(), task_id, kSampleStage, chain));
}

Result<ProductCreativeTask> start_product_creative_remaining(command::AppState& state, std::string_view task_id) {
  const ProductCreativeTask prepared = LUMORA_TRY(begin_creative_remaining(state.paths(), task_id));
  // Works on the draft the sample stage left and skips identify, correct and plan, which is why no
  // web reference services are passed. As with the sample, an error is carried on to the finish.
  const Result<ExecutedDraft> chain = run_listing_images_for_remaining(state, *prepared.execution_draft_id);
  return end_stage(state.paths(), task_id,
                   finish_creative_execution(state.paths(), task_id, kRemainingStage, chain));
}

Result<ProductCreativeTask> start_product_creative_sample_command(command::CommandContext& context,
                                                                  std::string task_id) {
  // The web reference services are chosen here; start_product_creative_sample takes them as a
  // parameter and can run with others.
  return start_product_creative_sample(context.state(), listing::web_reference_services(), task_id);
}

Result<ProductCreativeTask> start_product_creative_remaining_command(command::CommandContext& context,
                                                                    std::string task_id) {
  return start_product_creative_remaining(context.state(), task_id);
}

}  // namespace lumora::product_creative
