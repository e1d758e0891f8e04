#include "product_knowledge/knowledge_analyzer.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "common/text.h"

namespace lumora::product_knowledge {
namespace {

using Type = ProductKnowledgeItemType;

constexpr std::string_view kFullWidthSemicolon = "\xEF\xBC\x9B";  // U+FF1B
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

// The segments between line feeds, ";" and "；", separators dropped.
std::vector<std::string_view> segments_of(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t separator_length = 0;
    if (text[at] == '\n' || text[at] == ';') {
      separator_length = 1;
    } else if (text.substr(at).starts_with(kFullWidthSemicolon)) {
      separator_length = kFullWidthSemicolon.size();
    }
    if (separator_length == 0) {
      ++at;
      continue;
    }
    segments.push_back(text.substr(start, at - start));
    at += separator_length;
    start = at;
  }
  segments.push_back(text.substr(start));
  return segments;
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// A full-width colon wins even when an ASCII one stands earlier.
KeyValue split_key_value(std::string_view segment) {
  std::size_t colon = segment.find(kFullWidthColon);
  std::size_t colon_length = kFullWidthColon.size();
  if (colon == std::string_view::npos) {
    colon = segment.find(':');
    colon_length = 1;
  }
  if (colon == std::string_view::npos) return {std::string_view(), trim(segment)};
  return {trim(segment.substr(0, colon)), trim(segment.substr(colon + colon_length))};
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
  summary.emplace("items", json::Value(std::move(by_type)));
  return json::Value(std::move(summary));
}

}  // namespace

AnalyzedProductKnowledge analyze_product_knowledge_text(std::string_view name, std::string_view category,
                                                        std::string_view raw_content) {
  AnalyzedProductKnowledge result;
  for (std::string_view raw_segment : segments_of(raw_content)) {
    const std::string_view segment = trim(raw_segment);
    if (segment.empty()) continue;
    const KeyValue parts = split_key_value(segment);
    if (parts.value.empty()) continue;

    AnalyzedKnowledgeItem item;
    item.source = std::string(kLocalAnalyzerSource);
    if (is_rule_key(parts.key)) {
      item.item_type = Type::kCustomerReply;
      item.content = std::string(parts.key).append(kFullWidthColon).append(parts.value);
      item.confidence = kKeyedConfidence;
    } else {
      item.item_type = type_of(parts.key, parts.value);
      item.content = std::string(parts.value);
      item.confidence = parts.key.empty() ? kUnkeyedConfidence : kKeyedConfidence;
    }
    result.items.push_back(std::move(item));
  }
  result.structured_content = structured_summary(name, category, result.items);
  return result;
}

}  // namespace lumora::product_knowledge
