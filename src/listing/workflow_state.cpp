/*
 * Reads, checks and rebuilds the workflow state kept inside a draft's raw input. For identify,
 * correct and plan, a builder makes a complete new state object, which raw_input_with_workflow
 * then puts into the freshly written input. Because the builders start from nothing, whatever must
 * survive a step has to be carried over explicitly, which is what the readers of the previous
 * input are for. Correct and plan have gates that look at that previous input first. The last two
 * functions derive the draft's status after an image changed.
 */
#include "listing/workflow_state.h"

#include <utility>

#include "approvals/policy_payload.h"
#include "common/json/json.h"
#include "common/text.h"
#include "listing/draft_rows.h"
#include "listing/plan_item_statuses.h"
#include "listing/recognition_cache.h"

namespace lumora::listing {
namespace {

// Counts the caller leaves out are zero, so all three members are written in any case.
json::Value model_calls_value(const ModelCalls& calls) {
  return json::Value::object({{"copy", calls.copy}, {"image", calls.image}, {"vision", calls.vision}});
}

json::Value facts_value(const std::vector<std::string>& facts) {
  json::Array items;
  items.reserve(facts.size());
  for (const auto& fact : facts) items.emplace_back(fact);
  return json::Value(std::move(items));
}

// Absent text is written as null, so the member itself stays in the state.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

// The returned pointer leads into `raw_input` and is owned by it; it must not be used after that
// document is destroyed or the workflow member replaced.
Result<json::Object*> listing_workflow_object(json::Value& raw_input) {
  if (!raw_input.is_object()) return fail(std::string(kRawInputMalformed));
  auto& members = raw_input.as_object();
  auto found = members.find(kWorkflowKey);
  // A caller that only wants to read also gets this member added to its document when it was
  // missing.
  if (found == members.end()) found = members.emplace(std::string(kWorkflowKey), json::Value(json::Object{})).first;
  if (!found->second.is_object()) return fail(std::string(kWorkflowMalformed));
  return &found->second.as_object();
}

std::optional<json::Value> parse_json_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<json::Value> read_previous_raw_input(db::DbConnection& connection,
                                                   const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto text = read_draft_raw_input(connection, *id);
  if (!text) return std::nullopt;
  return parse_json_text(*text);
}

std::optional<std::string> workflow_stage(const json::Value& raw_input) {
  const json::Value* stage = approvals::resolve_json_pointer(raw_input, "/_listing_workflow/stage");
  if (!stage || !stage->is_string()) return std::nullopt;
  return stage->as_string();
}

ai_tasks::RecognizedListingPhoto previous_recognized_product(const json::Value& raw_input) {
  const json::Value* product = approvals::resolve_json_pointer(raw_input, "/_listing_workflow/recognized_product");
  if (!product) return {};
  auto read = json::from_value<ai_tasks::RecognizedListingPhoto>(*product);
  // A stored product that does not convert reads like an absent one, as the empty record.
  return read ? std::move(*read) : ai_tasks::RecognizedListingPhoto{};
}

// Copied as JSON without a trip through the record, so plan stores the product as it found it,
// even where it would not convert.
json::Value previous_recognized_product_value(const json::Value& raw_input) {
  const json::Value* product = approvals::resolve_json_pointer(raw_input, "/_listing_workflow/recognized_product");
  return product ? *product : json::Value();
}

std::vector<std::string> previous_recognized_facts(const json::Value& raw_input) {
  const json::Value* facts = approvals::resolve_json_pointer(raw_input, "/_listing_workflow/recognized_facts");
  std::vector<std::string> kept;
  if (!facts || !facts->is_array()) return kept;
  for (const auto& fact : facts->as_array()) {
    if (!fact.is_string()) continue;
    // The trimmed view points into the stored fact; emplace_back below makes the string of its own
    // that outlives `raw_input`.
    const std::string_view trimmed = trim(fact.as_string());
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  return kept;
}

json::Value previous_identity_discovery(const json::Value& raw_input) {
  const json::Value* discovery = approvals::resolve_json_pointer(raw_input, "/_listing_workflow/identity_discovery");
  return discovery ? *discovery : json::Value();
}

// Planning may be repeated after a finished plan and retried after a blocked one. Later stages,
// such as the reference or sample ones, are refused, and so is a missing stage.
bool plan_allowed_at_stage(const std::optional<std::string>& stage, bool facts_confirmed) {
  if (!facts_confirmed || !stage) return false;
  return *stage == kStageFactsReady || *stage == kStageStrategyReady || *stage == kStageStrategyBlocked;
}

Status check_correction_allowed(const GenerateListingDraftInput& input, const std::optional<json::Value>& previous) {
  if (!input.fact_corrections) return fail(std::string(kCorrectionsMissing));
  // Only the presence of a previous input is asked for, not its stage, so this gate lets a
  // correction through from a later stage as well.
  if (!previous) return fail(std::string(kCorrectionNeedsIdentification));
  return {};
}

Status check_plan_allowed(const GenerateListingDraftInput& input, const std::optional<json::Value>& previous) {
  // The confirmation is taken from the new input. The stored state cannot supply it, since
  // identify and correct both write facts_confirmed as false.
  if (!input.facts_confirmed) return fail(std::string(kPlanNeedsConfirmedFacts));
  // Without a previous input there is no stage, and the next test answers with
  // kPlanNeedsFactsStage.
  const auto stage = previous ? workflow_stage(*previous) : std::nullopt;
  if (!plan_allowed_at_stage(stage, input.facts_confirmed)) return fail(std::string(kPlanNeedsFactsStage));
  return {};
}

// The strongest evidence is tested first. A recognised photo whose discovery says VERIFIED_MODEL
// gives VISION_AND_WEB_VERIFIED; with any other discovery status it falls through to
// VISION_CONFIRMED.
std::string identify_identity_source(const IdentifyOutcome& outcome, std::string_view input_product_name) {
  if (outcome.identity_discovery) {
    const json::Value* status = outcome.identity_discovery->find("status");
    if (status && status->is_string() && status->as_string() == "VERIFIED_MODEL") return "VISION_AND_WEB_VERIFIED";
  }
  if (outcome.photo_given && outcome.recognized_product) return "VISION_CONFIRMED";
  // Also reached by a photo in which nothing was recognised: a typed name then counts as
  // MANUAL_INPUT, although identify_stage still blocks that draft.
  return is_blank(input_product_name) ? "UNRESOLVED" : "MANUAL_INPUT";
}

std::string_view identify_stage(const IdentifyOutcome& outcome) {
  // The name is compared as text, so a product actually entered under the placeholder's wording is
  // blocked too.
  if (outcome.product_name_in_use == kProductNamePlaceholder) return kStageIdentificationBlocked;
  if (outcome.photo_given && !outcome.recognized_product) return kStageIdentificationBlocked;
  return kStageFactsReady;
}

json::Value identify_workflow_state(const IdentifyOutcome& outcome, std::string_view input_product_name) {
  const std::string_view stage = identify_stage(outcome);
  // A cache hit made no model call in this step and is recorded as zero; so is an outcome without
  // a recognised product.
  const bool fresh = outcome.recognized_product && !outcome.cache_hit;
  return json::Value::object({
      {"facts_confirmed", false},
      {"identity_discovery", outcome.identity_discovery.value_or(json::Value())},
      {"identity_source", identify_identity_source(outcome, input_product_name)},
      {"model_calls", model_calls_value({.vision = fresh ? 1 : 0})},
      {"next_action", stage == kStageFactsReady ? "核对商品事实并确认" : "修复识别模型或补充明确商品名称"},
      {"recognition_cache", json::Value::object({{"hit", outcome.cache_hit},
                                                 {"promptVersion", kRecognitionPromptVersion},
                                                 {"sourceSha256", optional_text(outcome.source_sha256)},
                                                 {"visionModel", outcome.vision_model}})},
      {"recognition_error", optional_text(outcome.recognition_error)},
      {"recognized_facts", facts_value(outcome.recognized_facts)},
      {"recognized_product",
       outcome.recognized_product ? json::to_value(*outcome.recognized_product) : json::Value()},
      {"schema_version", 2},
      {"stage", stage},
  });
}

// Whatever stage the draft had reached, it goes back to FACTS_READY with the facts unconfirmed, so
// planning has to be confirmed again. The recognition_cache member that identify writes is not
// carried over.
json::Value correct_workflow_state(const ai_tasks::RecognizedListingPhoto& corrected_product,
                                   std::vector<std::string> corrected_facts, json::Value identity_discovery) {
  return json::Value::object({
      {"facts_confirmed", false},
      {"identity_discovery", std::move(identity_discovery)},
      {"identity_source", "OPERATOR_CORRECTED"},
      {"model_calls", model_calls_value({})},
      {"next_action", "核对修正结果并确认生成策划"},
      {"recognition_error", json::Value()},
      {"recognized_facts", facts_value(corrected_facts)},
      {"recognized_product", json::to_value(corrected_product)},
      {"schema_version", 3},
      {"stage", kStageFactsReady},
  });
}

json::Value plan_workflow_state(bool strategy_ready, const GenerateListingDraftInput& input,
                                const json::Value& previous_raw_input) {
  // Counts are refused below zero before planning; the sum wraps rather than
  // overflows for absurd inputs.
  const auto estimated = static_cast<std::int64_t>(static_cast<std::uint64_t>(input.main_image_count) +
                                                   static_cast<std::uint64_t>(input.detail_image_count) +
                                                   static_cast<std::uint64_t>(input.scene_image_count));
  // Discovery, facts and product come from the previous input, since the new state would otherwise
  // lose them. The estimate is one call per requested image: 5 main, 6 detail and 2 scene images
  // give 13. The one copy call is recorded for a blocked strategy as well.
  return json::Value::object({
      {"estimated_image_calls", estimated},
      {"facts_confirmed", true},
      {"identity_discovery", previous_identity_discovery(previous_raw_input)},
      {"identity_source", "OPERATOR_CONFIRMED"},
      {"model_calls", model_calls_value({.copy = 1})},
      {"next_action", strategy_ready ? "检查策划并生成首图样片" : "修复文字模型后重试策划"},
      {"recognition_error", json::Value()},
      {"recognized_facts", facts_value(previous_recognized_facts(previous_raw_input))},
      {"recognized_product", previous_recognized_product_value(previous_raw_input)},
      {"schema_version", 2},
      {"stage", strategy_ready ? kStageStrategyReady : kStageStrategyBlocked},
  });
}

// The given facts keep their order and wording, and the labelled lines follow. With brand "A", no
// model and type "杯", the lines "可见品牌：A" and "商品类型：杯" are added.
std::vector<std::string> corrected_fact_lines(const ListingFactCorrections& corrections) {
  std::vector<std::string> lines = corrections.facts;
  // Points at the strings instead of copying them, which is fine as `corrections` outlives the
  // loop.
  const std::pair<std::string_view, const std::string*> labelled[] = {
      {"可见品牌", &corrections.brand}, {"可见型号", &corrections.model}, {"商品类型", &corrections.product_type}};
  for (const auto& [label, value] : labelled) {
    if (value->empty()) continue;
    lines.push_back(std::string(label) + "：" + *value);
  }
  return lines;
}

json::Value raw_input_with_workflow(const GenerateListingDraftInput& input, json::Value state) {
  json::Value raw_input = write_generate_listing_draft_input(input);
  // insert_or_assign makes the new state win even if the written input already had such a member;
  // emplace would keep the old one.
  raw_input.as_object().insert_or_assign(std::string(kWorkflowKey), std::move(state));
  return raw_input;
}

// One item with a missing status or gate makes the set incomplete. An empty plan has no item to
// fail and counts as complete.
bool image_set_complete(const json::Array& plan) {
  for (const json::Value& item : plan) {
    const json::Value* status = item.find("status");
    const json::Value* gate = item.find("qualityGate");
    if (!status || status->string_if() != kItemGenerated) return false;
    if (!gate || gate->string_if() != kGatePassed) return false;
  }
  return true;
}

// A complete set decides before the sample flag is looked at, so a redrawn sample that passes can
// send the whole draft to review. Completeness does not help an image that failed itself.
std::string_view image_stage_status(bool image_passed, bool set_complete, bool sample) {
  if (image_passed && set_complete) return "READY_FOR_REVIEW";
  // Another image that passed still leaves the draft at QUALITY_BLOCKED here, because at this
  // point some item of the set has not passed.
  if (image_passed) return sample ? "SAMPLE_READY" : "QUALITY_BLOCKED";
  return sample ? "SAMPLE_BLOCKED" : "QUALITY_BLOCKED";
}

}  // namespace lumora::listing
