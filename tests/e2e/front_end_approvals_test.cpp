// The approvals view inside the real program: two workflow tasks seeded in
// the database are decided in the view (one approved with a note, one
// rejected with a reason) and the database and the view agree afterwards;
// an approved stock task waiting in the local queue is run from the view and
// changes the stock; a policy is created, switched off and deleted from the
// view; a policy whose stored conditions no longer read says so on its row
// and cannot be saved back from its switch as a policy fitting every task;
// a platform task approved but not yet submitted says it waits for the
// seller only when nothing will submit it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json/json.h"
#include "db/connection.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::fill;
using testing::home_rows;
using testing::kOneJdStoreSql;
using testing::run_home_sql;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

std::string quoted(const std::string& text) { return json::to_text(json::Value(text)); }

// Clicks the enabled button under `scope` whose text is `text` (or contains
// it with `exact` false); false while there is none.
std::string click_button(const std::string& scope, const std::string& text, bool exact = true) {
  // textContent: rows scrolled out of the queue are not rendered, so they have no innerText.
  const std::string match =
      exact ? "b.textContent.trim() === " + quoted(text) : "b.textContent.includes(" + quoted(text) + ")";
  return "(() => { const b = [...document.querySelectorAll(" + quoted(scope + " button") + ")].find(b => " + match +
         "); if (!b || b.disabled) return false; b.click(); return true; })()";
}

// Holds while no dialog is open.
const std::string kNoDialog = "document.querySelector('[role=dialog]') === null";

TEST(FrontEndApprovals, DecidesSeededTasksAndKeepsPoliciesThroughTheRealProgram) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home.path(),
               std::string(kOneJdStoreSql) +
               "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, created_at, "
               "updated_at) VALUES "
               "('task-address', 'ADDRESS_CHANGE', 'PENDING_APPROVAL', 'LOW', '001', "
               "'{\"title\":\"买家申请修改收货地址\",\"order_id\":\"JD-E2E-1\",\"basis\":[\"订单尚未发货\"]}', "
               "'2026-12-16T10:01:00+08:00', '2026-12-16T10:01:00+08:00'),"
               "('task-refund', 'REFUND', 'PENDING_APPROVAL', 'HIGH', '001', "
               "'{\"title\":\"买家申请退款\",\"order_id\":\"JD-E2E-2\",\"amount\":\"¥ 19.90\"}', "
               "'2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00');"
               // A stock task a policy approved: it waits in the local queue for the seller.
               "INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
               "VALUES ('prod-e2e', '001', 'pp-e2e', '北欧实木餐椅', 't0', 't0');"
               "INSERT INTO inventory (id, product_id, on_hand, updated_at) VALUES ('inv-e2e', 'prod-e2e', 4, 't0');"
               "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, approved_by, "
               "approved_at, created_at, updated_at) VALUES ('task-stock', 'INVENTORY_ADJUST', 'APPROVED', 'MEDIUM', "
               "'001', '{\"title\":\"餐椅补货到 30 件\",\"product_id\":\"prod-e2e\",\"on_hand\":30}', "
               "'policy:policy-e2e', '2026-12-16T09:00:00+08:00', '2026-12-16T09:00:00+08:00', "
               "'2026-12-16T09:00:00+08:00');");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, click_button(".shell-nav", "业务审批", false)));
  ASSERT_TRUE(page_shows(program, text_is_shown("业务审批中心") + " && " + text_is_shown("买家申请修改收货地址")));
  // Two pending items; the default policies of a new database are enabled.
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ap-summary__value').innerText === '2'"));
  EXPECT_TRUE(page_shows(program, text_is_shown("3 条策略启用")));

  // Approve the address change with a note.
  ASSERT_TRUE(page_shows(program, click_button(".ap-queue__list", "买家申请修改收货地址", false)));
  ASSERT_TRUE(page_shows(program, click_button(".ap-detail", "备注后批准")));
  ASSERT_TRUE(page_shows(program, fill("[role=dialog] textarea", "  已电话核对新地址 ")));
  ASSERT_TRUE(page_shows(program, click_button("[role=dialog]", "批准")));
  ASSERT_TRUE(page_shows(program, kNoDialog));
  ASSERT_TRUE(page_shows(program, text_is_shown("已进入本地队列")));
  EXPECT_EQ(home_rows(home.path(), "SELECT status FROM workflow_tasks WHERE id = 'task-address'"), "APPROVED\n");
  EXPECT_EQ(home_rows(home.path(), "SELECT json_extract(detail_json, '$.note') FROM audit_events "
                                   "WHERE action = 'workflow_task.review_note_added' AND entity_id = 'task-address'"),
                 "已电话核对新地址\n");

  // Reject the refund; the reason reaches the detail through the next snapshot.
  ASSERT_TRUE(page_shows(program, click_button(".ap-queue__list", "买家申请退款", false)));
  ASSERT_TRUE(page_shows(program, click_button(".ap-detail", "拒绝")));
  ASSERT_TRUE(page_shows(program, fill("[role=dialog] textarea", "买家已撤回申请")));
  ASSERT_TRUE(page_shows(program, click_button("[role=dialog]", "确认拒绝")));
  ASSERT_TRUE(page_shows(program, kNoDialog));
  ASSERT_TRUE(page_shows(program, text_is_shown("买家已撤回申请") + " && " + text_is_shown("已终止")));
  EXPECT_EQ(home_rows(home.path(), "SELECT status FROM workflow_tasks WHERE id = 'task-refund'"), "REJECTED\n");
  EXPECT_TRUE(page_shows(program, "document.querySelector('.ap-summary__value').innerText === '0'"));

  // The approved stock task waits for the seller; running it changes the stock.
  ASSERT_TRUE(page_shows(program, click_button(".ap-queue__list", "餐椅补货到 30 件", false)));
  ASSERT_TRUE(page_shows(program, text_is_shown("已进入本地队列")));
  ASSERT_TRUE(page_shows(program, click_button(".ap-detail", "执行本地任务")));
  ASSERT_TRUE(page_shows(program, text_is_shown("本地任务已执行完成；未调用真实平台") + " && " +
                                      text_is_shown("本地执行完成") + " && !" + text_is_shown("已进入本地队列")));
  EXPECT_EQ(home_rows(home.path(), "SELECT status, json_extract(result_json, '$.inventoryChanged') FROM "
                                   "workflow_tasks WHERE id = 'task-stock'"),
            "SUCCEEDED|1\n");
  EXPECT_EQ(home_rows(home.path(), "SELECT on_hand FROM inventory WHERE id = 'inv-e2e'"), "30\n");

  // A new policy from the editor.
  ASSERT_TRUE(page_shows(program, click_button(".page-header", "审批规则")));
  ASSERT_TRUE(page_shows(program, text_is_shown("高风险动作默认人工审核")));
  ASSERT_TRUE(page_shows(program, click_button(".ap-policies", "新建策略")));
  ASSERT_TRUE(page_shows(program, fill("[role=dialog] input[placeholder^='例如：未发货']", "端到端地址策略")));
  ASSERT_TRUE(page_shows(program, fill("[role=dialog] input[type=number]", "300")));
  ASSERT_TRUE(page_shows(program, click_button("[role=dialog]", "保存策略")));
  ASSERT_TRUE(page_shows(program, kNoDialog));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ap-policy__name').innerText === '端到端地址策略'"));
  EXPECT_TRUE(page_shows(program, text_is_shown("4 条策略启用")));
  EXPECT_EQ(home_rows(home.path(), "SELECT priority, action, enabled, task_types_json, "
                                   "json_extract(conditions_json, '$.all[0].value') FROM approval_policies "
                                   "WHERE name = '端到端地址策略'"),
                 "300|human|1|[\"address_change\"]|not_shipped\n");

  // Switched off from its row, then deleted after the confirmation.
  const std::string row = "[...document.querySelectorAll('.ap-policy')].find(r => r.innerText.includes('端到端地址策略'))";
  ASSERT_TRUE(page_shows(program, "(() => { const r = " + row + "; if (!r) return false; "
                                  "r.querySelector('input[role=switch]').click(); return true; })()"));
  ASSERT_TRUE(page_shows(program, text_is_shown("3 条策略启用")));
  EXPECT_EQ(home_rows(home.path(), "SELECT enabled FROM approval_policies WHERE name = '端到端地址策略'"), "0\n");
  ASSERT_TRUE(page_shows(program, "(() => { const r = " + row +
                                      "; if (!r) return false; "
                                      "r.querySelector('button[aria-label=\"删除审批策略\"]').click(); return true; })()"));
  ASSERT_TRUE(page_shows(program, text_is_shown("确定删除这条审批策略？")));
  ASSERT_TRUE(page_shows(program, click_button("[role=dialog]", "确定")));
  ASSERT_TRUE(page_shows(program, kNoDialog));
  ASSERT_TRUE(page_shows(program, "!document.body.innerText.includes('端到端地址策略')"));
  EXPECT_EQ(home_rows(home.path(), "SELECT COUNT(*) FROM approval_policies WHERE name = '端到端地址策略'"), "0\n");
}

TEST(FrontEndApprovals, DamagedPolicySaysSoAndItsSwitchDoesNotSaveItAsFittingEveryTask) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // The stored conditions of the default address policy cut off mid-way.
  const std::string damaged = "{\"all\":[{\"field\":\"delivery_status\",\"operator\":\"equals\",\"value\":\"not_sh";
  run_home_sql(home.path(), "UPDATE approval_policies SET conditions_json = '" + damaged +
                                "' WHERE id = 'policy-default-address-unshipped-auto';");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, click_button(".shell-nav", "业务审批", false)));
  ASSERT_TRUE(page_shows(program, text_is_shown("业务审批中心")));
  // Folded, the policies say one of them needs the seller.
  EXPECT_TRUE(page_shows(program, text_is_shown("其中 1 条已损坏，无法读取")));
  ASSERT_TRUE(page_shows(program, click_button(".page-header", "审批规则")));
  const std::string row =
      "[...document.querySelectorAll('.ap-policy')].find(r => r.innerText.includes('未发货订单修改地址自动通过'))";
  // Read as it stands the row would say 地址修改 · 无附加条件 · 自动通过.
  ASSERT_TRUE(page_shows(program, "(() => { const r = " + row + "; return !!r && r.innerText.includes('策略已损坏') && "
                                  "r.innerText.includes('无法读取'); })()"));
  // Switched off and on, the stand-ins (no conditions) would be saved: every
  // address change, shipped or not, approved. The switch is not offered.
  ASSERT_TRUE(page_shows(program, "(() => { const r = " + row + "; const s = r && r.querySelector('input[role=switch]'); "
                                  "if (!s) return false; s.click(); return s.disabled; })()"));
  // A readable policy keeps its switch.
  EXPECT_TRUE(page_shows(program, "[...document.querySelectorAll('.ap-policy')].find(r => r.innerText.includes("
                                  "'高风险动作默认人工审核')).querySelector('input[role=switch]').disabled === false"));
  EXPECT_EQ(home_rows(home.path(), "SELECT enabled, conditions_json FROM approval_policies "
                                   "WHERE id = 'policy-default-address-unshipped-auto'"),
            "1|" + damaged + "\n");

  // The editor says the same before the seller saves anything.
  ASSERT_TRUE(page_shows(program, "(() => { const r = " + row + "; if (!r) return false; "
                                  "r.querySelector('button[aria-label=\"编辑审批策略\"]').click(); return true; })()"));
  EXPECT_TRUE(page_shows(program, "(() => { const d = document.querySelector('[role=dialog]'); "
                                  "return !!d && d.innerText.includes('无法读取，这里显示的类型和条件不是原来的设置'); })()"));
}

TEST(FrontEndApprovals, OnlyAPlatformTaskNothingWillSubmitAsksTheSellerToHandleIt) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // Two prescription orders approved and not yet on the platform: the
  // channel's own, which its monitor submits at its next cycle, and the
  // seller's, whose page step failed and which nothing submits later.
  const std::string task =
      "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, approved_by, "
      "approved_at, created_at, updated_at) VALUES ";
  const std::string payload = "'{\"title\":\"TITLE\",\"platform_action\":{\"orderId\":\"RX\"}}'";
  auto row = [&](const std::string& id, const std::string& title, const std::string& approver) {
    std::string p = payload;
    p.replace(p.find("TITLE"), 5, title);
    p.replace(p.find("RX"), 2, id);
    return "('" + id + "', 'JINGMAI_PRESCRIPTION_ORDER', 'APPROVED', 'HIGH', '001', " + p + ", '" + approver +
           "', '2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00')";
  };
  run_home_sql(home.path(), std::string(kOneJdStoreSql) + task + row("rx-channel", "通道自动通过的处方单", "channel:ch-1") +
                                ", " + row("rx-seller", "人工批准的处方单", "operator") + ";");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, click_button(".shell-nav", "业务审批", false)));
  const std::string detail = "(document.querySelector('.ap-detail') || {innerText: ''}).innerText";
  ASSERT_TRUE(page_shows(program, click_button(".ap-queue__list", "通道自动通过的处方单", false)));
  ASSERT_TRUE(page_shows(program, detail + ".includes('通道自动通过的处方单') && " + detail +
                                      ".includes('已批准，待平台提交') && " + detail + ".includes('平台审批通道')"));
  // The note is drawn with the detail: shown with it, it never goes away.
  EXPECT_TRUE(page_shows(program, detail + ".includes('通道自动通过的处方单') && !" + detail + ".includes('也不会再自动提交')"));
  ASSERT_TRUE(page_shows(program, click_button(".ap-queue__list", "人工批准的处方单", false)));
  EXPECT_TRUE(page_shows(program, detail + ".includes('人工批准的处方单') && " + detail + ".includes('也不会再自动提交')"));
}

}  // namespace
}  // namespace lumora
