// The local knowledge analyzer as one table of sheets: segmentation, the
// key/value split at either colon width, the prescribed rule keys, the
// keyword rows and their order, lower-casing beyond ASCII, and the exact
// compact text of the structured summary.
#include "product_knowledge/knowledge_analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json/json.h"
#include "product_knowledge/material_lines.h"

namespace lumora::product_knowledge {
namespace {

// Each item as "type|content|confidence", one per line.
std::string item_lines(const AnalyzedProductKnowledge& analyzed) {
  std::string lines;
  for (const AnalyzedKnowledgeItem& item : analyzed.items) {
    lines += std::string(json::enum_text(item.item_type)) + "|" + item.content + "|" +
             json::format_double(item.confidence) + "\n";
    EXPECT_EQ(item.source, "local_analyzer_v1");
  }
  return lines;
}

constexpr std::string_view kEmptySummary =
    R"({"category":"","features":[],"items":{"audience":[],"customer_reply":[],"faq":[],"feature":[],)"
    R"("image_suggestion":[],"selling_point":[],"specification":[],"usage":[],"warning":[]},"name":"N",)"
    R"("selling_points":[],"specifications":[],"usage":[],"warnings":[]})";

TEST(KnowledgeAnalyzerTest, SheetsGiveTypedItemsInSegmentOrder) {
  struct Case {
    std::string_view sheet;
    std::string_view items;
    std::string_view summary = {};  // compared when given
  };
  const Case cases[] = {
      {"功能：保湿补水\n使用方法：早晚各一次", "feature|保湿补水|0.92\nusage|早晚各一次|0.92\n"},
      // The prescribed rules keep their key, joined by the full-width colon.
      {"价格规则:满199包邮", "customer_reply|价格规则：满199包邮|0.92\n"},
      {"售后规则 ： 七天无理由 ", "customer_reply|售后规则：七天无理由|0.92\n"},
      {"价格规则说明：满199包邮", "customer_reply|满199包邮|0.92\n"},
      {"售后规则：\n功能：\n发货规则:", ""},
      {"注意避光保存", "warning|注意避光保存|0.62\n"},
      // Cells of a spreadsheet row part at their first tab unless a colon does.
      {"保温多久\t12小时\t以上", "customer_reply|12小时\t以上|0.92\n"},
      {"保温\t时长：12小时", "customer_reply|12小时|0.92\n"},
      // The heading row of a question-and-answer sheet is no fact; a row of
      // the same words parted by a colon, or with more to them, is one.
      {"问题\t答案\r\n保温多久\t12小时\nQuestion\tAnswer", "customer_reply|12小时|0.92\n"},
      {"问题：答案\n问题\t答案要看订单", "customer_reply|答案|0.92\ncustomer_reply|答案要看订单|0.92\n"},
      // A row whose last cell is empty carries no value; one whose first is, the rest.
      {"能装热茶吗\t\r\n能放冰块吗\t\t\n\t只有答案\n颜色\t黑色\t", "customer_reply|只有答案|0.62\ncustomer_reply|黑色|0.92\n"},
      {"：仅限本店", "customer_reply|仅限本店|0.62\n"},
      // Row order decides: usage before audience; the value is searched too.
      {"使用人群：孕妇", "usage|孕妇|0.92\n"},
      {"保湿：主要功能", "feature|主要功能|0.92\n"},
      {"适用：图片展示", "audience|图片展示|0.92\n"},
      {"FEATURE: Waterproof", "feature|Waterproof|0.92\n"},
      {"Inspection: yearly", "specification|yearly|0.92\n"},
      // A keyword may span the join of key and value.
      {"spe:c", "specification|c|0.92\n"},
      // Lower-casing maps whole characters: "İ" becomes "i" and a combining
      // dot, so "İMAGE" holds no keyword; a non-ASCII pair lowers without
      // harm to the ASCII keyword beside it, and contents keep their case.
      {"İMAGE: x", "customer_reply|x|0.92\n"},
      {"ÄUSAGE: ÖL Öl", "usage|ÖL Öl|0.92\n"},
      {"Σ: ΑΥΤΟ", "customer_reply|ΑΥΤΟ|0.92\n"},
      {"型号:A1：黑色", "specification|黑色|0.92\n"},
      // An ASCII colon of a time, a ratio or a web address parts nothing;
      // the first one that does is the separator.
      {"客服在线 9:00-21:00", "customer_reply|客服在线 9:00-21:00|0.62\n"},
      {"营业时间:9:00-18:00", "customer_reply|9:00-18:00|0.92\n"},
      {"下午4:30前下单当天发", "customer_reply|下午4:30前下单当天发|0.62\n"},
      {"冲泡 茶水比1:50", "customer_reply|冲泡 茶水比1:50|0.62\n"},
      {"官网 https://tea.example 可查", "customer_reply|官网 https://tea.example 可查|0.62\n"},
      {"官网:https://tea.example", "customer_reply|https://tea.example|0.92\n"},
      {"规格：S；M；L", "specification|S|0.92\ncustomer_reply|M|0.62\ncustomer_reply|L|0.62\n"},
      {"a；b;c\nd", "customer_reply|a|0.62\ncustomer_reply|b|0.62\ncustomer_reply|c|0.62\ncustomer_reply|d|0.62\n"},
      // CR LF line ends leave nothing behind; a lone CR inside a line stays.
      {"功能：保湿\r\n用法：早晚\r\n", "feature|保湿|0.92\nusage|早晚|0.92\n"},
      {"卖点：a\rb", "selling_point|a\rb|0.92\n"},
      // A sheet from a file saved with a byte-order mark reads as without it.
      {"\uFEFF价格规则：满199包邮\r\n功能：保湿", "customer_reply|价格规则：满199包邮|0.92\nfeature|保湿|0.92\n"},
      {"\u3000问答：包邮吗\u3000;禁忌：孕妇\t", "faq|包邮吗|0.92\nwarning|孕妇|0.92\n"},
      {";；\n \n\u3000;", "", kEmptySummary},
      {"图片：主图\n图片：主图",
       "image_suggestion|主图|0.92\nimage_suggestion|主图|0.92\n",
       R"({"category":"","features":[],"items":{"audience":[],"customer_reply":[],"faq":[],"feature":[],)"
       R"("image_suggestion":["主图","主图"],"selling_point":[],"specification":[],"usage":[],"warning":[]},)"
       R"("name":"N","selling_points":[],"specifications":[],"usage":[],"warnings":[]})"},
      {"功能：保湿\n使用：早晚\n尺寸：50ml\n优势：温和\n注意：避光\n人群：干皮\n常见问题：可以\n发货规则：当天",
       "feature|保湿|0.92\nusage|早晚|0.92\nspecification|50ml|0.92\nselling_point|温和|0.92\n"
       "warning|避光|0.92\naudience|干皮|0.92\nfaq|可以|0.92\ncustomer_reply|发货规则：当天|0.92\n",
       R"({"category":"","features":["保湿"],"items":{"audience":["干皮"],"customer_reply":["发货规则：当天"],)"
       R"("faq":["可以"],"feature":["保湿"],"image_suggestion":[],"selling_point":["温和"],)"
       R"("specification":["50ml"],"usage":["早晚"],"warning":["避光"]},"name":"N","selling_points":["温和"],)"
       R"("specifications":["50ml"],"usage":["早晚"],"warnings":["避光"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sheet));
    const AnalyzedProductKnowledge analyzed = analyze_product_knowledge_text("N", "", c.sheet);
    EXPECT_EQ(item_lines(analyzed), c.items);
    if (!c.summary.empty()) {
      EXPECT_EQ(json::to_text(analyzed.structured_content), c.summary);
    }
  }
}

TEST(KnowledgeAnalyzerTest, NameAndCategoryOnlyReachTheSummary) {
  // Both carry keywords; neither changes an item.
  const AnalyzedProductKnowledge plain = analyze_product_knowledge_text("N", "", "保湿：温和");
  const AnalyzedProductKnowledge named = analyze_product_knowledge_text(" 功能面霜\u3000", "\t注意事项 ", "保湿：温和");
  EXPECT_EQ(item_lines(named), item_lines(plain));
  EXPECT_EQ(item_lines(named), "customer_reply|温和|0.92\n");
  const json::Value& summary = named.structured_content;
  EXPECT_EQ(json::to_text(*summary.find("name")), R"("功能面霜")");
  EXPECT_EQ(json::to_text(*summary.find("category")), R"("注意事项")");
}

// Cells as a spreadsheet quotes them when copied, and text that only looks so.
TEST(KnowledgeAnalyzerTest, SpreadsheetCellQuotingIsUndoneOnlyWhereACellIsQuoted) {
  const struct {
    std::string_view pasted;
    std::string_view read;
  } cases[] = {
      {"保修\t\"一年\r\n人为损坏不保\"\r\n下一行\tx", "保修\t一年 人为损坏不保\r\n下一行\tx"},
      {"\"a\"\"b\"\"\"\t\"\"\n\"c\"", "a\"b\"\t\nc"},
      // A quote closing mid-cell, one that never closes, one inside a cell.
      {"\"保冷\"效果好\n\"未完\n说明\t他说\"好\"", "\"保冷\"效果好\n\"未完\n说明\t他说\"好\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    EXPECT_EQ(without_cell_quoting(c.pasted), c.read);
  }
}

}  // namespace
}  // namespace lumora::product_knowledge
