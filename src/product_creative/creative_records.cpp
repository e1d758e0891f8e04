/*
 * Reads the creative records strictly from JSON, stamps new decision entries and compiles the
 * records' JSON codecs. Each reader passes its outcome through one shared helper, so callers get
 * either a whole record or an error message. Nothing is kept between calls.
 */
#include "product_creative/creative_records.h"

#include <utility>

#include "common/ids.h"
#include "common/time_text.h"

namespace lumora::product_creative {
namespace {

// Moves the record out of a successful read; a failed one becomes an error holding just the
// reader's message text.
template <class T>
Result<T> with_text(json::ReadResult<T> read) {
  if (!read) return fail(read.error().text());
  return std::move(*read);
}

}  // namespace

ProductCreativeDecision new_creative_decision(std::string_view task_id, std::string_view stage,
                                              std::string_view reason, json::Value evidence) {
  // The three views are copied into owned strings, so the decision may outlive the caller's
  // buffers; the evidence is moved in.
  return ProductCreativeDecision{.id = new_row_id(kCreativeDecisionIdPrefix),
                                 .task_id = std::string(task_id),
                                 .stage = std::string(stage),
                                 .reason = std::string(reason),
                                 .evidence = std::move(evidence),
                                 .created_at = now_offset_text()};
}

Result<ProductCreativePlan> read_creative_plan(std::string_view text) {
  return with_text(json::from_text<ProductCreativePlan>(text));
}

Result<std::vector<ProductCreativeImageTask>> read_creative_image_tasks(std::string_view text) {
  return with_text(json::from_text<std::vector<ProductCreativeImageTask>>(text));
}

Result<ProductImageVerification> read_image_verification(const json::Value& value) {
  return with_text(json::from_value<ProductImageVerification>(value));
}

Result<CreativeFeedbackInput> read_creative_feedback_input(const json::Value& value) {
  return with_text(json::from_value<CreativeFeedbackInput>(value));
}

json::Value image_verifications_to_value(const std::vector<ProductImageVerification>& verifications) {
  return json::to_value(verifications);
}

}  // namespace lumora::product_creative

namespace lumora {
// Each line pairs with an extern template declaration in the header; a declaration without its
// definition here can leave users of that codec unresolved at link time.
template struct json::Codec<product_creative::ProductCreativePlan>;
template struct json::Codec<product_creative::ProductCreativeImageTask>;
template struct json::Codec<product_creative::ProductCreativeTask>;
template struct json::Codec<product_creative::ProductImageVerification>;
template struct json::Codec<product_creative::CreativeFeedbackInput>;
template struct json::Codec<product_creative::ProductCreativeFeedback>;
template struct json::Codec<product_creative::ProductCreativeDecision>;
}  // namespace lumora
