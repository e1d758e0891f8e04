/*
 * Collects the facts that are not blank as labelled parts in a fixed order, adds the two lists
 * after them and joins everything with "；".
 */
#include "image_studio/facts_summary.h"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.h"

namespace lumora::image_studio {

std::string studio_facts_summary(const ImageStudioFacts& facts) {
  // The table below holds pointers, so absent dimensions need a named empty string that outlives
  // the loop; the blank test then drops that entry.
  const std::string no_dimensions;
  const std::pair<std::string_view, const std::string*> labelled[] = {
      {"商品名", &facts.product_name}, {"类目", &facts.category},  {"品牌", &facts.brand},
      {"型号", &facts.model},          {"材质", &facts.material},  {"功能", &facts.function},
      {"用途", &facts.usage},          {"规格", facts.dimensions ? &*facts.dimensions : &no_dimensions},
  };
  std::vector<std::string> parts;
  for (const auto& [label, value] : labelled) {
    std::string_view trimmed = trim(*value);
    if (!trimmed.empty()) parts.push_back(fmt::format("{}：{}", label, trimmed));
  }
  // An empty list is skipped whole, so its label cannot appear without values.
  if (!facts.selling_points.empty()) parts.push_back(fmt::format("卖点：{}", fmt::join(facts.selling_points, "、")));
  if (!facts.unknown_facts.empty()) {
    parts.push_back(fmt::format("未知信息（不得编造）：{}", fmt::join(facts.unknown_facts, "、")));
  }
  return fmt::format("{}", fmt::join(parts, "；"));
}

}  // namespace lumora::image_studio
