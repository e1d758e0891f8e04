/*
 * Turns seller text, photo recognition and confirmed knowledge into one analysis result with a
 * list of sourced facts. The text analysis creates the result; each merge takes it by value, adds
 * to it and returns it. They differ in precedence: recognised values overwrite fields, while
 * knowledge fills only an empty usage or audience. The vision merge also replaces the unknown
 * list, so running it after the knowledge merge would undo the entries dropped there.
 */
#include "product_engine/product_fact_extraction.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "common/ids.h"
#include "common/json/codec.h"
#include "common/text.h"
#include "common/time_text.h"
#include "product_knowledge/material_lines.h"

namespace lumora::product_engine {
namespace {

// Stored in each fact's `source`. `add_user_material_fact` also compares against this tag, so
// every writer of seller facts must use the same constant.
constexpr std::string_view kUserMaterial = "user_material";
constexpr std::string_view kVisionModel = "vision_model";
constexpr std::string_view kConfirmedKnowledge = "product_knowledge_confirmed";
// A line with its own key is trusted more than a bare line, whose meaning is inferred from
// keywords alone.
constexpr double kKeyedLineConfidence = 0.9;
constexpr double kBareLineConfidence = 0.62;
constexpr double kVisionFieldConfidence = 0.82;
constexpr double kVisibleTextConfidence = 0.78;
constexpr double kConfidenceCap = 0.98;
constexpr double kNoFactConfidence = 0.2;

// What a line changes in the result besides adding a fact; `kNone` means the fact is all it
// leaves.
enum class LineEffect { kBrand, kModel, kMaterial, kFunction, kUsage, kAudience, kSellingPoint, kWarning, kName,
                        kCategory, kNone };

struct KeywordGroup {
  std::array<std::string_view, 4> keywords;  // unused slots are empty
  std::string_view fact_key;
  LineEffect effect;
};

// Tried in this order; the first group with a keyword in the line wins.
constexpr std::array<KeywordGroup, 11> kGroups{{
    {{"品牌", "brand"}, "brand", LineEffect::kBrand},
    {{"型号", "model"}, "model", LineEffect::kModel},
    {{"材质", "材料", "material"}, "material", LineEffect::kMaterial},
    {{"功能", "feature", "作用"}, "function", LineEffect::kFunction},
    {{"使用", "用法", "usage"}, "usage", LineEffect::kUsage},
    {{"人群", "适用", "audience"}, "target_customer", LineEffect::kAudience},
    {{"卖点", "优势", "亮点", "selling"}, "selling_point", LineEffect::kSellingPoint},
    {{"注意", "禁忌", "风险", "warning"}, "warning", LineEffect::kWarning},
    {{"名称", "品名"}, "product_name", LineEffect::kName},
    {{"类目", "分类", "category"}, "category", LineEffect::kCategory},
    {{"规格", "参数", "尺寸"}, "specification", LineEffect::kNone},
}};

// The fallback for lines without a keyword: the text is kept under the key "fact" and sets no
// field.
constexpr KeywordGroup kPlainFact{{}, "fact", LineEffect::kNone};

// Expects text already lowered, because the ASCII keywords are lower case. The returned reference
// points into constants that live for the whole program, so callers may keep it.
const KeywordGroup& group_of(std::string_view classification) {
  for (const KeywordGroup& group : kGroups) {
    for (std::string_view keyword : group.keywords) {
      // The empty test is required: searching for an empty keyword succeeds in any text, so the
      // first group with an unused slot would take every line that reached it.
      if (!keyword.empty() && classification.find(keyword) != std::string_view::npos) return group;
    }
  }
  return kPlainFact;
}

// Single fields take the last matching line, so with two brand lines the later one stays. Name and
// category keep the first value, which protects those given by the caller. Point lists collect
// every line and are cleaned afterwards.
void apply_line(ProductAnalysisResult& result, LineEffect effect, const std::string& value) {
  switch (effect) {
    case LineEffect::kBrand: result.brand = value; break;
    case LineEffect::kModel: result.model = value; break;
    case LineEffect::kMaterial: result.material = value; break;
    case LineEffect::kFunction: result.function = value; break;
    case LineEffect::kUsage: result.usage = value; break;
    case LineEffect::kAudience: result.target_customer = value; break;
    case LineEffect::kSellingPoint: result.selling_points.push_back(value); break;
    case LineEffect::kWarning: result.risk_points.push_back(value); break;
    case LineEffect::kName:
      if (result.product_name.empty()) result.product_name = value;
      break;
    case LineEffect::kCategory:
      if (result.category.empty()) result.category = value;
      break;
    case LineEffect::kNone: break;
  }
}

// `confirmed` is false unless passed; only the knowledge merge passes true.
ProductFact make_fact(std::string_view key, std::string_view label, std::string value, std::string_view source,
                      double confidence, bool confirmed = false) {
  return ProductFact{std::string(key), std::string(label), std::move(value), std::string(source), confidence,
                     confirmed};
}

void clean_point_lists(ProductAnalysisResult& result) {
  result.selling_points = clean_text_list(result.selling_points);
  result.risk_points = clean_text_list(result.risk_points);
}

}  // namespace

ProductAnalysisResult analyze_product_text_facts(std::string_view product_name, std::string_view category,
                                                 std::string_view raw_content) {
  ProductAnalysisResult result;
  result.id = new_row_id("product-task-");
  result.product_name = std::string(trim(product_name));
  result.category = std::string(trim(category));
  result.source = "local_analyzer_v1";
  result.status = ProductEngineStatus::kWaitingConfirm;
  result.updated_at = now_offset_text();

  // These helpers trim and skip blank input themselves, so a blank name or category leaves no fact
  // and does not weigh on the mean confidence below.
  add_user_material_fact(result.facts, "product_name", "产品名称", product_name);
  add_user_material_fact(result.facts, "category", "商品类目", category);

  for (const product_knowledge::MaterialLine& line : product_knowledge::valued_material_lines(raw_content)) {
    if (line.no_fact) continue;
    // Key and value are joined so that a bare line can be classified by its value. A keyword in
    // the value of a keyed line counts too, and group order decides: "材质" with "brand cotton" goes
    // to brand, which is tried before material. Only this copy is lowered; the stored value keeps
    // its case.
    std::string classification(line.key);
    classification += line.value;
    const KeywordGroup& group = group_of(ascii_lower(classification));
    const bool keyed = !line.key.empty();
    std::string value(line.value);
    // A keyed line keeps the seller's own key as its label, while a bare line shows the group's
    // fact key instead.
    result.facts.push_back(make_fact(group.fact_key, keyed ? line.key : group.fact_key, value, kUserMaterial,
                                     keyed ? kKeyedLineConfidence : kBareLineConfidence));
    apply_line(result, group.effect, value);
  }
  clean_point_lists(result);

  // Read only after all lines are applied. The names must stay as spelled here, because
  // `drop_resolved_unknown_facts` compares three of them exactly. A missing product name or
  // category is not reported in this list.
  const std::array<std::pair<std::string_view, const std::string*>, 6> tracked{{
      {"brand", &result.brand},
      {"model", &result.model},
      {"material", &result.material},
      {"function", &result.function},
      {"usage", &result.usage},
      {"target_customer", &result.target_customer},
  }};
  for (const auto& [name, field] : tracked) {
    if (is_blank(*field)) result.unknown_facts.emplace_back(name);
  }

  // An empty list gets a fixed low value, which also avoids dividing zero by zero. Otherwise the
  // mean counts: a name and a category at 0.9 and one bare line at 0.62 give 2.42 / 3, about 0.81.
  if (result.facts.empty()) {
    result.confidence = kNoFactConfidence;
  } else {
    double sum = 0;
    for (const ProductFact& fact : result.facts) sum += fact.confidence;
    const double mean = sum / static_cast<double>(result.facts.size());
    result.confidence = mean >= kConfidenceCap ? kConfidenceCap : mean;
  }
  return result;
}

// True as soon as one text is not blank. `uncertain_fields` is left out on purpose of the result:
// a recognition that lists only doubts names nothing.
bool recognition_names_anything(const ai_tasks::RecognizedListingPhoto& recognition) {
  for (const std::string* text : {&recognition.product_name, &recognition.category, &recognition.brand,
                                  &recognition.model, &recognition.materials, &recognition.product_function,
                                  &recognition.specification}) {
    if (!is_blank(*text)) return true;
  }
  for (const auto* list : {&recognition.visible_facts, &recognition.visual_features, &recognition.visible_text}) {
    for (const std::string& text : *list) {
      if (!is_blank(text)) return true;
    }
  }
  return false;
}

ProductAnalysisResult merge_vision_recognition_facts(ProductAnalysisResult result,
                                                     const ai_tasks::RecognizedListingPhoto& recognition) {
  struct Pair {
    std::string_view name;
    std::string* field;  // none for the size text on the package: it becomes a fact only
    const std::string* recognised;
  };
  // The field pointers refer to the by-value parameter and are used only before it is returned.
  const std::array<Pair, 7> pairs{{
      {"product_name", &result.product_name, &recognition.product_name},
      {"category", &result.category, &recognition.category},
      {"brand", &result.brand, &recognition.brand},
      {"model", &result.model, &recognition.model},
      {"material", &result.material, &recognition.materials},
      {"function", &result.function, &recognition.product_function},
      {"specification", nullptr, &recognition.specification},
  }};
  for (const Pair& pair : pairs) {
    std::string value(trim(*pair.recognised));
    // A blank recognition leaves the text's value standing. A recognised one replaces the field,
    // but the seller's earlier fact stays in the list, so both sources remain visible.
    if (value.empty()) continue;
    // Copied before the next statement moves `value` away; swapping the two would leave the field
    // with a moved-from string.
    if (pair.field != nullptr) *pair.field = value;
    result.facts.push_back(make_fact(pair.name, pair.name, std::move(value), kVisionModel, kVisionFieldConfidence));
  }

  // Visible facts become selling points only; they add no entry to `facts`.
  for (const std::string& fact : recognition.visible_facts) result.selling_points.push_back(fact);
  result.selling_points = clean_text_list(result.selling_points);
  for (const std::string& feature : recognition.visual_features) {
    if (auto fact = appearance_fact(feature)) result.facts.push_back(std::move(*fact));
  }
  for (const std::string& text : recognition.visible_text) {
    if (auto fact = visible_text_fact(text)) result.facts.push_back(std::move(*fact));
  }
  // Uncertain fields serve twice: cleaned among the risk points, and unchanged as the new unknown
  // list below.
  for (const std::string& field : recognition.uncertain_fields) result.risk_points.push_back(field);
  result.risk_points = clean_text_list(result.risk_points);

  result.source = kVisionModel;
  // Replaces what the text analysis found missing instead of adding to it. The confidence is
  // likewise set anew: 0.86 with no uncertain field, 0.68 with at least one, whatever the facts'
  // own values are.
  result.unknown_facts = recognition.uncertain_fields;
  result.confidence = result.unknown_facts.empty() ? 0.86 : 0.68;
  return result;
}

ProductAnalysisResult merge_confirmed_product_knowledge(ProductAnalysisResult result,
                                                        const std::vector<product_knowledge::ProductKnowledgeItem>& items,
                                                        std::string_view knowledge_id) {
  using Type = product_knowledge::ProductKnowledgeItemType;
  for (const product_knowledge::ProductKnowledgeItem& item : items) {
    std::string content(trim(item.content));
    if (content.empty()) continue;
    const std::string_view type_name = json::enum_text(item.item_type);
    // Every item that is not blank becomes a confirmed fact with full confidence, even when it
    // changes no field below. The result's overall confidence and source are not recomputed.
    result.facts.push_back(make_fact(type_name, type_name, content, kConfirmedKnowledge, 1.0, true));
    switch (item.item_type) {
      case Type::kFeature:
      case Type::kSellingPoint:
      case Type::kCustomerReply: result.selling_points.push_back(content); break;
      case Type::kWarning: result.risk_points.push_back(content); break;
      case Type::kUsage:
        // The first usage item fills an empty field; later ones remain as facts only. Audience
        // works the same way.
        if (result.usage.empty()) result.usage = content;
        break;
      case Type::kAudience:
        if (result.target_customer.empty()) result.target_customer = content;
        break;
      // These types have no field of their own here and live on only in the fact list.
      case Type::kSpecification:
      case Type::kFaq:
      case Type::kImageSuggestion: break;
    }
  }
  result.knowledge_id = std::string(knowledge_id);
  clean_point_lists(result);
  // Must follow the loop, which may just have filled usage or audience. Function is not filled
  // here, so its entry goes only if the field already had a value.
  drop_resolved_unknown_facts(result.unknown_facts, result.function, result.usage, result.target_customer);
  return result;
}

void add_user_material_fact(std::vector<ProductFact>& facts, std::string_view key, std::string_view label,
                            std::string_view value) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return;
  for (const ProductFact& fact : facts) {
    // A duplicate needs the same key, source and trimmed value; the label is ignored. The same
    // value from the vision model does not block the seller's fact.
    if (fact.key == key && fact.source == kUserMaterial && trim(fact.value) == trimmed) return;
  }
  facts.push_back(make_fact(key, label, std::string(trimmed), kUserMaterial, kKeyedLineConfidence));
}

// Keeps the first occurrence of each trimmed text in its original order, comparing
// case-sensitively: " A ", "B", "A" and "" become "A", "B". Each text is compared with all those
// kept, which suits short lists.
std::vector<std::string> clean_text_list(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) continue;
    bool seen = false;
    for (const std::string& earlier : kept) seen = seen || earlier == trimmed;
    if (!seen) kept.emplace_back(trimmed);
  }
  return kept;
}

// An empty optional for blank text lets the merge loop skip it without a check of its own.
std::optional<ProductFact> appearance_fact(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return make_fact("appearance", "可见特征", std::string(trimmed), kVisionModel, kVisionFieldConfidence);
}

// Same rule for blank text as `appearance_fact`, but under its own key and with the slightly lower
// confidence of 0.78.
std::optional<ProductFact> visible_text_fact(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return make_fact("visible_text", "图片可见文字", std::string(trimmed), kVisionModel, kVisibleTextConfidence);
}

// Only these three names can be dropped, and only on an exact match. Entries such as "brand", or
// differently spelled names from the recognition, stay whatever the fields hold.
void drop_resolved_unknown_facts(std::vector<std::string>& unknown_facts, std::string_view function,
                                 std::string_view usage, std::string_view target_customer) {
  std::erase_if(unknown_facts, [&](const std::string& entry) {
    if (entry == "function") return !is_blank(function);
    if (entry == "usage") return !is_blank(usage);
    if (entry == "target_customer") return !is_blank(target_customer);
    return false;
  });
}

bool is_main_first_image(const json::Value& image) {
  // These defaults stand in for a missing member or one of the wrong type, so an object without
  // either member is read as no kind and index 0.
  std::string kind;
  std::uint64_t index = 0;
  if (image.is_object()) {
    if (const json::Value* member = image.find("kind"); member != nullptr && member->is_string()) {
      kind = ascii_lower(member->as_string());
    }
    if (const json::Value* member = image.find("index"); member != nullptr && member->is_integer()) {
      // Unsigned and signed integers are read through separate accessors. A negative index keeps
      // the default 0, as a cast would turn it into a huge number.
      if (member->kind() == json::Value::Kind::kUnsigned) index = member->as_unsigned();
      else if (member->as_signed() >= 0) index = static_cast<std::uint64_t>(member->as_signed());
    }
  }
  // Two numbering forms are accepted: with a kind, main images count from 1; without one, from 0.
  // So kind "MAIN" with index 1 passes and "main" with index 0 does not, while a bare index 0
  // passes and a bare 1 does not.
  return (kind == "main" && index == 1) || (kind.empty() && index == 0);
}

}  // namespace lumora::product_engine
