// The product knowledge commands through lumora-invoke on a real home:
// analysing (new and again), confirming with corrections, the rollback of a
// blank item, the guard on item ids of another sheet, deleting, lenient reads
// of odd stored rows, and every refusal of the commands and their inputs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/json/json.h"
#include "stores/invoked_home.h"
#include "support/repeated_text.h"

namespace lumora::product_knowledge {
namespace {

using lumora::testing::repeat;

// Twelve analysed lines: item-10 .. item-12 sort between item-1 and item-2.
constexpr std::string_view kTwelveLines =
    R"(功能：保湿\n使用：早晚\n尺寸：50ml\n优势：温和\n注意：避光\n人群：干皮\n)"
    R"(问答：可以\n图片：主图\n价格规则:满199包邮\n好用\n产地：云南\n参数：无香)";

bool is_id_with_hex(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix) || id.size() != prefix.size() + 32) return false;
  for (char c : id.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class ProductKnowledgeCommandsTest : public stores::InvokedHome {
 protected:
  static std::string input_arg(std::string_view input_json) {
    return std::string(R"({"input":)") + std::string(input_json) + "}";
  }

  json::Value analyze(std::string_view input_json) { return invoke("analyze_product_knowledge", input_arg(input_json)); }
  json::Value save(std::string_view input_json) { return invoke("save_product_knowledge", input_arg(input_json)); }

  static std::string text(const json::Value& record, std::string_view key) {
    const json::Value* member = record.find(key);
    return member != nullptr ? json::to_text(*member) : "<absent>";
  }

  // The record's items as "id|type|content|confidence|source" lines, in reply order.
  static std::string item_lines(const json::Value& record) {
    std::string lines;
    const json::Value* items = record.find("items");
    if (items == nullptr || !items->is_array()) return "<no items>";
    for (const json::Value& item : items->as_array()) {
      lines += item.find("id")->as_string() + "|" + item.find("item_type")->as_string() + "|" +
               item.find("content")->as_string() + "|" + json::to_text(*item.find("confidence")) + "|" +
               item.find("source")->as_string() + "\n";
    }
    return lines;
  }

  std::string row(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    std::string text = rows(sql, params);
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

  std::string audit_rows(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid",
                {action});
  }

  // A sheet "k1" of three analysed items: feature, usage, faq.
  void analyze_three_item_sheet() {
    analyze(R"({"id":"k1","product_id":"p1","name":"面霜","category":"护肤",)"
            R"("raw_content":"功能：保湿补水\n使用：早晚各一次\n问答：孕妇可用"})");
  }
};

TEST_F(ProductKnowledgeCommandsTest, AnalysedSheetIsNumberedStoredAndAudited) {
  EXPECT_EQ(run("get_product_knowledge", "{}").out, "[]\n");

  const json::Value sheet = analyze(std::string(R"({"product_id":" p1 ","name":" 面霜\u3000","category":"",)") +
                                    R"("raw_content":"\u3000)" + std::string(kTwelveLines) + R"( "})");
  const std::string id = sheet.find("id")->as_string();
  EXPECT_TRUE(is_id_with_hex(id, "product-knowledge-")) << id;
  EXPECT_EQ(text(sheet, "product_id") + text(sheet, "name") + text(sheet, "category") +
                text(sheet, "knowledge_version") + text(sheet, "status") + text(sheet, "human_confirmed"),
            R"("p1""面霜"""1"needs_review"false)");
  EXPECT_EQ(text(sheet, "raw_content"), "\"" + std::string(kTwelveLines) + "\"");
  EXPECT_EQ(text(sheet, "created_at"), text(sheet, "updated_at"));
  EXPECT_TRUE(text(sheet, "updated_at").ends_with(R"(+00:00")")) << text(sheet, "updated_at");

  // Numbered in analyzer order, listed by id text.
  EXPECT_EQ(rows("SELECT substr(id, length(?1) + 1), content FROM product_knowledge_items ORDER BY rowid", {id}),
            "-item-1|保湿\n-item-2|早晚\n-item-3|50ml\n-item-4|温和\n-item-5|避光\n-item-6|干皮\n-item-7|可以\n"
            "-item-8|主图\n-item-9|价格规则：满199包邮\n-item-10|好用\n-item-11|云南\n-item-12|无香\n");
  const std::string listed = item_lines(sheet);
  EXPECT_EQ(listed.substr(0, listed.find('\n')), id + "-item-1|feature|保湿|0.92|local_analyzer_v1");
  EXPECT_NE(listed.find(id + "-item-10|customer_reply|好用|0.62|local_analyzer_v1\n" + id + "-item-11|"),
            std::string::npos)
      << listed;
  EXPECT_LT(listed.find(id + "-item-12|"), listed.find(id + "-item-2|"));
  EXPECT_EQ(text(*sheet.find("structured_content"), "features"), R"(["保湿"])");

  EXPECT_EQ(audit_rows("product_knowledge.analyzed"),
            "product_knowledge|" + id + R"(|{"itemCount":12,"productId":"p1","status":"needs_review"})" + "\n");

  // The list answers the same record.
  const json::Value listed_sheets = invoke("get_product_knowledge", R"({"unused":1})");
  ASSERT_EQ(listed_sheets.as_array().size(), 1u);
  EXPECT_EQ(json::to_text(listed_sheets.as_array()[0]), json::to_text(sheet));
}

TEST_F(ProductKnowledgeCommandsTest, AnalysingAgainKeepsCreationAndResetsConfirmation) {
  analyze_three_item_sheet();
  save(R"({"id":"k1","items":[{"id":"k1-item-1","item_type":"feature","content":"深层保湿"}]})");
  exec("UPDATE product_knowledge SET created_at = 'c0', updated_at = 'u0'");

  const json::Value again =
      analyze(R"({"id":"k1","product_id":"p2","name":"新面霜","category":" 护肤 ","raw_content":"使用：夜间"})");
  EXPECT_EQ(text(again, "created_at") + text(again, "knowledge_version") + text(again, "status") +
                text(again, "human_confirmed") + text(again, "product_id") + text(again, "category"),
            R"("c0"3"needs_review"false"p2""护肤")");
  EXPECT_NE(text(again, "updated_at"), R"("u0")");
  EXPECT_EQ(item_lines(again), "k1-item-1|usage|夜间|0.92|local_analyzer_v1\n");
  EXPECT_EQ(row("SELECT count(*) FROM product_knowledge_feedback"), "1");

  // A sheet the analyzer finds nothing in keeps no item at all.
  const json::Value empty = analyze(R"({"id":"k1","product_id":"p2","name":"新面霜","category":"","raw_content":"功能："})");
  EXPECT_EQ(item_lines(empty), "");
  EXPECT_EQ(row("SELECT count(*) FROM product_knowledge_items"), "0");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'product_knowledge.analyzed' ORDER BY rowid"),
            "{\"itemCount\":3,\"productId\":\"p1\",\"status\":\"needs_review\"}\n"
            "{\"itemCount\":1,\"productId\":\"p2\",\"status\":\"needs_review\"}\n"
            "{\"itemCount\":0,\"productId\":\"p2\",\"status\":\"needs_review\"}\n");
}

TEST_F(ProductKnowledgeCommandsTest, ConfirmationRecordsCorrectionsAndRewritesItems) {
  analyze_three_item_sheet();
  const std::string structured = row("SELECT structured_content_json FROM product_knowledge");
  exec("UPDATE product_knowledge_items SET content = ' 早晚各一次 ' WHERE id = 'k1-item-2'");

  // item-1 corrected, item-2 only re-spaced, item-3 given twice (the later
  // wins) with its type changed, and one new item.
  const json::Value confirmed = save(
      R"({"id":"k1","items":[{"id":"k1-item-1","item_type":"feature","content":"\u3000深层保湿 "},)"
      R"(["k1-item-2","usage","早晚各一次"],{"id":"k1-item-3","item_type":"faq","content":"孕妇可用"},)"
      R"({"id":"k1-item-3","item_type":"audience","content":"孕妇可用"},)"
      R"({"id":null,"item_type":"warning","content":"避光保存"}]})");
  EXPECT_EQ(text(confirmed, "knowledge_version") + text(confirmed, "status") + text(confirmed, "human_confirmed"),
            R"(2"confirmed"true)");
  EXPECT_EQ(row("SELECT structured_content_json FROM product_knowledge"), structured);
  const std::string new_id = row("SELECT id FROM product_knowledge_items WHERE content = '避光保存'");
  EXPECT_TRUE(is_id_with_hex(new_id, "k1-item-")) << new_id;
  // The new id is random, so it is ordered by its fixed prefix here.
  EXPECT_EQ(rows("SELECT id, item_type, content, printf('%.2f', confidence), source FROM product_knowledge_items "
                 "ORDER BY length(id), id"),
            "k1-item-1|feature|深层保湿|1.00|human_confirmed\nk1-item-2|usage|早晚各一次|1.00|human_confirmed\n"
            "k1-item-3|audience|孕妇可用|1.00|human_confirmed\n" +
                new_id + "|warning|避光保存|1.00|human_confirmed\n");
  EXPECT_EQ(text(confirmed.find("items")->as_array()[0], "confidence"), "1.0");

  const std::string feedback_id = row("SELECT id FROM product_knowledge_feedback");
  EXPECT_TRUE(is_id_with_hex(feedback_id, "pk-feedback-")) << feedback_id;
  EXPECT_EQ(rows("SELECT f.knowledge_id, f.item_id, f.ai_content, f.human_content, f.feedback_type, "
                 "f.created_at = k.updated_at FROM product_knowledge_feedback f JOIN product_knowledge k"),
            "k1|k1-item-1|保湿补水|深层保湿|corrected|1\n");
  EXPECT_EQ(audit_rows("product_knowledge.confirmed"), "product_knowledge|k1|{\"itemCount\":4,\"version\":2}\n");

  // An empty list confirms the sheet with no items.
  const json::Value emptied = save(R"(["k1",[]])");
  EXPECT_EQ(text(emptied, "knowledge_version") + text(emptied, "status") + item_lines(emptied), R"(3"confirmed")");

  // Deleting takes items and feedback along; an unknown id is no failure.
  EXPECT_EQ(run("delete_product_knowledge", R"({"knowledgeId":"k1"})").out, "null\n");
  EXPECT_EQ(run("delete_product_knowledge", R"({"knowledgeId":" k-none "})").out, "null\n");
  EXPECT_EQ(row("SELECT (SELECT count(*) FROM product_knowledge) + (SELECT count(*) FROM product_knowledge_items) + "
                "(SELECT count(*) FROM product_knowledge_feedback)"),
            "0");
  EXPECT_EQ(audit_rows("product_knowledge.deleted"),
            "product_knowledge|k1|{}\nproduct_knowledge| k-none |{}\n");
}

// Material pasted from elsewhere may carry control characters (a NUL, a
// bell, a terminal's colour code, a C1 control): no item, stored sheet or
// confirmed correction keeps one, so none reaches a reply. Tabs and line
// ends are the material's own.
TEST_F(ProductKnowledgeCommandsTest, ControlCharactersOfPastedMaterialReachNoItem) {
  const json::Value sheet = analyze(
      R"({"id":"k1","product_id":"p1","name":"保温杯","category":"杯子",)"
      R"("raw_content":"功能：保温\u0007十二小时\r\n售后规则：七天\u001b[0m无理由\u0000退换\n用法\u000b：热水\t预热\u0085"})");
  EXPECT_EQ(rows("SELECT item_type, content FROM product_knowledge_items ORDER BY rowid"),
            "feature|保温十二小时\ncustomer_reply|售后规则：七天[0m无理由退换\nusage|热水\t预热\n");
  EXPECT_EQ(text(sheet, "raw_content"), R"("功能：保温十二小时\r\n售后规则：七天[0m无理由退换\n用法：热水\t预热")");
  EXPECT_EQ(row("SELECT count(*) FROM product_knowledge WHERE instr(raw_content, char(0)) > 0 OR "
                "instr(raw_content, char(7)) > 0"),
            "0");

  save(R"({"id":"k1","items":[{"id":"k1-item-1","item_type":"feature","content":"保温\u0000二十四小时"}]})");
  EXPECT_EQ(rows("SELECT content, hex(content) = hex('保温二十四小时') FROM product_knowledge_items"),
            "保温二十四小时|1\n");
  EXPECT_EQ(invoke_error("save_product_knowledge",
                         input_arg(R"({"id":"k1","items":[{"id":null,"item_type":"faq","content":" \u0000\u001b "}]})")),
            "知识条目内容不能为空");
}

TEST_F(ProductKnowledgeCommandsTest, BlankItemUndoesTheWholeConfirmation) {
  analyze_three_item_sheet();
  const std::string before = rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items");

  EXPECT_EQ(invoke_error("save_product_knowledge",
                         input_arg(R"({"id":"k1","items":[{"id":"k1-item-1","item_type":"feature","content":"改一"},)"
                                   R"({"id":"k1-item-2","item_type":"usage","content":"改二"},)"
                                   R"({"id":"k1-item-3","item_type":"faq","content":" \u3000\n"}]})")),
            "知识条目内容不能为空");
  EXPECT_EQ(rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items"), before);
  EXPECT_EQ(row("SELECT count(*) FROM product_knowledge_feedback"), "0");
  EXPECT_EQ(audit_rows("product_knowledge.confirmed"), "");
}

// One window confirms the items it read while another analysed new material
// into the sheet, or confirmed it first: the analysis numbers its items as
// before, so without the version the stale confirmation would put the old
// items back under the new material, marked confirmed, with "corrections"
// no one made. It is refused and changes nothing; the version shown goes on.
TEST_F(ProductKnowledgeCommandsTest, ConfirmationOfAnEarlierVersionIsRefused) {
  analyze_three_item_sheet();
  const std::string seen_items =
      R"([{"id":"k1-item-1","item_type":"feature","content":"保湿补水"},)"
      R"({"id":"k1-item-2","item_type":"usage","content":"早晚各一次"}])";
  const auto confirm = [&](std::string_view version) {
    return std::string(R"({"input":{"id":"k1","items":)") + seen_items + R"(},"knowledgeVersion":)" +
           std::string(version) + "}";
  };
  const auto stored = [&] {
    return rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items") +
           rows("SELECT * FROM product_knowledge_feedback") +
           rows("SELECT action FROM audit_events WHERE entity_type = 'product_knowledge'");
  };

  analyze(R"({"id":"k1","product_id":"p1","name":"面霜","category":"护肤",)"
          R"("raw_content":"功能：夜间修护\n注意：孕妇慎用"})");
  const std::string after_analysis = stored();
  EXPECT_EQ(invoke_error("save_product_knowledge", confirm("1")),
            "产品资料已更新为版本 2（你确认的是版本 1），请重新打开后再确认");
  EXPECT_EQ(stored(), after_analysis);

  const json::Value confirmed = invoke("save_product_knowledge", confirm("2"));
  EXPECT_EQ(text(confirmed, "knowledge_version") + text(confirmed, "status"), R"(3"confirmed")");
  const std::string after_confirmation = stored();
  EXPECT_EQ(invoke_error("save_product_knowledge", confirm("2")),
            "产品资料已更新为版本 3（你确认的是版本 2），请重新打开后再确认");
  EXPECT_EQ(stored(), after_confirmation);
}

// Two windows opened the sheet at version 1; the second confirmed it with
// its corrections. The first one's analysing again of its older material
// replaced those confirmed facts with fresh unconfirmed ones, the product
// left with nothing for replies. It is refused and changes nothing; from the
// version shown, and without a version (an older caller), it goes on, and a
// sheet deleted meanwhile is made again from the seller's text.
TEST_F(ProductKnowledgeCommandsTest, AnalysingAgainFromAnEarlierVersionIsRefused) {
  analyze_three_item_sheet();
  invoke("save_product_knowledge", R"({"input":{"id":"k1","items":[)"
                                   R"({"id":"k1-item-1","item_type":"feature","content":"深层保湿"}]},)"
                                   R"("knowledgeVersion":1})");
  const auto analyse_again = [](std::string_view version) {
    return std::string(R"({"input":{"id":"k1","product_id":"p1","name":"面霜","category":"护肤",)"
                       R"("raw_content":"功能：保湿补水\n容量：50ml"},"knowledgeVersion":)") +
           std::string(version) + "}";
  };
  const auto stored = [&] {
    return rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items") +
           rows("SELECT action FROM audit_events WHERE entity_type = 'product_knowledge'");
  };
  const std::string confirmed = stored();
  EXPECT_EQ(invoke_error("analyze_product_knowledge", analyse_again("1")),
            "产品资料已更新为版本 2（你整理的是版本 1），请重新打开后再整理");
  EXPECT_EQ(stored(), confirmed);

  const json::Value again = invoke("analyze_product_knowledge", analyse_again("2"));
  EXPECT_EQ(text(again, "knowledge_version") + text(again, "status") + item_lines(again),
            "3\"needs_review\"k1-item-1|feature|保湿补水|0.92|local_analyzer_v1\n"
            "k1-item-2|customer_reply|50ml|0.92|local_analyzer_v1\n");
  EXPECT_EQ(text(analyze(R"({"id":"k1","product_id":"p1","name":"面霜","category":"护肤","raw_content":"功能：x"})"),
                 "knowledge_version"),
            "4");
  invoke("delete_product_knowledge", R"({"knowledgeId":"k1"})");
  EXPECT_EQ(text(invoke("analyze_product_knowledge", analyse_again("4")), "knowledge_version"), "1");
}

// The audit write fails as on a full disk: each changing command answers the
// error and leaves sheet, items and feedback as they were, so the seller's
// retry of a new sheet's analysis makes one sheet, not two.
TEST_F(ProductKnowledgeCommandsTest, AFailedAuditWriteUndoesTheChange) {
  analyze_three_item_sheet();
  exec("CREATE TRIGGER refuse_knowledge_audit BEFORE INSERT ON audit_events "
       "WHEN NEW.entity_type = 'product_knowledge' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const auto stored = [&] {
    return rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items") +
           rows("SELECT * FROM product_knowledge_feedback");
  };
  const std::string before = stored();
  const std::pair<std::string_view, std::string> cases[] = {
      {"analyze_product_knowledge",
       input_arg(R"({"product_id":"p1","name":"面霜","category":"","raw_content":"功能：保湿补水"})")},
      {"analyze_product_knowledge",
       input_arg(R"({"id":"k1","product_id":"p1","name":"面霜","category":"","raw_content":"功能：改过"})")},
      {"save_product_knowledge",
       input_arg(R"({"id":"k1","items":[{"id":"k1-item-1","item_type":"feature","content":"改一"}]})")},
      {"delete_product_knowledge", R"({"knowledgeId":"k1"})"},
  };
  for (const auto& [command, arguments] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_NE(invoke_error(command, arguments).find("database or disk is full"), std::string::npos);
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(ProductKnowledgeCommandsTest, ItemIdOfAnotherSheetStaysWithThatSheet) {
  analyze(R"({"id":"kA","product_id":"pA","name":"A","category":"","raw_content":"功能：甲"})");
  analyze(R"({"id":"kB","product_id":"pB","name":"B","category":"","raw_content":"功能：乙"})");

  const json::Value confirmed =
      save(R"({"id":"kB","items":[{"id":"kA-item-1","item_type":"feature","content":"改过的甲"}]})");
  const std::string taken = confirmed.find("items")->as_array()[0].find("id")->as_string();
  EXPECT_TRUE(is_id_with_hex(taken, "kB-item-")) << taken;
  EXPECT_EQ(rows("SELECT id, knowledge_id, content, source FROM product_knowledge_items ORDER BY knowledge_id, id"),
            "kA-item-1|kA|甲|local_analyzer_v1\n" + taken + "|kB|改过的甲|human_confirmed\n");
  EXPECT_EQ(row("SELECT count(*) FROM product_knowledge_feedback"), "0");
}

TEST_F(ProductKnowledgeCommandsTest, OddStoredRowsReadLenientlyAndSheetsListNewestFirst) {
  exec(R"sql(
INSERT INTO product_knowledge (id, product_id, name, structured_content_json, analysis_status, created_at, updated_at)
  VALUES ('k-old', 'p', 'N', 'not json', 'CONFIRMED', 'c', '2025-01-01'),
         ('k-b', 'p', 'N', '{"a":1}', 'needs_review', 'c', '2025-02-01'),
         ('k-a', 'p', 'N', '{}', 'confirmed', 'c', '2025-02-01');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content) VALUES
  ('i1', 'k-old', 'Feature', 'x'), ('i2', 'k-old', '', 'y');
)sql");
  const json::Value sheets = invoke("get_product_knowledge", "{}");
  std::string seen;
  for (const json::Value& sheet : sheets.as_array()) {
    seen += text(sheet, "id") + " " + text(sheet, "status") + " " + text(sheet, "structured_content") + "\n";
  }
  EXPECT_EQ(seen, "\"k-a\" \"confirmed\" {}\n\"k-b\" \"needs_review\" {\"a\":1}\n"
                  "\"k-old\" \"needs_analysis\" null\n");
  EXPECT_EQ(item_lines(sheets.as_array()[2]), "i1|customer_reply|x|0.0|local_analyzer_v1\n"
                                              "i2|customer_reply|y|0.0|local_analyzer_v1\n");
}

// A sheet exported with its formulas carries "=HYPERLINK(…)" where the cell
// showed a link's text: analysed, the formula itself became the answer a
// buyer was sent. Such material is refused and nothing is stored; a value
// that merely opens with "=" is read as before.
TEST_F(ProductKnowledgeCommandsTest, SpreadsheetFormulasAreRefusedNotAnalysed) {
  const struct {
    std::string_view raw_content;  // as a JSON string's content
    std::string_view shown;        // the formula the refusal names
  } refused[] = {
      {R"(容量：500毫升\n说明书\t=HYPERLINK(\"https://example.com/m\",\"点此查看：说明\"))",
       R"(=HYPERLINK("https://example.com/m","点此查看)"},
      {R"(总价：=B2*C2)", "=B2*C2"},
      {R"(=Sheet1!A1)", "=Sheet1!A1"},
      // Read up to the ASCII colon of "A:B", as every line is.
      {R"(价格\t= vlookup(A2,价格表!A:B,2,0)\t备注)", "= vlookup(A2,价格表!A"},
      {R"(功能：保温\n卖点：=CONCATENATE(\"真空\",\"双层\",\"不锈钢内胆\",\"二十四小时保温保冷\",\"适合办公室\"))",
       R"(=CONCATENATE("真空","双层","不锈钢内胆","二十四小时保温保…)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.raw_content);
    EXPECT_EQ(invoke_error("analyze_product_knowledge",
                           input_arg(R"({"product_id":"p1","name":"保温杯","category":"","raw_content":")" +
                                     std::string(c.raw_content) + R"("})")),
              "产品资料里有表格公式“" + std::string(c.shown) +
                  "”，不是单元格显示的文字，整理后会原样发给买家。请在表格里复制单元格显示的内容（或先把公式转成文字）后再粘贴");
  }
  EXPECT_EQ(rows("SELECT id FROM product_knowledge") + rows("SELECT id FROM audit_events WHERE action LIKE 'product%'"),
            "");

  const json::Value kept = analyze(R"({"id":"k1","product_id":"p1","name":"保温杯","category":"",)"
                                   R"("raw_content":"对比：=同款大一号\n温度：=60℃\n说明书\t点此查看"})");
  EXPECT_EQ(item_lines(kept), "k1-item-1|customer_reply|=同款大一号|0.92|local_analyzer_v1\n"
                              "k1-item-2|customer_reply|=60℃|0.92|local_analyzer_v1\n"
                              "k1-item-3|customer_reply|点此查看|0.92|local_analyzer_v1\n");
}

TEST_F(ProductKnowledgeCommandsTest, RefusalsChangeNothing) {
  analyze_three_item_sheet();
  const std::string before = rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items") +
                             rows("SELECT action, entity_id FROM audit_events WHERE entity_type = 'product_knowledge'");
  struct Case {
    std::string_view command;
    std::string arguments;
    std::string_view error;  // the whole text, or its start when it ends in "…"
  };
  const Case cases[] = {
      {"analyze_product_knowledge", input_arg(R"({"product_id":"p","name":" \u3000","category":"","raw_content":"x"})"),
       "产品名称不能为空"},
      {"analyze_product_knowledge", input_arg(R"({"product_id":"p","name":"N","category":"","raw_content":"\u3000\n"})"),
       "产品资料不能为空"},
      {"analyze_product_knowledge", input_arg(R"({"product_id":"p","name":"N","raw_content":"x"})"),
       "invalid args `input` for command `analyze_product_knowledge`: missing field `category`"},
      {"analyze_product_knowledge", input_arg(R"({"productId":"p","name":"N","category":"","raw_content":"x"})"),
       "invalid args `input` for command `analyze_product_knowledge`: missing field `product_id`"},
      {"analyze_product_knowledge", input_arg(R"({"product_id":"p","name":null,"category":"","raw_content":"x"})"),
       "invalid args `input` for command `analyze_product_knowledge`: invalid type: null…"},
      {"analyze_product_knowledge", input_arg(R"(["k1","p","N","功能：x"])"),
       "invalid args `input` for command `analyze_product_knowledge`: invalid length 4, expected struct "
       "ProductKnowledgeInput with 5 elements"},
      {"analyze_product_knowledge", R"({"inputs":{}})",
       "invalid args `input` for command `analyze_product_knowledge`: command analyze_product_knowledge missing "
       "required key input"},
      // More than 8 MB is refused: tens of megabytes held the home's write
      // lock longer than another process waits for it.
      {"analyze_product_knowledge",
       input_arg(R"({"product_id":"p","name":"N","category":"","raw_content":")" + std::string((8 << 20) + 1, 'x') +
                 R"("})"),
       "产品资料超过 8 MB，一次整理不了：请按商品或主题分成几份，分别粘贴整理"},
      // Under 8 MB but of tiny cells parted by ';': each cell is an item, a
      // row written under that lock, and four million held it half a minute.
      {"analyze_product_knowledge",
       input_arg(R"({"product_id":"p","name":"N","category":"","raw_content":")" + repeat("x;", 100'001) + R"("})"),
       "产品资料整理出 100001 条，超过一次能整理的 100000 条：请按商品或主题分成几份，分别粘贴整理"},
      {"save_product_knowledge",
       input_arg(R"({"id":"k1","items":[)" + repeat(R"({"id":null,"item_type":"faq","content":"x"},)", 100'000) +
                 R"({"id":null,"item_type":"faq","content":"x"}]})"),
       "知识条目有 100001 条，超过一份产品资料能保存的 100000 条：请按商品或主题分成几份，分别整理确认"},
      {"save_product_knowledge", input_arg(R"({"id":"k1","items":[{"id":"k1-item-1","item_type":"Feature","content":"x"}]})"),
       "invalid args `input` for command `save_product_knowledge`: unknown variant `Feature`, expected one of "
       "`feature`, `usage`, `specification`, `selling_point`, `faq`, `warning`, `audience`, `customer_reply`, "
       "`image_suggestion`…"},
      {"save_product_knowledge", input_arg(R"({"id":"k1","items":[["k1-item-1","feature"]]})"),
       "invalid args `input` for command `save_product_knowledge`: invalid length 2, expected struct "
       "ProductKnowledgeItemInput with 3 elements…"},
      {"save_product_knowledge", input_arg(R"(["k1"])"),
       "invalid args `input` for command `save_product_knowledge`: invalid length 1, expected struct "
       "ProductKnowledgeSaveInput with 2 elements…"},
      {"save_product_knowledge", input_arg(R"({"id":"k1"})"),
       "invalid args `input` for command `save_product_knowledge`: missing field `items`"},
      {"save_product_knowledge", input_arg(R"({"id":"k-none","items":[]})"), "产品知识不存在"},
      {"delete_product_knowledge", R"({"knowledge_id":"k1"})",
       "invalid args `knowledgeId` for command `delete_product_knowledge`: command delete_product_knowledge missing "
       "required key knowledgeId"},
      {"delete_product_knowledge", R"({"knowledgeId":null})",
       "invalid args `knowledgeId` for command `delete_product_knowledge`: invalid type: null…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string error = invoke_error(c.command, c.arguments);
    if (c.error.ends_with("…")) {
      const std::string_view start = c.error.substr(0, c.error.size() - std::string_view("…").size());
      EXPECT_TRUE(error.starts_with(start)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items") +
                rows("SELECT action, entity_id FROM audit_events WHERE entity_type = 'product_knowledge'"),
            before);

  // The array form of the right length is read like the object.
  const json::Value from_array = analyze(R"([null,"p9","N","","功能：x"])");
  const std::string id = from_array.find("id")->as_string();
  EXPECT_TRUE(is_id_with_hex(id, "product-knowledge-")) << id;
  EXPECT_EQ(text(from_array, "product_id") + item_lines(from_array),
            "\"p9\"" + id + "-item-1|feature|x|0.92|local_analyzer_v1\n");
}

// A paste of too many items is analysed and refused without the home's
// write lock: while another process holds it, the seller reads why the
// paste is refused, not that the data is busy, and nothing is written.
TEST_F(ProductKnowledgeCommandsTest, ATooLargePasteIsRefusedWhileAnotherProcessWrites) {
  analyze_three_item_sheet();
  const std::string before = rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items");
  exec("BEGIN IMMEDIATE");
  const std::string error = invoke_error(
      "analyze_product_knowledge",
      input_arg(R"({"id":"k1","product_id":"p1","name":"面霜","category":"","raw_content":")" +
                repeat("x;", 100'001) + R"("})"));
  exec("ROLLBACK");
  EXPECT_EQ(error, "产品资料整理出 100001 条，超过一次能整理的 100000 条：请按商品或主题分成几份，分别粘贴整理");
  EXPECT_EQ(rows("SELECT * FROM product_knowledge") + rows("SELECT * FROM product_knowledge_items"), before);
  EXPECT_EQ(row("SELECT count(*) FROM audit_events WHERE action = 'product_knowledge.analyzed'"), "1");
}

}  // namespace
}  // namespace lumora::product_knowledge
