/*
 * Plans one draft and returns the row to write together with its audit record, without running the
 * statement. Fallback texts are built from the request first, and the model's answer replaces them
 * only after it passes the claim check. Whether that succeeded then decides the image plan, the
 * workflow state and the status. Reasons for a person to look at the draft gather along the way
 * and are stored with the row. A model that cannot be used still yields a complete, blocked draft
 * and not an error.
 */
#include "listing/copy_planning.h"

#include <utility>

#include "ai_tasks/product_copy_task.h"
#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "listing/command_utilities.h"
#include "listing/copy_claims_check.h"
#include "listing/fact_texts.h"
#include "listing/listing_image_plan.h"
#include "listing/planning_model.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

// Planning an existing draft again overwrites its content but leaves created_at alone: ?20 fills
// both times on insert, and the conflict branch sets only updated_at. The reviewer and the note
// are cleared because they belonged to the replaced content.
constexpr std::string_view kUpsertPlannedDraft =
    "INSERT INTO listing_drafts (id, store_id, product_id, source_kind, source_product_name, category, "
    "target_audience, tone, raw_input_json, title, selling_points_json, detail_description, variants_json, "
    "manufacturers_json, image_plan_json, generation_mode, status, review_required, review_reasons_json, reviewer, "
    "review_note, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17, ?18, ?19, NULL, NULL, ?20, ?20) "
    "ON CONFLICT(id) DO UPDATE SET store_id = excluded.store_id, product_id = excluded.product_id, "
    "source_kind = excluded.source_kind, source_product_name = excluded.source_product_name, "
    "category = excluded.category, target_audience = excluded.target_audience, tone = excluded.tone, "
    "raw_input_json = excluded.raw_input_json, title = excluded.title, "
    "selling_points_json = excluded.selling_points_json, detail_description = excluded.detail_description, "
    "variants_json = excluded.variants_json, manufacturers_json = excluded.manufacturers_json, "
    "image_plan_json = excluded.image_plan_json, generation_mode = excluded.generation_mode, "
    "status = excluded.status, review_required = excluded.review_required, "
    "review_reasons_json = excluded.review_reasons_json, reviewer = NULL, review_note = NULL, "
    "updated_at = excluded.updated_at";

// Matched as parts of the name or category, so "药" alone also covers longer words such as "中药".
constexpr std::string_view kMedicineWords[] = {"药", "感冒灵", "胶囊", "片剂", "颗粒", "医疗器械"};

// What the planning produced: the model's answer, or the fallbacks with the
// reason the model could not be used.
struct PlannedCopy {
  std::string title{};
  std::vector<std::string> selling_points{};
  std::string detail_description{};
  std::vector<ai_tasks::GeneratedListingImageBrief> image_briefs{};
  std::string provider{};
  std::string model{};
  std::string generation_mode{};
  // Empty means the model's copy was accepted. Any text here blocks the strategy, so each failing
  // path must set it.
  std::optional<std::string> planning_error{};
};

// `copy` arrives filled with the fallbacks. A failing path adds only the error and, once a model
// is selected, its provider and name; the texts are replaced after the last check has passed, so
// no half-accepted answer gets out.
PlannedCopy plan_with_model(const DraftRequest& request, const std::optional<std::string>& model_key,
                            const std::string& planning_notes, PlannedCopy copy) {
  auto selection = select_planning_model(request.settings, model_key, request.media_key);
  if (!selection) {
    copy.planning_error = selection.error();
    return copy;
  }
  // Set before the call, so that a failed call is recorded under the model that was really tried
  // and not the one in the settings.
  copy.provider = std::string(json::enum_text(selection->effective_settings.ai_provider));
  copy.model = selection->effective_settings.ai_model;
  const ai_tasks::ProductCopyBrief brief{
      .product_name = request.product_name,
      .category = request.category,
      .target_audience = request.target_audience,
      .tone = request.tone,
      .manufacturers = request.manufacturers,
      .variants = json::Value(request.variants),
      .facts = planning_notes,
      .platform = request.target_platform,
      .main_image_count = request.input.main_image_count,
      .detail_image_count = request.input.detail_image_count,
      .visual_style = request.image_style,
  };
  auto answer = ai_tasks::plan_product_copy(selection->effective_settings, selection->api_key, brief);
  if (!answer) {
    copy.planning_error = answer.error();
    return copy;
  }
  // The copy may say only what the draft handed the model.
  const std::string variants_text = json::to_text(json::Value(request.variants));
  // The sources are views, so the variants text and the price list are kept in named locals that
  // outlive the check. Passing temporaries here would leave the views dangling.
  std::vector<std::string_view> sources{request.product_name, request.category, request.target_audience,
                                        planning_notes, variants_text};
  for (const auto& manufacturer : request.manufacturers) sources.emplace_back(manufacturer);
  // The variants' JSON shows a price as a bare member such as "price": 59; these texts add the
  // form "59元" that copy would quote.
  const std::vector<std::string> variant_prices = variant_price_texts(request.variants);
  for (const auto& price : variant_prices) sources.emplace_back(price);
  // A refused answer is treated like a failed call: the whole answer is dropped, not just the text
  // at fault.
  if (auto unsupported = unsupported_copy_text(*answer, sources)) {
    copy.planning_error = std::move(*unsupported);
    return copy;
  }
  copy.title = std::string(trim(answer->title));
  copy.selling_points = std::move(answer->selling_points);
  copy.detail_description = std::string(trim(answer->detail_description));
  copy.image_briefs = std::move(answer->image_briefs);
  // Replaces the fallback's "STRATEGY_BLOCKED", which therefore stays on every path that returned
  // earlier.
  copy.generation_mode = planned_generation_mode(*selection);
  return copy;
}

}  // namespace

std::size_t listing_title_limit(std::string_view target_platform) {
  const std::string lowered = ascii_lower(target_platform);
  // Either the Chinese name or the Latin one, in any ASCII case, anywhere in the platform text
  // selects the limit of 40; every other text, the empty one included, gets 60.
  const bool notes_platform =
      lowered.find("小红书") != std::string::npos || lowered.find("xiaohongshu") != std::string::npos;
  return notes_platform ? 40 : 60;
}

std::string fallback_listing_title(std::string_view product_name, std::string_view category,
                                   std::string_view target_audience, std::string_view target_platform) {
  // Empty parts leave no stray space: "保温杯", "水杯" and "学生" give "保温杯 水杯 学生适用", and without a
  // category the result is "保温杯 学生适用".
  std::string title(product_name);
  if (!category.empty()) title += " " + std::string(category);
  if (!target_audience.empty()) title += " " + std::string(target_audience) + "适用";
  return truncate_chars(title, listing_title_limit(target_platform));
}

std::vector<std::string> variant_manufacturer_warnings(const json::Array& variants, std::size_t manufacturer_count) {
  std::vector<std::string> warnings;
  const std::size_t variant_count = variants.size();
  // The first two warnings can appear together: two variants, two manufacturers and one variant
  // without its manufacturer give both. The third needs an empty variant list and so stands alone.
  // Exactly one variant gives no warning, whatever the number of manufacturers.
  if (variant_count > 1 && manufacturer_count > 1) {
    warnings.emplace_back("多规格涉及不同厂家，需要人工确认规格与厂家映射");
  }
  if (variant_count > 1 && variants_missing_manufacturer(variants)) {
    warnings.emplace_back("部分规格缺少厂家信息，需要人工补充");
  }
  if (variant_count == 0 && manufacturer_count > 1) warnings.emplace_back("存在多个厂家但未提供规格映射，需要人工确认");
  return warnings;
}

bool is_medicine_like(std::string_view product_name, std::string_view category) {
  for (std::string_view word : kMedicineWords) {
    if (product_name.find(word) != std::string_view::npos || category.find(word) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string build_planning_notes(std::string_view extra_notes, const std::vector<std::string>& recognized_facts) {
  std::string notes(trim(extra_notes));
  if (recognized_facts.empty()) return notes;
  if (!notes.empty()) notes += "\n";
  // The heading tells the model that what follows was read from photos and is still to be checked
  // by a person. Notes "A" with facts "x" and "y" become "A", a line break, the heading and "x；y";
  // without facts the heading is left out.
  notes += "【随拍图中清晰可见、仍需人工核对的包装信息】";
  for (std::size_t i = 0; i < recognized_facts.size(); ++i) {
    if (i > 0) notes += "；";
    notes += recognized_facts[i];
  }
  return notes;
}

// An error comes back only when reading the model key fails; then there is no row to write. Every
// planning failure is instead part of the returned row and its audit detail.
Result<DraftRowWrite> plan_listing_copy(const DraftRequest& request) {
  const GenerateListingDraftInput& input = request.input;
  std::vector<std::string> reasons;
  add_frame_notes(reasons, request.product_name, std::nullopt);
  // Facts come only from the input stored with the draft earlier; a draft without one is planned
  // from the notes alone.
  const std::vector<std::string> recognized_facts =
      request.stored_raw_input ? previous_recognized_facts(*request.stored_raw_input) : std::vector<std::string>{};

  for (auto& warning : variant_manufacturer_warnings(request.variants, request.manufacturers.size())) {
    reasons.push_back(std::move(warning));
  }
  const bool medicine_like = is_medicine_like(request.product_name, request.category);
  // Tests the seller's own notes, before the recognized facts are joined to them. Facts read from
  // a photo therefore do not lift the medicine restriction below.
  const bool notes_blank = is_blank(input.extra_notes);
  if (medicine_like && notes_blank) {
    reasons.emplace_back("药品或医疗相关商品缺少已核验功效、成分、适用范围或资质资料，禁止模型自行补写");
  }
  const std::string planning_notes = build_planning_notes(input.extra_notes, recognized_facts);

  // Built before the model is asked, so a full set of texts is at hand whatever happens. The
  // provider and model are those of the settings and stand when no planning model can be selected.
  PlannedCopy fallback{
      .title = fallback_listing_title(request.product_name, request.category, request.target_audience,
                                      request.target_platform),
      .selling_points =
          default_selling_points(request.category, request.target_audience, request.manufacturers, request.variants),
      .detail_description = build_fact_supplement(FactSupplementInput{
          .product_name = request.product_name,
          .category = request.category,
          .target_audience = request.target_audience,
          .tone = request.tone,
          .manufacturers = request.manufacturers,
          .variants = json::Value(request.variants),
          .planning_notes = planning_notes,
      }),
      .provider = std::string(json::enum_text(request.settings.ai_provider)),
      .model = request.settings.ai_model,
      .generation_mode = "STRATEGY_BLOCKED",
      .planning_error = std::nullopt,
  };
  // A key that is merely absent goes on as an empty optional for the model selection to judge;
  // only a failing read ends the planning here.
  const std::optional<std::string> model_key = LUMORA_TRY(command::model_api_key(request.state));
  // The fallback is passed by copy, so it is still whole if it has to be restored below.
  PlannedCopy copy = plan_with_model(request, model_key, planning_notes, fallback);
  if (copy.planning_error) {
    // The fallbacks stand, whatever the call got as far as.
    const std::string error = *copy.planning_error;
    // The provider and model are saved before the assignment overwrites them, since the record
    // should name what was tried even though the texts are the fallback's.
    const std::string provider = copy.provider;
    const std::string model = copy.model;
    copy = std::move(fallback);
    copy.planning_error = error;
    copy.provider = provider;
    copy.model = model;
    reasons.push_back("文案与视觉策划模型调用失败：" + error + "；已停止，未创建生图任务");
  }
  // From here on this one flag keeps the image plan, the workflow state and the status in step: a
  // blocked draft has no planned images.
  const bool ready = !copy.planning_error;
  // White space is collapsed before the cut, so that runs of blanks do not use up the limit. The
  // fallback title passes through here as well.
  copy.title = truncate_chars(collapse_white_space(copy.title), listing_title_limit(request.target_platform));

  const std::string input_image_model(trim(input.image_model));
  // The model named in the input wins; a blank one falls back to the settings. If both are blank
  // the name stays empty and image generation is reported as unavailable.
  const std::string image_model =
      input_image_model.empty() ? std::string(trim(request.settings.image_model)) : input_image_model;
  // This only informs the audit detail. A draft without usable image settings can still become
  // ready with a full plan.
  const bool images_available =
      request.media_key.has_value() && !is_blank(request.settings.media_base_url) && !image_model.empty();

  // Stays an empty array for a blocked draft, so the row still holds valid JSON.
  json::Value image_plan = json::Value::array();
  if (ready) {
    // Detail facts are withheld for a medicine-like product without notes, the same condition that
    // added the review reason above; the two must change together.
    image_plan = build_listing_strategy(
        ListingImagePlanInput{
            .product_name = request.product_name,
            .category = request.category,
            .selling_points = copy.selling_points,
            .fact_texts = recognized_facts,
            .source_images = request.source_images,
            .platform = request.target_platform,
            .main_image_count = input.main_image_count,
            .detail_image_count = input.detail_image_count,
            .image_style = request.image_style,
            .image_briefs = copy.image_briefs,
            .detail_facts_allowed = !(medicine_like && notes_blank),
            .image_requests = input.image_requests,
        },
        input.scene_image_count);
  }
  // The earlier stored input goes in as the previous state, or JSON null for a draft that has
  // none.
  const json::Value raw_input = raw_input_with_workflow(
      input, plan_workflow_state(ready, input, request.stored_raw_input.value_or(json::Value())));
  const std::string_view status = ready ? kStageStrategyReady : kStageStrategyBlocked;
  const std::string now = now_text();

  // The generated, failed and warning counts are zero because planning creates no images.
  // `reviewRequired` here tells whether any reason was gathered.
  json::Value detail = json::Value::object({
      {"detailImageCount", input.detail_image_count},
      {"failedImageCount", 0},
      {"generatedImageCount", 0},
      {"generationMode", copy.generation_mode},
      {"imageGenerationAvailable", images_available},
      {"imageModel", image_model},
      {"mainImageCount", input.main_image_count},
      {"model", copy.model},
      {"platformCall", false},
      {"provider", copy.provider},
      {"providerError", copy.planning_error ? json::Value(*copy.planning_error) : json::Value()},
      {"qualityWarnings", 0},
      {"requestedBy", input.requested_by},
      {"reviewRequired", !reasons.empty()},
      {"sourceKind", request.source_kind},
      {"targetPlatform", request.target_platform},
      {"visionModel", request.settings.vision_model},
  });
  // The values bind by position to ?1 through ?20, so a change in their order must be matched in
  // the statement. ?18 is a fixed 1: the row asks for review even when the list of reasons is
  // empty. An absent product id is stored as NULL.
  return DraftRowWrite{
      .sql = kUpsertPlannedDraft,
      .params = {request.draft_id,
                 request.store_id,
                 input.product_id ? db::SqlValue(*input.product_id) : db::SqlValue(),
                 request.source_kind,
                 request.product_name,
                 request.category,
                 request.target_audience,
                 request.tone,
                 approvals::to_json_text_or_empty(raw_input),
                 copy.title,
                 json_text_list(copy.selling_points),
                 copy.detail_description,
                 approvals::to_json_text_or_empty(json::Value(request.variants)),
                 json_text_list(request.manufacturers),
                 approvals::to_json_text_or_empty(image_plan),
                 copy.generation_mode,
                 status,
                 1,
                 json_text_list(reasons),
                 now},
      .audit_action = "listing_draft.generated",
      .audit_detail = std::move(detail),
  };
}

}  // namespace lumora::listing
