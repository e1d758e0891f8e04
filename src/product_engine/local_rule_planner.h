// The local rule planner: the five plans of an analysis (commerce strategy,
// visual style, homepage with five sections, detail page with seven
// modules, image plan with six images) built from its facts by fixed
// templates. A missing fact shows as a placeholder text, and unknown facts
// switch the plans to cautious wording. Deterministic and pure: no model,
// clock, file or database; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "product_engine/product_analysis_result.h"

namespace lumora::product_engine {

struct LocalRulePlans {
  HomepagePlan homepage;
  std::vector<DetailPageModule> modules;
  std::vector<ImagePlan> image_plan;
  ProductStrategyPlan strategy;
  VisualStylePlan visual_style;
};

// The analysis with its five plans replaced by freshly built ones; every
// other member unchanged.
ProductAnalysisResult apply_local_rule_plans(ProductAnalysisResult result);

LocalRulePlans build_local_rule_plans(const ProductAnalysisResult& result);

ProductStrategyPlan build_default_strategy_texts(const ProductAnalysisResult& result);

// One of four presets (technology, outdoor, home, default) by keywords in
// the category and function.
VisualStylePlan choose_visual_style_preset(const ProductAnalysisResult& result);

DetailPageModule build_detail_page_module(std::string_view key, std::string_view title, std::string_view purpose,
                                          std::vector<std::string> image_types,
                                          std::vector<std::string> suggestions, std::string_view marketing_purpose,
                                          std::string_view user_question, std::string_view trust_method);

ImagePlan build_image_plan_item(std::uint32_t image_number, std::string_view image_type, std::string_view purpose,
                                std::string_view description, std::vector<std::string> text_overlay,
                                std::vector<std::string> required_facts, std::string_view scene,
                                std::string_view camera_angle, std::string_view content, std::string_view text_area);

}  // namespace lumora::product_engine
