import { beforeEach, describe, expect, it } from "vitest";
import { emulateCommand } from "./app-emulator";
import { freshAppState } from "./app-state";
import { installMemoryStorage } from "./memory-storage";
import { kAppStateKey, kOperationsStateKey, type DemoRecord } from "./storage";

let items: Map<string, string>;
beforeEach(() => {
  items = installMemoryStorage();
});

const stored = () => JSON.parse(items.get(kAppStateKey) as string) as DemoRecord;
const failure = (promise: Promise<unknown>) => promise.then(() => "resolved", (error: Error) => error.message);

/** One store "s1" (named by an account, so it is kept) in the given reply mode, plus whatever the case adds. */
function seed(replyMode: string, extra: DemoRecord = {}): void {
  items.set(kOperationsStateKey, JSON.stringify({ accounts: [{ id: "a1", store_id: "s1", verification_state: "UNVERIFIED" }] }));
  items.set(kAppStateKey, JSON.stringify({ ...freshAppState(), stores: [{ id: "s1", name: "京东旗舰店", mode: replyMode }], ...extra }));
}

const conversation = (mode: string) => ({ id: "c1", store_id: "s1", customer_name: "王女士", mode, unread: 2, draft: "旧草稿", draft_options: ["旧草稿"] });

async function simulate(text: string, conversationId?: string): Promise<DemoRecord> {
  return (await emulateCommand("simulate_incoming", { input: { store_id: "s1", customer_name: "王女士", text, conversation_id: conversationId } })) as DemoRecord;
}

describe("simulated customer messages", () => {
  it("opens a new conversation with the customer message, one reply and one audit entry", async () => {
    seed("auto");
    const state = await simulate("你好");
    expect(state.conversations).toHaveLength(1);
    const [opened] = state.conversations;
    expect(opened).toMatchObject({ unread: 1, preview: "你好", product_title: "未关联商品", mode: "DRAFT_WAIT", draft: "暂未找到足够可靠的已审核答案，请人工确认后发送。" });
    expect(opened.customer_ref).toMatch(/^LOCAL-\d{6}$/);
    expect(state.messages.map((message: DemoRecord) => [message.role, message.status, message.source, message.confidence])).toEqual([
      ["customer", "received", "AI 客服测试", null],
      ["assistant", "draft", "低置信度兜底", 0.35],
    ]);
    expect(state.messages[0].external_id).toMatch(/^sim-/);
    expect(state.messages[1].external_id).toMatch(/^decision-/);
    expect(state.audit).toEqual([expect.objectContaining({ event_type: "reply.drafted", store_name: "京东旗舰店", conversation_name: "王女士", confidence: 0.35 })]);
    expect(stored().conversations).toHaveLength(1);
  });

  // Each case: the store's reply mode, the conversation's mode, rules and knowledge, the text, and what follows.
  const cases: Array<{
    name: string;
    replyMode: string;
    mode: string;
    extra?: DemoRecord;
    text: string;
    expected: { status?: string; mode: string; review_pending: boolean; reply?: string; source?: string; confidence?: number | null; event: string };
  }> = [
    {
      name: "risk keyword in an automatic conversation is sent at once",
      replyMode: "auto",
      mode: "AUTO",
      text: "我要改地址",
      expected: { status: "sent", mode: "AUTO", review_pending: true, reply: "地址修改需要先核对订单当前状态，我先帮您记下，人工客服确认后再为您处理。", source: "风险提醒：改地址", confidence: 0.9, event: "reply.auto_sent" },
    },
    {
      name: "the same message for a store in draft mode leaves a draft",
      replyMode: "draft",
      mode: "AUTO",
      text: "我要改地址",
      expected: { status: "draft", mode: "HUMAN", review_pending: true, confidence: 0.9, event: "reply.drafted" },
    },
    {
      name: "a paused conversation decides no reply",
      replyMode: "auto",
      mode: "PAUSED",
      text: "我要退款",
      expected: { mode: "PAUSED", review_pending: false, confidence: null, source: "会话已由人工接管", event: "conversation.handoff" },
    },
    {
      name: "a human conversation without a risk keyword decides no reply",
      replyMode: "auto",
      mode: "HUMAN",
      text: "在吗",
      expected: { mode: "HUMAN", review_pending: true, confidence: null, source: "会话已由人工接管", event: "conversation.handoff" },
    },
    {
      name: "a human conversation with a risk keyword receives a drafted risk reply",
      replyMode: "auto",
      mode: "HUMAN",
      text: "我要投诉",
      expected: { status: "draft", mode: "HUMAN", review_pending: true, reply: "很抱歉给您带来困扰，我先把情况记录下来，人工客服会尽快核对并跟进。", event: "reply.drafted" },
    },
    {
      name: "an auto-send rule answers; the higher priority wins; replacements apply",
      replyMode: "auto",
      mode: "AUTO",
      extra: {
        rules: [
          { id: "low", name: "低", match_kind: "contains", pattern: "发货", response: "低优先级", priority: 1, enabled: true, auto_send: true },
          { id: "high", name: "发货时间", match_kind: "contains", pattern: "几天|发货", response: "亲，48小时内发货", priority: 5, enabled: true, auto_send: true },
        ],
        replacements: [{ id: "x", source: "亲", target: "您", scope: "outgoing", enabled: true }, { id: "y", source: "48", target: "XX", scope: "incoming", enabled: true }],
      },
      text: "什么时候发货",
      expected: { status: "sent", mode: "AUTO", review_pending: false, reply: "您，48小时内发货", source: "规则：发货时间", confidence: 1, event: "reply.auto_sent" },
    },
    {
      name: "a rule without auto-send in a semi-automatic store is drafted",
      replyMode: "semi_auto",
      mode: "AUTO",
      extra: { rules: [{ id: "r", name: "尺码", match_kind: "exact", pattern: "尺码", response: "请看详情页尺码表。", priority: 0, enabled: true, auto_send: true }] },
      text: "尺码",
      expected: { status: "draft", mode: "DRAFT_WAIT", review_pending: false, source: "规则：尺码", event: "reply.drafted" },
    },
    {
      name: "a matched rule with an empty response lets approved knowledge answer",
      replyMode: "auto",
      mode: "AUTO",
      extra: {
        rules: [{ id: "empty", name: "空", match_kind: "fallback", pattern: "", response: "", priority: 9, enabled: true, auto_send: false }],
        knowledge: [
          { id: "k0", title: "未审核", question: "保修多久 质保", answer: "不该出现", approved: false, applies_to_all_stores: true },
          { id: "k1", title: "保修", question: "保修多久", keywords: "质保", answer: "整机保修一年。", approved: true, store_ids: ["s1"] },
        ],
      },
      text: "保修多久，质保",
      expected: { status: "draft", mode: "DRAFT_WAIT", review_pending: false, reply: "整机保修一年。", source: "知识库：保修", confidence: 0.88, event: "reply.drafted" },
    },
    {
      name: "a regular expression that does not compile never matches",
      replyMode: "auto",
      mode: "AUTO",
      extra: { rules: [{ id: "bad", name: "坏", match_kind: "regex", pattern: "([", response: "不该出现", priority: 0, enabled: true, auto_send: true }] },
      text: "([",
      expected: { status: "draft", mode: "DRAFT_WAIT", review_pending: false, source: "低置信度兜底", confidence: 0.35, event: "reply.drafted" },
    },
  ];

  for (const testCase of cases) {
    it(testCase.name, async () => {
      seed(testCase.replyMode, { conversations: [conversation(testCase.mode)], ...testCase.extra });
      const state = await simulate(testCase.text, "c1");
      const [after] = state.conversations;
      const { expected } = testCase;
      expect(after).toMatchObject({ mode: expected.mode, review_pending: expected.review_pending, unread: 3, preview: testCase.text });
      if (expected.confidence === null) expect(after.confidence).toBeNull();
      else if (expected.confidence !== undefined) expect(after.confidence).toBeCloseTo(expected.confidence, 9);
      if (expected.source) expect(after.decision_source).toBe(expected.source);
      expect(state.audit[0].event_type).toBe(expected.event);
      const replies = state.messages.filter((message: DemoRecord) => message.role === "assistant");
      if (expected.status === undefined) {
        expect(replies).toEqual([]);
        expect(after).toMatchObject({ draft: "", draft_options: [] });
        return;
      }
      expect(replies).toHaveLength(1);
      expect(replies[0].status).toBe(expected.status);
      if (expected.reply) expect(replies[0].text).toBe(expected.reply);
      expect(after.draft).toBe(expected.status === "sent" ? "" : replies[0].text);
    });
  }

  it("counts a matched rule's hit also when knowledge gave the reply, and offers draft options in a semi-automatic conversation", async () => {
    seed("semi_auto", {
      conversations: [conversation("AUTO")],
      rules: [{ id: "r", name: "空", match_kind: "contains", pattern: "颜色", response: "", priority: 0, enabled: true, hit_count: 4 }],
    });
    const state = await simulate("有什么颜色", "c1");
    expect(state.rules[0].hit_count).toBe(5);
    expect(state.conversations[0].draft_options).toEqual([
      "暂未找到足够可靠的已审核答案，请人工确认后发送。",
      "暂未找到足够可靠的已审核答案，请人工确认后发送 我再帮您确认一下具体情况。",
      "您好，暂未找到足够可靠的已审核答案，请人工确认后发送",
    ]);
  });
});

describe("other application commands", () => {
  it("keeps the newest 200 audit entries", async () => {
    seed("auto");
    for (let i = 0; i < 201; i += 1) await emulateCommand("set_store_reply_mode", { storeId: "s1", mode: i % 2 ? "auto" : "draft" });
    const audit = stored().audit as DemoRecord[];
    expect(audit).toHaveLength(200);
    // Entry 201 (i = 200, "draft") is the newest.
    expect(audit[0].summary).toBe("客服回复方式已切换为仅人工确认");
    expect(audit[199].summary).toBe("客服回复方式已切换为自动回复");
  });

  it("switches a store's reply mode, refusing an unknown mode or store and changing nothing", async () => {
    seed("auto");
    const state = (await emulateCommand("set_store_reply_mode", { store_id: "s1", mode: " SEMI_AUTO " })) as DemoRecord;
    expect(state.stores[0].mode).toBe("semi_auto");
    expect(state.audit[0]).toMatchObject({ event_type: "store.reply_mode_changed", decision: "ignored", source: "人工控制", conversation_name: "-" });
    const before = items.get(kAppStateKey);
    expect(await failure(emulateCommand("set_store_reply_mode", { storeId: "s1", mode: "fast" }))).toBe("不支持的客服模式");
    expect(await failure(emulateCommand("set_store_reply_mode", { storeId: "nope", mode: "auto" }))).toBe("店铺不存在");
    expect(items.get(kAppStateKey)).toBe(before);
  });

  it("answers a command it does not know with its name", async () => {
    for (const command of ["upsert_product", "get_shared_image_service_status", "save_ai_provider_key"]) {
      expect(await failure(emulateCommand(command, {}))).toBe(`未知命令：${command}`);
    }
  });

  it("saves settings without ever storing a key", async () => {
    seed("auto");
    let state = (await emulateCommand("save_settings", { input: { reply_delay_ms: 500, api_key: "sk-secret", media_api_key: "" } })) as DemoRecord;
    expect(state.settings).toMatchObject({ reply_delay_ms: 500, has_api_key: true, has_media_api_key: false });
    expect(items.get(kAppStateKey)).not.toContain("sk-secret");
    expect(items.get(kAppStateKey)).not.toContain('"api_key"');
    state = (await emulateCommand("save_settings", { input: { clear_api_key: true, api_key: "sk-2", media_api_key: "m-1", gateway_enabled: true } })) as DemoRecord;
    expect(state.settings).toMatchObject({ has_api_key: false, has_media_api_key: true, ai_mode: "gateway_active" });
  });

  it("saves a training entry in place or at the front and drops the learning candidate it came from", async () => {
    seed("auto", { knowledge: [{ id: "k1", title: "旧" }], learning_candidates: [{ id: "m-7" }, { id: "m-8" }] });
    let state = (await emulateCommand("upsert_knowledge", { input: { title: "新", answer: "好", source_message_id: "m-7" } })) as DemoRecord;
    expect(state.knowledge.map((entry: DemoRecord) => entry.title)).toEqual(["新", "旧"]);
    expect(state.learning_candidates).toEqual([{ id: "m-8" }]);
    state = (await emulateCommand("upsert_knowledge", { input: { id: "k1", title: "改" } })) as DemoRecord;
    expect(state.knowledge.map((entry: DemoRecord) => entry.title)).toEqual(["新", "改"]);
    state = (await emulateCommand("delete_knowledge", { knowledgeId: "k1" })) as DemoRecord;
    expect(state.knowledge).toHaveLength(1);
  });

  it("marks a conversation read or reviewed", async () => {
    seed("auto", { conversations: [{ ...conversation("HUMAN"), review_pending: true }] });
    let state = (await emulateCommand("mark_conversation_read", { conversationId: "c1" })) as DemoRecord;
    expect(state.conversations[0]).toMatchObject({ unread: 0, review_pending: true });
    state = (await emulateCommand("mark_conversation_reviewed", { conversation_id: "c1" })) as DemoRecord;
    expect(state.conversations[0]).toMatchObject({ unread: 0, review_pending: false });
  });
});

describe("message lists", () => {
  // Conversation c1 with 120 messages a minute apart, stored out of time
  // order at one place (m-60 after m-61), and c2 with two.
  function seedLong(): void {
    const at = (n: number) => new Date(Date.UTC(2026, 4, 3, 0, 0, 0) + n * 60_000).toISOString();
    const messages: DemoRecord[] = [];
    for (let n = 1; n <= 120; n += 1) messages.push({ id: `m-${n}`, conversation_id: "c1", role: "customer", text: `#${n}`, status: "received", created_at: at(n) });
    messages.splice(59, 2, messages[60], messages[59]);
    messages.push({ id: "n-1", conversation_id: "c2", created_at: at(1) }, { id: "n-2", conversation_id: "c2", created_at: at(2) });
    seed("auto", { conversations: [conversation("AUTO"), { ...conversation("AUTO"), id: "c2" }], messages });
  }
  const page = (args: DemoRecord) => emulateCommand("load_older_messages", args) as Promise<DemoRecord>;
  const ids = (messages: DemoRecord[]) => messages.map((message) => message.id);

  it("carries each conversation's newest two in every snapshot, and keeps them all stored", async () => {
    seedLong();
    const booted = (await emulateCommand("bootstrap")) as DemoRecord;
    expect(ids(booted.messages)).toEqual(["m-119", "m-120", "n-1", "n-2"]);
    const read = (await emulateCommand("mark_conversation_read", { conversationId: "c1" })) as DemoRecord;
    expect(ids(read.messages)).toEqual(["m-119", "m-120", "n-1", "n-2"]);
    expect(stored().messages).toHaveLength(122);
  });

  it("pages back through one conversation, oldest first, in time order, until nothing is older", async () => {
    seedLong();
    let answer = await page({ conversationId: "c1", beforeMessageId: "m-118" });
    expect(ids(answer.messages)).toEqual(Array.from({ length: 50 }, (_, index) => `m-${68 + index}`));
    expect(answer.has_more).toBe(true);
    answer = await page({ conversationId: "c1", beforeMessageId: "m-68" });
    expect(ids(answer.messages).slice(40, 44)).toEqual(["m-58", "m-59", "m-60", "m-61"]);
    expect(answer.has_more).toBe(true);
    answer = await page({ conversation_id: "c1", before_message_id: "m-18" });
    expect([ids(answer.messages), answer.has_more]).toEqual([Array.from({ length: 17 }, (_, index) => `m-${index + 1}`), false]);
    expect(await page({ conversationId: "c1", beforeMessageId: "m-1" })).toEqual({ messages: [], has_more: false });
  });

  it("refuses an unknown conversation or a message of another one, and stores nothing", async () => {
    seedLong();
    const before = items.get(kAppStateKey);
    expect(await failure(page({ conversationId: "c9", beforeMessageId: "m-5" }))).toBe("会话 c9 不存在");
    expect(await failure(page({ conversationId: "c1", beforeMessageId: "n-2" }))).toBe("消息 n-2 不在会话 c1 中");
    expect(items.get(kAppStateKey)).toBe(before);
  });
});
