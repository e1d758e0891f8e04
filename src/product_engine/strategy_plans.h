// The commerce strategy of an analysed product (positioning, customer, the
// problem it answers, selling points by priority) and the visual style of its
// images. Five members each must be given; the closing note reads as empty
// when left out. A default-built plan is the empty plan an analysis holds when
// it carries none. Plain records; safe to copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace lumora::product_engine {

struct ProductStrategyPlan {
  std::string product_positioning;
  std::string target_customer;
  std::string customer_problem;
  std::vector<std::string> selling_point_priority;
  std::string commerce_strategy;
  std::string confidence_note;

  friend bool operator==(const ProductStrategyPlan&, const ProductStrategyPlan&) = default;

  friend constexpr auto json_record(const ProductStrategyPlan*) {
    using P = ProductStrategyPlan;
    return json::record<P>("ProductStrategyPlan", json::field("product_positioning", &P::product_positioning),
                           json::field("target_customer", &P::target_customer),
                           json::field("customer_problem", &P::customer_problem),
                           json::field("selling_point_priority", &P::selling_point_priority),
                           json::field("commerce_strategy", &P::commerce_strategy),
                           json::defaulted("confidence_note", &P::confidence_note));
  }
};

struct VisualStylePlan {
  std::string style;
  std::string color_direction;
  std::string mood;
  std::vector<std::string> scene_suggestions;
  std::string layout_direction;
  std::string rationale;

  friend bool operator==(const VisualStylePlan&, const VisualStylePlan&) = default;

  friend constexpr auto json_record(const VisualStylePlan*) {
    using P = VisualStylePlan;
    return json::record<P>("VisualStylePlan", json::field("style", &P::style),
                           json::field("color_direction", &P::color_direction), json::field("mood", &P::mood),
                           json::field("scene_suggestions", &P::scene_suggestions),
                           json::field("layout_direction", &P::layout_direction),
                           json::defaulted("rationale", &P::rationale));
  }
};

// A strategy plan kept as JSON text (a creative task keeps one): the plan
// when the whole text reads as one, else the empty plan.
inline ProductStrategyPlan stored_strategy_plan(std::string_view text) {
  return json::from_text<ProductStrategyPlan>(text).value_or(ProductStrategyPlan{});
}

}  // namespace lumora::product_engine
