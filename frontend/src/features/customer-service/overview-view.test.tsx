import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { OverviewView, savedHours } from "./overview-view";
import { cycleFault, storageFault, type ReceptionFault } from "../../lib/reception-fault";
import { testAccount as account, testStats as stats, testStore as store } from "./test-snapshot";
import type { AppSnapshot, DashboardStats, OperationsSnapshot, PlatformAccountView, StoreSummary } from "../../lib/snapshot/app-snapshot";

function render(dashboard: DashboardStats, stores: StoreSummary[], accounts: PlatformAccountView[], fault: ReceptionFault | null = null): string {
  const snapshot = { stats: dashboard, stores, conversations: [], messages: [] } as unknown as AppSnapshot;
  const operations = { accounts } as unknown as OperationsSnapshot;
  return renderToStaticMarkup(
    <OverviewView snapshot={snapshot} operations={operations} textAiReady onNavigate={() => {}} onToggleStore={() => {}} fault={fault} />,
  );
}

/** The figure cards as [label, value] pairs, in the order drawn. */
function figures(html: string): Array<[string, string]> {
  const found = html.matchAll(/overview-figure__label">([^<]*)<\/span><span class="overview-figure__value">([^<]*)</g);
  return Array.from(found, (match) => [match[1], match[2]]);
}

describe("OverviewView", () => {
  it("shows today's figures, the alert banner and each store's status, health and toggle", () => {
    const html = render(
      stats({ total_consulting_customers: 12, today_auto_replies: 30, manual_required_customers: 2, adapter_alerts: 1 }),
      [
        store({ id: "s1", runtime_state: "RUNNING_SEND" }),
        store({ id: "s2", name: "淘宝店", platform: "千牛", runtime_state: "BLOCKED", can_start: false, start_block_reason: "" }),
      ],
      [account({}), account({ id: "a2", store_id: "s2", platform: "千牛", adapter_state: "READ_ONLY_READY", health_message: "千牛桌面工作台正在运行" })],
    );
    expect(figures(html)).toEqual([
      ["今日客户咨询", "12"],
      ["自动回复", "30"],
      ["预计节省人工（小时）", "0.8"],
      ["转人工处理", "2"],
      ["需要处理", "3"],
    ]);
    expect(html).toContain('overview-figure overview-figure--red"><span class="overview-figure__label">需要处理');
    expect(html).toContain("<strong>1 个店铺需要处理</strong> 请重新登录或检查店铺连接。");

    const rows = html.split('<li class="overview-store">').slice(1);
    expect(rows).toHaveLength(2);
    expect(rows[0]).toContain("京东咚咚 · 主账号");
    expect(rows[0]).toContain('status-badge--green">正常运行</span>');
    expect(rows[0]).toContain("AI 员工可正常接待");
    expect(rows[0]).toMatch(/aria-label="停止本地运行"(?![^>]*disabled)/);
    expect(rows[1]).toContain('status-badge--amber">消息未接通</span>');
    expect(rows[1]).toContain("千牛已打开，消息暂未接通");
    expect(rows[1]).toMatch(/aria-label="无法启动：启动条件未满足"[^>]*disabled=""/);
  });

  it("a sending store whose latest replies went unconfirmed asks a person to look instead of reading as running well", () => {
    const unconfirmed = "平台回执未确认：最近 3 条回复均未取得发送回执，已转人工，请人工查看店铺平台页面";
    const html = render(stats({}), [store({ id: "s1", runtime_state: "RUNNING_SEND", health_message: unconfirmed })], [account({})]);
    const row = html.split('<li class="overview-store">')[1];
    expect(row).toContain('status-badge--amber">平台回执未确认</span>');
    expect(row).toContain(unconfirmed);
    expect(row).not.toContain("AI 员工可正常接待");
  });

  it("says a serving store's messages are not saved while the database cannot store them", () => {
    const fault = "磁盘空间不足，数据未能保存；请清理磁盘空间后重试";
    const html = render(
      stats({}),
      [store({ id: "s1", runtime_state: "RUNNING_SEND" }), store({ id: "s2", runtime_state: "STOPPED" })],
      [account({}), account({ id: "a2", store_id: "s2", login_status: "LOGGED_OUT" })],
      storageFault(fault),
    );
    const rows = html.split('<li class="overview-store">').slice(1);
    expect(rows[0]).toContain('status-badge--red">消息未能保存</span>');
    expect(rows[0]).toContain(fault);
    expect(rows[0]).not.toContain("正常");
    // A store that does not serve keeps its own words.
    expect(rows[1]).not.toContain("消息未能保存");
  });

  it("says a serving store is not served while the session cycle that reads it failed", () => {
    const halted = cycleFault("cycle broke");
    const html = render(stats({}), [store({ id: "s1", runtime_state: "RUNNING_SEND" })], [account({})], halted);
    expect(html).toContain('status-badge--red">接待已中断</span>');
    expect(html).toContain(halted.text);
    expect(html).not.toContain("AI 员工可正常接待");
  });

  it("names a platform stored as a code by its name, with that platform's limits", () => {
    const html = render(
      stats({}),
      [store({ id: "s1", platform: "meituan", runtime_state: "RUNNING_SEND" }), store({ id: "s2", platform: "jd", runtime_state: "STOPPED" })],
      [account({}), account({ id: "a2", store_id: "s2", platform: "jd", login_status: "LOGGED_OUT" })],
    );
    const rows = html.split('<li class="overview-store">').slice(1);
    expect(rows[0]).toContain("美团 · 主账号");
    expect(rows[0]).toContain(">美</span>");
    expect(rows[1]).toContain("京东 · 主账号");
    expect(rows[1]).toContain("京东店铺的消息要通过商家在电脑上打开的咚咚客户端收发。");
    expect(html).not.toMatch(/meituan ·|jd ·/);
  });

  it("a store waiting for the 千牛 workbench says so, not that a login would start it", () => {
    const html = render(
      stats({}),
      [store({ id: "s1", platform: "自建渠道", runtime_state: "BLOCKED", can_start: false })],
      [account({ store_id: "s1", platform: "千牛", adapter_state: "READ_ONLY_READY", health_message: "等待启动" })],
    );
    const row = html.split('<li class="overview-store">')[1];
    expect(row).toContain('status-badge--amber">需要打开千牛</span>');
    expect(row).toContain("没有找到千牛桌面工作台，这家店还不能接待");
    expect(row).not.toContain("登录");
  });

  it("without stores shows the empty list, no banner and a green attention card", () => {
    const html = render(stats({}), [], []);
    expect(html).toContain("尚未添加店铺");
    expect(html).toContain("到 AI 客服页的店铺条点「添加店铺并登录」创建第一家店。");
    expect(html).not.toContain("overview-alert");
    expect(html).toContain('overview-figure--green"><span class="overview-figure__label">需要处理');
  });

  it("rounds saved hours to one decimal with halves going up", () => {
    expect([1, 10, 30, 0].map(savedHours)).toEqual([0, 0.3, 0.8, 0]);
  });
});
