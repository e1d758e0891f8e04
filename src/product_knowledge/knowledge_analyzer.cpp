/*
 * Turns the lines that valued_material_lines cuts from a product sheet into typed items, then
 * groups the item texts into a JSON summary. Each line that holds a fact is first checked against
 * the fixed rule names and otherwise typed by keyword, so a rule name outranks the keywords. The
 * summary is built last, from the finished items. The lookup tables are constant and nothing is
 * kept between calls.
 */
#include "product_knowledge/knowledge_analyzer.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "common/text.h"
#include "product_knowledge/material_lines.h"

namespace lumora::product_knowledge {
namespace {

using Type = ProductKnowledgeItemType;

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";      // U+FF1A

constexpr double kKeyedConfidence = 0.92;
constexpr double kUnkeyedConfidence = 0.62;

constexpr std::array<std::string_view, 3> kRuleKeys{"价格规则", "售后规则", "发货规则"};

struct KeywordRow {
  Type type;
  std::initializer_list<std::string_view> keywords;
};

// Tried in order; the first row with any keyword in the text decides.
const std::array<KeywordRow, 8>& keyword_rows() {
  // Row order settles overlaps: "注意：使用前摇匀" holds words of both the usage and the warning row and
  // becomes usage, which stands earlier. Keywords must be lower case, since they are sought in
  // lowered text.
  static const std::array<KeywordRow, 8> rows{{
      {Type::kFeature, {"功能", "feature"}},
      {Type::kUsage, {"使用", "用法", "usage"}},
      {Type::kSpecification, {"规格", "参数", "尺寸", "型号", "spec"}},
      {Type::kSellingPoint, {"卖点", "优势", "selling"}},
      {Type::kFaq, {"问答", "faq", "常见问题"}},
      {Type::kWarning, {"注意", "禁忌", "warning"}},
      {Type::kAudience, {"适用", "人群", "audience"}},
      {Type::kImageSuggestion, {"图片", "展示", "image"}},
  }};
  return rows;
}

Type type_of(std::string_view key, std::string_view value) {
  std::string joined(key);
  joined.append(value);
  const std::string lowered = to_lower(joined);
  for (const KeywordRow& row : keyword_rows()) {
    for (std::string_view keyword : row.keywords) {
      if (lowered.find(keyword) != std::string::npos) return row.type;
    }
  }
  // No keyword matched, as with "保质期：24个月", which becomes a customer reply.
  return Type::kCustomerReply;
}

bool is_rule_key(std::string_view key) {
  for (std::string_view rule : kRuleKeys) {
    if (key == rule) return true;
  }
  return false;
}

json::Value contents_of_type(const std::vector<AnalyzedKnowledgeItem>& items, Type type) {
  json::Array contents;
  for (const AnalyzedKnowledgeItem& item : items) {
    if (item.item_type == type) contents.emplace_back(item.content);
  }
  return json::Value(std::move(contents));
}

json::Value structured_summary(std::string_view name, std::string_view category,
                               const std::vector<AnalyzedKnowledgeItem>& items) {
  json::Object by_type;
  // Relies on the names standing in enumerator order from 0. A type without items still gets an
  // empty array, so the at() lookups below find their keys.
  for (std::size_t index = 0; index < json::EnumText<Type>::names.size(); ++index) {
    const auto type = static_cast<Type>(index);
    by_type.emplace(std::string(json::enum_text(type)), contents_of_type(items, type));
  }
  json::Object summary;
  summary.emplace("name", std::string(trim(name)));
  summary.emplace("category", std::string(trim(category)));
  summary.emplace("features", by_type.at("feature"));
  summary.emplace("usage", by_type.at("usage"));
  summary.emplace("specifications", by_type.at("specification"));
  summary.emplace("selling_points", by_type.at("selling_point"));
  summary.emplace("warnings", by_type.at("warning"));
  // Must stay after the shortcut copies, because it moves by_type away.
  summary.emplace("items", json::Value(std::move(by_type)));
  return json::Value(std::move(summary));
}

}  // namespace

AnalyzedProductKnowledge analyze_product_knowledge_text(std::string_view name, std::string_view category,
                                                        std::string_view raw_content) {
  AnalyzedProductKnowledge result;
  std::size_t line = 0;
  for (const MaterialLine& parts : valued_material_lines(raw_content)) {
    ++line;
    if (parts.no_fact) continue;
    AnalyzedKnowledgeItem item;
    item.line = line;
    item.source = std::string(kLocalAnalyzerSource);
    if (is_rule_key(parts.key)) {
      item.item_type = Type::kCustomerReply;
      // The rule name stays in the content here, while other items keep only their value.
      item.content = std::string(parts.key).append(kFullWidthColon).append(parts.value);
      item.confidence = kKeyedConfidence;
    } else {
      item.item_type = type_of(parts.key, parts.value);
      item.content = std::string(parts.value);
      // "保质期：24个月" gets 0.92, a bare "24个月" 0.62.
      item.confidence = parts.key.empty() ? kUnkeyedConfidence : kKeyedConfidence;
    }
    result.items.push_back(std::move(item));
  }
  result.structured_content = structured_summary(name, category, result.items);
  return result;
}

}  // namespace lumora::product_knowledge
