/*
 * Builds display lines from product data in a fixed order, adding a line only where its source
 * value is present.
 */
#include "listing/fact_texts.h"

#include <utility>

#include "common/text.h"

namespace lumora::listing {

// Starts from a copy of visible_facts and appends to it, so the input stays unchanged. The tables
// hold pointers to the product's fields, which avoids copying them and is valid while the caller's
// product lives. A brand of " A " becomes "可见品牌：A".
std::vector<std::string> recognized_fact_lines(const ai_tasks::RecognizedListingPhoto& product) {
  std::vector<std::string> lines = product.visible_facts;
  const std::pair<std::string_view, const std::string*> labelled[] = {
      {"可见品牌", &product.brand},           {"可见型号", &product.model},   {"商品类型", &product.product_type},
      {"明确功能", &product.product_function}, {"材质", &product.materials}, {"包装可见规格", &product.specification},
  };
  for (const auto& [label, value] : labelled) {
    const std::string_view trimmed = trim(*value);
    if (!trimmed.empty()) lines.push_back(std::string(label) + "：" + std::string(trimmed));
  }
  // These prefixes already contain the colon, unlike the labels above, where it is added while
  // joining.
  const std::pair<std::string_view, const std::vector<std::string>*> listed[] = {
      {"图片可见文字：", &product.visible_text}, {"外观特征：", &product.visual_features}};
  for (const auto& [prefix, entries] : listed) {
    for (const auto& entry : *entries) {
      const std::string_view trimmed = trim(entry);
      if (!trimmed.empty()) lines.push_back(std::string(prefix) + std::string(trimmed));
    }
  }
  return lines;
}

// The first point is unconditional, so the list is never empty. Two manufacturers, one variant and
// empty category and audience give two points: the general one and the one asking for a manual
// check.
std::vector<std::string> default_selling_points(std::string_view category, std::string_view target_audience,
                                                const std::vector<std::string>& manufacturers,
                                                const json::Array& variants) {
  std::vector<std::string> points = {"规格信息清晰，方便下单选择"};
  if (!category.empty()) points.push_back(std::string(category) + "场景专业呈现");
  if (!target_audience.empty()) points.push_back("针对" + std::string(target_audience) + "使用需求设计");
  // A name is quoted only when there is exactly one manufacturer; with several, no single one can
  // be credited.
  if (manufacturers.size() == 1) points.push_back(manufacturers.front() + "厂家信息可追溯");
  else if (manufacturers.size() > 1) points.push_back("多厂家规格已标注，提交前需人工核对");
  if (variants.size() > 1) points.push_back("多规格可选，价格与库存按规格区分");
  return points;
}

}  // namespace lumora::listing
