/*
 * Takes one stage of a listing draft from the request to the stored row. read_stage_run fills a
 * StageRun with the row as read, the parsed raw input and plan, and the service settings, refusing
 * at the first unmet condition. queue_stage_items then marks items in the in-memory plan, and
 * generate_review_and_repair draws, reviews and repairs them while RunCounters collects the
 * totals. decide_outcome turns those totals into a StageOutcome, which record_workflow and
 * write_stage_outcome put into the workflow record, the row and the audit event. Until that last
 * write the changes to plan and raw input live only in the StageRun.
 */
#include "listing_images/generate_listing_images.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_gateway/media_models.h"
#include "ai_model_center/settings.h"
#include "ai_tasks/vision/vision_service.h"
#include "approvals/workflow_task_text.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/transaction_writes.h"
#include "imaging/listing_item_spec.h"
#include "listing/command_utilities.h"
#include "listing/draft_folder_sharing.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing/draft_rows.h"
#include "listing/plan_item_statuses.h"
#include "listing/plan_item_versions.h"
#include "listing/reference_confirmation.h"
#include "listing/review_reasons.h"
#include "listing/sample_confirmation.h"
#include "listing/workflow_state.h"
#include "listing_images/automatic_repair_decision.h"
#include "listing_images/generation_run.h"
#include "listing_images/local_repair.h"
#include "listing_images/plan_item_tests.h"
#include "listing_images/quality_gate.h"

namespace lumora::listing_images {
namespace {

// The order matters: StageRun and the check functions read the columns by position in read.texts,
// so 0 is the product name, 1 the raw input, 2 the plan and 3 the status. The same list drives the
// unchanged check before the write, so a column added here is also compared there.
constexpr std::array<std::string_view, 6> kStageColumns = {"source_product_name", "raw_input_json",
                                                           "image_plan_json",     "status",
                                                           "generation_mode",     "review_reasons_json"};

constexpr std::string_view kStageInvalid = "图片生成阶段只能是首图样片或剩余整套";
constexpr std::string_view kSetQualityBlocked = "QUALITY_BLOCKED";
constexpr std::string_view kSetNeedsConfirmedSample = "请先在软件中确认通过硬质检的首图样片，再生成剩余图片";
constexpr std::string_view kWorkflowMissing = "该草稿缺少新版事实确认记录，请先重新识别商品";
constexpr std::string_view kNoGenerationSource =
    "没有用户上传的商品实拍图，也没有已确认有使用权的同型号参考图；请补充其中一种后再生成整套图片";
constexpr std::string_view kMediaKeyMissing = "尚未配置视觉/生图 API 密钥";
constexpr std::string_view kVisionModelMissing = "尚未配置视觉质检模型；不能生成后冒充已通过商品一致性检查";
constexpr std::string_view kImageServiceMissing = "视觉/生图接口地址或生图模型尚未配置";
constexpr std::string_view kSampleNotCleared =
    "首图样片尚未完成商品一致性、乱码与分镜质检后的人工确认，剩余图片不会生成";
constexpr std::string_view kSampleNeedsReference =
    "首图样片缺少已确认的商品参考图，请先完成参考图确认；本次未调用生图模型";
constexpr std::string_view kSampleLimitReached = "首图样片已达到最多两次生成上限，请调整资料或分镜后再开始新版本";
constexpr std::string_view kNothingRemaining = "没有需要生成的剩余图片";
constexpr std::string_view kStageRedoLabel = "阶段重做前自动保存";
constexpr std::string_view kAdjustNextAction = "查看失败原因并调整单张分镜";
// Compared with the retryCount stored in the plan item, so the limit holds across runs and not
// within one.
constexpr std::uint64_t kMaxQueuings = 2;
constexpr int kMaxRepairPasses = 2;

// The counters of one run, as the audit event names them.
struct RunCounters {
  std::uint64_t scheduled = 0;
  // Starts at the number of scheduled items and grows by the regenerations of each repair pass: 5
  // scheduled and 2 redrawn give 7. It counts requests whether or not an image came back.
  std::uint64_t image_requests_attempted = 0;
  std::uint64_t image_outputs_received = 0;
  // Summed over the first rendering, the redraws and the failed local repairs. Nothing is
  // subtracted when a later pass goes well.
  std::uint64_t generation_failures = 0;
  std::uint64_t local_repair_outputs = 0;
  std::uint64_t automatic_repair_attempts = 0;
  std::uint64_t visual_review_calls = 0;
  // Summed over each review of the run, unlike visual_review_errors below, which is counted once
  // from the plan after the last pass.
  std::uint64_t visual_review_attempt_errors = 0;
  // Set from the final state of the plan rather than added up, so it describes what the run leaves
  // behind.
  std::uint64_t hard_quality_failures = 0;
  std::uint64_t visual_review_errors = 0;

  // Takes over results only. The caller adds the requests itself, because it knows how many items
  // it sent.
  void add(const GenerationRunCounts& run) {
    image_outputs_received += run.images_received;
    generation_failures += run.generation_failures;
  }
  void add(const QualityGateCounts& gate) {
    visual_review_calls += gate.reviewed;
    visual_review_attempt_errors += gate.review_errors;
  }
};

// The draft as the run read it, and what the run needs besides.
struct StageRun {
  std::string draft_id;
  std::string stage;
  // Stays as read for the whole run: write_stage_outcome compares the row with it. Changes go into
  // the parsed copies raw_input and plan instead.
  listing::DraftRowRead read;
  json::Value raw_input{};
  json::Value plan{};
  ImageGenerationSettings image{};
  ai_tasks::VisionService vision{};
  // The model name as it stands in the settings, kept for the audit event; vision.model may
  // differ, since it holds the effective name for the base URL.
  std::string configured_vision_model{};
  ListingImageFolders folders{};

  const std::string& product_name() const { return read.texts[0]; }
  const std::string& status() const { return read.texts[3]; }
  const std::string& generation_mode() const { return read.texts[4]; }
  const std::string& review_reasons() const { return read.texts[5]; }
  bool sample_stage() const { return stage == kStageSample; }
  // Usable only after parse_plan has accepted the plan as an array.
  json::Array& items() { return plan.as_array(); }
};

// Trims and lowers the text before comparing, so that sample_stage() and the stage-scope calls can
// later compare against the exact constants.
Result<std::string> normalized_stage(std::string_view stage) {
  std::string normalized = ascii_lower(trim(stage));
  if (normalized != kStageSample && normalized != kStageRemaining) return fail(std::string(kStageInvalid));
  return normalized;
}

// "当前状态为 {}，只有策划完成后才能生成首图样片", or the set's text.
Status check_draft_status(const StageRun& run) {
  if (run.sample_stage()) {
    // The sample stage asks a shared rule for its allowed statuses, while the set below accepts
    // exactly two.
    if (imaging::sample_stage_allowed(run.status())) return {};
    return fail("当前状态为 " + run.status() + "，只有策划完成后才能生成首图样片");
  }
  if (run.status() == listing::kStageSampleConfirmed) return {};
  // A set whose images did not all pass (a time-out, a server error) is
  // made again from here: the passed images stay, the rest are queued.
  if (run.status() == kSetQualityBlocked) return {};
  return fail(std::string(kSetNeedsConfirmedSample));
}

// Facts confirmed in the workflow record; the set also needs the seller's
// photo or confirmed references.
Status check_workflow(StageRun& run) {
  // Unreadable JSON becomes an empty object, so a damaged record ends in the same refusal as one
  // without a workflow. This also fills raw_input for load_services and check_plan_for_stage.
  run.raw_input = listing::parse_json_text(run.read.texts[1]).value_or(json::Value::object());
  const json::Value* workflow = run.raw_input.is_object() ? run.raw_input.find(listing::kWorkflowKey) : nullptr;
  if (workflow == nullptr || !workflow->is_object()) return fail(std::string(kWorkflowMissing));
  const json::Value* confirmed = workflow->find("facts_confirmed");
  // A missing member, a value that is not a boolean and false are refused alike; only a real true
  // counts as confirmed.
  if (confirmed == nullptr || confirmed->bool_if() != true) {
    return fail(std::string(listing::kImagesNeedConfirmedFacts));
  }
  if (!run.sample_stage() && !has_usable_source_images(run.raw_input)) return fail(std::string(kNoGenerationSource));
  return {};
}

// Needs raw_input to be filled already, because the draft may name its own image model. Image
// generation and visual review share one base URL and one key, and a missing vision model refuses
// the run before anything is drawn.
Status load_services(command::AppState& state, db::DbConnection& connection, StageRun& run) {
  const ai_model_center::Settings settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  const std::optional<std::string> key = LUMORA_TRY(command::media_api_key(state));
  if (!key || is_blank(*key)) return fail(std::string(kMediaKeyMissing));
  if (is_blank(settings.vision_model)) return fail(std::string(kVisionModelMissing));
  const json::Value* draft_model = run.raw_input.find("image_model");
  // The draft's own model wins over the settings when it is a non-blank string. A draft value of "
  // m1 " gives "m1", while null, a number or blanks fall back to the trimmed model of the
  // settings.
  std::string image_model = draft_model != nullptr && draft_model->is_string() && !is_blank(draft_model->as_string())
                                ? std::string(trim(draft_model->as_string()))
                                : std::string(trim(settings.image_model));
  if (is_blank(settings.media_base_url) || image_model.empty()) return fail(std::string(kImageServiceMissing));
  run.image = {.base_url = settings.media_base_url, .model = std::move(image_model), .api_key = *key};
  run.vision = {.base_url = settings.media_base_url,
                .model = ai_gateway::effective_vision_model(settings.media_base_url, settings.vision_model),
                .api_key = *key};
  run.configured_vision_model = settings.vision_model;
  run.folders = {.listing_assets = state.paths().listing_assets_dir(), .resources = state.resource_dir()};
  return {};
}

Status parse_plan(StageRun& run) {
  auto plan = json::parse(run.read.texts[2]);
  if (!plan) return fail(listing::plan_corrupt_error(plan.error().text()));
  run.plan = std::move(*plan);
  // Rewrites the render members of each item before jobs are built from them. A plan that is not
  // an array passes through untouched and is refused on the next line.
  apply_generation_route(run.plan);
  if (!run.plan.is_array()) return fail(std::string(listing::kPlanNotList));
  return {};
}

// A sample drawn without the confirmed reference would be the model's
// guess of the product; the set needs a sample confirmed for the set and
// every detail's facts.
Status check_plan_for_stage(StageRun& run) {
  const json::Value* sample = listing::find_sample_plan_item(run.items());
  if (run.sample_stage()) {
    // Looks at the sample only. Other items that wait for a reference do not stop a sample run;
    // queue_stage_items leaves them in that status.
    if (sample != nullptr && json::string_member_is(*sample, "status", listing::kItemReferenceRequired)) {
      return fail(std::string(kSampleNeedsReference));
    }
    return {};
  }
  if (sample == nullptr) return fail(std::string(listing::kSampleMissing));
  // Acceptance is judged from the plan item and the raw input together, so the draft's status
  // alone does not open the set.
  if (!is_sample_accepted(sample, run.raw_input)) return fail(std::string(kSampleNotCleared));
  if (const std::uint64_t waiting = count_human_facts_required(run.items()); waiting > 0) {
    return fail(fmt::format("有 {} 张详情图缺少合规事实，请先补充商品资料；本次未调用生图模型", waiting));
  }
  return {};
}

Result<StageRun> read_stage_run(command::AppState& state, db::DbConnection& connection, std::string draft_id,
                                std::string stage) {
  auto read = LUMORA_TRY(listing::read_draft_for_change(connection, kStageColumns, draft_id));
  if (!read) return fail(listing::draft_missing_text(draft_id));
  StageRun run{.draft_id = std::move(draft_id), .stage = std::move(stage), .read = std::move(*read)};
  // The order of these steps is fixed by what they fill: check_workflow sets raw_input, which
  // load_services and check_plan_for_stage read, and parse_plan sets the plan that the last check
  // walks. The status check needs only the row and comes first as the cheapest.
  LUMORA_TRY(check_draft_status(run));
  LUMORA_TRY(check_workflow(run));
  LUMORA_TRY(load_services(state, connection, run));
  LUMORA_TRY(parse_plan(run));
  LUMORA_TRY(check_plan_for_stage(run));
  return run;
}

// Queues one item (an object) of the stage; false when it was queued twice
// already.
bool queue_item(json::Value& item) {
  // A missing count reads as 0. The first queuing stores 1, the second stores 2, and a third
  // attempt finds 2 and is turned away.
  const std::uint64_t count = json::unsigned_member(item, "retryCount").value_or(0);
  if (count >= kMaxQueuings) {
    // Changes only the plan in memory. It reaches the row when another item of the run is queued;
    // with nothing queued the command fails before the write.
    item["status"] = listing::kItemRetryLimitReached;
    return false;
  }
  // The old picture is archived before the status, error and gate members are changed, so the
  // snapshot still carries the result that belongs to it.
  if (json::string_member(item, "outputPath")) {
    listing::archive_plan_item_version(item.as_object(), listing::snapshot_plan_item_version(item, kStageRedoLabel));
  }
  json::Object& object = item.as_object();
  // This status is what generate_plan_items looks for; an item without it is not drawn.
  object["status"] = listing::kItemReadyToGenerate;
  object["error"] = nullptr;
  // An old failed gate must not outlive the redo: repair_allowed reads this member and would take
  // the earlier verdict for one on the new picture.
  object.erase("qualityGate");
  object.erase("qualityChecks");
  object["retryCount"] = count + 1;
  return true;
}

// Marks the stage's items for generation; in a sample run the others wait
// for the sample, except those that wait for facts or a confirmed
// reference: a reference-less item is never drawn from the model's guess.
std::uint64_t queue_stage_items(StageRun& run) {
  std::uint64_t scheduled = 0;
  // Points into the items array, and the loop recognises the sample by its address. That holds as
  // long as the loop changes members of items and neither adds nor removes items.
  const json::Value* sample = listing::find_sample_plan_item(run.items());
  for (json::Value& item : run.items()) {
    if (!item.is_object()) continue;
    const bool belongs = run.sample_stage() ? &item == sample : needs_stage_generation(item, run.stage);
    if (belongs) {
      // An item at its queuing limit belongs to the stage but adds nothing, so the result can be
      // smaller than the number of items in scope.
      scheduled += queue_item(item) ? 1 : 0;
    } else if (run.sample_stage() && !json::string_member_is(item, "status", listing::kItemHumanFactsRequired) &&
               !json::string_member_is(item, "status", listing::kItemReferenceRequired)) {
      // Applies to sample runs alone; in a run for the set, items outside the stage keep their
      // status.
      item["status"] = listing::kItemWaitingForSample;
    }
  }
  return scheduled;
}

bool repair_allowed(const json::Value& item) {
  // A repair needs a failed gate and no recorded decision to end. An item without
  // automaticRepairAction passes, which is the case before its first decision.
  return json::string_member_is(item, "qualityGate", listing::kGateFailed) &&
         !json::string_member_is(item, "automaticRepairAction", "STOP") &&
         !json::string_member_is(item, "automaticRepairAction", "REJECT_RESULT");
}

// One automatic repair pass; false when nothing was repaired or reviewed,
// so that no further pass is worth running.
Result<bool> run_repair_pass(StageRun& run, RunCounters& counters) {
  // The pass first decides for each item, then does the local repairs, then redraws in a single
  // generation call and reviews once. Positions are kept for the local repairs, while redraws need
  // only a count, because generate_plan_items finds its items by their status.
  std::vector<std::size_t> local;
  std::uint64_t regenerate = 0;
  json::Array& items = run.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    json::Value& item = items[i];
    if (!item.is_object() || !in_stage_scope(item, run.stage) || !repair_allowed(item)) continue;
    switch (decide_automatic_repair(item.as_object())) {
      case RepairOutcome::kRepairLocally:
        local.push_back(i);
        ++counters.automatic_repair_attempts;
        break;
      case RepairOutcome::kRegenerate:
        ++regenerate;
        ++counters.automatic_repair_attempts;
        break;
      // Neither outcome causes work in this pass, and neither is counted as an attempt.
      case RepairOutcome::kRejected:
      case RepairOutcome::kStopped:
        break;
    }
  }
  std::uint64_t repaired = 0;
  for (const std::size_t i : local) {
    const Status outcome = repair_listing_image_locally(items[i], run.draft_id, run.folders.listing_assets);
    if (outcome) {
      ++counters.local_repair_outputs;
      ++repaired;
      continue;
    }
    // A failed local repair counts as a generation failure and therefore blocks the stage. The
    // STOP action keeps repair_allowed from choosing the item again in the next pass.
    ++counters.generation_failures;
    items[i]["status"] = listing::kItemFailed;
    items[i]["automaticRepairAction"] = "STOP";
    items[i]["error"] = "本地定向修复失败：" + outcome.error();
  }
  if (regenerate > 0) {
    counters.image_requests_attempted += regenerate;
    counters.add(generate_plan_items(run.plan, run.draft_id, run.image, run.folders));
  } else if (repaired == 0) {
    // Reached when there was nothing to do or each local repair failed. With one local repair
    // failed and no redraw, the review is skipped, as no picture has changed.
    return false;
  }
  // One review covers the repaired and the redrawn pictures. An error here ends the command before
  // the row is written.
  const QualityGateCounts gate = LUMORA_TRY(review_listing_image_quality(
      run.plan, run.stage, run.vision, run.folders.listing_assets, run.product_name()));
  counters.add(gate);
  return gate.reviewed > 0;
}

// Generation, the first review and at most two repair passes.
Result<RunCounters> generate_review_and_repair(StageRun& run, std::uint64_t scheduled) {
  // The requests are counted up front. With 5 items scheduled, 2 redrawn in the first pass and 1
  // in the second, the count ends at 8.
  RunCounters counters{.scheduled = scheduled, .image_requests_attempted = scheduled};
  counters.add(generate_plan_items(run.plan, run.draft_id, run.image, run.folders));
  counters.add(LUMORA_TRY(review_listing_image_quality(run.plan, run.stage, run.vision,
                                                      run.folders.listing_assets, run.product_name())));
  for (int pass = 0; pass < kMaxRepairPasses; ++pass) {
    if (!LUMORA_TRY(run_repair_pass(run, counters))) break;
  }
  // Counted after the last pass, so that a picture's earlier verdicts do not add up across
  // reviews.
  counters.hard_quality_failures = count_hard_quality_failures(run.items(), run.stage);
  counters.visual_review_errors = count_visual_review_errors(run.items(), run.stage);
  return counters;
}

// What the run leaves in the row besides the plan.
struct StageOutcome {
  // Goes both into the row's status column and into the workflow's stage member, which keeps the
  // two equal.
  std::string status;
  std::string next_action;
  std::vector<std::string> reasons;
  std::string generation_mode;
};

StageOutcome decide_outcome(const StageRun& run, const RunCounters& counters) {
  // One generation failure in whichever pass is enough to block the stage, because that counter
  // only grows.
  const bool failures = counters.hard_quality_failures > 0 || counters.generation_failures > 0;
  StageOutcome outcome;
  if (run.sample_stage()) {
    outcome.status = failures ? "SAMPLE_BLOCKED" : "SAMPLE_READY";
    outcome.next_action = failures ? kAdjustNextAction : "查看并确认首图样片";
  } else {
    outcome.status = failures ? std::string(kSetQualityBlocked) : "READY_FOR_REVIEW";
    outcome.next_action = failures ? kAdjustNextAction : "检查整套素材并最终确认";
  }
  outcome.reasons = listing::read_review_reasons(run.review_reasons());
  // Reasons of an earlier image run are dropped before the new ones are added; otherwise the
  // counts of two runs would stand side by side. The remaining reasons are kept.
  listing::drop_image_stage_reasons(outcome.reasons);
  if (counters.generation_failures > 0) {
    outcome.reasons.push_back(fmt::format("图片阶段：有 {} 张生成失败", counters.generation_failures));
  }
  if (counters.hard_quality_failures > 0) {
    outcome.reasons.push_back(fmt::format("图片阶段：有 {} 张未通过硬质检", counters.hard_quality_failures));
  }
  if (counters.visual_review_errors > 0) {
    outcome.reasons.push_back(
        fmt::format("图片阶段：有 {} 张无法完成视觉核验，已阻止放行", counters.visual_review_errors));
  }
  // Appends to the stored mode instead of replacing it. A mode "X" becomes "X+SAMPLE:1" after a
  // sample run with one image, and a set run that received 4 makes it "X+SAMPLE:1+SET:4". Redrawn
  // images are included in the number.
  outcome.generation_mode = fmt::format("{}+{}:{}", run.generation_mode(), run.sample_stage() ? "SAMPLE" : "SET",
                                        counters.image_outputs_received);
  return outcome;
}

// The workflow record's members this run sets; the others keep their values.
void record_workflow(StageRun& run, const RunCounters& counters, const StageOutcome& outcome) {
  // check_workflow has already proved that this member exists and is an object.
  json::Value& workflow = run.raw_input[listing::kWorkflowKey];
  const json::Value* calls = workflow.find("model_calls");
  auto previous = [&](std::string_view key) {
    return calls != nullptr ? json::unsigned_member(*calls, key).value_or(0) : 0;
  };
  // The right side is evaluated before the assignment, so previous() still reads the old totals
  // through calls; calls must not be used after this statement. A stored vision count of 3 and 6
  // new reviews give 9, while the copy count is carried over unchanged.
  workflow["model_calls"] = json::Value::object({{"vision", previous("vision") + counters.visual_review_calls},
                                                 {"copy", previous("copy")},
                                                 {"image", previous("image") + counters.image_requests_attempted}});
  workflow["stage"] = outcome.status;
  // A sample run sets this to false, since the new picture needs its own confirmation. A run for
  // the set starts only with an accepted sample and so keeps it true.
  workflow["sample_confirmed"] = !run.sample_stage();
  workflow["next_action"] = outcome.next_action;
  workflow["last_image_calls"] = counters.image_requests_attempted;
  // Counts outputs, not distinct pictures: 4 images received and 1 of them repaired locally give
  // 5.
  workflow["last_successful_image_outputs"] = counters.local_repair_outputs + counters.image_outputs_received;
  workflow["last_visual_review_calls"] = counters.visual_review_calls;
}

json::Value audit_detail(const StageRun& run, const RunCounters& counters, const StageOutcome& outcome) {
  // The received images appear twice, as generated and as imageOutputsReceived, so both members
  // must follow the same counter.
  return json::Value::object({{"stage", run.stage},
                              {"scheduled", counters.scheduled},
                              {"generated", counters.image_outputs_received},
                              {"generationFailures", counters.generation_failures},
                              {"hardQualityFailures", counters.hard_quality_failures},
                              {"visualReviewErrors", counters.visual_review_errors},
                              {"visualReviewAttemptErrors", counters.visual_review_attempt_errors},
                              {"status", outcome.status},
                              {"imageModel", run.image.model},
                              {"visionModel", run.configured_vision_model},
                              {"imageRequestsAttempted", counters.image_requests_attempted},
                              {"imageOutputsReceived", counters.image_outputs_received},
                              {"localRepairOutputs", counters.local_repair_outputs},
                              {"automaticRepairAttempts", counters.automatic_repair_attempts},
                              {"visualReviewCalls", counters.visual_review_calls},
                              {"platformCall", false}});
}

// The row once, with the audit event, only when nobody changed it meanwhile.
Status write_stage_outcome(db::DbConnection& connection, const StageRun& run, const RunCounters& counters,
                           const StageOutcome& outcome) {
  return db::write_in_one_transaction(connection, [&]() -> Status {
    // Compares inside the transaction that also updates the row. Done before it, a change could
    // slip in between the comparison and the UPDATE and be overwritten.
    LUMORA_TRY(listing::check_draft_unchanged(connection, kStageColumns, run.draft_id, run.read));
    json::Array reasons;
    for (const std::string& reason : outcome.reasons) reasons.emplace_back(reason);
    // New pictures make an earlier review void: review_required is set again, and the reviewer and
    // the note are cleared.
    LUMORA_TRY(db::execute(
        connection,
        "UPDATE listing_drafts SET raw_input_json = ?1, image_plan_json = ?2, generation_mode = ?3, status = ?4, "
        "review_required = 1, review_reasons_json = ?5, reviewer = NULL, review_note = NULL, updated_at = ?6 "
        "WHERE id = ?7",
        {approvals::to_json_text_or_empty(run.raw_input), approvals::to_json_text_or_empty(run.plan),
         outcome.generation_mode, outcome.status, approvals::to_json_text_or_empty(json::Value(std::move(reasons))),
         now_text(), run.draft_id}));
    // Shares the transaction with the UPDATE, so the new row and its audit event are stored
    // together.
    return db::write_audit_event(connection, "listing_images.generated", "listing_draft", run.draft_id,
                                 audit_detail(run, counters, outcome));
  });
}

}  // namespace

Result<command::SnapshotAnswer> generate_listing_images_in_home(command::AppState& state,
                                                                const listing::GenerateListingImagesInput& input) {
  std::string draft_id(trim(input.draft_id));
  if (draft_id.empty()) return fail("商品草稿 ID不能为空");
  std::string stage = LUMORA_TRY(normalized_stage(input.stage));
  // Taken before the row is read and held until the function returns, so it also covers the final
  // write and the removal of pictures.
  const listing::DraftGuard guard = LUMORA_TRY(listing::DraftGuard::take(state.app_local_data_dir(), draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  StageRun run = LUMORA_TRY(read_stage_run(state, connection, std::move(draft_id), std::move(stage)));
  // Receives the raw input and plan texts as stored, not the parsed copies the run changes, so
  // pictures drawn later are not among the names it knows.
  const DraftPictureFolder pictures(generated_output_dir(run.folders.listing_assets, run.draft_id),
                                    LUMORA_TRY(listing::draft_folder_shared(connection, run.draft_id)),
                                    {run.read.texts[1], run.read.texts[2]});
  // Has to come before drawing: the new pictures are not named in the stored texts either.
  pictures.remove_unnamed();

  const std::uint64_t scheduled = queue_stage_items(run);
  // Fails while the row is still untouched, and item statuses set during queuing are dropped with
  // the StageRun.
  if (scheduled == 0) return fail(std::string(run.sample_stage() ? kSampleLimitReached : kNothingRemaining));

  const RunCounters counters = LUMORA_TRY(generate_review_and_repair(run, scheduled));
  const StageOutcome outcome = decide_outcome(run, counters);
  record_workflow(run, counters, outcome);
  // After a refused write no row names the new pictures, so they are removed. The plan in memory
  // is passed along because it is the one text that names them.
  if (Status written = write_stage_outcome(connection, run, counters, outcome); !written) {
    pictures.remove_after_refused_write(approvals::to_json_text_or_empty(run.plan));
    return fail(written.error());
  }
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> generate_listing_images(command::CommandContext& context,
                                                        listing::GenerateListingImagesInput input) {
  // A creative task draws its pictures through its execution draft itself;
  // drawn from here, they would be none of the task's, and the task could
  // never make its remaining images.
  {
    // The inner scope closes this connection before the run opens its own. The check sits here and
    // not in generate_listing_images_in_home, because product creative calls that function
    // directly for its bound draft.
    auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
    LUMORA_TRY(listing::refuse_creative_execution_draft(connection, trim(input.draft_id)));
  }
  return generate_listing_images_in_home(context.state(), input);
}

}  // namespace lumora::listing_images
