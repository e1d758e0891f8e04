// The approvals view in a real browser, inside the real shell, over the
// scripted bridge. A small back end keeps the operations snapshot, answers
// the view's commands by changing it and serves it to the shell's poll; the
// tests check each command with its arguments and what the view shows once
// the new snapshot has arrived, and that a failure keeps what was typed.
import { afterEach, describe, expect, it, vi } from "vitest";
import { chromium, type Locator, type Page } from "playwright-core";
import type { AppSnapshot, OperationsSnapshot } from "../../src/lib/snapshot/app-snapshot";
import type { ApprovalPolicy } from "../../src/lib/snapshot/approvals";
import { approvalsNow, approvalsOperations, largeSnapshots } from "./approvals-fixtures";
import { seededSnapshot } from "./fixtures";
import { chromiumPath, openApp, openDemoApp, serveBuiltFrontEnd, textDirection, toastWasShown, type CommandHandler, type OpenedApp } from "./harness";

let app: OpenedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

interface Backend {
  snapshot: AppSnapshot;
  operations: OperationsSnapshot;
}

function seeded(): Backend {
  return { snapshot: seededSnapshot(), operations: approvalsOperations() };
}

async function openApprovals(backend: Backend, handlers: Record<string, CommandHandler> = {}): Promise<Page> {
  app = await openApp({
    clockAt: approvalsNow(),
    handlers: { poll_platform_sessions: () => ({ app: backend.snapshot, operations: backend.operations }), ...handlers },
  });
  const page = app.page;
  await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /业务审批/ }).click();
  await page.getByRole("region", { name: "审批概览" }).waitFor();
  return page;
}

const until = (check: () => Promise<boolean> | boolean, timeout = 10_000) => {
  // The caller's line, for the message when the wait runs out.
  const where = new Error().stack?.split("\n")[2]?.trim() ?? "";
  return vi.waitFor(async () => expect(await check(), where).toBe(true), { timeout, interval: 100 });
};
const visible = (locator: Locator) => locator.first().isVisible();
const argsOf = (command: string) => app?.calls(command).map((call) => call.args) ?? [];
const toast = (page: Page, text: string) => page.locator(".shell-toast", { hasText: text });
const dialog = (page: Page) => page.getByRole("dialog");
const detail = (page: Page) => page.getByRole("article", { name: "审批详情" });
const queue = (page: Page) => page.getByRole("region", { name: "审批任务列表" });
const card = (page: Page, store: string) => page.locator(".ap-channel", { hasText: store });

/** The three summary figures as shown. */
async function counters(page: Page): Promise<string[]> {
  return page.locator(".ap-summary__value").allInnerTexts();
}

/** Marks an item decided the way the back end's snapshot shows it. */
function decide(backend: Backend, id: string, status: string, execution: string, reason: string | null = null) {
  const item = backend.operations.approvals.find((entry) => entry.id === id)!;
  item.status = status;
  item.execution_status = execution;
  item.reviewed_at = new Date(approvalsNow()).toISOString();
  item.reviewer = "operator";
  item.rejection_reason = reason;
  return backend.operations;
}

describe("deciding approval items", () => {
  it("approves at once, shows the queue and detail, and follows the new snapshot", async () => {
    const backend = seeded();
    const page = await openApprovals(backend, {
      review_automation: ({ input }) => {
        const { id } = input as { id: string };
        return decide(backend, id, "approved", "queued_local");
      },
    });
    // The counters fill in with the first snapshot; a loaded machine may read them before.
    await until(async () => JSON.stringify(await counters(page)) === JSON.stringify(["2", "1", "0"]));
    expect(await counters(page)).toEqual(["2", "1", "0"]);
    expect(await queue(page).locator(".ap-row").count()).toBe(3);
    // The first item is shown: its figures, risk reasons, basis and changes.
    const shown = detail(page);
    expect(await shown.getByRole("heading", { name: "买家申请修改收货地址" }).isVisible()).toBe(true);
    expect(await shown.getByText("京东咚咚 · 京东家居旗舰店 · JD20261217001").isVisible()).toBe(true);
    expect(await shown.getByText("¥ 598.00").isVisible()).toBe(true);
    expect(await shown.getByText("江苏省苏州市工业园区星湖街 328 号").isVisible()).toBe(true);
    expect(await shown.locator(".ap-detail__footer-text").innerText()).toMatch(/^创建于 .+ · 只有取得真实结果后才会显示完成$/);

    await shown.getByRole("button", { name: "批准", exact: true }).click();
    await until(() => argsOf("review_automation").length === 1);
    expect(argsOf("review_automation")).toEqual([{ input: { id: "task-address", decision: "approve" } }]);
    await until(() => toastWasShown(page, "审批已处理；平台项目需取得真实回执才显示完成"));
    await until(async () => (await shown.getByText("已进入本地队列").count()) === 1);
    await until(async () => JSON.stringify(await counters(page)) === JSON.stringify(["1", "2", "0"]));
    expect(await counters(page)).toEqual(["1", "2", "0"]);
    expect(await shown.getByRole("button", { name: "批准", exact: true }).count()).toBe(0);

    // A decided item from another store: its footer names the reviewer (none: the local admin) and the reason.
    await queue(page).getByRole("button", { name: /退款申请/ }).click();
    expect(await shown.locator(".ap-detail__footer-text").innerText()).toMatch(/^由 本机管理员 于 .+ 处理：买家已签收且无质量问题$/);
    expect(await shown.locator(".status-badge--red", { hasText: "已终止" }).count()).toBe(1);

    // Filters: search across joined fields, status and kind; the detail falls back to the first listed.
    await page.getByRole("searchbox", { name: "搜索审批" }).fill("待审核JD2026");
    await until(async () => (await queue(page).locator(".ap-row").count()) === 1);
    expect(await shown.getByRole("heading").first().innerText()).toBe("京麦处方单待审核");
    await page.getByRole("searchbox", { name: "搜索审批" }).fill("");
    await page.getByRole("combobox", { name: "审批状态" }).selectOption("approved");
    await page.getByRole("combobox", { name: "审批类型" }).selectOption("price_change");
    await until(() => visible(page.getByText("没有匹配任务")));
    expect(await visible(page.getByText("选择一项审批"))).toBe(true);
  });

  it("rejects with the reason as typed and approves with a note or after a modification", async () => {
    const backend = seeded();
    const page = await openApprovals(backend, {
      review_automation: ({ input }) => {
        const { id, decision, reason } = input as { id: string; decision: string; reason?: string };
        return decision === "approve"
          ? decide(backend, id, "approved", "queued_local")
          : decide(backend, id, "rejected", "declined", reason ?? null);
      },
    });
    const shown = detail(page);
    // Reject: the button waits for a reason, which goes with its blanks.
    await shown.getByRole("button", { name: "拒绝", exact: true }).click();
    const reject = dialog(page);
    expect(await reject.getByRole("heading", { name: "拒绝自动化任务" }).isVisible()).toBe(true);
    const confirmReject = reject.getByRole("button", { name: "确认拒绝" });
    await reject.getByRole("textbox", { name: "拒绝原因" }).fill("   ");
    expect(await confirmReject.isDisabled()).toBe(true);
    await reject.getByRole("textbox", { name: "拒绝原因" }).fill("  地址无法核实  ");
    await confirmReject.click();
    await reject.waitFor({ state: "detached" });
    expect(argsOf("review_automation")).toEqual([{ input: { id: "task-address", decision: "reject", reason: "  地址无法核实  " } }]);
    await until(() => toastWasShown(page, "审批已在本地拒绝"));

    // Approve with a note of blanks only: no reason at all. The note starts empty.
    await queue(page).getByRole("button", { name: /京麦处方单/ }).click();
    await shown.getByRole("button", { name: "备注后批准" }).click();
    expect(await dialog(page).getByRole("textbox", { name: "审批备注（可选）" }).inputValue()).toBe("");
    await dialog(page).getByRole("textbox", { name: "审批备注（可选）" }).fill("   ");
    await dialog(page).getByRole("button", { name: "批准" }).click();
    await dialog(page).waitFor({ state: "detached" });
    expect(argsOf("review_automation")[1]).toEqual({ input: { id: "task-rx", decision: "approve" } });

    // Escape closes a dialog without sending.
    backend.operations.approvals.push({ ...backend.operations.approvals[0], id: "task-new", title: "新的地址修改", status: "pending", execution_status: "awaiting_review", reviewed_at: null });
    await until(() => visible(queue(page).getByRole("button", { name: /新的地址修改/ })), 10_000);
    await queue(page).getByRole("button", { name: /新的地址修改/ }).click();
    await shown.getByRole("button", { name: "修改后批准" }).click();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    // The modified mode needs a note and sends it behind the fixed prefix.
    await shown.getByRole("button", { name: "修改后批准" }).click();
    const modified = dialog(page);
    const confirmModified = modified.getByRole("button", { name: "确认已修改并批准" });
    expect(await modified.getByText("软件不会伪造字段修改。", { exact: false }).isVisible()).toBe(true);
    expect(await confirmModified.isDisabled()).toBe(true);
    await modified.getByRole("textbox", { name: "修改内容与核对说明" }).fill(" 已改为苏州地址 ");
    await confirmModified.click();
    await modified.waitFor({ state: "detached" });
    expect(argsOf("review_automation")).toHaveLength(3);
    expect(argsOf("review_automation")[2]).toEqual({
      input: { id: "task-new", decision: "approve", reason: "人工已在原业务页面修改并核对：已改为苏州地址" },
    });
  });

  it("keeps the dialog and the note when the platform cannot take the approval; the next poll shows it approved", async () => {
    const backend = seeded();
    const refusal = "平台通过按钮当前不可用；任务已批准但尚未向平台提交";
    const page = await openApprovals(backend, {
      review_automation: ({ input }) => {
        decide(backend, (input as { id: string }).id, "approved", "approved_pending_platform");
        throw new Error(refusal);
      },
    });
    await queue(page).getByRole("button", { name: /京麦处方单/ }).click();
    await detail(page).getByRole("button", { name: "备注后批准" }).click();
    await dialog(page).getByRole("textbox", { name: "审批备注（可选）" }).fill("药师已电话确认");
    await dialog(page).getByRole("button", { name: "批准" }).click();
    await until(() => toastWasShown(page, refusal));
    expect(await page.locator(".shell-toast--error", { hasText: refusal }).count()).toBe(1);
    expect(await dialog(page).getByRole("textbox", { name: "审批备注（可选）" }).inputValue()).toBe("药师已电话确认");
    expect(argsOf("review_automation")).toEqual([{ input: { id: "task-rx", decision: "approve", reason: "药师已电话确认" } }]);
    await dialog(page).getByRole("button", { name: "取消" }).click();
    await until(() => visible(detail(page).getByText("已批准，待平台提交")), 10_000);
    expect(await detail(page).locator("dd", { hasText: "已批准" }).count()).toBe(1);
  });

  it("opens an address in outside text through the program, never in the page", async () => {
    const backend = seeded();
    const page = await openApprovals(backend, { open_web_address: () => "已在系统浏览器打开链接" });
    const before = page.url();
    const link = detail(page).getByRole("link", { name: "https://rules.example.test/address?id=7" });
    await link.click();
    await until(() => argsOf("open_web_address").length === 1);
    expect(argsOf("open_web_address")).toEqual([{ address: "https://rules.example.test/address?id=7" }]);
    expect(page.url()).toBe(before);
    expect(page.context().pages()).toHaveLength(1);
    // The text around it stays text.
    expect(await detail(page).getByText("，请核对。", { exact: false }).count()).toBe(1);
  });
});

describe("an order number from the platform page", () => {
  it("keeps a right-to-left override to the order number, so the queue's time after it reads as written", async () => {
    const backend = seeded();
    backend.operations.approvals[0].order_ref = "JD20261217001\u202e";
    const page = await openApprovals(backend);
    const line = queue(page).locator(".ap-row__line", { hasText: "JD20261217001" });
    await line.waitFor();
    const time = (await line.textContent())!.split(" · ").pop()!;
    await expect(textDirection(line, time)).resolves.toBe("left-to-right");
  });
});

describe("approval channels", () => {
  it("keeps a store's unbroken 300-letter name inside its channel card", async () => {
    const backend = seeded();
    const name = "P".repeat(300);
    backend.operations.approval_channels[0].store_label = name;
    const page = await openApprovals(backend);
    const named = card(page, name);
    await named.waitFor();
    const [head, badge] = await Promise.all([
      named.locator(".ap-channel__identity").boundingBox(),
      named.locator(".ap-channel__head > :last-child").boundingBox(),
    ]);
    expect(head!.x + head!.width).toBeLessThanOrEqual(badge!.x);
    expect(await page.locator(".page-content").evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
  });

  it("switches monitoring and auto-approval, asks first, and opens and hides the window", async () => {
    const backend = seeded();
    const page = await openApprovals(backend, {
      configure_platform_approval_channel: ({ accountId, monitorEnabled, autoApproveEnabled }) => {
        const channel = backend.operations.approval_channels.find((entry) => entry.account_id === accountId)!;
        channel.monitor_enabled = Boolean(monitorEnabled);
        channel.auto_approve_enabled = Boolean(autoApproveEnabled);
        return backend.operations;
      },
      open_platform_approval_channel: () => backend.operations,
      hide_platform_approval_channel: () => backend.operations,
    });
    const jd = card(page, "京东家居旗舰店");
    const mt = card(page, "美团社区生鲜店");
    // Figures: the JD card takes its store's items; the Meituan card the item without a store id.
    expect(await jd.locator("dd").allInnerTexts()).toEqual(["2", "1", "0", "0"]);
    expect(await mt.getByText("连接异常").count()).toBe(0);
    expect(await mt.getByText("独立审批待登录").isVisible()).toBe(true);
    expect(await mt.getByText("审批窗口已打开，但独立审批档案尚未完成官方登录：请在审批窗口完成登录").isVisible()).toBe(true);
    expect(await mt.getByRole("switch", { name: "自动审核通过" }).isDisabled()).toBe(true);
    expect(await jd.getByText("平台当前待审核 2").isVisible()).toBe(true);
    // A platform list never read has no count yet.
    expect(await mt.getByText("平台当前待审核 未知").isVisible()).toBe(true);

    // Auto-approval on: a refused confirmation sends nothing. The question is
    // the page's own dialog, never the browser's.
    page.on("dialog", () => {
      throw new Error("the browser's own dialog must not open");
    });
    const question = page.getByRole("dialog", { name: "请确认" });
    await jd.getByRole("switch", { name: "自动审核通过" }).click({ force: true });
    await question
      .getByText("京东家居旗舰店：确定开启自动审核通过？当前检测到 2 项待审核，开启后也会逐单处理。只有取得平台回执才会记为完成。", { exact: true })
      .waitFor();
    await question.getByRole("button", { name: "取消" }).click();
    await question.waitFor({ state: "detached" });
    expect(argsOf("configure_platform_approval_channel")).toEqual([]);
    expect(await jd.getByRole("switch", { name: "自动审核通过" }).isChecked()).toBe(false);

    await jd.getByRole("switch", { name: "自动审核通过" }).click({ force: true });
    await question.getByRole("button", { name: "确定" }).click();
    await until(() => argsOf("configure_platform_approval_channel").length === 1);
    await until(() => jd.getByRole("switch", { name: "自动审核通过" }).isChecked());
    expect(await jd.getByText("自动审核 已接通").isVisible()).toBe(true);
    await until(() => toastWasShown(page, "审批监控与自动审核已开启"));

    // Monitoring off stops auto-approval too.
    await jd.getByRole("switch", { name: "获取待审核" }).click({ force: true });
    await until(() => argsOf("configure_platform_approval_channel").length === 2);
    expect(argsOf("configure_platform_approval_channel")).toEqual([
      { accountId: "acc-jd", monitorEnabled: true, autoApproveEnabled: true },
      { accountId: "acc-jd", monitorEnabled: false, autoApproveEnabled: false },
    ]);
    await until(() => jd.getByRole("switch", { name: "自动审核通过" }).isDisabled());

    await mt.getByRole("button", { name: "显示审批后台" }).click();
    await until(() => toastWasShown(page, "已显示独立审批后台"));
    expect(await page.getByText("已在系统浏览器打开千牛官方审核页", { exact: false }).count()).toBe(0);
    await mt.getByRole("button", { name: "隐藏审批后台，监控继续运行" }).click();
    await until(() => toastWasShown(page, "审批后台已隐藏，已开启的监控仍继续运行"));
    expect(argsOf("open_platform_approval_channel")).toEqual([{ accountId: "acc-mt" }]);
    expect(argsOf("hide_platform_approval_channel")).toEqual([{ accountId: "acc-mt" }]);
  });

  it("leaves a switch as the snapshot shows it when the change fails", async () => {
    const backend = seeded();
    const page = await openApprovals(backend, {
      configure_platform_approval_channel: () => {
        throw new Error("开启自动审核前必须先开启审批监控");
      },
    });
    const jd = card(page, "京东家居旗舰店");
    await jd.getByRole("switch", { name: "获取待审核" }).click({ force: true });
    await until(() => toastWasShown(page, "开启自动审核前必须先开启审批监控"));
    expect(await jd.getByRole("switch", { name: "获取待审核" }).isChecked()).toBe(true);
  });
});

describe("approval policies", () => {
  it("lists policies by priority, switches, edits, creates and deletes them", async () => {
    const backend = seeded();
    const saved: Array<Record<string, unknown>> = [];
    const page = await openApprovals(backend, {
      upsert_approval_policy: ({ input }) => {
        const policy = input as ApprovalPolicy & Record<string, unknown>;
        saved.push(policy);
        if (Number(policy.priority) > 10000) throw new Error("策略优先级必须在 -10000 到 10000 之间");
        const stored = { ...policy, id: policy.id ?? "policy-new", updated_at: new Date(approvalsNow()).toISOString() } as ApprovalPolicy;
        const list = backend.operations.approval_policies;
        const at = list.findIndex((entry) => entry.id === stored.id);
        if (at >= 0) list[at] = stored;
        else list.unshift(stored);
        return backend.operations;
      },
      delete_approval_policy: ({ policyId }) => {
        backend.operations.approval_policies = backend.operations.approval_policies.filter((entry) => entry.id !== policyId);
        return backend.operations;
      },
    });
    expect(await page.getByText("2 条策略启用").isVisible()).toBe(true);
    expect(await page.getByText("已配置 3 条策略，处方与审方默认转人工。").isVisible()).toBe(true);
    await page.getByRole("button", { name: "审批规则" }).click();
    const panel = page.getByRole("region", { name: "审批策略" });
    const rows = panel.locator(".ap-policy");
    await until(async () => (await rows.count()) === 3);
    expect(await panel.locator(".ap-policy__name").allInnerTexts()).toEqual(["高风险动作默认人工审核", "未发货地址自动通过", "价格变更自动拒绝"]);
    const address = rows.nth(1);
    expect(await address.locator(".ap-policy__condition").allInnerTexts()).toEqual(["发货状态 等于 未发货", "风险等级 属于集合 低、中", "金额 小于 500"]);
    expect(await address.locator(".ap-policy__more").innerText()).toBe("+2");
    expect(await rows.nth(2).getByText("无附加条件").isVisible()).toBe(true);

    // The row switch sends the whole policy with `enabled` changed.
    await rows.nth(2).getByRole("switch", { name: "启用" }).click({ force: true });
    await until(() => saved.length === 1);
    expect(saved[0]).toMatchObject({ id: "policy-off", name: "价格变更自动拒绝", enabled: true, priority: 20, task_types: ["price_change"], action: "auto_reject" });
    expect(saved[0].updated_at).toBeTypeOf("string");
    await until(() => visible(page.getByText("3 条策略启用")));

    // Edit: the working copy goes unchanged, without its time stamps.
    await address.getByRole("button", { name: "编辑审批策略" }).click();
    const editor = dialog(page);
    expect(await editor.getByRole("heading", { name: "编辑审批策略" }).isVisible()).toBe(true);
    await editor.getByRole("textbox", { name: "策略名称" }).fill("未发货地址自动通过（新版）");
    await editor.getByRole("spinbutton", { name: "优先级" }).fill("-5");
    expect(await editor.getByRole("spinbutton", { name: "优先级" }).inputValue()).toBe("0");
    await editor.getByRole("group", { name: "至少满足一个（可选）" }).getByRole("button", { name: "删除条件" }).first().click();
    await editor.getByRole("button", { name: "保存策略" }).click();
    await editor.waitFor({ state: "detached" });
    expect(saved[1]).toEqual({
      id: "policy-address",
      name: "未发货地址自动通过（新版）",
      enabled: true,
      priority: 0,
      task_types: ["address_change"],
      conditions: {
        all: [
          { field: "delivery_status", operator: "equals", value: "not_shipped" },
          { field: "risk", operator: "in", value: "low,medium" },
          { field: "amount", operator: "lt", value: "500" },
        ],
        any: [{ field: "platform", operator: "exists", value: "" }],
      },
      action: "auto_approve",
      note: "仅限未发货订单",
    });
    await until(() => toastWasShown(page, "审批自动化策略已保存"));

    // New: "全部审批类型" clears and disables the kinds; a refused save keeps the editor as typed.
    await panel.getByRole("button", { name: "新建策略" }).click();
    const created = dialog(page);
    expect(await created.getByRole("heading", { name: "新建审批策略" }).isVisible()).toBe(true);
    const save = created.getByRole("button", { name: "保存策略" });
    expect(await save.isDisabled()).toBe(true); // no name yet
    await created.getByRole("textbox", { name: "策略名称" }).fill("全局兜底");
    expect(await created.getByText("已选 1 项").isVisible()).toBe(true);
    await created.getByRole("checkbox", { name: "全部审批类型" }).check();
    expect(await created.getByText("当前覆盖全部类型").isVisible()).toBe(true);
    expect(await created.getByRole("checkbox", { name: "地址修改" }).isChecked()).toBe(false);
    expect(await created.getByRole("checkbox", { name: "地址修改" }).isDisabled()).toBe(true);
    await created.getByRole("checkbox", { name: "全部审批类型" }).uncheck();
    expect(await save.isDisabled()).toBe(true); // no kind
    await created.getByRole("checkbox", { name: "全部审批类型" }).check();
    await created.getByRole("combobox", { name: "命中后的处理" }).selectOption("auto_reject");
    await created.getByRole("group", { name: "必须同时满足" }).getByRole("combobox", { name: "条件字段" }).selectOption("risk");
    await created.getByRole("group", { name: "必须同时满足" }).getByRole("textbox", { name: "条件值" }).fill("high");
    await created.getByRole("spinbutton", { name: "优先级" }).fill("20000");
    await save.click();
    await until(() => toastWasShown(page, "策略优先级必须在 -10000 到 10000 之间"));
    expect(saved[2]).toEqual({
      name: "全局兜底",
      enabled: true,
      priority: 20000,
      task_types: ["*"],
      conditions: { all: [{ field: "risk", operator: "equals", value: "high" }], any: [] },
      action: "auto_reject",
      note: "",
    });
    expect(await created.getByRole("textbox", { name: "策略名称" }).inputValue()).toBe("全局兜底");
    await created.getByRole("spinbutton", { name: "优先级" }).fill("900");
    await save.click();
    await created.waitFor({ state: "detached" });
    await until(() => visible(panel.getByText("全局兜底")));
    expect(await panel.locator(".ap-policy__name").first().innerText()).toBe("全局兜底");

    // Delete asks first, in the page's own dialog; a refusal sends nothing.
    const question = page.getByRole("dialog", { name: "请确认" });
    await rows.first().getByRole("button", { name: "删除审批策略" }).click();
    await question.getByText("确定删除这条审批策略？", { exact: true }).waitFor();
    await question.getByRole("button", { name: "取消" }).click();
    await question.waitFor({ state: "detached" });
    expect(argsOf("delete_approval_policy")).toEqual([]);
    await rows.first().getByRole("button", { name: "删除审批策略" }).click();
    await question.getByRole("button", { name: "确定" }).click();
    await until(() => argsOf("delete_approval_policy").length === 1);
    expect(argsOf("delete_approval_policy")).toEqual([{ policyId: "policy-new" }]);
    await until(async () => (await panel.getByText("全局兜底").count()) === 0);
  });
});

/**
 * The time from a poll's answer reaching the page to the changed row of a
 * 2,000-item queue being drawn, over five polls. Each poll's answer is
 * stamped as it leaves the bridge, before the shell sees it.
 */
async function measureRerender(page: Page, backend: Backend): Promise<{ painted: number[]; updated: number[] }> {
  await queue(page).locator(".ap-row").nth(1999).waitFor({ state: "attached" });
  await page.evaluate(() => {
    const target = window as unknown as { __LUMORA_IPC__: { invoke: (c: string, a: unknown) => Promise<unknown> }; __pollAnsweredAt: number };
    const invoke = target.__LUMORA_IPC__.invoke.bind(target.__LUMORA_IPC__);
    target.__LUMORA_IPC__.invoke = (command, args) =>
      invoke(command, args).then((value) => {
        if (command === "poll_platform_sessions") target.__pollAnsweredAt = performance.now();
        return value;
      });
  });
  const painted: number[] = [];
  const updated: number[] = [];
  for (let round = 0; round < 5; round += 1) {
    const marker = `改名 ${round}`;
    backend.operations = {
      ...backend.operations,
      approvals: backend.operations.approvals.map((item, index) => (index === 1000 ? { ...item, title: marker } : item)),
    };
    const [update, paint] = await page.evaluate(
      (text) =>
        new Promise<[number, number]>((resolve) => {
          const target = window as unknown as { __pollAnsweredAt: number };
          const observer = new MutationObserver(() => {
            if (document.querySelectorAll(".ap-row__title")[1000]?.textContent !== text) return;
            observer.disconnect();
            const update = performance.now() - target.__pollAnsweredAt;
            requestAnimationFrame(() => setTimeout(() => resolve([update, performance.now() - target.__pollAnsweredAt]), 0));
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        }),
      marker,
    );
    updated.push(update);
    painted.push(paint);
  }
  return { painted, updated };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figures = (values: number[]) => `median ${median(values).toFixed(1)} ms (${values.map((value) => value.toFixed(1)).join(", ")})`;

// The bridge of the harness, for a page served from the built front end.
const kBuiltBridge = `
  window.__LUMORA_IPC__ = {
    invoke(command, args) {
      return window.__lumoraTestInvoke(command, args ?? {}).then((answer) => answer.ok ? answer.value : Promise.reject(answer.error));
    },
  };
`;

describe("browser demo", () => {
  it("edits a policy on the demo state, which a reload keeps", async () => {
    const demo = await openDemoApp();
    try {
      const page = demo.page;
      const open = async () => {
        await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /业务审批/ }).click();
        await page.getByRole("button", { name: "审批规则" }).click();
      };
      await open();
      expect(await page.getByText("还没有可用的处方审批通道").isVisible()).toBe(true);
      expect(await page.getByText("3 条策略启用").isVisible()).toBe(true);
      const row = page.locator(".ap-policy", { hasText: "高风险动作默认人工审核" });
      await row.getByRole("button", { name: "编辑审批策略" }).click();
      await dialog(page).getByRole("combobox", { name: "命中后的处理" }).selectOption("auto_reject");
      await dialog(page).getByRole("button", { name: "保存策略" }).click();
      await dialog(page).waitFor({ state: "detached" });
      await until(() => visible(row.getByText("自动拒绝")));
      await row.getByRole("switch", { name: "启用" }).click({ force: true });
      await until(() => visible(page.getByText("2 条策略启用")));
      await demo.reload();
      await open();
      await until(() => visible(page.locator(".ap-policy", { hasText: "高风险动作默认人工审核" }).getByText("自动拒绝")));
      expect(await page.getByText("2 条策略启用").isVisible()).toBe(true);
    } finally {
      await demo.close();
    }
  });
});

describe("re-render speed", () => {
  it("re-renders the shown view after a poll replaces a snapshot of 2,000 items and 2,000 products", async () => {
    const { app: big, operations } = largeSnapshots(2000);
    const backend: Backend = { snapshot: big, operations };

    // The development server, as the other browser tests run.
    const page = await openApprovals(backend);
    const dev = await measureRerender(page, backend);
    await app?.close();
    app = undefined;

    // The production build, as the program serves it (built once per run,
    // shared with the demo test).
    const server = await serveBuiltFrontEnd();
    const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ["--no-sandbox", "--disable-gpu", "--lang=zh-CN"] });
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, locale: "zh-CN", timezoneId: "Asia/Shanghai" });
      await context.exposeFunction("__lumoraTestInvoke", (command: string) => {
        if (command === "poll_platform_sessions") return { ok: true, value: { app: backend.snapshot, operations: backend.operations } };
        if (command === "get_customer_ai_model_status") return { ok: true, value: { enabled: false, route: "RULES_ONLY" } };
        return { ok: true, value: {} };
      });
      await context.addInitScript(kBuiltBridge);
      const built = await context.newPage();
      await built.goto(`http://127.0.0.1:${server.port}/`);
      await built.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /业务审批/ }).click();
      const production = await measureRerender(built, backend);
      console.log(
        "approvals re-render after a poll, 2,000 items + 2,000 products:\n" +
          `  built front end: drawn ${figures(production.painted)}; DOM updated ${figures(production.updated)}\n` +
          `  development server: drawn ${figures(dev.painted)}; DOM updated ${figures(dev.updated)}`,
      );
      // A generous sanity bound only; the figures themselves are reported.
      expect(median(production.painted)).toBeLessThan(2000);
    } finally {
      await browser.close();
      await server.close();
    }
  }, 240_000);
});
