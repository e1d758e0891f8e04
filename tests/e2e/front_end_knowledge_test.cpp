// The product library, the training page, the business records and the
// settings page inside the real program: a product typed in by the seller is
// stored, its pasted text is analysed by the back end and confirmed, the AI
// is taught one entry, the records view lists the audit of those steps, and
// the settings are saved and the start-up switch is turned on and off.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/json/json.h"
#include "db/connection.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::kOneJdStoreSql;
using testing::home_rows;
using testing::run_home_sql;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

// A script choosing the cup in the open "添加产品资料" dialog and pasting
// `sheet` (written as a JS string literal's content) as its material.
std::string pasted_for_the_cup(std::string_view sheet) {
  return "(() => { const d = __e2e.dialog(); const select = d.querySelector('select');"
         "  const option = [...select.options].find(o => o.text === '真空保温杯');"
         "  __e2e.set(select, option.value);"
         "  __e2e.set(d.querySelector('textarea'), '" +
         std::string(sheet) + "');  return true; })()";
}

// Page helpers: React reads a typed value from the element's own setter and
// an input event; buttons are found by their visible text.
const std::string kHelpers =
    "window.__e2e = {"
    "  set(el, value) {"
    "    const proto = Object.getPrototypeOf(el);"
    "    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);"
    "    el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));"
    "  },"
    "  button(text, root = document) {"
    "    return [...root.querySelectorAll('button')].find(b => b.innerText.trim() === text);"
    "  },"
    "  click(text, root = document) { const b = this.button(text, root); if (!b || b.disabled) return false; b.click(); return true; },"
    "  nav(text) { [...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes(text)).click(); return true; },"
    "  dialog() { return document.querySelector('[role=dialog]'); },"
    "};"
    "true";

::testing::AssertionResult run(DesktopProgram& program, const std::string& expression) {
  auto value = program.evaluate(expression);
  if (!value) return ::testing::AssertionFailure() << expression << ": " << value.error();
  if (!value->is_bool() || !value->as_bool()) return ::testing::AssertionFailure() << expression << " did not hold";
  return ::testing::AssertionSuccess();
}

TEST(FrontEndKnowledge, ProductKnowledgeTrainingRecordsAndSettingsThroughTheRealProgram) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home.path(), std::string(kOneJdStoreSql));

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("京东家居旗舰店")));
  ASSERT_TRUE(run(program, kHelpers));

  // The product library: add a product to the only store.
  ASSERT_TRUE(run(program, "__e2e.nav('AI 客服')"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('商品设置')"));
  ASSERT_TRUE(page_shows(program, text_is_shown("先把商品建出来")));
  ASSERT_TRUE(run(program,
                  "__e2e.set(document.querySelector('input[aria-label=\"商品名称\"]'), '真空保温杯'),"
                  "__e2e.set(document.querySelector('input[aria-label=\"商品分类\"]'), '杯具'), true"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('添加商品')"));
  ASSERT_TRUE(page_shows(program, text_is_shown("全部店铺 · 共 1 个商品") + " && " + text_is_shown("还没写资料")));

  // Analyse pasted text with the back end's analyser, then confirm the facts.
  ASSERT_TRUE(run(program, "__e2e.click('添加产品资料')"));
  ASSERT_TRUE(page_shows(program, "__e2e.dialog() !== null"));
  ASSERT_TRUE(run(program, pasted_for_the_cup("【卖点】双层真空保温，杯盖防漏\\n【规格】500ml 黑色")));
  ASSERT_TRUE(page_shows(program, "__e2e.click('整理待确认资料', __e2e.dialog())"));
  ASSERT_TRUE(page_shows(program, text_is_shown("结构化事实（逐条确认）"), 20s));
  ASSERT_TRUE(page_shows(program, "__e2e.dialog().querySelectorAll('textarea[aria-label=\"事实内容\"]').length > 0"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('人工确认并保存', __e2e.dialog())"));
  ASSERT_TRUE(page_shows(program, "__e2e.dialog() === null && " + text_is_shown("资料已确认")));

  // Train the AI with one entry for all stores.
  ASSERT_TRUE(run(program, "[...document.querySelectorAll('[role=tab]')].find(t => t.innerText.includes('培训学习')).click(), true"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('教 AI 一条')"));
  ASSERT_TRUE(page_shows(program, "__e2e.dialog() !== null"));
  ASSERT_TRUE(run(program, "__e2e.set(__e2e.dialog().querySelector('textarea'), '客户催发货，先安抚，再让他发订单号'), true"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('保存', __e2e.dialog())"));
  ASSERT_TRUE(page_shows(program, "__e2e.dialog() === null && " + text_is_shown("客户催发货，先安抚，再让他发订单号")));

  // The settings: save an edited delay, then switch start-up on and off.
  ASSERT_TRUE(run(program, "__e2e.nav('系统设置')"));
  ASSERT_TRUE(page_shows(program, text_is_shown("开机自动启动")));
  ASSERT_TRUE(run(program, "__e2e.set(document.querySelector('input[type=range]'), '1500'), true"));
  ASSERT_TRUE(page_shows(program, text_is_shown("1.5 秒")));
  ASSERT_TRUE(run(program, "__e2e.click('保存设置')"));
  const std::string startup_switch =
      "document.querySelector('section[aria-label=\"开机启动与后台运行\"] input[role=switch]')";
  ASSERT_TRUE(page_shows(program, "!" + startup_switch + ".disabled && !" + startup_switch + ".checked"));
  ASSERT_TRUE(run(program, startup_switch + ".click(), true"));
  ASSERT_TRUE(page_shows(program, startup_switch + ".checked && " + text_is_shown("已开启")));
  bool entry_found = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (entry.path().extension() == ".desktop" && entry.path().parent_path().filename() == "autostart") entry_found = true;
  }
  EXPECT_TRUE(entry_found) << "no autostart entry was written under the home";
  ASSERT_TRUE(page_shows(program, "!" + startup_switch + ".disabled"));
  ASSERT_TRUE(run(program, startup_switch + ".click(), true"));
  ASSERT_TRUE(page_shows(program, "!" + startup_switch + ".checked && " + text_is_shown("已关闭")));

  // The records view lists the audit of every step above.
  ASSERT_TRUE(page_shows(program, text_is_shown("1.5 秒")));
  ASSERT_TRUE(run(program, "__e2e.nav('业务记录')"));
  // Each step's row names its kind of step in words, not its stored action
  // name (product.upserted, product_knowledge.confirmed, knowledge.created,
  // settings.saved).
  for (const char* kind : {"商品", "商品资料", "培训资料", "设置"}) {
    EXPECT_TRUE(page_shows(program, "[...document.querySelectorAll('.records-table tbody small')].some(s => s.innerText === " +
                                        json::to_text(json::Value(std::string(kind))) + ")",
                           20s))
        << kind;
  }
  EXPECT_TRUE(page_shows(program, "![...document.querySelectorAll('.records-table tbody small')].some(s => "
                                  "/^[a-z_]+\\.[a-z_.]+$/.test(s.innerText))"));
}

// The editor holds the items of the sheet it analysed while another process
// on the same home analyses new material into that sheet: the seller's click
// on confirm is refused with the versions in words and the dialog stays, and
// the sheet keeps the newer analysis, unconfirmed, with no correction made
// up from the difference; analysing again from the dialog is refused too.
TEST(FrontEndKnowledge, ConfirmingASheetAnalysedAgainElsewhereIsRefusedInTheEditor) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home.path(), std::string(kOneJdStoreSql) +
                                "INSERT INTO products(id, store_id, platform_product_id, sku, title, category, "
                                "created_at, updated_at) VALUES ('p-cup', '001', 'jd-cup', 'CUP', '真空保温杯', '杯具', "
                                "'2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00');");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("京东家居旗舰店")));
  ASSERT_TRUE(run(program, kHelpers));
  ASSERT_TRUE(run(program, "__e2e.nav('AI 客服')"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('商品设置')"));
  ASSERT_TRUE(page_shows(program, "__e2e.click('添加产品资料')"));
  ASSERT_TRUE(page_shows(program, "__e2e.dialog() !== null"));
  ASSERT_TRUE(run(program, pasted_for_the_cup("【规格】500ml 黑色")));
  ASSERT_TRUE(page_shows(program, "__e2e.click('整理待确认资料', __e2e.dialog())"));
  ASSERT_TRUE(page_shows(program, text_is_shown("结构化事实（逐条确认）"), 20s));
  const std::string sheet_id = home_rows(home.path(), "SELECT id FROM product_knowledge");
  ASSERT_FALSE(sheet_id.empty());

  const std::string id = sheet_id.substr(0, sheet_id.find('\n'));
  auto again = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home.path().string(), "analyze_product_knowledge",
       R"({"input":{"id":")" + id + R"(","product_id":"p-cup","name":"真空保温杯","category":"杯具",)"
           R"("raw_content":"【规格】750ml 白色\n【注意】不可装碳酸饮料"}})"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string stored = "SELECT knowledge_version, analysis_status, human_confirmed, "
                             "(SELECT group_concat(content, '/') FROM (SELECT content FROM product_knowledge_items ORDER BY id)), "
                             "(SELECT count(*) FROM product_knowledge_feedback) FROM product_knowledge";
  const std::string after_analysis = home_rows(home.path(), stored);
  EXPECT_EQ(after_analysis, "2|needs_review|0|【规格】750ml 白色/【注意】不可装碳酸饮料|0\n");

  ASSERT_TRUE(page_shows(program, "__e2e.click('人工确认并保存', __e2e.dialog())"));
  EXPECT_TRUE(page_shows(program, "__e2e.dialog() !== null && " +
                                      text_is_shown("产品资料已更新为版本 2（你确认的是版本 1），请重新打开后再确认"),
                         20s));
  EXPECT_EQ(home_rows(home.path(), stored), after_analysis);

  // Analysing its own older material again from the same dialog would throw
  // the newer analysis away unseen: refused in words, the sheet as it was.
  ASSERT_TRUE(page_shows(program, "__e2e.click('重新整理', __e2e.dialog())"));
  EXPECT_TRUE(page_shows(program, "__e2e.dialog() !== null && " +
                                      text_is_shown("产品资料已更新为版本 2（你整理的是版本 1），请重新打开后再整理"),
                         20s));
  EXPECT_EQ(home_rows(home.path(), stored), after_analysis);
}

}  // namespace
}  // namespace lumora
