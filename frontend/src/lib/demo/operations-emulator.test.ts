import { beforeEach, describe, expect, it } from "vitest";
import { freshAppState } from "./app-state";
import { installMemoryStorage } from "./memory-storage";
import { emulateOperationsCommand } from "./operations-emulator";
import { readNumber } from "./policy-validation";
import { kAppStateKey, kOperationsStateKey, type DemoRecord } from "./storage";

let items: Map<string, string>;
beforeEach(() => {
  items = installMemoryStorage();
});

const failure = (promise: Promise<unknown>) => promise.then(() => "resolved", (error: Error) => error.message);
const ops = (command: string, args: DemoRecord = {}) => emulateOperationsCommand(command, args) as Promise<DemoRecord>;

const policy = (overrides: DemoRecord = {}): DemoRecord => ({
  name: " 大额退款转人工 ",
  enabled: 1,
  priority: 10,
  task_types: ["refund", " refund ", ""],
  conditions: { all: [{ field: " amount ", operator: "GT", value: " 200 " }], any: [{ field: "risk", operator: "exists", value: "ignored" }] },
  action: "human",
  note: "  ",
  ...overrides,
});

describe("approval policies", () => {
  it("stores a new policy at the front, trimmed and validated, and replaces one in place", async () => {
    let state = await ops("upsert_approval_policy", { input: policy({ priority: "3.6" }) });
    const [created] = state.approval_policies;
    expect(created).toMatchObject({
      name: "大额退款转人工",
      enabled: true,
      priority: 4,
      task_types: ["refund"],
      conditions: { all: [{ field: "amount", operator: "gt", value: "200" }], any: [{ field: "risk", operator: "exists", value: "" }] },
      action: "human",
      note: "",
    });
    expect(created.id).toMatch(/^policy-[0-9a-f-]{36}$/);
    expect(state.approval_policies).toHaveLength(4);

    state = await ops("upsert_approval_policy", { input: policy({ id: "policy-default-high-risk-human", name: "改名", task_types: ["*"], action: "auto_reject" }) });
    expect(state.approval_policies.map((item: DemoRecord) => item.name)).toEqual(["大额退款转人工", "未发货订单修改地址自动通过", "处方相关默认人工审核", "改名"]);

    state = await ops("delete_approval_policy", { policy_id: created.id });
    expect(state.approval_policies).toHaveLength(3);
  });

  it("refuses an invalid policy with the first failure's text and changes nothing", async () => {
    await ops("bootstrap_operations");
    const before = items.get(kOperationsStateKey);
    const cases: Array<[DemoRecord, string]> = [
      [{ name: "  " }, "策略名称不能为空"],
      [{ action: "approve", priority: 99999 }, "策略动作必须是自动通过、转人工或自动拒绝"],
      [{ priority: 10001 }, "策略优先级必须在 -10000 到 10000 之间"],
      [{ priority: "abc" }, "策略优先级必须在 -10000 到 10000 之间"],
      [{ priority: Number.POSITIVE_INFINITY }, "策略优先级必须在 -10000 到 10000 之间"],
      [{ task_types: [" ", ""] }, "至少选择一种审批类型"],
      [{ task_types: undefined }, "至少选择一种审批类型"],
      [{ conditions: { all: {}, any: [] } }, "策略条件 all 必须是数组"],
      [{ conditions: { all: [], any: null } }, "策略条件 any 必须是数组"],
      [{ conditions: { all: [{ field: "a", operator: "equals", value: "1" }, { field: " ", operator: "equals", value: "1" }], any: [] } }, "第 2 条必须条件缺少字段"],
      [{ conditions: { all: [], any: [{ field: "", operator: "equals", value: "1" }] } }, "第 1 条可选条件缺少字段"],
      [{ conditions: { all: [{ field: "a", operator: "like", value: "1" }], any: [] } }, "不支持的策略条件操作符：like"],
      [{ conditions: { all: [{ field: "a", operator: "", value: "1" }], any: [] } }, "不支持的策略条件操作符：空"],
      [{ conditions: { all: [{ field: "a", operator: "equals", value: " " }], any: [] } }, "策略条件“a”必须填写比较值"],
      [{ conditions: { all: [{ field: "a", operator: "in", value: ",，|" }], any: [] } }, "策略条件“a”的集合不能为空"],
      [{ conditions: { all: [{ field: "a", operator: "lte", value: "十" }], any: [] } }, "策略条件“a”必须填写数字"],
    ];
    for (const [overrides, text] of cases) {
      expect(await failure(ops("upsert_approval_policy", { input: policy(overrides) })), text).toBe(text);
    }
    expect(items.get(kOperationsStateKey)).toBe(before);
  });

  it("reads numbers from currency texts", () => {
    const cases: Array<[unknown, number | null]> = [
      [12.5, 12.5],
      [" ¥1,200 ", 1200],
      ["￥ 3.5", 3.5],
      ["$-7", -7],
      ["", 0],
      ["12元", null],
      [Number.NaN, null],
      [null, null],
      [true, null],
    ];
    for (const [value, number] of cases) expect(readNumber(value), String(value)).toBe(number);
  });
});

function seedApprovalsAndAccounts(): void {
  const approval = (id: string, store_label: string, platform: string) => ({ id, store_label, platform, status: "pending", execution_status: "awaiting_review" });
  items.set(
    kOperationsStateKey,
    JSON.stringify({
      accounts: [
        { id: "a1", store_id: "s1", platform: "京东", store_label: "京东店", verification_state: "UNVERIFIED", auto_reconnect: false },
        { id: "a1b", store_id: "s1", platform: "京东", store_label: "京东店", verification_state: "VERIFIED", adapter_state: "SEND_READY" },
        { id: "a2", store_id: "s2", platform: "美团", store_label: "美团店" },
      ],
      approvals: [approval("p1", "京东店", "京东"), approval("p2", "美团店", "美团"), approval("p3", "京东店", "美团")],
      listing_drafts: [{ id: "d1", store_id: "s1" }, { id: "d2", store_id: "s2", raw_input: { source_images: ["x.png"] } }],
    }),
  );
  items.set(
    kAppStateKey,
    JSON.stringify({
      ...freshAppState(),
      stores: [{ id: "s1", name: "京东店" }, { id: "s2", name: "美团店" }],
      conversations: [{ id: "c1", store_id: "s1" }, { id: "c2", store_id: "s2" }],
      messages: [{ id: "m1", conversation_id: "c1" }, { id: "m2", conversation_id: "c2" }],
      knowledge: [{ id: "k1", store_id: "s1" }],
      products: [{ id: "pr1", store_id: "s1" }, { id: "pr2", store_id: "s2" }],
    }),
  );
}

describe("accounts and approvals", () => {
  it("loads older accounts as unverified and never lets one start unless verified with a ready adapter", async () => {
    seedApprovalsAndAccounts();
    const state = await ops("bootstrap_operations");
    expect(state.accounts.map((account: DemoRecord) => [account.id, account.can_start, account.start_block_reason])).toEqual([
      ["a1", false, "账号尚未通过平台验证"],
      ["a1b", true, null],
      ["a2", false, "账号尚未通过平台验证"],
    ]);
    expect(state.accounts[2]).toMatchObject({ verification_state: "UNVERIFIED", login_status: "login_required", health_message: "旧演示状态已重置；账号尚未验证", adapter_state: "NOT_INSTALLED" });
    expect(state.listing_drafts.map((draft: DemoRecord) => draft.source_kind)).toEqual(["FORM", "PHOTO_ONLY"]);
  });

  it("removes an account's store everywhere: accounts, approvals, drafts and the store's application data", async () => {
    seedApprovalsAndAccounts();
    const state = await ops("remove_platform_account", { accountId: "a1" });
    expect(state.accounts.map((account: DemoRecord) => account.id)).toEqual(["a2"]);
    expect(state.approvals.map((approval: DemoRecord) => approval.id)).toEqual(["p2", "p3"]);
    expect(state.listing_drafts.map((draft: DemoRecord) => draft.id)).toEqual(["d2"]);
    const app = JSON.parse(items.get(kAppStateKey) as string);
    expect(app.stores.map((store: DemoRecord) => store.id)).toEqual(["s2"]);
    expect(app.messages.map((message: DemoRecord) => message.id)).toEqual(["m2"]);
    expect(app.knowledge).toEqual([]);
    expect(app.products.map((product: DemoRecord) => product.id)).toEqual(["pr2"]);
  });

  it("switches auto-reconnect and refuses an account it does not have", async () => {
    seedApprovalsAndAccounts();
    const state = await ops("account_set_auto_reconnect", { account_id: "a1", enabled: 1 });
    expect(state.accounts[0].auto_reconnect).toBe(true);
    expect(await failure(ops("account_set_auto_reconnect", { accountId: "ghost", enabled: true }))).toBe("账号不存在");
    expect(await failure(ops("remove_platform_account", { accountId: "ghost" }))).toBe("账号不存在");
    // The login commands open nothing and do not look at the account.
    expect((await ops("open_platform_login", { accountId: "ghost" })).accounts).toHaveLength(3);
  });

  it("decides an approval: approve, reject with or without a reason, any other decision", async () => {
    seedApprovalsAndAccounts();
    const cases: Array<[DemoRecord, DemoRecord]> = [
      [{ id: "p1", decision: "approve", reason: "ok" }, { status: "approved", execution_status: "queued_local", rejection_reason: null }],
      [{ id: "p1", decision: "reject", reason: "  " }, { status: "rejected", execution_status: "declined", rejection_reason: "未填写原因" }],
      [{ id: "p1", decision: "reject", reason: " 地址不符 " }, { status: "rejected", execution_status: "declined", rejection_reason: "地址不符" }],
      [{ id: "p1", decision: "later", reason: "x" }, { status: "rejected", execution_status: "declined", rejection_reason: null }],
    ];
    for (const [input, expected] of cases) {
      const state = await ops("review_automation", { input });
      expect(state.approvals[0], JSON.stringify(input)).toMatchObject({ ...expected, reviewer: "本机管理员" });
      expect(state.approvals[0].reviewed_at).toMatch(/Z$/);
    }
    expect(await failure(ops("review_automation", { input: { id: "nope", decision: "approve" } }))).toBe("审批任务不存在");
  });

  it("refuses the commands it does not know by name", async () => {
    for (const command of ["configure_platform_approval_channel", "open_platform_approval_channel", "poll_platform_sessions"]) {
      expect(await failure(ops(command, {}))).toBe(`未知运营命令：${command}`);
    }
  });
});
