#include "product_engine/product_analysis_result.h"

namespace lumora::product_engine {

ProductAnalysisResult clone_product_analysis_result(const ProductAnalysisResult& result) {
  // Every member is held by value, so the copy owns all of its texts, lists
  // and nested records; nothing is shared with the source.
  return result;
}

json::ReadResult<std::optional<ProductAnalysisResult>> read_stored_analysis(std::string_view text) {
  return json::from_text<std::optional<ProductAnalysisResult>>(text);
}

}  // namespace lumora::product_engine

namespace lumora {
template struct json::Codec<product_engine::ProductAnalysisResult>;
}  // namespace lumora
