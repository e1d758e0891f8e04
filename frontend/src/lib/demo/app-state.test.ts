import { beforeEach, describe, expect, it } from "vitest";
import { emulateCommand } from "./app-emulator";
import { emulateOperationsCommand } from "./operations-emulator";
import { draftOptionsOf, loadAppState, normaliseAppState } from "./app-state";
import { installMemoryStorage } from "./memory-storage";
import { kAppStateKey, kOperationsStateKey, type DemoRecord } from "./storage";

let items: Map<string, string>;
beforeEach(() => {
  items = installMemoryStorage();
});

const stored = (key: string) => JSON.parse(items.get(key) as string);

describe("fresh demo documents", () => {
  it("the first commands store an empty application state with the demo settings and three default policies", async () => {
    const snapshot = (await emulateCommand("bootstrap")) as DemoRecord;
    const operations = (await emulateOperationsCommand("bootstrap_operations")) as DemoRecord;

    for (const member of ["stores", "conversations", "messages", "rules", "knowledge", "replacements", "audit", "products", "learning_candidates"]) {
      expect(stored(kAppStateKey)[member], member).toEqual([]);
    }
    expect(snapshot.settings).toMatchObject({ ai_provider: "rules", confidence_threshold: 0.82, ai_base_url: "http://127.0.0.1:11434/v1", ai_mode: "legacy" });
    expect(snapshot.token_usage).toMatchObject({ totalTokens: 0, lastUsageAt: null });
    expect(Object.values(snapshot.stats).every((value) => value === 0)).toBe(true);

    expect(operations.approval_policies.map((policy: DemoRecord) => [policy.id, policy.priority, policy.action])).toEqual([
      ["policy-default-address-unshipped-auto", 0, "auto_approve"],
      ["policy-default-prescription-human", -200, "human"],
      ["policy-default-high-risk-human", -100, "human"],
    ]);
    expect(stored(kOperationsStateKey)).toMatchObject({ accounts: [], approvals: [], listing_drafts: [], inventory: [], approval_channels: [] });
    expect(operations.erp).toMatchObject({ provider: "未配置 ERP", status: "disconnected", sync_interval_minutes: 15, message: "尚未配置 ERP 连接" });
  });

  it("a document that is not JSON gives a fresh state for that call only, and the next store replaces it", async () => {
    items.set(kAppStateKey, "{not json");
    items.set(kOperationsStateKey, "[[[");
    const snapshot = (await emulateCommand("bootstrap")) as DemoRecord;
    expect(snapshot.stores).toEqual([]);
    expect(items.get(kAppStateKey)).toBe("{not json");
    expect(((await emulateOperationsCommand("bootstrap_operations")) as DemoRecord).approval_policies).toHaveLength(3);
    expect(items.get(kOperationsStateKey)).toBe("[[[");

    await emulateCommand("upsert_knowledge", { input: { title: "发货", answer: "48 小时内发货", approved: true } });
    expect(stored(kAppStateKey).knowledge).toHaveLength(1);
  });

  it("a result is a copy: changing it reaches neither storage nor the next result", async () => {
    const first = (await emulateCommand("bootstrap")) as DemoRecord;
    first.settings.ai_provider = "changed";
    first.rules.push({ id: "x" });
    const second = (await emulateCommand("bootstrap")) as DemoRecord;
    expect(second.settings.ai_provider).toBe("rules");
    expect(second.rules).toEqual([]);
  });
});

describe("loading and normalising the application state", () => {
  const store = (id: string, extra: DemoRecord = {}) => ({ id, name: id, platform: "京东", mode: "auto", ...extra });

  it("prunes stores that no account names and that have no primary account, with their data", () => {
    items.set(kOperationsStateKey, JSON.stringify({ accounts: [{ id: "a1", store_id: "kept" }] }));
    items.set(
      kAppStateKey,
      JSON.stringify({
        stores: [store("kept"), store("orphan"), store("primary", { primary_account_id: "acc-9" })],
        conversations: [{ id: "c1", store_id: "orphan", mode: "AUTO" }, { id: "c2", store_id: "kept", mode: "AUTO" }],
        messages: [{ id: "m1", conversation_id: "c1" }, { id: "m2", conversation_id: "c2" }],
        knowledge: [{ id: "k1", store_id: "orphan" }, { id: "k2", store_id: "kept" }],
        rules: [{ id: "r1", store_ids: ["orphan"] }],
        audit: [{ id: "e1" }],
      }),
    );
    const state = loadAppState();
    expect(state.stores.map((item: DemoRecord) => item.id)).toEqual(["kept", "primary"]);
    expect(state.conversations.map((item: DemoRecord) => item.id)).toEqual(["c2"]);
    expect(state.messages.map((item: DemoRecord) => item.id)).toEqual(["m2"]);
    expect(state.knowledge.map((item: DemoRecord) => item.id)).toEqual(["k2"]);
    expect(state.rules).toHaveLength(1);
    expect(state.audit).toHaveLength(1);
    expect(stored(kAppStateKey).stores).toHaveLength(2);
  });

  it("skips pruning when the operations document cannot be read", () => {
    items.set(kOperationsStateKey, "broken");
    items.set(kAppStateKey, JSON.stringify({ stores: [store("orphan")] }));
    expect(loadAppState().stores).toHaveLength(1);
  });

  it("fills older records and derives store status, draft options and settings", () => {
    const state = normaliseAppState({
      settings: { image_model: "black-forest-labs/FLUX.1-schnell", media_base_url: "https://api.openai.com/v1", vision_model: "gpt-4.1-mini", gateway_enabled: true },
      stores: [
        store("store-jd-demo", { runtime_state: "RUNNING_DEMO", can_start: true }),
        store("s2", { runtime_state: "BLOCKED", can_start: "yes" }),
        store("s3", { runtime_state: "STARTING" }),
        store("s4"),
      ],
      conversations: [
        { id: "c1", store_id: "s2", mode: "HUMAN" },
        { id: "c2", store_id: "s2", mode: "SEMI_AUTO", draft: "好的！", draft_options: [] },
        { id: "c3", store_id: "s2", mode: "AUTO", draft_options: ["a", " ", "a", "b", "c", "d", "e", "f"] },
      ],
      rules: [{ id: "r" }],
      knowledge: [{ id: "k", store_id: "s9" }],
    });
    expect(state.settings).toMatchObject({
      ai_mode: "gateway_active",
      media_base_url: "https://api.siliconflow.cn/v1",
      image_model: "Kwai-Kolors/Kolors",
      vision_model: "Qwen/Qwen3-VL-30B-A3B-Instruct",
      has_media_api_key: false,
    });
    expect(state.stores.map((item: DemoRecord) => [item.status, item.can_start, item.start_block_reason, item.primary_account_id])).toEqual([
      ["running", true, null, "account-jd-01"],
      ["attention", false, "主账号尚未验证，不能启动", null],
      ["connecting", false, "主账号尚未验证，不能启动", null],
      ["stopped", false, "主账号尚未验证，不能启动", null],
    ]);
    expect(state.stores[3]).toMatchObject({ runtime_state: "STOPPED", integration_kind: "DEMO" });
    expect(state.conversations.map((item: DemoRecord) => [item.review_pending, item.draft_options])).toEqual([
      [true, []],
      [false, ["好的！", "好的 我再帮您确认一下具体情况。", "您好，好的"]],
      [false, ["a", "b", "c", "d", "e"]],
    ]);
    expect(state.rules[0]).toMatchObject({ applies_to_all_stores: true, store_ids: [] });
    expect(state.knowledge[0]).toMatchObject({ applies_to_all_stores: false, store_ids: ["s9"] });
    expect(state.stats).toMatchObject({ active_stores: 1, total_stores: 4, adapter_alerts: 3, human_conversations: 1 });
  });

  it("builds draft options from a reply text", () => {
    const cases: Array<[string, string[]]> = [
      ["   ", []],
      ["您好～已经发货了！", ["您好～已经发货了！", "您好～已经发货了 我再帮您确认一下具体情况。", "您好，已经发货了"]],
      ["您好", ["您好", "您好 我再帮您确认一下具体情况。", "您好，"]],
    ];
    for (const [text, options] of cases) expect(draftOptionsOf(text), text).toEqual(options);
  });
});
