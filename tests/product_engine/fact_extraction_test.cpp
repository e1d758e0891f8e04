// Product facts from the seller's text, the vision model's reading and the
// confirmed knowledge: each stage as a table of small inputs and the facts
// and fields they must give.
#include "product_engine/product_fact_extraction.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace lumora::product_engine {
namespace {

using Texts = std::vector<std::string>;

// One line per fact: key|label|value|source|confidence|confirmed.
Texts fact_lines(const ProductAnalysisResult& result) {
  // Lines keep the order of the facts, so a comparison with a table row checks order and count as
  // well as content.
  Texts lines;
  for (const ProductFact& fact : result.facts) {
    // The confidence goes through the JSON writer, so a whole number prints with its fraction: 1
    // reads "1.0" and 0.9 reads "0.9". Expected lines must use that spelling.
    lines.push_back(fact.key + "|" + fact.label + "|" + fact.value + "|" + fact.source + "|" +
                    json::to_text(fact.confidence) + "|" + (fact.confirmed ? "true" : "false"));
  }
  return lines;
}

// Gives the eight text fields by name, so a table row can list just the fields it cares about.
// Lookup is by `at`, which throws on an unknown name, so a misspelt field in a row fails the test
// instead of passing unnoticed.
std::map<std::string, std::string> identity_fields(const ProductAnalysisResult& r) {
  return {{"product_name", r.product_name}, {"category", r.category}, {"brand", r.brand},
          {"model", r.model},               {"material", r.material}, {"function", r.function},
          {"usage", r.usage},               {"target_customer", r.target_customer}};
}

// One row of the text table: three inputs, then what they must give. Rows are filled by position,
// so a new member belongs at the end with a default, or the existing rows shift.
struct TextCase {
  std::string name;
  std::string product_name;
  std::string category;
  std::string raw;
  // The whole expected list in order; an extra or missing fact fails the row.
  Texts facts;
  std::map<std::string, std::string> fields;  // only the fields named here are checked
  // Left out means the list is not looked at, while `Texts{}` demands that it is empty. The row
  // for 注意使用方法 uses this to show that a usage line adds no risk point.
  std::optional<Texts> selling_points = std::nullopt;
  std::optional<Texts> risk_points = std::nullopt;
};

TEST(TextFacts, LinesAreClassedByTheFirstMatchingGroup) {
  // Shared by the first three rows, which differ only in separators and colons and so must give
  // identical facts.
  const Texts brand_and_model = {"brand|品牌|象牌|user_material|0.9|false", "model|型号|X1|user_material|0.9|false"};
  // Fields and facts follow different rules on repeats. Two brand lines 甲 and 乙 both become facts
  // and the field ends as 乙, but two name lines leave the field at 甲, because a name is taken only
  // while it is empty. For colons, 参数：尺寸:10cm splits at the full-width one into 参数 and 尺寸:10cm,
  // although an ASCII colon follows.
  const TextCase cases[] = {
      {"two lines", "", "", "品牌：象牌\n型号：X1", brand_and_model, {{"brand", "象牌"}, {"model", "X1"}}},
      {"full-width semicolon", "", "", "品牌：象牌；型号：X1", brand_and_model, {{"brand", "象牌"}, {"model", "X1"}}},
      {"ascii semicolon and colons", "", "", "品牌:象牌;型号: X1", brand_and_model, {{"brand", "象牌"}, {"model", "X1"}}},
      {"usage comes before audience", "", "", "使用人群：老人",
       {"usage|使用人群|老人|user_material|0.9|false"}, {{"usage", "老人"}, {"target_customer", ""}}},
      {"audience", "", "", "适用人群：老人",
       {"target_customer|适用人群|老人|user_material|0.9|false"}, {{"target_customer", "老人"}, {"usage", ""}}},
      {"capitals keep their label", "", "", "Brand: ACME",
       {"brand|Brand|ACME|user_material|0.9|false"}, {{"brand", "ACME"}}},
      {"a bare warning line", "", "", "注意防潮",
       {"warning|warning|注意防潮|user_material|0.62|false"}, {}, Texts{}, Texts{"注意防潮"}},
      {"warning and usage words class as usage", "", "", "注意使用方法",
       {"usage|usage|注意使用方法|user_material|0.62|false"}, {{"usage", "注意使用方法"}}, Texts{}, Texts{}},
      {"a key alone is skipped", "", "", "品牌：\n型号:  ", {}, {{"brand", ""}, {"model", ""}}},
      {"a colon first gives a bare fact", "", "", "：卖点防水",
       {"selling_point|selling_point|卖点防水|user_material|0.62|false"}, {}, Texts{"卖点防水"}},
      {"the full-width colon splits first", "", "", "参数：尺寸:10cm",
       {"specification|参数|尺寸:10cm|user_material|0.9|false"}, {}},
      {"two full-width colons split at the first", "", "", "材质：外层：不锈钢",
       {"material|材质|外层：不锈钢|user_material|0.9|false"}, {{"material", "外层：不锈钢"}}},
      {"the last brand line wins", "", "", "品牌：甲\n品牌：乙",
       {"brand|品牌|甲|user_material|0.9|false", "brand|品牌|乙|user_material|0.9|false"}, {{"brand", "乙"}}},
      {"the first name line wins while the name is empty", "", "", "名称：甲\n品名：乙",
       {"product_name|名称|甲|user_material|0.9|false", "product_name|品名|乙|user_material|0.9|false"},
       {{"product_name", "甲"}}},
      {"a given name is kept over name lines", " 保温杯\u3000", "杯具", "名称：甲",
       {"product_name|产品名称|保温杯|user_material|0.9|false", "category|商品类目|杯具|user_material|0.9|false",
        "product_name|名称|甲|user_material|0.9|false"},
       {{"product_name", "保温杯"}, {"category", "杯具"}}},
      {"a repeated selling point stands once", "", "", "卖点：轻便\n亮点： 轻便 ",
       {"selling_point|卖点|轻便|user_material|0.9|false", "selling_point|亮点|轻便|user_material|0.9|false"}, {},
       Texts{"轻便"}},
      {"no keyword gives a plain fact", "", "", "容量：500ml",
       {"fact|容量|500ml|user_material|0.9|false"}, {}},
  };
  // Rows are independent, since each analysis starts from its own inputs.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProductAnalysisResult result = analyze_product_text_facts(c.product_name, c.category, c.raw);
    EXPECT_EQ(fact_lines(result), c.facts);
    const auto fields = identity_fields(result);
    // An empty expected value is a check too: the 使用人群 row asks for target_customer to be "", so a
    // line that filled both fields would fail.
    for (const auto& [field, value] : c.fields) EXPECT_EQ(fields.at(field), value) << field;
    // The optional must be tested before it is read, as most rows leave it unset.
    if (c.selling_points) {
      EXPECT_EQ(result.selling_points, *c.selling_points);
    }
    if (c.risk_points) {
      EXPECT_EQ(result.risk_points, *c.risk_points);
    }
  }
}

// Covers the parts of the record that the table does not look at: the defaults of an analysis
// without facts, and how the confidence is worked out from the facts.
TEST(TextFacts, FreshRecordAndConfidence) {
  // An empty name, a blank category and a text made only of separators: every piece is empty after
  // trimming, so no fact may come out.
  const ProductAnalysisResult empty = analyze_product_text_facts("", " ", "\n；;");
  EXPECT_TRUE(empty.facts.empty());
  // Without facts there is no mean to take, so a fixed 0.2 stands instead of a division by zero.
  EXPECT_EQ(empty.confidence, 0.2);
  // The order is fixed. Name and category are not listed even though both are empty here.
  EXPECT_EQ(empty.unknown_facts, (Texts{"brand", "model", "material", "function", "usage", "target_customer"}));
  EXPECT_EQ(empty.status, ProductEngineStatus::kWaitingConfirm);
  EXPECT_EQ(empty.source, "local_analyzer_v1");
  EXPECT_FALSE(empty.knowledge_id);
  EXPECT_TRUE(empty.id.starts_with("product-task-"));
  // Only the length after the prefix is checked, 32 characters; the value differs from run to run
  // and cannot be compared.
  EXPECT_EQ(empty.id.size(), std::string("product-task-").size() + 32);
  EXPECT_TRUE(empty.updated_at.ends_with("+00:00"));
  EXPECT_TRUE(empty.image_plan.empty());
  EXPECT_TRUE(empty.detail_page.modules.empty());
  // The text stage does not run the agents, so these three parts must equal the legacy defaults.
  EXPECT_EQ(empty.agent_run, legacy_agent_run());
  EXPECT_EQ(empty.visual_profile, legacy_visual_profile());
  EXPECT_EQ(empty.quality_review, legacy_quality_review());

  // Two keyed facts and one bare line: the mean at full precision.
  const ProductAnalysisResult mixed = analyze_product_text_facts("杯", "杯具", "防漏\n品牌：象牌");
  // The terms are added in fact order: name, category, 防漏, brand. EXPECT_EQ compares doubles
  // exactly, so a rounded result, or a sum taken in another order, may differ in the last bits and
  // fail.
  EXPECT_EQ(mixed.confidence, (0.9 + 0.9 + 0.62 + 0.9) / 4);
  const ProductAnalysisResult three = analyze_product_text_facts("杯", "杯具", "防漏");
  // 2.42 / 3 is 0.80666..., which has no short decimal form, so rounding to any fixed number of
  // places would show here.
  EXPECT_EQ(three.confidence, (0.9 + 0.9 + 0.62) / 3);
  // Name and category are given and 防漏 is a bare line that fills none of the six tracked fields,
  // so all six stay unknown.
  EXPECT_EQ(three.unknown_facts.size(), 6u);
}

// The common starting point of the vision tests: name, category, brand, one selling point and one
// warning, which makes five facts. Material stays empty, so a merge has something to fill, and
// each call returns a new record.
ProductAnalysisResult seller_analysis() {
  return analyze_product_text_facts("保温杯", "杯具", "品牌：象牌\n卖点：保温\n注意：勿摔");
}

// A recognised value replaces the seller's when something is left after trimming; a blank one
// changes nothing. The merge also resets source, confidence and unknown facts, and adds its own
// facts after the seller's.
TEST(VisionMerge, RecognisedFieldsOverwriteOnlyWhenFilled) {
  ai_tasks::RecognizedListingPhoto seen;
  seen.product_name = " 不锈钢保温杯 ";
  // A blank reading must not wipe the seller's 象牌, and it must add no brand fact.
  seen.brand = "  ";
  seen.materials = "304不锈钢";
  seen.specification = "500ml";
  seen.color = "黑色";  // not used here
  // One value the seller already gave, one with spaces around it and one empty: together they may
  // add only 一键开盖 to the selling points.
  seen.visible_facts = {"保温", " 一键开盖 ", ""};
  seen.visual_features = {"黑色杯身", " "};
  seen.visible_text = {"ELEPHANT"};
  // The spaces and the duplicate are deliberate, because the two places that take this list treat
  // it differently.
  seen.uncertain_fields = {"brand", " model", "brand"};

  const ProductAnalysisResult merged = merge_vision_recognition_facts(seller_analysis(), seen);
  EXPECT_EQ(merged.product_name, "不锈钢保温杯");
  EXPECT_EQ(merged.brand, "象牌");
  EXPECT_EQ(merged.material, "304不锈钢");
  EXPECT_EQ(merged.source, "vision_model");
  // The confidence is one of two fixed values, not a mean of the facts: 0.68 with uncertain
  // fields, and 0.86 without them, as the second merge below shows.
  EXPECT_EQ(merged.confidence, 0.68);
  // The uncertain fields replace the seller's unknown list as they are, untrimmed and with the
  // duplicate kept.
  EXPECT_EQ(merged.unknown_facts, (Texts{"brand", " model", "brand"}));
  EXPECT_EQ(merged.selling_points, (Texts{"保温", "一键开盖"}));
  // Here the same names are trimmed and stand once, after the seller's own warning.
  EXPECT_EQ(merged.risk_points, (Texts{"勿摔", "brand", "model"}));
  const Texts lines = fact_lines(merged);
  // The merge appends, so its facts are the last five. Stepping back five needs at least that many
  // lines, which the seller's facts alone provide.
  const Texts added(lines.end() - 5, lines.end());
  // Read text carries 0.78 and the other readings 0.82. The blank brand and the blank visual
  // feature leave no line.
  EXPECT_EQ(added, (Texts{"product_name|product_name|不锈钢保温杯|vision_model|0.82|false",
                          "material|material|304不锈钢|vision_model|0.82|false",
                          "specification|specification|500ml|vision_model|0.82|false",
                          "appearance|可见特征|黑色杯身|vision_model|0.82|false",
                          "visible_text|图片可见文字|ELEPHANT|vision_model|0.78|false"}));

  // An empty reading still counts as a vision result: with nothing uncertain the unknown list is
  // cleared, although the seller never gave a model or material.
  const ProductAnalysisResult sure = merge_vision_recognition_facts(seller_analysis(), {});
  EXPECT_EQ(sure.confidence, 0.86);
  EXPECT_TRUE(sure.unknown_facts.empty());
  EXPECT_EQ(sure.product_name, "保温杯");
}

// Builds a confirmed item in which only the type and the content vary. The members are given by
// position, so the order must follow the item's declaration.
product_knowledge::ProductKnowledgeItem item(product_knowledge::ProductKnowledgeItemType type, std::string content) {
  return {"k-item", "k1", type, std::move(content), 1.0, "human_confirmed"};
}

// Each item that is not blank becomes a confirmed fact at 1.0 under its type's name. An item fills
// its field only while that field is empty, so the first usage wins and a seller's value is never
// replaced here.
TEST(KnowledgeMerge, ConfirmedItemsBecomeFactsAndFillEmptyFields) {
  using Type = product_knowledge::ProductKnowledgeItemType;
  // Leaves usage and target customer open for the items to fill, and already holds the warning 勿摔,
  // which an item repeats.
  ProductAnalysisResult start = analyze_product_text_facts("保温杯", "", "品牌：象牌\n注意：勿摔");
  // Not one of the tracked field names, so it shows that the merge keeps entries it cannot
  // resolve.
  start.unknown_facts.push_back("颜色");
  // Eight items for seven facts: the FAQ holds only blanks, including the ideographic space, and
  // is dropped. 保温 comes both as a feature and as a customer reply, which gives two facts but one
  // selling point.
  const std::vector<product_knowledge::ProductKnowledgeItem> items = {
      item(Type::kUsage, " 办公室泡茶 "), item(Type::kUsage, "户外"),      item(Type::kFaq, "  \u3000"),
      item(Type::kImageSuggestion, "展示杯盖"), item(Type::kFeature, "保温"), item(Type::kCustomerReply, "保温"),
      item(Type::kWarning, "勿摔"),         item(Type::kAudience, "上班族")};
  const ProductAnalysisResult merged = merge_confirmed_product_knowledge(start, items, "k1");

  EXPECT_EQ(merged.usage, "办公室泡茶");
  EXPECT_EQ(merged.target_customer, "上班族");
  EXPECT_EQ(merged.knowledge_id, "k1");
  EXPECT_EQ(merged.selling_points, (Texts{"保温"}));
  EXPECT_EQ(merged.risk_points, (Texts{"勿摔"}));
  // The start listed model, material, function, usage, target_customer and 颜色. The two fields
  // filled by the merge drop out and the rest keep their order.
  EXPECT_EQ(merged.unknown_facts, (Texts{"model", "material", "function", "颜色"}));
  // Unlike the vision merge, this one leaves source and confidence as the text analysis set them.
  EXPECT_EQ(merged.source, "local_analyzer_v1");
  EXPECT_EQ(merged.confidence, start.confidence);
  const Texts lines = fact_lines(merged);
  // Skips the facts that were there before the merge, so just the appended ones are compared.
  const Texts added(lines.begin() + static_cast<std::ptrdiff_t>(start.facts.size()), lines.end());
  EXPECT_EQ(added, (Texts{"usage|usage|办公室泡茶|product_knowledge_confirmed|1.0|true",
                          "usage|usage|户外|product_knowledge_confirmed|1.0|true",
                          "image_suggestion|image_suggestion|展示杯盖|product_knowledge_confirmed|1.0|true",
                          "feature|feature|保温|product_knowledge_confirmed|1.0|true",
                          "customer_reply|customer_reply|保温|product_knowledge_confirmed|1.0|true",
                          "warning|warning|勿摔|product_knowledge_confirmed|1.0|true",
                          "audience|audience|上班族|product_knowledge_confirmed|1.0|true"}));

  // A field the seller filled keeps its value.
  ProductAnalysisResult filled = analyze_product_text_facts("保温杯", "", "用法：冲泡");
  EXPECT_EQ(merge_confirmed_product_knowledge(filled, {item(Type::kUsage, "户外")}, "k2").usage, "冲泡");
}

// Two ways to pass. A kind that names something must be "main" in any case, with the integer 1 as
// index; "1", 1.0 and a missing index all fail. With no usable kind, meaning absent, empty or not
// a string, the index is ignored, so even index 0 passes.
TEST(MainFirstImage, KindAndIndex) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"kind":"MAIN","index":1})", true},   {R"({"kind":"main","index":2})", false},
      {R"({"kind":"main"})", false},            {R"({"kind":"detail","index":1})", false},
      {R"({})", true},                          {R"({"index":0})", true},
      {R"({"kind":"","index":0})", true},       {R"({"index":"1"})", true},
      {R"({"kind":"main","index":"1"})", false}, {R"({"kind":"main","index":1.0})", false},
      {R"({"kind":7,"index":0})", true},        {R"({"kind":"main","index":-1})", false},
  };
  for (const auto& [text, expected] : cases) {
    auto image = json::parse(text);
    // The next line dereferences the result, so a row that does not parse has to end the test
    // here.
    ASSERT_TRUE(image) << text;
    EXPECT_EQ(is_main_first_image(*image), expected) << text;
  }
}

}  // namespace
}  // namespace lumora::product_engine
