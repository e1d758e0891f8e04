// The local knowledge analyzer: splits a seller's product sheet into typed
// knowledge items and a structured summary by fixed text rules and keyword
// lists. It calls no model, network or database, and the same three texts
// always give the same result.
//
// Thread-safety: a pure function; call it from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::product_knowledge {

// The source text of every item the analyzer makes.
inline constexpr std::string_view kLocalAnalyzerSource = "local_analyzer_v1";

// An item as the analyzer made it: no id and no sheet yet.
struct AnalyzedKnowledgeItem {
  ProductKnowledgeItemType item_type = ProductKnowledgeItemType::kCustomerReply;
  std::string content;
  double confidence = 0.0;
  std::string source;
  // Its line among the material's valued lines, from 1 (valued_material_lines):
  // the number its stored id carries. A line of no fact makes no item but
  // keeps its number, so the items after it are numbered as before.
  std::size_t line = 0;
};

struct AnalyzedProductKnowledge {
  std::vector<AnalyzedKnowledgeItem> items;  // in the order their segments stand
  json::Value structured_content;            // the summary object
};

// Cuts the sheet at line feeds and both semicolon widths, splits each trimmed
// segment into key and value at the first full-width colon (else the first
// ASCII colon), and types it by the first keyword row that matches the
// lower-cased key and value. A segment with an empty value gives no item; a
// key that is exactly one of the three rule names keeps "key：value" as a
// prescribed customer reply. The summary holds the name and category
// (trimmed), the contents per type under "items" and five shortcut copies.
// Never fails.
AnalyzedProductKnowledge analyze_product_knowledge_text(std::string_view name, std::string_view category,
                                                        std::string_view raw_content);

}  // namespace lumora::product_knowledge
