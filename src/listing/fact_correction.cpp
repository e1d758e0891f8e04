/*
 * Turns an operator's corrections into one prepared UPDATE of the draft row. Validation comes
 * first and yields the trimmed values that the correction step takes from the request. That step
 * lays them over the stored recognition, rebuilds the workflow state around the result, and
 * returns SQL, parameters and audit data without touching the database.
 */
#include "listing/fact_correction.h"

#include <algorithm>
#include <utility>

#include "approvals/workflow_task_text.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "listing/workflow_state.h"

namespace lumora::listing {

Result<ValidatedFactCorrections> validate_fact_corrections(const ListingFactCorrections& corrections) {
  ValidatedFactCorrections validated{
      .product_name = std::string(trim(corrections.product_name)),
      .brand = std::string(trim(corrections.brand)),
      .model = std::string(trim(corrections.model)),
      .product_type = std::string(trim(corrections.product_type)),
  };
  // Only the name is mandatory; a blank brand, model or product type passes as an empty string and
  // later overwrites the recognised value.
  if (validated.product_name.empty()) return fail(std::string(kCorrectedNameBlank));
  for (const auto& fact : corrections.facts) {
    const std::string_view trimmed = trim(fact);
    if (trimmed.empty()) continue;
    // Repeats are compared after trimming, so " 防水 " and "防水" count as one fact. The linear search
    // keeps the operator's order.
    if (std::find(validated.facts.begin(), validated.facts.end(), trimmed) != validated.facts.end()) continue;
    validated.facts.emplace_back(trimmed);
  }
  return validated;
}

// The fallback comes first in the parameter list, so swapped arguments compile but reverse the
// preference. With fallback " 家居 " and a blank preferred text the result is "家居".
std::string first_non_blank(std::string_view fallback, std::string_view preferred) {
  const std::string_view chosen = trim(preferred);
  return std::string(chosen.empty() ? trim(fallback) : chosen);
}

DraftRowWrite correct_listing_facts(const DraftRequest& request) {
  // The optional is dereferenced unchecked, so the request must already carry validated
  // corrections.
  const ValidatedFactCorrections& corrections = *request.corrections;
  // The stored product is the base; a missing or unreadable one starts empty.
  ai_tasks::RecognizedListingPhoto product = request.stored_raw_input
                                                 ? previous_recognized_product(*request.stored_raw_input)
                                                 : ai_tasks::RecognizedListingPhoto{};
  product.product_name = corrections.product_name;
  product.brand = corrections.brand;
  product.model = corrections.model;
  product.product_type = corrections.product_type;
  product.visible_facts = corrections.facts;
  // The operator has now settled the facts, so doubts left from the recognition no longer apply.
  // Product fields not assigned above keep their stored values.
  product.uncertain_fields.clear();

  // Puts the cleaned values back into the input type, which is what corrected_fact_lines is given
  // here.
  const ListingFactCorrections as_lines{.product_name = corrections.product_name,
                                        .brand = corrections.brand,
                                        .model = corrections.model,
                                        .product_type = corrections.product_type,
                                        .facts = corrections.facts};
  // The earlier identity discovery is carried over from the stored raw input, because the new raw
  // input is built from request.input and would otherwise lose it.
  json::Value identity =
      request.stored_raw_input ? previous_identity_discovery(*request.stored_raw_input) : json::Value();
  json::Value state = correct_workflow_state(product, corrected_fact_lines(as_lines), std::move(identity));
  const json::Value raw_input = raw_input_with_workflow(request.input, std::move(state));

  // Parameters bind by position, ?1 to ?10, so a new placeholder needs its value at the same place
  // in the list. The category takes the corrected product type when there is one and otherwise
  // keeps the request's category. Reviewer and note are reset so that an earlier review doesn't
  // stand for the changed facts.
  return DraftRowWrite{
      .sql =
          "UPDATE listing_drafts SET source_product_name = ?1, category = ?2, target_audience = ?3, tone = ?4, "
          "raw_input_json = ?5, title = '', selling_points_json = '[]', detail_description = '', "
          "variants_json = ?6, manufacturers_json = ?7, image_plan_json = '[]', "
          "generation_mode = 'OPERATOR_CORRECTION', status = 'FACTS_READY', review_required = 1, "
          "review_reasons_json = ?8, reviewer = NULL, review_note = NULL, updated_at = ?9 WHERE id = ?10",
      .params = {request.product_name, first_non_blank(request.category, corrections.product_type),
                 request.target_audience, request.tone, approvals::to_json_text_or_empty(raw_input),
                 approvals::to_json_text_or_empty(json::Value(request.variants)), json_text_list(request.manufacturers),
                 json_text_list({std::string(kCorrectionSaved)}), now_text(), request.draft_id},
      .audit_action = "listing_facts.corrected",
      .audit_detail =
          json::Value::object({{"copyCalls", 0}, {"imageCalls", 0}, {"platformCall", false}, {"visionCalls", 0}}),
  };
}

}  // namespace lumora::listing
