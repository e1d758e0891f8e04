// A listing draft's workflow state: the member "_listing_workflow" of the
// draft's stored raw input (the generation input written as an object). It
// says where the draft stands, what was recognised and confirmed, how the
// identity was established, what the operator does next and how many model
// calls the last step made. Identify, correct and plan build the state anew
// (later steps' members go with it); the reference, sample and image steps
// change members in place through listing_workflow_object.
//
// The previous state is read leniently: a missing draft, an unreadable row,
// text that is not JSON or a pointer that leads nowhere reads as absent, and
// the gates below turn that into their own texts.
//
// Pure functions over JSON values, except read_previous_raw_input, which
// reads on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/listing_inputs.h"

namespace lumora::listing {

inline constexpr std::string_view kWorkflowKey = "_listing_workflow";

inline constexpr std::string_view kStageIdentificationBlocked = "IDENTIFICATION_BLOCKED";
inline constexpr std::string_view kStageFactsReady = "FACTS_READY";
inline constexpr std::string_view kStageStrategyReady = "STRATEGY_READY";
inline constexpr std::string_view kStageStrategyBlocked = "STRATEGY_BLOCKED";
inline constexpr std::string_view kStageReferenceReview = "REFERENCE_REVIEW";
inline constexpr std::string_view kStageReferenceBlocked = "REFERENCE_BLOCKED";
inline constexpr std::string_view kStageSampleConfirmed = "SAMPLE_CONFIRMED";

inline constexpr std::string_view kRawInputMalformed = "商品草稿原始资料格式错误";
inline constexpr std::string_view kWorkflowMalformed = "商品草稿工作流状态格式错误";
inline constexpr std::string_view kCorrectionsMissing = "请提交需要保存的商品事实修正";
inline constexpr std::string_view kCorrectionNeedsIdentification = "必须先完成商品识别，才能保存人工修正";
inline constexpr std::string_view kPlanNeedsConfirmedFacts = "请先核对并确认商品身份与可见事实，再生成文案和视觉策划";
inline constexpr std::string_view kPlanNeedsFactsStage = "必须先完成并保存商品识别，不能跳过事实阶段直接生成策划";
inline constexpr std::string_view kImagesNeedConfirmedFacts = "商品事实尚未确认，禁止调用生图模型";
inline constexpr std::string_view kOldRetryRefused = "新版zezo必须按首图样片和整套质检阶段生成，不能使用旧批量重试入口";
inline constexpr std::string_view kProductNamePlaceholder = "待识别商品";

// The workflow object of a parsed raw input, open for reading and writing:
// kRawInputMalformed when the document is not an object; an empty object is
// inserted when the member is missing; kWorkflowMalformed when the member is
// not an object (it is left as it is).
Result<json::Object*> listing_workflow_object(json::Value& raw_input);

// The text as JSON, or nothing when it is not valid JSON.
std::optional<json::Value> parse_json_text(std::string_view text);

// The previous raw input of the draft `id` names, parsed; nothing without an
// id, without the draft, when the read fails or the text is not JSON.
std::optional<json::Value> read_previous_raw_input(db::DbConnection& connection,
                                                   const std::optional<std::string>& id);

// Reads of a previous raw input by pointer; each is absent when the pointer
// leads nowhere.
std::optional<std::string> workflow_stage(const json::Value& raw_input);  // only a JSON string
// The stored product as a record; the empty record when absent or unreadable.
ai_tasks::RecognizedListingPhoto previous_recognized_product(const json::Value& raw_input);
// The stored product value unchanged; null when absent.
json::Value previous_recognized_product_value(const json::Value& raw_input);
// The strings of the stored facts, trimmed, blank ones and non-strings dropped.
std::vector<std::string> previous_recognized_facts(const json::Value& raw_input);
// The stored identity discovery unchanged; null when absent.
json::Value previous_identity_discovery(const json::Value& raw_input);

// True only with facts confirmed and a stage of FACTS_READY, STRATEGY_READY
// or STRATEGY_BLOCKED.
bool plan_allowed_at_stage(const std::optional<std::string>& stage, bool facts_confirmed);

// The correct step's gates: kCorrectionsMissing first, then
// kCorrectionNeedsIdentification without a previous raw input.
Status check_correction_allowed(const GenerateListingDraftInput& input, const std::optional<json::Value>& previous);
// The plan step's gates: kPlanNeedsConfirmedFacts when the input does not
// confirm the facts, kPlanNeedsFactsStage when the stored stage forbids it.
Status check_plan_allowed(const GenerateListingDraftInput& input, const std::optional<json::Value>& previous);

// ---- Building the state ------------------------------------------------

struct ModelCalls {
  std::int64_t vision = 0;
  std::int64_t copy = 0;
  std::int64_t image = 0;
};

// What identify learned; the draft command fills it.
struct IdentifyOutcome {
  bool photo_given = false;
  std::optional<ai_tasks::RecognizedListingPhoto> recognized_product{};  // none: nothing recognised
  std::vector<std::string> recognized_facts{};
  std::optional<std::string> recognition_error{};
  std::optional<json::Value> identity_discovery{};
  std::string product_name_in_use{};  // kProductNamePlaceholder when none is known
  bool cache_hit = false;
  std::optional<std::string> source_sha256{};
  std::string vision_model{};
};

// "VISION_AND_WEB_VERIFIED", "VISION_CONFIRMED", "MANUAL_INPUT" or "UNRESOLVED".
std::string identify_identity_source(const IdentifyOutcome& outcome, std::string_view input_product_name);
// IDENTIFICATION_BLOCKED for the placeholder name or a photo with nothing
// recognised, else FACTS_READY.
std::string_view identify_stage(const IdentifyOutcome& outcome);

json::Value identify_workflow_state(const IdentifyOutcome& outcome, std::string_view input_product_name);
// The corrected product and facts are the correct step's; the discovery is
// carried over.
json::Value correct_workflow_state(const ai_tasks::RecognizedListingPhoto& corrected_product,
                                   std::vector<std::string> corrected_facts, json::Value identity_discovery);
json::Value plan_workflow_state(bool strategy_ready, const GenerateListingDraftInput& input,
                                const json::Value& previous_raw_input);

// The corrected facts: the corrections' facts, then "可见品牌：", "可见型号："
// and "商品类型：" lines for each non-empty corrected value.
std::vector<std::string> corrected_fact_lines(const ListingFactCorrections& corrections);

// The raw input to store: the input written as an object with the state as
// "_listing_workflow".
json::Value raw_input_with_workflow(const GenerateListingDraftInput& input, json::Value state);

// ---- The image stage after one image changed ---------------------------

// True when every item of the plan is "GENERATED" with the gate "PASSED".
bool image_set_complete(const json::Array& plan);

// The status of a workflow draft after one of its images changed (an
// adjustment, a restored version): "READY_FOR_REVIEW" for a whole set that
// passed; else, for the sample, "SAMPLE_READY" when it passed and
// "SAMPLE_BLOCKED" when not; for any other image "QUALITY_BLOCKED".
std::string_view image_stage_status(bool image_passed, bool set_complete, bool sample);

}  // namespace lumora::listing
