import { describe, expect, it } from "vitest";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import { installableVersion } from "./shell-actions";
import type { ShellActions, ShellCommands, SoftwareUpdateStatus } from "../lib/shell-actions";
import { newProviderProfileId } from "../lib/snapshot/ai-service";
import { createCommandAppliers } from "./start-sequence";
import { createApprovalActions } from "../features/approvals/api/approval-commands";
import { createModelCenterActions } from "../features/ai-service/api/model-center-commands";
import {
  createCustomerServiceActions,
  kSimulationNotProcessedText,
  kSimulationStoreStoppedText,
} from "../features/customer-service/api/customer-service-commands";
import { createKnowledgeActions } from "../features/knowledge/api/knowledge-commands";
import { createSettingsActions } from "../features/settings/api/settings-commands";
import { createSoftwareUpdateActions } from "../features/settings/api/software-update";

type Answer = (args: Record<string, unknown>) => unknown;

interface FakeOptions {
  desktop?: boolean;
  answers?: Record<string, Answer>;
  snapshot?: AppSnapshot | null;
  operations?: OperationsSnapshot | null;
  modelCenter?: unknown;
  softwareUpdate?: SoftwareUpdateStatus | null;
  confirm?: boolean;
}

/** Every feature's actions as the shell wires them, plus the shell's own entry points. */
type WiredActions = ShellActions & {
  checkUpdate(quiet: boolean): Promise<void>;
  refreshProductKnowledge(): Promise<void>;
};

// The shell around the features' actions: records every command (and through
// which of the two calls it went), every toast, every question and every
// state change.
function fakeShell(options: FakeOptions = {}) {
  const calls: Array<{ via: "app" | "ops"; command: string; args: Record<string, unknown> }> = [];
  const toasts: Array<[string, string]> = [];
  const busy: string[] = [];
  const confirmations: string[] = [];
  const state = {
    snapshot: options.snapshot ?? null,
    operations: options.operations ?? null,
    modelCenter: (options.modelCenter ?? null) as unknown,
    productKnowledge: null as unknown[] | null,
    selectedId: "unset" as string | null,
    view: "overview",
    autoOpenAccountId: null as string | null,
    softwareUpdate: options.softwareUpdate ?? null,
    updateBusy: [] as boolean[],
    fullLoads: 0,
  };
  const answers = options.answers ?? {};
  const call = (via: "app" | "ops") => async (command: string, args?: Record<string, unknown>) => {
    calls.push({ via, command, args: args ?? {} });
    const answer = answers[command];
    if (!answer) throw new Error(`Command ${command} not found`);
    return answer(args ?? {});
  };
  const showToast = (text: string, tone: "success" | "error" | "info" = "success") => void toasts.push([text, tone]);
  const runBusy = <T,>(command: string, operation: () => Promise<T>) => {
    busy.push(command);
    return operation();
  };
  const setSnapshot = (next: AppSnapshot) => void (state.snapshot = next);
  const setOperations = (next: OperationsSnapshot) => void (state.operations = next);
  const parts = { desktop: options.desktop ?? true, callCommand: call("app"), callOperationsCommand: call("ops"), runBusy, showToast };
  const shell: ShellCommands = {
    ...parts,
    ...createCommandAppliers({ ...parts, setSnapshot, setOperations }),
    confirm: async (question) => {
      confirmations.push(question.text);
      return options.confirm ?? true;
    },
  };
  const update = createSoftwareUpdateActions({
    ...shell,
    updateStatus: (next) => void (state.softwareUpdate = next(state.softwareUpdate)),
    setUpdateBusy: (value) => void state.updateBusy.push(value),
    now: () => new Date("2026-03-01T08:00:00.000Z"),
  });
  const actions: WiredActions = {
    ...createCustomerServiceActions({
      ...shell,
      getSnapshot: () => state.snapshot,
      setSnapshot,
      setOperations,
      setSelectedId: (id) => void (state.selectedId = id),
      setView: (view) => void (state.view = view),
      setAutoOpenAccountId: (id) => void (state.autoOpenAccountId = id),
      fullLoad: async () => void (state.fullLoads += 1),
    }),
    ...createApprovalActions(shell),
    ...createKnowledgeActions(shell, (list) => void (state.productKnowledge = list)),
    ...createModelCenterActions(shell, (center) => void (state.modelCenter = center)),
    ...createSettingsActions(shell),
    onCheckUpdate: () => update.checkUpdate(false),
    onInstallUpdate: () => update.installUpdate(state.softwareUpdate),
    checkUpdate: update.checkUpdate,
  };
  return { actions, calls, toasts, busy, confirmations, state };
}

const tagged = (command: string) => () => ({ tag: command });

describe("handler table", () => {
  // handler call | command | args | call used | member replaced by the result | toast
  type Row = {
    run: (a: WiredActions) => Promise<unknown> | void;
    command: string;
    args: Record<string, unknown>;
    via: "app" | "ops";
    replaces: "snapshot" | "operations" | "modelCenter" | null;
    toast: [string, string] | null;
  };
  const rows: Row[] = [
    { run: (a) => a.onSetStoreReplyMode("s1", "draft"), command: "set_store_reply_mode", args: { storeId: "s1", mode: "draft" }, via: "app", replaces: "snapshot", toast: ["客服回复方式已更新", "success"] },
    { run: (a) => a.onMarkConversationReviewed("c1"), command: "mark_conversation_reviewed", args: { conversationId: "c1" }, via: "app", replaces: "snapshot", toast: ["已标记为人工已处理", "success"] },
    { run: (a) => a.onMarkConversationRead("c1"), command: "mark_conversation_read", args: { conversationId: "c1" }, via: "app", replaces: "snapshot", toast: null },
    { run: (a) => a.onUpsertKnowledge({ title: "t" } as never), command: "upsert_knowledge", args: { input: { title: "t" } }, via: "app", replaces: "snapshot", toast: ["知识已保存", "success"] },
    { run: (a) => a.onTrain({ title: "t" } as never), command: "upsert_knowledge", args: { input: { title: "t" } }, via: "app", replaces: "snapshot", toast: ["培训内容已保存，已立即用于该店铺后续回复", "success"] },
    { run: (a) => a.onDeleteKnowledge("k1"), command: "delete_knowledge", args: { knowledgeId: "k1" }, via: "app", replaces: "snapshot", toast: ["知识已删除", "success"] },
    { run: (a) => a.onSave({ redact_logs: true }), command: "save_settings", args: { input: { redact_logs: true } }, via: "app", replaces: "snapshot", toast: ["设置已保存", "success"] },
    { run: (a) => a.onCreateProduct({ title: "p" }), command: "upsert_product", args: { input: { title: "p" } }, via: "app", replaces: "snapshot", toast: ["商品已保存", "success"] },
    { run: (a) => a.onCreateAcceptanceProduct({ title: "p" }), command: "upsert_product", args: { input: { title: "p" } }, via: "app", replaces: "snapshot", toast: ["验收商品已保存", "success"] },
    { run: (a) => a.onAutoReconnectAccount("a1", false), command: "account_set_auto_reconnect", args: { accountId: "a1", enabled: false }, via: "ops", replaces: "operations", toast: ["自动重连策略已更新", "success"] },
    { run: (a) => a.onOpenAccountLogin("a1"), command: "open_platform_login", args: { accountId: "a1" }, via: "ops", replaces: "operations", toast: ["已打开独立 Chromium 官方登录窗口，等待本机核对", "success"] },
    { run: (a) => a.onHideAccountLogin("a1"), command: "hide_platform_login", args: { accountId: "a1" }, via: "ops", replaces: "operations", toast: ["登录窗口已转入离屏后台，平台轮询保持运行", "success"] },
    { run: (a) => a.onReview({ id: "r1", decision: "approve" }), command: "review_automation", args: { input: { id: "r1", decision: "approve" } }, via: "ops", replaces: "operations", toast: ["审批已处理；平台项目需取得真实回执才显示完成", "success"] },
    { run: (a) => a.onReview({ id: "r1", decision: "reject" }), command: "review_automation", args: { input: { id: "r1", decision: "reject" } }, via: "ops", replaces: "operations", toast: ["审批已在本地拒绝", "success"] },
    { run: (a) => a.onUpsertPolicy({ name: "p" } as never), command: "upsert_approval_policy", args: { input: { name: "p" } }, via: "ops", replaces: "operations", toast: ["审批自动化策略已保存", "success"] },
    { run: (a) => a.onDeletePolicy("p1"), command: "delete_approval_policy", args: { policyId: "p1" }, via: "ops", replaces: "operations", toast: ["审批策略已删除", "success"] },
    { run: (a) => a.onConfigureChannel("a1", true, true), command: "configure_platform_approval_channel", args: { accountId: "a1", monitorEnabled: true, autoApproveEnabled: true }, via: "ops", replaces: "operations", toast: ["审批监控与自动审核已开启", "success"] },
    { run: (a) => a.onConfigureChannel("a1", true, false), command: "configure_platform_approval_channel", args: { accountId: "a1", monitorEnabled: true, autoApproveEnabled: false }, via: "ops", replaces: "operations", toast: ["审批监控已开启，自动审核保持关闭", "success"] },
    { run: (a) => a.onConfigureChannel("a1", false, false), command: "configure_platform_approval_channel", args: { accountId: "a1", monitorEnabled: false, autoApproveEnabled: false }, via: "ops", replaces: "operations", toast: ["审批监控已停止", "success"] },
    { run: (a) => a.onHideChannel("a1"), command: "hide_platform_approval_channel", args: { accountId: "a1" }, via: "ops", replaces: "operations", toast: ["审批后台已隐藏，已开启的监控仍继续运行", "success"] },
    { run: (a) => a.onOpenChannel("a-tb"), command: "open_platform_approval_channel", args: { accountId: "a-tb" }, via: "ops", replaces: "operations", toast: ["已显示独立审批后台", "success"] },
    { run: (a) => a.onOpenChannel("a-jd"), command: "open_platform_approval_channel", args: { accountId: "a-jd" }, via: "ops", replaces: "operations", toast: ["已显示独立审批后台", "success"] },
    { run: (a) => a.onSaveModelProfile({ modelId: "m" }), command: "save_ai_model_profile", args: { input: { modelId: "m" } }, via: "app", replaces: "modelCenter", toast: ["模型档案已保存", "success"] },
    { run: (a) => a.onDeleteModel("m1"), command: "delete_ai_model", args: { modelProfileId: "m1" }, via: "app", replaces: "modelCenter", toast: ["模型已删除，历史调用记录已保留", "success"] },
    { run: (a) => a.onAutoConfigure("sk-1"), command: "auto_configure_ai_key", args: { apiKey: "sk-1" }, via: "app", replaces: "modelCenter", toast: ["已根据你的 Key 自动配好文字与图片模型", "success"] },
    { run: (a) => a.onDeleteProvider("p1"), command: "delete_ai_provider", args: { providerProfileId: "p1" }, via: "app", replaces: "modelCenter", toast: ["中转站已删除，名下模型与密钥已一并清理", "success"] },
  ];

  it("sends each command with camelCase arguments, replaces the right member and toasts", async () => {
    const operations = {
      accounts: [
        { id: "a-tb", platform: "淘宝/天猫" },
        { id: "a-jd", platform: "京东咚咚" },
      ],
    } as unknown as OperationsSnapshot;
    for (const row of rows) {
      const shell = fakeShell({ operations, answers: { [row.command]: tagged(row.command) } });
      const before = { snapshot: shell.state.snapshot, operations: shell.state.operations, modelCenter: shell.state.modelCenter };
      await row.run(shell.actions);
      const label = `${row.command} ${JSON.stringify(row.args)}`;
      expect(shell.calls, label).toEqual([{ via: row.via, command: row.command, args: row.args }]);
      for (const member of ["snapshot", "operations", "modelCenter"] as const) {
        if (member === row.replaces) expect(shell.state[member], label).toEqual({ tag: row.command });
        else expect(shell.state[member], label).toBe(before[member]);
      }
      expect(shell.toasts, label).toEqual(row.toast ? [row.toast] : []);
    }
  });

  it("runs an approved local task, refreshes the approvals and says whether the task was done or refused", async () => {
    const approvals = (execution_status: string, rejection_reason: string | null) =>
      ({ approvals: [{ id: "t1", execution_status, rejection_reason }] }) as unknown as OperationsSnapshot;
    // the item after the run | toast
    const cases: Array<[OperationsSnapshot, [string, string]]> = [
      [approvals("completed_local", null), ["本地任务已执行完成；未调用真实平台", "success"]],
      [approvals("failed", "库存记录不存在"), ["本地执行失败：库存记录不存在", "error"]],
    ];
    for (const [after, toast] of cases) {
      const shell = fakeShell({ answers: { execute_workflow_task: tagged("execute_workflow_task"), bootstrap_operations: () => after } });
      await expect(shell.actions.onExecuteTask("t1")).resolves.toBe(after);
      expect(shell.calls).toEqual([
        { via: "app", command: "execute_workflow_task", args: { taskId: "t1" } },
        { via: "ops", command: "bootstrap_operations", args: {} },
      ]);
      expect(shell.state.snapshot).toEqual({ tag: "execute_workflow_task" });
      expect(shell.state.operations).toBe(after);
      expect(shell.toasts).toEqual([toast]);
    }

    // A refused run (the task is no longer approved) is the command's text; nothing is refreshed.
    const refused = fakeShell({ answers: { execute_workflow_task: () => Promise.reject("任务必须先审批通过，当前状态为 REJECTED") } });
    await expect(refused.actions.onExecuteTask("t1")).rejects.toBe("任务必须先审批通过，当前状态为 REJECTED");
    expect(refused.calls.map((call) => call.command)).toEqual(["execute_workflow_task"]);
    expect(refused.toasts).toEqual([["任务必须先审批通过，当前状态为 REJECTED", "error"]]);

    const demo = fakeShell({ desktop: false });
    await expect(demo.actions.onExecuteTask("t1")).rejects.toThrow("浏览器演示页不能执行本地任务");
    expect(demo.calls).toEqual([]);
  });

  it("shows an applier's failure as an error toast, keeps the snapshot and fails", async () => {
    const snapshot = { stores: [] } as unknown as AppSnapshot;
    const shell = fakeShell({ snapshot, answers: { set_store_reply_mode: () => Promise.reject("店铺不存在") } });
    await expect(shell.actions.onSetStoreReplyMode("s9", "auto")).rejects.toBe("店铺不存在");
    expect(shell.state.snapshot).toBe(snapshot);
    expect(shell.toasts).toEqual([["店铺不存在", "error"]]);
  });

  it("hands a link to the system browser and toasts what the program said", async () => {
    const shell = fakeShell({ answers: { open_web_address: () => "已在系统浏览器打开链接" } });
    await shell.actions.onOpenLink("https://rx.example.test/1");
    expect(shell.calls).toEqual([{ via: "app", command: "open_web_address", args: { address: "https://rx.example.test/1" } }]);
    expect(shell.toasts).toEqual([["已在系统浏览器打开链接", "info"]]);
    const refused = fakeShell({ answers: { open_web_address: () => Promise.reject("无法打开链接：只能打开 http 或 https 网址") } });
    await refused.actions.onOpenLink("javascript:alert(1)");
    expect(refused.toasts).toEqual([["无法打开链接：只能打开 http 或 https 网址", "error"]]);
  });

  it("asks for older messages plainly: the page comes back as it is, nothing else changes", async () => {
    const page = { messages: [{ id: "m1", conversation_id: "c1" }], has_more: true };
    const shell = fakeShell({ answers: { load_older_messages: () => page } });
    await expect(shell.actions.onLoadOlderMessages("c1", "m2")).resolves.toEqual(page);
    expect(shell.calls).toEqual([{ via: "app", command: "load_older_messages", args: { conversationId: "c1", beforeMessageId: "m2" } }]);
    expect([shell.toasts, shell.busy, shell.state.snapshot]).toEqual([[], [], null]);
  });

  it("leaves a plain handler's failure to the view", async () => {
    const shell = fakeShell({
      answers: {
        mark_conversation_read: () => Promise.reject(new Error("会话不存在")),
        load_older_messages: () => Promise.reject("消息 m9 不在会话 c1 中"),
      },
    });
    await expect(shell.actions.onMarkConversationRead("c9")).rejects.toThrow("会话不存在");
    await expect(shell.actions.onLoadOlderMessages("c1", "m9")).rejects.toBe("消息 m9 不在会话 c1 中");
    await expect(shell.actions.onSaveModelProfile({})).rejects.toThrow("Command save_ai_model_profile not found");
    expect(shell.toasts).toEqual([]);
    expect(shell.busy).toEqual([]);
  });

  it("toggles a store without waiting and swallows its already toasted failure", async () => {
    const shell = fakeShell({ answers: { toggle_store: () => Promise.reject("平台未登录") } });
    expect(shell.actions.onToggleStore("s1")).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.calls).toEqual([{ via: "app", command: "toggle_store", args: { storeId: "s1" } }]);
    expect(shell.toasts).toEqual([["平台未登录", "error"]]);
  });

  it("sends a store's toggle, a task's review and a handled mark once while the first is unanswered, and again after it", async () => {
    // The back end answers only when the test lets it: a double click lands
    // while the first command is still out (a busy database, a platform page).
    const held: Array<() => void> = [];
    const later = () => new Promise((resolve) => held.push(() => resolve({})));
    const shell = fakeShell({ answers: { toggle_store: later, review_automation: later, mark_conversation_reviewed: later } });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const sent = (command: string) => shell.calls.filter((call) => call.command === command).map((call) => call.args);

    shell.actions.onToggleStore("s1");
    shell.actions.onToggleStore("s1");
    shell.actions.onToggleStore("s2");
    const first = shell.actions.onReview({ id: "t1", decision: "approve" });
    const second = shell.actions.onReview({ id: "t1", decision: "approve" });
    const marks = [shell.actions.onMarkConversationReviewed("c1"), shell.actions.onMarkConversationReviewed("c1")];
    await settle();
    expect(sent("toggle_store")).toEqual([{ storeId: "s1" }, { storeId: "s2" }]);
    expect(sent("review_automation")).toEqual([{ input: { id: "t1", decision: "approve" } }]);
    expect(sent("mark_conversation_reviewed")).toEqual([{ conversationId: "c1" }]);

    held.splice(0).forEach((answer) => answer());
    await Promise.all([first, second, ...marks]);
    await settle();
    expect(shell.toasts.filter(([, tone]) => tone === "error")).toEqual([]);
    // Once answered, the seller's next click is a new command.
    shell.actions.onToggleStore("s1");
    void shell.actions.onReview({ id: "t1", decision: "reject" });
    await settle();
    expect(sent("toggle_store")).toEqual([{ storeId: "s1" }, { storeId: "s2" }, { storeId: "s1" }]);
    expect(sent("review_automation")).toHaveLength(2);
    held.splice(0).forEach((answer) => answer());
  });

  it("refuses real-store actions outside the desktop program and sends nothing", async () => {
    const shell = fakeShell({ desktop: false });
    shell.actions.onToggleStore("s1");
    await shell.actions.onAddStore({ name: "新店", platform: "美团", account_label: "", mode: "auto" });
    // A refused send fails, so that the composer keeps the seller's text.
    await expect(shell.actions.onSend("c1", "您好")).rejects.toThrow("浏览器演示页不能向真实客户发送消息");
    expect(shell.calls).toEqual([]);
    expect(shell.toasts).toEqual([
      ["浏览器演示页不能启动或停止真实平台。请打开桌面程序“Lumora”操作真实店铺。", "error"],
      ["浏览器演示页不能添加并登录真实店铺。请打开桌面程序“Lumora”操作真实店铺。", "error"],
      ["浏览器演示页不能向真实客户发送消息。请打开桌面程序“Lumora”操作真实店铺。", "error"],
    ]);
  });

  it("sends a manual reply in the desktop program", async () => {
    const shell = fakeShell({ answers: { send_manual_reply: tagged("send_manual_reply") } });
    await shell.actions.onSend("c1", "您好，已为您加急");
    expect(shell.calls).toEqual([{ via: "app", command: "send_manual_reply", args: { conversationId: "c1", text: "您好，已为您加急" } }]);
    expect(shell.busy).toEqual(["send_manual_reply"]);
    expect(shell.toasts).toEqual([["回复处理完成；真实平台会话只有取得页面回执才显示已发送", "success"]]);
  });

  it("selects the simulated message's conversation and shows the inbox", async () => {
    const result = {
      conversations: [
        { id: "c-old", store_id: "s1", updated_at: "2026-03-01T07:00:00Z" },
        { id: "c-new", store_id: "s1", updated_at: "2026-03-01T07:30:00+00:00" },
        { id: "c-mid", store_id: "s1", updated_at: "2026-03-01T07:10:00Z" },
      ],
    };
    let answer: object = result;
    const shell = fakeShell({ answers: { simulate_incoming: () => answer } });
    const input = { store_id: "s1", customer_name: "测试顾客", text: "你好" };
    await expect(shell.actions.onSimulate(input)).resolves.toBe("c-new");
    expect(shell.state).toMatchObject({ selectedId: "c-new", view: "inbox", snapshot: result });
    expect(shell.calls[0]).toEqual({ via: "app", command: "simulate_incoming", args: { input } });
    expect(shell.toasts).toEqual([["AI 客服测试消息已处理", "success"]]);

    // Carrying on in that conversation: the answer holds the new message.
    answer = { ...result, messages: [{ id: "m-new", conversation_id: "c-old" }] };
    await expect(shell.actions.onSimulate({ ...input, conversation_id: "c-old" })).resolves.toBe("c-old");
    expect(shell.state.selectedId).toBe("c-old");
  });

  it("tells the seller when the store stopped while the test carried on in its conversation", async () => {
    // A stopped store answers the snapshot unchanged: the conversation got
    // no new message, whatever another conversation got meanwhile.
    const before = {
      conversations: [{ id: "c-test", store_id: "s1", updated_at: "2026-03-01T07:00:00Z" }],
      messages: [{ id: "m1", conversation_id: "c-test" }, { id: "m2", conversation_id: "c-test" }],
    };
    const after = { ...before, messages: [...before.messages, { id: "m3", conversation_id: "c-buyer" }] };
    const shell = fakeShell({ snapshot: before as unknown as AppSnapshot, answers: { simulate_incoming: () => after } });
    const input = { store_id: "s1", conversation_id: "c-test", customer_name: "测试顾客", text: "还在吗" };
    await expect(shell.actions.onSimulate(input)).rejects.toThrow(kSimulationStoreStoppedText);
    expect(shell.toasts).toEqual([[kSimulationStoreStoppedText, "error"]]);
    expect(shell.state).toMatchObject({ selectedId: "unset", view: "overview" });
    expect(kSimulationStoreStoppedText.startsWith("店铺未运行，消息未处理")).toBe(true);
  });

  it("takes up no conversation that was there before or belongs to another store", async () => {
    // A stopped store makes no conversation: the latest one is a real
    // buyer's, and the newest new one is another store's.
    const before = { conversations: [{ id: "c-buyer", store_id: "s1", updated_at: "2026-03-01T07:00:00Z" }] };
    const after = {
      conversations: [
        { id: "c-buyer", store_id: "s1", updated_at: "2026-03-01T09:00:00Z" },
        { id: "c-other", store_id: "s2", updated_at: "2026-03-01T08:00:00Z" },
      ],
    };
    const shell = fakeShell({ snapshot: before as unknown as AppSnapshot, answers: { simulate_incoming: () => after } });
    const input = { store_id: "s1", customer_name: "测试顾客", text: "你好" };
    await expect(shell.actions.onSimulate(input)).rejects.toThrow(kSimulationNotProcessedText);
    expect(shell.state).toMatchObject({ selectedId: "unset", view: "overview", snapshot: after });
    expect(shell.toasts).toEqual([[kSimulationNotProcessedText, "error"]]);
  });

  it("asks before deleting and does nothing when declined", async () => {
    const declined = fakeShell({ confirm: false });
    await declined.actions.onDeleteKnowledge("k1");
    await declined.actions.onDeleteProductKnowledge("pk1");
    expect(declined.calls).toEqual([]);
    expect(declined.confirmations).toEqual(["确定删除这条知识？", "确定删除这份产品知识？已沉淀的旧客服知识不会被删除。"]);
  });

  it("reloads product knowledge after the product-knowledge handlers, then toasts", async () => {
    const shell = fakeShell({
      answers: {
        analyze_product_knowledge: () => ({ id: "pk1" }),
        save_product_knowledge: () => ({ id: "pk1", confirmed: true }),
        delete_product_knowledge: () => null,
        get_product_knowledge: () => [{ id: "pk1" }],
      },
    });
    await expect(shell.actions.onAnalyzeProductKnowledge({ name: "椅子", knowledge_version: 2 })).resolves.toEqual({ id: "pk1" });
    await expect(shell.actions.onSaveProductKnowledge({ id: "pk1" })).resolves.toEqual({ id: "pk1", confirmed: true });
    await shell.actions.onDeleteProductKnowledge("pk1");
    expect(shell.calls.map((call) => `${call.command} ${JSON.stringify(call.args)}`)).toEqual([
      'analyze_product_knowledge {"input":{"name":"椅子"},"knowledgeVersion":2}',
      "get_product_knowledge {}",
      'save_product_knowledge {"input":{"id":"pk1"}}',
      "get_product_knowledge {}",
      'delete_product_knowledge {"knowledgeId":"pk1"}',
      "get_product_knowledge {}",
    ]);
    expect(shell.state.productKnowledge).toEqual([{ id: "pk1" }]);
    expect(shell.toasts).toEqual([
      ["产品资料已自动整理，等待人工确认", "info"],
      ["产品知识已确认并保存", "success"],
      ["产品知识已删除", "info"],
    ]);
  });

  it("reloads everything after an account was removed, and only then", async () => {
    const shell = fakeShell({ answers: { remove_platform_account: tagged("remove_platform_account") } });
    await shell.actions.onRemoveAccount("a1");
    expect(shell.state.fullLoads).toBe(1);
    expect(shell.toasts).toEqual([["店铺、登录账号及其本地业务数据已删除", "success"]]);
    const failing = fakeShell();
    await expect(failing.actions.onRemoveAccount("a1")).rejects.toThrow();
    expect(failing.state.fullLoads).toBe(0);
  });

  it("answers false when the login window could not be opened", async () => {
    const shell = fakeShell();
    await expect(shell.actions.onOpenAccountLogin("a1")).resolves.toBe(false);
    expect(shell.toasts).toEqual([["Command open_platform_login not found", "error"]]);
  });

  it("opens a customer-service page under the busy indicator and shows its message", async () => {
    const shell = fakeShell({ answers: { open_platform_customer_service: () => ({ message: "已打开京东咚咚客服页", ok: true }) } });
    await expect(shell.actions.onOpenAccountCustomerService("a1", "chat")).resolves.toEqual({ message: "已打开京东咚咚客服页", ok: true });
    expect(shell.calls).toEqual([{ via: "ops", command: "open_platform_customer_service", args: { accountId: "a1", surface: "chat" } }]);
    expect(shell.busy).toEqual(["open_platform_customer_service"]);
    expect(shell.toasts).toEqual([["已打开京东咚咚客服页", "info"]]);

    const failing = fakeShell();
    await expect(failing.actions.onOpenAccountCustomerService("a1", "chat")).rejects.toThrow();
    expect(failing.toasts).toEqual([["Command open_platform_customer_service not found", "error"]]);
  });
});

describe("model centre handlers", () => {
  const center = (providers: Array<{ id: string; displayName: string; baseUrl: string }>) => ({ providers, models: [], recentCalls: [] });

  it("gives a new provider its own id and saves the trimmed key to that id, then reloads", async () => {
    const saved = center([{ id: "p-old", displayName: "中转站", baseUrl: "https://relay.example" }]);
    const shell = fakeShell({
      answers: { save_ai_provider_profile: () => saved, save_ai_provider_key: () => null, get_ai_model_center: () => ({ reloaded: true }) },
    });
    const input = { displayName: "中转站", baseUrl: "https://relay.example", protocol: "openai_compatible", apiKey: "  sk-abc  " };
    await expect(shell.actions.onSaveModelProvider(input)).resolves.toBe(saved);
    const [profileCall, keyCall, reload] = shell.calls;
    const profile = (profileCall.args as { input: Record<string, unknown> }).input;
    expect(profile).toEqual({ id: expect.stringMatching(/^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/), displayName: "中转站", baseUrl: "https://relay.example", protocol: "openai_compatible" });
    // The key goes to the id the front end chose, never to a namesake found in the answer.
    expect(keyCall).toEqual({ via: "app", command: "save_ai_provider_key", args: { input: { providerProfileId: profile.id, apiKey: "sk-abc", clear: false } } });
    expect(reload.command).toBe("get_ai_model_center");
    expect(shell.state.modelCenter).toEqual({ reloaded: true });
    expect(shell.toasts).toEqual([["Provider 与 API Key 已安全保存", "success"]]);
  });

  it("saves no key when it is blank, and keeps an id the form already has", async () => {
    const shell = fakeShell({ answers: { save_ai_provider_profile: () => center([]), get_ai_model_center: () => center([]) } });
    await shell.actions.onSaveModelProvider({ id: "custom-given", displayName: "x", baseUrl: "https://x.example", apiKey: "   " });
    expect(shell.calls.map((call) => call.command)).toEqual(["save_ai_provider_profile", "get_ai_model_center"]);
    expect(shell.calls[0].args).toEqual({ input: { id: "custom-given", displayName: "x", baseUrl: "https://x.example" } });
    expect(shell.toasts).toEqual([["Provider 已保存", "success"]]);
  });

  it("gives every new provider a different id", () => {
    const ids = new Set(Array.from({ length: 20 }, () => newProviderProfileId()));
    expect(ids.size).toBe(20);
    expect(newProviderProfileId(() => new Uint8Array(16).fill(0xff))).toBe("custom-ffffffff-ffff-4fff-bfff-ffffffffffff");
  });

  it("shows the saved profile when its key cannot be saved, and fails with the key's error", async () => {
    const shell = fakeShell({
      answers: {
        save_ai_provider_profile: () => center([]),
        save_ai_provider_key: () => Promise.reject(new Error("密钥存储不可用")),
        get_ai_model_center: () => ({ reloaded: true }),
      },
    });
    await expect(shell.actions.onSaveModelProvider({ id: "custom-1", displayName: "x", baseUrl: "https://x.example", apiKey: "sk" })).rejects.toThrow("密钥存储不可用");
    expect(shell.calls.map((call) => call.command)).toEqual(["save_ai_provider_profile", "save_ai_provider_key", "get_ai_model_center"]);
    expect(shell.state.modelCenter).toEqual({ reloaded: true });
    expect(shell.toasts).toEqual([]);
  });

  it("does not save the key when the profile save fails", async () => {
    const shell = fakeShell({ answers: { save_ai_provider_profile: () => Promise.reject("API 地址无效") } });
    await expect(shell.actions.onSaveModelProvider({ displayName: "x", baseUrl: "ftp://x", apiKey: "sk" })).rejects.toBeDefined();
    expect(shell.calls.map((call) => call.command)).toEqual(["save_ai_provider_profile"]);
    expect(shell.toasts).toEqual([]);
  });

  it("words key saves by whether they clear, reloads after tests, and toasts a failed reload", async () => {
    const shell = fakeShell({
      answers: {
        save_ai_model_key: () => null,
        save_ai_provider_key: () => null,
        test_ai_model_connection: () => ({ ok: true }),
        test_ai_provider_connection: () => ({ ok: false }),
      },
    });
    await shell.actions.onSaveModelKey({ modelProfileId: "m1", apiKey: "k", clear: false });
    await shell.actions.onSaveModelKey({ modelProfileId: "m1", clear: true });
    await shell.actions.onSaveProviderKey({ providerProfileId: "p1", apiKey: "k", clear: false });
    await shell.actions.onSaveProviderKey({ providerProfileId: "p1", clear: true });
    await expect(shell.actions.onTestModel("m1")).resolves.toEqual({ ok: true });
    await expect(shell.actions.onTestProvider("p1", "gpt")).resolves.toEqual({ ok: false });
    expect(shell.calls.filter((call) => call.command.startsWith("test_")).map((call) => call.args)).toEqual([
      { modelProfileId: "m1" },
      { providerProfileId: "p1", modelId: "gpt" },
    ]);
    // get_ai_model_center has no answer here: each reload failure is shown, muted by the toast stack in the shell.
    expect(shell.toasts.filter(([, tone]) => tone === "success")).toEqual([
      ["模型 Key 已加密保存", "success"],
      ["模型 Key 已清除", "success"],
      ["中转站 Key 已加密保存", "success"],
      ["中转站 Key 已清除", "success"],
    ]);
    expect(shell.toasts).toContainEqual(["AI 模型中心读取失败：Command get_ai_model_center not found", "error"]);
  });
});

describe("adding a store", () => {
  const store = (id: string, primary: string | null) => ({ id, primary_account_id: primary });
  const input = { name: "新店", platform: "美团", account_label: "店长", mode: "auto" };

  function addStoreShell(options: { primary?: string | null; accounts?: Array<{ id: string; store_id: string }>; answers?: Record<string, Answer> }) {
    return fakeShell({
      snapshot: { stores: [store("s1", "a1")] } as unknown as AppSnapshot,
      answers: {
        add_store: () => ({ stores: [store("s1", "a1"), store("s2", options.primary ?? null)] }),
        bootstrap_operations: () => ({ accounts: options.accounts ?? [] }),
        open_platform_login: tagged("open_platform_login"),
        ...options.answers,
      },
    });
  }

  it("creates the store, refreshes the accounts, opens the primary account's login and reloads", async () => {
    const shell = addStoreShell({ primary: "a2", accounts: [{ id: "a1", store_id: "s1" }, { id: "a3", store_id: "s2" }, { id: "a2", store_id: "s2" }] });
    await shell.actions.onAddStore(input);
    expect(shell.calls).toEqual([
      { via: "app", command: "add_store", args: { input } },
      { via: "ops", command: "bootstrap_operations", args: {} },
      { via: "ops", command: "open_platform_login", args: { accountId: "a2" } },
    ]);
    expect(shell.busy).toEqual(["add_store", "open_platform_login"]);
    expect(shell.state).toMatchObject({ view: "inbox", autoOpenAccountId: "a2", fullLoads: 1, operations: { tag: "open_platform_login" } });
    expect(shell.toasts).toEqual([["店铺已创建，已打开主账号官方登录窗口", "success"]]);
  });

  it("falls back to the store's first account when the primary one is missing", async () => {
    const shell = addStoreShell({ primary: "a-gone", accounts: [{ id: "a1", store_id: "s1" }, { id: "a3", store_id: "s2" }] });
    await shell.actions.onAddStore(input);
    expect(shell.calls[2].args).toEqual({ accountId: "a3" });
  });

  it("reports each later failure and stops there", async () => {
    type Case = { name: string; shell: ReturnType<typeof addStoreShell>; toast: string; fullLoads: number };
    const cases: Case[] = [
      {
        name: "accounts refresh fails",
        shell: addStoreShell({ answers: { bootstrap_operations: () => Promise.reject("数据库忙") } }),
        toast: "店铺已创建，但账号状态刷新失败：数据库忙",
        fullLoads: 1,
      },
      {
        name: "no new store in the result",
        shell: addStoreShell({ answers: { add_store: () => ({ stores: [store("s1", "a1")] }) } }),
        toast: "店铺已创建，但无法定位新店铺；请到 AI 客服页的店铺条里手动打开登录",
        fullLoads: 0,
      },
      {
        name: "no account for the store",
        shell: addStoreShell({ primary: "a9", accounts: [{ id: "a1", store_id: "s1" }] }),
        toast: "店铺已创建，但未找到对应主账号；请到 AI 客服页的店铺条里检查绑定",
        fullLoads: 0,
      },
    ];
    for (const { name, shell, toast, fullLoads } of cases) {
      await shell.actions.onAddStore(input);
      expect(shell.toasts, name).toEqual([[toast, "error"]]);
      expect(shell.state.fullLoads, name).toBe(fullLoads);
      expect(shell.state.view, name).toBe("inbox");
      expect(shell.calls.some((call) => call.command === "open_platform_login"), name).toBe(false);
    }
  });

  it("still reloads when the login window fails, and keeps the dialog's work done", async () => {
    const shell = addStoreShell({
      primary: "a2",
      accounts: [{ id: "a2", store_id: "s2" }],
      answers: { open_platform_login: () => Promise.reject("登录窗口启动失败") },
    });
    await expect(shell.actions.onAddStore(input)).resolves.toBeUndefined();
    expect(shell.state).toMatchObject({ autoOpenAccountId: null, fullLoads: 1 });
    expect(shell.toasts).toEqual([["登录窗口启动失败", "error"]]);
  });

  it("passes a failed creation on to the dialog", async () => {
    const shell = addStoreShell({ answers: { add_store: () => Promise.reject("店铺名称不能为空") } });
    await expect(shell.actions.onAddStore(input)).rejects.toBe("店铺名称不能为空");
    expect(shell.calls.map((call) => call.command)).toEqual(["add_store"]);
    expect(shell.state).toMatchObject({ view: "overview", fullLoads: 0 });
  });
});

describe("software update", () => {
  const available = (overrides: Partial<SoftwareUpdateStatus> = {}): SoftwareUpdateStatus => ({
    currentVersion: "0.3.242",
    state: "UPDATE_AVAILABLE",
    latestVersion: "0.4.0",
    releaseNotes: "<b>修复</b>",
    publishedAt: null,
    installerUrl: "https://updates.example/lumora.deb",
    sha256: "ab",
    signatureVerified: true,
    mandatory: false,
    downloadSizeBytes: 10,
    checkedAt: "2026-03-01T07:00:00.000Z",
    error: null,
    ...overrides,
  });

  it("tells about a new version only when the user asked", async () => {
    const quiet = fakeShell({ answers: { check_for_update: () => available() } });
    await quiet.actions.checkUpdate(true);
    expect(quiet.state.softwareUpdate).toEqual(available());
    expect(quiet.toasts).toEqual([]);

    const loud = fakeShell({ answers: { check_for_update: () => available() } });
    await loud.actions.onCheckUpdate();
    expect(loud.toasts).toEqual([["发现新版本 v0.4.0，可在系统设置中安装", "info"]]);

    const upToDate = fakeShell({ answers: { check_for_update: () => available({ state: "UP_TO_DATE" }) } });
    await upToDate.actions.onCheckUpdate();
    expect(upToDate.toasts).toEqual([]);
  });

  it("records the first failure and keeps a known status on later ones", async () => {
    const shell = fakeShell({ answers: { check_for_update: () => Promise.reject(new Error("网络不可用")) } });
    await shell.actions.checkUpdate(true);
    expect(shell.state.softwareUpdate).toEqual({
      currentVersion: "0.3.242",
      state: "FAILED",
      latestVersion: null,
      releaseNotes: "",
      publishedAt: null,
      installerUrl: null,
      sha256: null,
      signatureVerified: false,
      mandatory: false,
      downloadSizeBytes: null,
      checkedAt: "2026-03-01T08:00:00.000Z",
      error: "网络不可用",
    });

    const known = available();
    const later = fakeShell({ softwareUpdate: known, answers: { check_for_update: () => Promise.reject("超时") } });
    await later.actions.onCheckUpdate();
    expect(later.state.softwareUpdate).toBe(known);
    expect(later.toasts).toEqual([]);
  });

  it.each([
    ["a verified update", {}, "0.4.0"],
    ["an update whose signature was not verified", { signatureVerified: false }, null],
    ["no update", { state: "UP_TO_DATE" }, null],
    ["an update without a version", { latestVersion: null }, null],
  ])("offers installation for %s", (_label, overrides, expected) => {
    expect(installableVersion(available(overrides as Partial<SoftwareUpdateStatus>))).toBe(expected);
  });

  it("does not check outside the desktop program", async () => {
    const shell = fakeShell({ desktop: false });
    await shell.actions.onCheckUpdate();
    expect(shell.calls).toEqual([]);
  });

  it("asks before installing, in the words that fit the update", async () => {
    const optional = fakeShell({ softwareUpdate: available(), confirm: false });
    await optional.actions.onInstallUpdate();
    const mandatory = fakeShell({ softwareUpdate: available({ mandatory: true }), confirm: false });
    await mandatory.actions.onInstallUpdate();
    expect([...optional.confirmations, ...mandatory.confirmations]).toEqual([
      "发现 v0.4.0，现在下载并安装吗？安装前会校验发布签名和文件完整性。",
      "发现必须更新 v0.4.0，现在下载并安装吗？",
    ]);
    expect([...optional.calls, ...mandatory.calls]).toEqual([]);
  });

  it("installs only an available update and shows the installer's message", async () => {
    for (const status of [null, available({ state: "UP_TO_DATE" }), available({ latestVersion: null })]) {
      const idle = fakeShell({ softwareUpdate: status });
      await idle.actions.onInstallUpdate();
      expect(idle.confirmations).toEqual([]);
    }
    const shell = fakeShell({
      softwareUpdate: available(),
      answers: { download_and_install_update: () => ({ state: "STARTED", version: "0.4.0", installerPath: "/tmp/x", message: "安装程序已启动" }) },
    });
    await shell.actions.onInstallUpdate();
    expect(shell.calls).toEqual([{ via: "app", command: "download_and_install_update", args: { version: "0.4.0" } }]);
    expect(shell.toasts).toEqual([["安装程序已启动", "info"]]);
    expect(shell.state.updateBusy).toEqual([true, false]);
  });

  it("marks the status failed with the error when the installation fails", async () => {
    const shell = fakeShell({
      softwareUpdate: available(),
      answers: { download_and_install_update: () => Promise.reject("客户端未内置发布签名公钥") },
    });
    await shell.actions.onInstallUpdate();
    expect(shell.state.softwareUpdate).toEqual(available({ state: "FAILED", error: "客户端未内置发布签名公钥" }));
    expect(shell.toasts).toEqual([["客户端未内置发布签名公钥", "error"]]);
    expect(shell.state.updateBusy).toEqual([true, false]);
  });
});
