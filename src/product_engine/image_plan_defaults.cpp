/*
 * Fills the gaps in image plans in a single pass, keeping texts they already carry but recomputing
 * the two confirmation members on each call.
 */
#include "product_engine/image_plan_defaults.h"

#include <string>

#include "common/text.h"

namespace lumora::product_engine {

void fill_default_avoid_claims(ProductAnalysisResult& result) {
  for (ImagePlan& plan : result.image_plan) {
    if (is_blank(plan.background)) plan.background = plan.scene;
    if (plan.forbidden_elements.empty()) {
      plan.forbidden_elements = {"错误品牌或型号", "无法核验的参数与功效", "由图片模型生成的中文、Logo或数字"};
    }
    // With no confirmed fact the list stays empty.
    if (plan.source_evidence.empty()) {
      for (const ProductFact& fact : result.facts) {
        if (fact.confirmed) plan.source_evidence.push_back(fact.label + "：" + fact.value);
      }
    }
    // Depends on whether facts are listed, not on whether they are confirmed.
    plan.required_confirmation = !plan.required_facts.empty();
    plan.visual_risk = plan.required_facts.empty() ? "生成前仍需核对商品主体一致性"
                                                   : "所需事实未全部确认前，只输出策划，不进入生成";
  }
}

}  // namespace lumora::product_engine
