// One statement about an analysed product: which fact, its label and value,
// where it came from, how sure its producer is and whether an operator
// confirmed it. Facts travel as lists inside an analysis result and with a
// creative task. Plain record; safe to copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace lumora::product_engine {

struct ProductFact {
  std::string key;
  std::string label;
  std::string value;
  std::string source;
  double confidence = 0;
  bool confirmed = false;

  friend bool operator==(const ProductFact&, const ProductFact&) = default;

  friend constexpr auto json_record(const ProductFact*) {
    using F = ProductFact;
    // `key` names the fact; it is no secret, so its errors show the value.
    return json::record<F>("ProductFact", json::identifier(json::field("key", &F::key)),
                           json::field("label", &F::label), json::field("value", &F::value),
                           json::field("source", &F::source), json::field("confidence", &F::confidence),
                           json::field("confirmed", &F::confirmed));
  }
};

// A whole JSON text holding a list of facts (as a creative task stores it).
inline json::ReadResult<std::vector<ProductFact>> read_product_fact_list(std::string_view text) {
  return json::from_text<std::vector<ProductFact>>(text);
}

}  // namespace lumora::product_engine
