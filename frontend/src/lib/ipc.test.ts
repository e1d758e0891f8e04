import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage } from "./demo/memory-storage";
import {
  callCommand,
  callOperationsCommand,
  errorText,
  holdPollSnapshots,
  isBridgeWaitLimit,
  isDesktopMode,
  readAiBilling,
  type CommandArgs,
} from "./ipc";

type Call = { command: string; args: CommandArgs; held?: string };

function installBridge(answer: (call: Call) => Promise<unknown>): Call[] {
  const calls: Call[] = [];
  globalThis.__LUMORA_IPC__ = {
    invoke(command, args, held) {
      const call: Call = held === undefined ? { command, args } : { command, args, held };
      calls.push(call);
      return answer(call);
    },
  };
  return calls;
}

afterEach(() => {
  delete globalThis.__LUMORA_IPC__;
  holdPollSnapshots("", undefined, undefined);
});

describe("with the program's bridge (desktop mode)", () => {
  it("sends the command and its arguments and gives the JSON result", async () => {
    const calls = installBridge(async ({ command }) => ({ answeredBy: command }));
    expect(isDesktopMode()).toBe(true);

    await expect(callCommand("add_store", { storeName: "旗舰店" })).resolves.toEqual({ answeredBy: "add_store" });
    await expect(callOperationsCommand("bootstrap_operations")).resolves.toEqual({ answeredBy: "bootstrap_operations" });

    // An absent argument object goes out as an empty object.
    expect(calls).toEqual([
      { command: "add_store", args: { storeName: "旗舰店" } },
      { command: "bootstrap_operations", args: {} },
    ]);
  });

  it("fails with the back end's error text, also when the bridge throws at once", async () => {
    installBridge(async () => Promise.reject("店铺名称不能为空"));
    const refused = await callCommand("add_store", {}).catch(errorText);
    expect(refused).toBe("店铺名称不能为空");

    globalThis.__LUMORA_IPC__ = {
      invoke() {
        throw new Error("Command plugin:window|set_title not allowed by ACL");
      },
    };
    const thrown = await callCommand("plugin:window|set_title").catch(errorText);
    expect(thrown).toBe("Command plugin:window|set_title not allowed by ACL");
  });
});

describe("a command answering with the application snapshot", () => {
  const held = {
    stats: { pending: 1 },
    conversations: [{ id: "c1" }, { id: "c2" }],
    messages: [
      { id: "m1", conversation_id: "c1" },
      { id: "m2", conversation_id: "c2" },
    ],
    rules: [{ id: "r1" }],
  };
  // The same state whole: c2 read and moved first, r2 added after r1.
  const whole = {
    stats: { pending: 0 },
    conversations: [{ id: "c2", unread: 0 }, { id: "c1" }],
    messages: [
      { id: "m1", conversation_id: "c1" },
      { id: "m2", conversation_id: "c2" },
    ],
    rules: [{ id: "r1" }, { id: "r2" }],
  };
  const since = (revision: string, after: string | null = null) => ({
    app_since: revision,
    delta: {
      delta: true,
      app: { stats: { pending: 0 } },
      lists: { rules: { items: [{ after: "r1", item: { id: "r2" } }], removed: [] } },
      conversations: [{ after, conversation: { id: "c2", unread: 0 } }],
      messages: [{ after: "m1", message: { id: "m2", conversation_id: "c2" } }],
      removed: [],
      customer_messages: [],
    },
  });

  it("names the poll's revision and gives the whole snapshot from what changed since", async () => {
    const calls = installBridge(async () => since("rev-1"));
    // Nothing held yet: the answer is not taken as one since a revision.
    await expect(callCommand("mark_conversation_read", { conversationId: "c2" })).resolves.toEqual(since("rev-1"));
    holdPollSnapshots("rev-1", held, {});
    const answer = await callCommand("mark_conversation_read", { conversationId: "c2" });
    expect(JSON.stringify(answer)).toBe(JSON.stringify(whole));
    // Before the first poll nothing is named; then the poll's revision.
    expect(calls.map((call) => call.held)).toEqual([undefined, "rev-1"]);
  });

  it("passes whole answers and answers since another revision through unchanged", async () => {
    holdPollSnapshots("rev-1", held, {});
    installBridge(async ({ command }) => (command === "toggle_store" ? whole : since("rev-0")));
    await expect(callCommand("toggle_store", { storeId: "s1" })).resolves.toEqual(whole);
    await expect(callCommand("set_conversation_mode", {})).resolves.toEqual(since("rev-0"));
  });

  it("reads the whole snapshot when what changed does not fit what is held", async () => {
    holdPollSnapshots("rev-1", held, {});
    const calls = installBridge(async ({ command }) =>
      command === "poll_platform_sessions" ? { app: whole, operations: {} } : since("rev-1", "c-unknown"),
    );
    await expect(callCommand("mark_conversation_read", { conversationId: "c2" })).resolves.toEqual(whole);
    expect(calls.map((call) => call.command)).toEqual(["mark_conversation_read", "poll_platform_sessions"]);
  });
});

describe("a command answering with the operations snapshot", () => {
  const app = { stats: { pending: 1 } };
  const held = {
    accounts: [{ id: "a1", status: "OK" }],
    listing_drafts: [{ id: "d1" }, { id: "d2", status: "DRAFT" }, { id: "d3" }],
    products: [{ id: "p1" }],
  };
  // The same state whole: d2 reviewed and moved first, d3 deleted, the account changed.
  const whole = {
    accounts: [{ id: "a1", status: "EXPIRED" }],
    listing_drafts: [{ id: "d2", status: "NEEDS_REVIEW" }, { id: "d1" }],
    products: [{ id: "p1" }],
  };
  const since = (revision: string, after: string | null = null) => ({
    operations_since: revision,
    delta: {
      delta: true,
      app: {},
      operations: { accounts: whole.accounts },
      operation_lists: { listing_drafts: { items: [{ after, item: { id: "d2", status: "NEEDS_REVIEW" } }], removed: ["d3"] } },
      lists: {},
      conversations: [],
      messages: [],
      removed: [],
      customer_messages: [],
    },
  });

  it("gives the whole operations snapshot from what changed since the poll's revision, and passes others through", async () => {
    holdPollSnapshots("rev-1", app, held);
    const calls = installBridge(async ({ command }) =>
      command === "review_listing_draft" ? since("rev-1") : command === "toggle_store" ? since("rev-0") : whole,
    );
    const answer = await callOperationsCommand("review_listing_draft", { input: { id: "d2" } });
    // Byte for byte, members in the held order.
    expect(JSON.stringify(answer)).toBe(JSON.stringify(whole));
    await expect(callOperationsCommand("toggle_store", {})).resolves.toEqual(since("rev-0"));
    await expect(callOperationsCommand("check_account_health", {})).resolves.toEqual(whole);
    expect(calls.map((call) => call.held)).toEqual(["rev-1", "rev-1", "rev-1"]);
    // What is held stays the poll's: a second answer since it merges the same.
    await expect(callOperationsCommand("review_listing_draft", {}).then(JSON.stringify)).resolves.toBe(JSON.stringify(whole));
  });

  it("reads the whole snapshot when what changed does not fit what is held", async () => {
    holdPollSnapshots("rev-1", app, held);
    let after: string | null = "d-unknown";
    const calls = installBridge(async ({ command }) =>
      command === "poll_platform_sessions" ? { app, operations: whole } : since("rev-1", after),
    );
    await expect(callOperationsCommand("restore_listing_image_version", {})).resolves.toEqual(whole);
    // Nor does a delta that fits when no operations snapshot is held.
    after = null;
    holdPollSnapshots("rev-1", app, undefined);
    await expect(callOperationsCommand("restore_listing_image_version", {})).resolves.toEqual(whole);
    expect(calls.map((call) => call.command)).toEqual([
      "restore_listing_image_version",
      "poll_platform_sessions",
      "restore_listing_image_version",
      "poll_platform_sessions",
    ]);
  });
});

describe("without the bridge (browser demo)", () => {
  beforeEach(() => {
    installMemoryStorage();
  });

  it("hands each call to the demo's emulators, and to the bridge once it is there", async () => {
    expect(isDesktopMode()).toBe(false);
    const snapshot = (await callCommand("bootstrap")) as { settings: { ai_provider: string } };
    expect(snapshot.settings.ai_provider).toBe("rules");
    const operations = (await callOperationsCommand("bootstrap_operations")) as { approval_policies: unknown[] };
    expect(operations.approval_policies).toHaveLength(3);
    await expect(callCommand("get_ai_model_center").catch(errorText)).resolves.toBe("未知命令：get_ai_model_center");
    await expect(callOperationsCommand("poll_platform_sessions").catch(errorText)).resolves.toBe("未知运营命令：poll_platform_sessions");

    await expect(readAiBilling()).resolves.toMatchObject({ provider: "rules", supported: false, balance: null });

    // The mode is looked at on every call, not once.
    const calls = installBridge(async () => "from the program");
    await expect(callCommand("bootstrap")).resolves.toBe("from the program");
    await expect(readAiBilling()).resolves.toBe("from the program");
    expect(calls).toEqual([
      { command: "bootstrap", args: {} },
      { command: "get_ai_billing", args: {} },
    ]);
  });
});

describe("isBridgeWaitLimit", () => {
  it.each([
    ["后台在 10 分钟内没有回应「generate_image_studio_set」，已停止等待", true],
    [new Error("后台在 10 分钟内没有回应「research_image_studio_angles」，已停止等待"), true],
    ["生成失败：后台在 10 分钟内没有回应「generate_image_studio_set」，已停止等待", false],
    ["后台在 10 分钟内没有回应", false],
    ["Command generate_image_studio_set not found", false],
    [null, false],
  ])("%s -> %s", (error, expected) => {
    expect(isBridgeWaitLimit(error)).toBe(expected);
  });
});
