/*
 * A request passes through input checks, a revised brief, one regeneration and a quality check
 * before a single row update. Until that update the steps work on the plan held in AdjustDraft, so
 * an early failure leaves the stored row as it was. The order matters because each step reads what
 * the last left in the plan: rewrite_item queues the image, regenerate draws it,
 * check_adjusted_image writes the verdict into the same item, and review_outcome judges the
 * finished plan. Pictures are drawn outside the transaction, so the draft's folder is tidied after
 * the save has succeeded or been refused.
 */
#include "listing_images/adjust_listing_image.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/settings.h"
#include "ai_tasks/image_adjustment_task.h"
#include "ai_tasks/vision/exported_image_check.h"
#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "listing/draft_folder_sharing.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing/draft_rows.h"
#include "listing/plan_item_statuses.h"
#include "listing/plan_item_versions.h"
#include "listing/reference_confirmation.h"
#include "listing/sample_confirmation.h"
#include "listing/review_reasons.h"
#include "listing/workflow_state.h"
#include "listing_images/generation_run.h"
#include "listing_images/listing_rendering.h"
#include "listing_images/plan_item_tests.h"
#include "listing_images/quality_gate.h"
#include "platform/durable_file.h"

namespace lumora::listing_images {
namespace {

// Counted in characters, not bytes. The refusal text in check_request spells out the same 500, so
// the two must change together.
constexpr std::size_t kMaxInstructionChars = 500;
// The two copy limits shorten the planner's text, whereas an instruction over its limit is
// refused.
constexpr std::size_t kMaxHeadlineChars = 18;
constexpr std::size_t kMaxSupportingCopyChars = 30;
// Stands in only when an item that preserves source pixels has no background prompt text of its
// own.
constexpr std::string_view kDefaultBackgroundPrompt = "只生成无商品、无人物、无文字的电商摄影背景。";
// The two planning modes end up in the stored generation_mode and in the audit event, so renaming
// one changes recorded data.
constexpr std::string_view kVisualDirector = "AI_VISUAL_DIRECTOR";
constexpr std::string_view kDirectImageModel = "DIRECT_IMAGE_MODEL";
constexpr std::string_view kVisionModelMissingIssue = "视觉质检模型未配置，调整结果不能放行";

// The columns the command reads, in the order it reads them.
constexpr std::array<std::string_view, 5> kAdjustColumns = {
    "source_product_name", "image_plan_json", "raw_input_json", "generation_mode", "review_reasons_json"};

// The checked input: trimmed texts, the kind in lower case.
struct AdjustRequest {
  // Serves as the guard's key, the row id and the name from which the picture folder is derived.
  std::string draft_id;
  std::string kind{};
  // Counted from 1; check_request refuses anything lower.
  std::int64_t index = 0;
  std::string instruction{};
};

// The draft as the command read it.
struct AdjustDraft {
  // Kept exactly as read: save_adjustment compares the row with it to detect a change made in the
  // meantime.
  listing::DraftRowRead read;
  json::Value raw_input{};
  // Stays false until the input has parsed, and decides which text goes back into the row.
  bool raw_input_readable = false;
  // The working copy. Edits here reach the database only through save_adjustment.
  json::Value plan{};
  // The numbers passed to texts are positions in kAdjustColumns, so reordering that array means
  // renumbering these accessors and the direct uses of texts[1] and texts[2].
  const std::string& product_name() const { return read.texts[0]; }
  // A stored input that does not read is kept as it stands, never replaced
  // by the empty object the command worked with.
  std::string raw_input_to_store() const {
    return raw_input_readable ? approvals::to_json_text_or_empty(raw_input) : read.texts[2];
  }
  const std::string& generation_mode() const { return read.texts[3]; }
  const std::string& reasons_text() const { return read.texts[4]; }
  // The key's presence is enough, whatever value it holds; code that writes into the workflow must
  // still test that it is an object.
  bool workflow() const { return raw_input.find(listing::kWorkflowKey) != nullptr; }
};

struct Revision {
  ai_tasks::GeneratedListingImageRevision planned;
  // Views one of the constants above, so it remains valid after plan_revision returns.
  std::string_view planning_mode;
};

// The defaults describe a check that did not apply: a draft outside the workflow gets this value
// unchanged and counts as passed with no issues.
struct FinalCheck {
  bool passed = true;
  std::vector<std::string> issues;
};

std::string blank_field_text(std::string_view field) { return std::string(field) + "不能为空"; }

// Any kind other than main and scene is labelled as a detail image, which is right only after
// check_request has limited the kinds to three.
std::string_view kind_label(std::string_view kind) {
  if (kind == "main") return "主图";
  if (kind == "scene") return "场景图";
  return "详情图";
}

// Stops at the first field that breaks a rule. A kind of " Main " is trimmed and lowered to
// "main", so the later comparisons can be exact.
Result<AdjustRequest> check_request(const listing::AdjustListingImageInput& input) {
  AdjustRequest request{.draft_id = std::string(trim(input.draft_id))};
  if (request.draft_id.empty()) return fail(blank_field_text("商品草稿 ID"));
  const std::string_view kind = trim(input.kind);
  if (kind.empty()) return fail(blank_field_text("图片类型"));
  request.kind = ascii_lower(kind);
  if (request.kind != "main" && request.kind != "detail" && request.kind != "scene") {
    return fail("图片类型只能是主图、详情图或场景图");
  }
  if (input.index < 1) return fail("图片编号必须大于 0");
  request.index = input.index;
  request.instruction = std::string(trim(input.instruction));
  if (request.instruction.empty()) return fail(blank_field_text("修改要求"));
  // Measured after trimming, so surrounding blanks do not count; exactly 500 characters pass.
  if (char_count(request.instruction) > kMaxInstructionChars) return fail("单图修改要求不能超过 500 个字");
  return request;
}

// A failed read and a missing draft are separate cases: LUMORA_TRY passes the first on, and an
// empty result becomes the missing-draft message. The plan and raw input are still unparsed on
// return.
Result<AdjustDraft> read_adjust_draft(db::DbConnection& connection, const AdjustRequest& request) {
  auto read = LUMORA_TRY(listing::read_draft_for_change(connection, kAdjustColumns, request.draft_id));
  if (!read) return fail(listing::draft_missing_text(request.draft_id));
  return AdjustDraft{.read = std::move(*read)};
}

// The image service: the draft's own image model when it names one.
Result<ImageGenerationSettings> image_settings(const ai_model_center::Settings& settings,
                                               const json::Value& raw_input, std::string media_key) {
  // A draft's model wins only if it is a non-blank string. With "A" in the settings, a draft value
  // of " B " gives "B", while "  " or a number leaves "A".
  std::string model(trim(settings.image_model));
  if (const json::Value* own = raw_input.find("image_model"); own && own->is_string() && !is_blank(own->as_string())) {
    model = std::string(trim(own->as_string()));
  }
  // A draft can replace the model but not the service address, which comes from the settings
  // alone.
  if (is_blank(settings.media_base_url) || model.empty()) return fail("视觉/生图接口地址或生图模型尚未配置");
  return ImageGenerationSettings{settings.media_base_url, std::move(model), std::move(media_key)};
}

// Later steps call as_array on the plan, so text that parses to anything but a list is refused
// here.
Result<json::Value> parse_plan(std::string_view text) {
  auto plan = json::parse(text);
  if (!plan) return fail(listing::plan_corrupt_error(plan.error().text()));
  if (!plan->is_array()) return fail(std::string(listing::kPlanNotList));
  return std::move(*plan);
}

// The text model revises the brief; in rules mode the instruction itself is
// the change and the copy stays.
Result<Revision> plan_revision(const command::AppState& state, const ai_model_center::Settings& settings,
                               const AdjustDraft& draft, const json::Value& item, const std::string& instruction) {
  // A missing key is not refused here; the empty optional goes to the planner, whose failure is
  // then judged by provider.
  const std::optional<std::string> model_key = LUMORA_TRY(command::model_api_key(state));
  const ai_tasks::ImageAdjustmentRequest request{
      .product = draft.product_name(),
      .current_shot = json::string_member(item, "prompt").value_or(""),
      .current_headline = json::string_member(item, "headline").value_or(""),
      .current_supporting_copy = json::string_member(item, "supportingCopy").value_or(""),
      .instruction = instruction,
  };
  // The planner is tried in rules mode too, and its answer is used if it gives one. Only in that
  // mode does a failure fall through to the plain instruction; otherwise it ends the command.
  auto planned = ai_tasks::plan_single_image_adjustment(settings, model_key, request);
  if (planned) return Revision{std::move(*planned), kVisualDirector};
  if (settings.ai_provider != AiProvider::kRules) return fail(std::move(planned.error()));
  return Revision{{.prompt_addition = instruction,
                   .headline = request.current_headline,
                   .supporting_copy = request.current_supporting_copy},
                  kDirectImageModel};
}

// Keeps the current image as a version and queues the item with its
// revised brief.
void rewrite_item(json::Object& item, const Revision& revision, const std::string& instruction) {
  // A full copy, because the new prompts are built from the old ones while item is being
  // overwritten.
  const json::Value current(item);
  // Archived before the first edit, so the version holds the old image and brief together with the
  // instruction that replaced them.
  listing::archive_plan_item_version(item, listing::snapshot_plan_item_version(current, instruction));
  // A planner answer with a blank addition would leave the prompt asking for no change, so the
  // seller's instruction takes its place.
  const std::string_view planned_addition = trim(revision.planned.prompt_addition);
  const std::string addition(planned_addition.empty() ? std::string_view(instruction) : planned_addition);
  // The addition follows the existing prompt instead of replacing it, so a second adjustment
  // builds on the text left by the first.
  item["prompt"] = fmt::format(
      "{} 本次只调整这一张图：{}。必须保持同一真实商品、品牌、型号、包装和可见结构，不得生成营销文字、乱码或新事实。",
      json::string_member(current, "prompt").value_or(""), addition);
  // Only a stored boolean true counts. A missing key, false or the text "true" leaves the
  // background prompt alone.
  const json::Value* preserve = current.find("preserveSourcePixels");
  if (preserve && preserve->bool_if() == true) {
    item["backgroundPrompt"] = fmt::format(
        "{} 本次只调整背景：{}。继续生成无字、真实、高级的商业摄影环境，可以使用与品类和本屏主题有关的少量辅助道具、"
        "材质台面和真实光影，但不得出现商品主体、商品替身、手持商品、人物脸部、包装、文字、字母、数字、Logo、水印、"
        "标签或界面元素。必须保留原构图要求的商品落位、接地关系和本地排字安全区；不得退化成空白渐变、空椭圆展台、"
        "无意义光晕或廉价占位模板。",
        json::string_member(current, "backgroundPrompt").value_or(std::string(kDefaultBackgroundPrompt)), addition);
  }
  // A blank headline means no change and cannot clear the old one. A 20-character headline is
  // shortened to the 18-character limit, even when rules mode merely handed back the current text.
  if (const std::string_view headline = trim(revision.planned.headline); !headline.empty()) {
    item["headline"] = truncate_chars(headline, kMaxHeadlineChars);
  }
  if (const std::string_view copy = trim(revision.planned.supporting_copy); !copy.empty()) {
    item["supportingCopy"] = truncate_chars(copy, kMaxSupportingCopyChars);
  }
  item["status"] = listing::kItemReadyToGenerate;
  item["error"] = nullptr;
  // These results describe the previous image; left in place, they would be read as a verdict on
  // the new one.
  item.erase("qualityGate");
  item.erase("qualityChecks");
  item["lastAdjustment"] = instruction;
}

// Regenerates the queued item; anything but exactly one new image and no
// failure leaves the stored draft as it was.
Result<GenerationRunCounts> regenerate(command::AppState& state, AdjustDraft& draft, const AdjustRequest& request,
                                       const ImageGenerationSettings& settings) {
  // The run takes the whole plan and works on it in place, which is why the counts are checked
  // next and the item's error can be read afterwards.
  const GenerationRunCounts counts =
      generate_plan_items(draft.plan, request.draft_id, settings,
                          {state.paths().listing_assets_dir(), state.resource_dir()});
  // Two images, or one image plus one failure, are refused as well, since the result could then
  // not be tied to this one request.
  if (counts.images_received == 1 && counts.generation_failures == 0) return counts;
  // rewrite_item set the item's error to null, so a text found there now comes from this run and
  // is more telling than the general message.
  std::string cause = "生图模型没有返回可用的新图片";
  if (const json::Value* item = listing::find_plan_item(request.kind, request.index, draft.plan.as_array())) {
    if (const json::Value* error = item->find("error"); error && error->is_string()) cause = error->as_string();
  }
  return fail("单图调整失败，原图已保留：" + cause);
}

// The hard check of the new image, for drafts of the sample-first workflow.
Result<FinalCheck> check_adjusted_image(const command::AppState& state, const ai_model_center::Settings& settings,
                                        AdjustDraft& draft, const AdjustRequest& request,
                                        const std::string& media_key) {
  if (!draft.workflow()) return FinalCheck{};
  // The command carries on without a vision model, but the result counts as failed. No gate fields
  // are written to the item on this path.
  if (is_blank(settings.vision_model)) return FinalCheck{false, {std::string(kVisionModelMissingIssue)}};
  // Looked up again by kind and number, because the generation run has worked on the plan since
  // the caller found the item.
  json::Value* item = listing::find_plan_item(request.kind, request.index, draft.plan.as_array());
  if (!item) return fail("单图调整结果不存在");
  // Failing to prepare the review ends the command before anything is saved, unlike a failed
  // answer from the vision service below.
  const ItemReview review =
      LUMORA_TRY(prepare_item_review(*item, state.paths().listing_assets_dir(), draft.product_name()));
  const ai_tasks::VisionService vision{settings.media_base_url, settings.vision_model, media_key};
  // The error is kept rather than returned: a drawn image whose check could not finish is still
  // saved, marked as failed.
  const auto answer = ai_tasks::check_exported_image_quality(vision, review.check);

  FinalCheck check;
  if (answer) {
    ItemVerdict verdict = judge_item_review(review, *answer, kAdjustmentWarningTexts);
    check = FinalCheck{verdict.passed, std::move(verdict.warnings)};
    (*item)["qualityGate"] = verdict.passed ? listing::kGatePassed : listing::kGateFailed;
    (*item)["qualityScore"] = verdict.score;
    (*item)["qualityChecks"] = std::move(verdict.checks);
  } else {
    check.passed = false;
    // Starts from the warnings already known, so an unanswered check does not hide them; sorting
    // then merges repeated texts.
    check.issues = review.prior_warnings;
    check.issues.push_back(visual_review_incomplete_text(answer.error()));
    sort_unique_texts(check.issues);
  }
  if (!check.passed) {
    (*item)["qualityGate"] = listing::kGateFailed;
    // A score from an answered check is kept, so a failing 62 stays 62; only an absent or null
    // score becomes 0.
    const json::Value* score = item->find("qualityScore");
    if (score == nullptr || score->is_null()) (*item)["qualityScore"] = 0;
  }
  (*item)["qualityWarnings"] = json::Array(check.issues.begin(), check.issues.end());
  return check;
}

// The reasons to store and the status they and the check give.
std::pair<std::vector<std::string>, std::string_view> review_outcome(const AdjustDraft& draft,
                                                                     const AdjustRequest& request,
                                                                     const FinalCheck& check,
                                                                     std::uint64_t quality_reminders) {
  // The old reminder goes before a new one is added, so an earlier count of 3 is replaced by a
  // present count of 1 instead of standing beside it.
  std::vector<std::string> reasons = listing::read_review_reasons(draft.reasons_text());
  listing::drop_quality_reminder_reasons(reasons);
  if (quality_reminders > 0) {
    reasons.push_back(fmt::format("单图调整后有 {} 项电商素材质检提醒，请在发布前人工确认", quality_reminders));
  }
  // Outside the workflow the leftover reasons alone decide: one reason of any origin gives
  // NEEDS_REVIEW, none gives DRAFT.
  if (!draft.workflow()) return {reasons, reasons.empty() ? "DRAFT" : "NEEDS_REVIEW"};
  if (!check.passed) reasons.emplace_back("图片阶段：单图调整结果未通过硬质检");
  // Only the first main image is the sample; "main" 2 and "detail" 1 are not.
  const bool sample = request.kind == "main" && request.index == 1;
  const std::string_view status =
      listing::image_stage_status(check.passed, listing::image_set_complete(draft.plan.as_array()), sample);
  // Every image of the set has now passed: the image stage's earlier
  // reasons (failures, blocked checks) no longer say anything true.
  if (status == "READY_FOR_REVIEW") listing::drop_image_stage_reasons(reasons);
  return {reasons, status};
}

// The row update and its audit event share one transaction, so neither is meant to stand without
// the other.
Status save_adjustment(db::DbConnection& connection, const AdjustDraft& draft, const AdjustRequest& request,
                       std::string_view planning_mode, std::string_view status,
                       const std::vector<std::string>& reasons, const FinalCheck& check,
                       std::uint64_t quality_reminders) {
  return db::write_in_one_transaction(connection, [&]() -> Status {
    // Planning, drawing and checking ran outside a transaction, so the row is compared again here,
    // inside it; a changed row is refused before the update.
    LUMORA_TRY(listing::check_draft_unchanged(connection, kAdjustColumns, request.draft_id, draft.read));
    json::Array reason_values(reasons.begin(), reasons.end());
    // Reviewer and note are cleared because they concerned the earlier images. The mode grows with
    // each adjustment: "X" becomes "X+IMAGE_ADJUST:DIRECT_IMAGE_MODEL", and the next one adds
    // another suffix.
    LUMORA_TRY(db::with_error_text(db::execute_sql(
        connection,
        "UPDATE listing_drafts SET raw_input_json = ?1, image_plan_json = ?2, generation_mode = ?3, status = ?4, "
        "review_required = 1, review_reasons_json = ?5, reviewer = NULL, review_note = NULL, updated_at = ?6 "
        "WHERE id = ?7",
        {draft.raw_input_to_store(), approvals::to_json_text_or_empty(draft.plan),
         fmt::format("{}+IMAGE_ADJUST:{}", draft.generation_mode(), planning_mode), std::string(status),
         approvals::to_json_text_or_empty(json::Value(std::move(reason_values))), now_text(), request.draft_id})));
    // qualityWarnings is the number of local reminders from generation, while qualityIssues lists
    // the texts of the final check.
    return db::write_audit_event(
        connection, "listing_image.adjusted", "listing_draft", request.draft_id,
        json::Value::object({{"kind", request.kind},
                             {"index", request.index},
                             {"instruction", request.instruction},
                             {"planningMode", planning_mode},
                             {"qualityWarnings", quality_reminders},
                             {"hardQualityPassed", check.passed},
                             {"qualityIssues", json::Array(check.issues.begin(), check.issues.end())},
                             {"platformCall", false}}));
  });
}

}  // namespace

Result<command::SnapshotAnswer> adjust_listing_image(command::CommandContext& context,
                                                     listing::AdjustListingImageInput input) {
  const AdjustRequest request = LUMORA_TRY(check_request(input));
  command::AppState& state = context.state();
  // Taken before the row is read and held until the function returns, so it covers the model
  // calls, the save and the folder clean-up.
  const listing::DraftGuard guard = LUMORA_TRY(listing::DraftGuard::take(state.app_local_data_dir(), request.draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // A creative task's picture redrawn here would leave the task naming, and
  // its seller confirming, a picture the draft no longer shows.
  LUMORA_TRY(listing::refuse_creative_execution_draft(connection, request.draft_id));
  AdjustDraft draft = LUMORA_TRY(read_adjust_draft(connection, request));
  const ai_model_center::Settings settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  const std::optional<std::string> media_key = LUMORA_TRY(command::media_api_key(state));
  // Keys and addresses are settled before the text model is called, so an incomplete setup fails
  // without a model request.
  if (!media_key) return fail("尚未在系统设置配置视觉/生图 API 密钥");
  auto raw_input = listing::parse_json_text(draft.read.texts[2]);
  // Recorded before the empty object takes the place of an unreadable input, since afterwards the
  // two cases look alike.
  draft.raw_input_readable = raw_input.has_value();
  draft.raw_input = std::move(raw_input).value_or(json::Value::object());
  const ImageGenerationSettings image = LUMORA_TRY(image_settings(settings, draft.raw_input, *media_key));
  draft.plan = LUMORA_TRY(parse_plan(draft.read.texts[1]));

  // Points into draft.plan and is used only up to rewrite_item; later steps find the item for
  // themselves.
  json::Value* item = listing::find_plan_item(request.kind, request.index, draft.plan.as_array());
  if (!item) return fail(fmt::format("找不到{} {}", kind_label(request.kind), request.index));
  if (!is_adjustable_item(*item)) return fail("只有已生成或被质检拦截的图片才能单独调整");
  const Revision revision = LUMORA_TRY(plan_revision(state, settings, draft, *item, request.instruction));
  rewrite_item(item->as_object(), revision, request.instruction);

  const GenerationRunCounts counts = LUMORA_TRY(regenerate(state, draft, request, image));
  const FinalCheck check = LUMORA_TRY(check_adjusted_image(state, settings, draft, request, *media_key));
  auto [reasons, status] = review_outcome(draft, request, check, counts.local_quality_warnings);
  // Must come before the save, which serialises raw_input. The workflow's stage and the row's
  // status receive the same value and so stay in step.
  if (draft.workflow() && draft.raw_input.is_object()) {
    json::Value& workflow = draft.raw_input[listing::kWorkflowKey];
    if (workflow.is_object()) {
      workflow["stage"] = status;
      workflow["next_action"] = check.passed ? "检查调整结果并继续当前阶段" : "查看硬质检问题并再次调整";
    }
  }
  // Not returned at once on failure, because the clean-up below has to run in both cases.
  const Status saved = save_adjustment(connection, draft, request, revision.planning_mode, status, reasons, check,
                                       counts.local_quality_warnings);
  // The draft's folder keeps only the pictures its row names: once saved,
  // those of a version dropped beyond the cap go; when the save is refused,
  // the picture just drawn goes. A folder another draft's id names too is
  // left alone, and so is the studio's room; a folder that cannot be told
  // apart keeps everything.
  const Result<bool> shared = listing::draft_folder_shared(connection, request.draft_id);
  if (shared && !*shared && !listing::is_reserved_draft_slug(listing::slugify_ascii(request.draft_id))) {
    const std::string plan_text = saved ? approvals::to_json_text_or_empty(draft.plan) : draft.read.texts[1];
    // The raw input is searched as well as the plan, so a picture named only there is kept.
    const std::string input_text = saved ? draft.raw_input_to_store() : draft.read.texts[2];
    const std::array<std::string_view, 2> named = {plan_text, input_text};
    platform::remove_files_named_nowhere(generated_output_dir(state.paths().listing_assets_dir(), request.draft_id),
                                         named);
  }
  // A refused save is reported only now, after the clean-up, and no snapshot is answered for it.
  LUMORA_TRY(saved);
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::listing_images
