import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PollScheduler,
  keepSelectedId,
  pickAccountToProbe,
  textModelSettingsKey,
  type CustomerAiModelStatus,
  type PlatformSessionsResult,
  type ProbeCandidate,
} from "./poll-scheduler";
import { callCommand, callOperationsCommand, holdPollSnapshots, type CommandArgs } from "./ipc";

type Call = { command: string; args?: CommandArgs };
type Answer = (call: Call) => Promise<unknown>;

const verified = (id: string): ProbeCandidate => ({ id, verification_state: "VERIFIED" });

/** A recording fake of the back end; `answer` decides each reply and may be swapped mid-test. */
function fakeBackEnd() {
  const calls: Call[] = [];
  const backEnd = {
    calls,
    answer: (async () => ({})) as Answer,
    call: (command: string, args?: CommandArgs) => {
      const call = args === undefined ? { command } : { command, args };
      calls.push(call);
      return backEnd.answer(call);
    },
    named: (command: string) => calls.filter((call) => call.command === command),
  };
  return backEnd;
}

function pollAnswer(accounts: ProbeCandidate[], conversations: { id: string }[] = []): PlatformSessionsResult {
  return { app: { conversations }, operations: { accounts } };
}

describe("pickAccountToProbe", () => {
  const start = 1_000_000;
  it.each<[string, ProbeCandidate[], [string, number][], number, string | undefined]>([
    ["first verified account, never probed", [{ id: "a", verification_state: "UNVERIFIED" }, verified("b"), verified("c")], [], start, "b"],
    ["skips accounts probed within 60 s", [verified("a"), verified("b")], [["a", start - 59_999]], start, "b"],
    ["an account probed exactly 60 s ago is due again", [verified("a"), verified("b")], [["a", start - 60_000]], start, "a"],
    ["none when every verified account was probed recently", [verified("a"), { id: "b", verification_state: "EXPIRED" }], [["a", start - 1]], start, undefined],
    ["never probed counts as probed at time 0", [verified("a")], [], 59_999, undefined],
    ["VERIFYING is not verified", [{ id: "a", verification_state: "VERIFYING" }], [], start, undefined],
  ])("%s", (_name, accounts, probes, now, expected) => {
    expect(pickAccountToProbe(accounts, new Map(probes), now)).toBe(expected);
  });

  it("copes with a snapshot without accounts", () => {
    expect(pickAccountToProbe(undefined, new Map(), 1e9)).toBeUndefined();
  });
});

describe("keepSelectedId", () => {
  it.each<[string, string | null, { id: string }[], string | null]>([
    ["keeps a selection that still exists", "c2", [{ id: "c1" }, { id: "c2" }], "c2"],
    ["falls back to the first conversation", "gone", [{ id: "c1" }, { id: "c2" }], "c1"],
    ["selects the first when nothing was selected", null, [{ id: "c1" }], "c1"],
    ["none without conversations", "c1", [], null],
  ])("%s", (_name, selected, conversations, expected) => {
    expect(keepSelectedId(selected, conversations)).toBe(expected);
  });
});

describe("textModelSettingsKey", () => {
  it("changes with any of the four text-model settings and ignores the rest", () => {
    const base = { ai_provider: "deepseek", ai_model: "deepseek-chat", gateway_enabled: true, has_api_key: true };
    const key = textModelSettingsKey(base);
    expect(textModelSettingsKey({ ...base, reply_delay_ms: 800 } as typeof base)).toBe(key);
    for (const change of [{ ai_provider: "ollama" }, { ai_model: "x" }, { gateway_enabled: false }, { has_api_key: false }]) {
      expect(textModelSettingsKey({ ...base, ...change })).not.toBe(key);
    }
    expect(textModelSettingsKey(undefined)).toBeNull();
  });
});

describe("PollScheduler", () => {
  let backEnd: ReturnType<typeof fakeBackEnd>;
  let polls: PlatformSessionsResult[];
  let ticksDone: PlatformSessionsResult[];
  let runtime: unknown[];
  let cloud: unknown[];
  let modelStatuses: (CustomerAiModelStatus | null)[];
  let engine: unknown[];
  let updateChecks: number;
  let scheduler: PollScheduler;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 4, 3, 10, 0, 0));
    backEnd = fakeBackEnd();
    polls = [];
    ticksDone = [];
    runtime = [];
    cloud = [];
    modelStatuses = [];
    engine = [];
    updateChecks = 0;
    scheduler = new PollScheduler({
      callCommand: backEnd.call,
      callOperationsCommand: backEnd.call,
      onPlatformSessions: (result) => polls.push(result),
      onPlatformTickDone: (result) => ticksDone.push(result),
      onRuntime: (status) => runtime.push(status),
      onCloudStatus: (status) => cloud.push(status),
      onCustomerModelStatus: (status) => modelStatuses.push(status),
      onCustomerEngine: (summary) => engine.push(summary),
      checkUpdateQuietly: () => {
        updateChecks += 1;
      },
    });
  });
  afterEach(() => {
    scheduler.stop();
    vi.useRealTimers();
  });

  it("starts the cloud, runtime, update and platform refreshes at once, in that order", async () => {
    backEnd.answer = async ({ command }) => (command === "poll_platform_sessions" ? pollAnswer([]) : { from: command });
    scheduler.start();
    scheduler.start(); // a second start adds nothing
    await vi.advanceTimersByTimeAsync(0);
    expect(backEnd.calls.map((call) => call.command)).toEqual(["cloud_client_status", "get_runtime_supervisor", "poll_platform_sessions"]);
    expect(updateChecks).toBe(1);
    expect(cloud).toEqual([{ from: "cloud_client_status" }]);
    expect(runtime).toEqual([{ from: "get_runtime_supervisor" }]);
    expect(polls).toHaveLength(1);
    expect(ticksDone).toHaveLength(1);
  });

  it("runs each refresh on its own interval", async () => {
    backEnd.answer = async ({ command }) => (command === "poll_platform_sessions" ? pollAnswer([]) : {});
    scheduler.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backEnd.named("poll_platform_sessions")).toHaveLength(16); // 0, 4, …, 60 s
    expect(backEnd.named("get_runtime_supervisor")).toHaveLength(5); // 0, 15, 30, 45, 60 s
    expect(backEnd.named("cloud_client_status")).toHaveLength(2); // 0, 60 s
    expect(updateChecks).toBe(1);

    await vi.advanceTimersByTimeAsync(1_800_000 - 60_000);
    expect(updateChecks).toBe(2);
  });

  it("never starts a poll while the previous one is unanswered, and does not queue ticks", async () => {
    let answerPoll: (value: unknown) => void = () => {};
    backEnd.answer = ({ command }) =>
      command === "poll_platform_sessions" ? new Promise((resolve) => (answerPoll = resolve)) : Promise.resolve({});
    scheduler.start();

    await vi.advanceTimersByTimeAsync(10_000); // ticks at 4 s and 8 s find the first unanswered
    expect(backEnd.named("poll_platform_sessions")).toHaveLength(1);
    expect(scheduler.platformTickRunning).toBe(true);

    answerPoll(pollAnswer([]));
    await vi.advanceTimersByTimeAsync(0);
    expect(scheduler.platformTickRunning).toBe(false);
    expect(backEnd.named("poll_platform_sessions")).toHaveLength(1); // the skipped ticks are not made up

    await vi.advanceTimersByTimeAsync(2_000); // the 12 s tick
    expect(backEnd.named("poll_platform_sessions")).toHaveLength(2);
  });

  it("a slow probe also holds back the next poll", async () => {
    let answerProbe: (value: unknown) => void = () => {};
    backEnd.answer = ({ command }) => {
      if (command === "poll_platform_sessions") return Promise.resolve(pollAnswer([verified("a")]));
      if (command === "probe_platform_surface") return new Promise((resolve) => (answerProbe = resolve));
      return Promise.resolve({});
    };
    scheduler.start();
    await vi.advanceTimersByTimeAsync(9_000);
    expect(backEnd.named("poll_platform_sessions")).toHaveLength(1);
    expect(polls).toHaveLength(1);
    expect(ticksDone).toHaveLength(0); // the selection is repaired after the probe

    answerProbe({});
    await vi.advanceTimersByTimeAsync(0);
    expect(ticksDone).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(backEnd.named("poll_platform_sessions")).toHaveLength(2);
  });

  it("names the revision it holds and keeps its snapshots while the back end answers unchanged", async () => {
    // The back end's state: a revision and the snapshots it shows.
    let state = { revision: "r1", result: pollAnswer([verified("a")], [{ id: "c1" }]) };
    backEnd.answer = async ({ command, args }) => {
      if (command !== "poll_platform_sessions") return {};
      return args?.knownRevision === state.revision ? { unchanged: true, revision: state.revision } : { ...state.result, revision: state.revision };
    };
    scheduler.start();
    await vi.advanceTimersByTimeAsync(8_000); // ticks at 0, 4 and 8 s
    expect(backEnd.named("poll_platform_sessions").map((call) => call.args?.knownRevision)).toEqual(["", "r1", "r1"]);
    expect(polls).toHaveLength(1);
    expect(ticksDone).toHaveLength(3);
    expect(ticksDone[2]).toBe(ticksDone[0]); // the probe rotation still sees the accounts

    state = { revision: "r2", result: pollAnswer([], [{ id: "c2" }]) };
    await vi.advanceTimersByTimeAsync(8_000);
    expect(backEnd.named("poll_platform_sessions").map((call) => call.args?.knownRevision)).toEqual(["", "r1", "r1", "r1", "r2"]);
    expect(polls.map((poll) => (poll.app as { conversations: { id: string }[] }).conversations[0].id)).toEqual(["c1", "c2"]);
  });

  it("asks for everything again after an unchanged answer it cannot place", async () => {
    // A back end that does not name revisions, then one that answers unchanged
    // for a revision the scheduler never held.
    const answers: unknown[] = [
      pollAnswer([]),
      { unchanged: true, revision: "r9" },
      { ...pollAnswer([]), revision: "r3" },
      { unchanged: true, revision: "r3" },
    ];
    backEnd.answer = async ({ command }) => (command === "poll_platform_sessions" ? answers.shift() : {});
    scheduler.start();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(backEnd.named("poll_platform_sessions").map((call) => call.args?.knownRevision)).toEqual(["", "", "", "r3"]);
    expect(polls).toHaveLength(2);
    expect(ticksDone).toHaveLength(3); // the tick that could not place its answer delivers nothing
  });

  it("merges a delta into the snapshots it holds and hands on the buyers' messages and the deletions it names", async () => {
    const arrivals: unknown[][] = [];
    const removals: (readonly string[] | null)[] = [];
    scheduler = new PollScheduler({
      callCommand: backEnd.call,
      callOperationsCommand: backEnd.call,
      onPlatformSessions: (result, arrived, removedMessages) => {
        polls.push(result);
        arrivals.push([...arrived]);
        removals.push(removedMessages);
      },
    });
    const full = { app: { conversations: [{ id: "c1" }, { id: "c2" }], messages: [] }, operations: { accounts: [] }, revision: "r1" };
    const delta = (after: string | null, revision: string) => ({
      delta: true,
      app: {},
      conversations: [{ after, conversation: { id: "c2" } }],
      messages: [],
      removed: [],
      removed_messages: ["old-1"],
      customer_messages: [{ id: "m1" }],
      revision,
    });
    // The whole answer to a held revision names the buyers' messages since.
    const answers: unknown[] = [full, delta(null, "r2"), delta("missing", "r3"), { ...full, customer_messages: [{ id: "m9" }] }];
    backEnd.answer = async ({ command }) => (command === "poll_platform_sessions" ? answers.shift() : {});
    scheduler.start();
    await vi.advanceTimersByTimeAsync(12_000);
    // The delta that does not fit is dropped and everything asked for again.
    expect(backEnd.named("poll_platform_sessions").map((call) => call.args?.knownRevision)).toEqual(["", "r1", "r2", ""]);
    expect(polls.map((poll) => (poll.app as { conversations: { id: string }[] }).conversations.map((c) => c.id))).toEqual([
      ["c1", "c2"],
      ["c2", "c1"],
      ["c1", "c2"],
    ]);
    expect(arrivals).toEqual([[], [{ id: "m1" }], [{ id: "m9" }]]);
    expect(polls[2]).not.toHaveProperty("customer_messages");
    // The full answer after held snapshots cannot tell what was deleted meanwhile.
    expect(removals).toEqual([[], ["old-1"], null]);
  });

  it("lends the snapshot and revision it delivered to the commands, which name that revision", async () => {
    holdPollSnapshots("", undefined, undefined); // what earlier tests' schedulers lent
    const named: (string | undefined)[] = [];
    // A listing command's answer since the revision the page names.
    const reviewed = { accounts: [{ id: "a1" }] };
    globalThis.__LUMORA_IPC__ = {
      invoke: async (command, _args, held) => {
        named.push(held);
        if (command !== "review_listing_draft") return {};
        const delta = { delta: true, app: {}, operations: reviewed, conversations: [], messages: [], removed: [], customer_messages: [] };
        return { operations_since: held, delta };
      },
    };
    try {
      const full = { app: { conversations: [{ id: "c1" }], messages: [] }, operations: { accounts: [] }, revision: "r1" };
      const delta = { delta: true, app: {}, conversations: [], messages: [], removed: [], customer_messages: [], revision: "r2" };
      const answers: unknown[] = [full, delta];
      backEnd.answer = async ({ command }) => (command === "poll_platform_sessions" ? answers.shift() : {});
      await callCommand("toggle_store", {});
      scheduler.start();
      await vi.advanceTimersByTimeAsync(0);
      await callCommand("toggle_store", {});
      await vi.advanceTimersByTimeAsync(4_000);
      await callCommand("toggle_store", {});
      expect(named).toEqual([undefined, "r1", "r2"]);
      // Merged into the operations snapshot the poll delivered.
      await expect(callOperationsCommand("review_listing_draft", {})).resolves.toEqual(reviewed);
    } finally {
      delete globalThis.__LUMORA_IPC__;
      holdPollSnapshots("", undefined, undefined);
    }
  });

  it("probes one verified account per tick, each at most once a minute", async () => {
    const accounts = [verified("a"), { id: "x", verification_state: "UNVERIFIED" }, verified("b"), verified("c")];
    backEnd.answer = async ({ command }) => (command === "poll_platform_sessions" ? pollAnswer(accounts) : {});
    const startMs = Date.now();
    scheduler.start();
    await vi.advanceTimersByTimeAsync(72_000);

    // Ticks every 4 s from 0 to 72 s; each probe's time relative to the start.
    const probes = backEnd.named("probe_platform_surface").map((call) => call.args?.accountId);
    expect(probes).toEqual(["a", "b", "c", "a", "b", "c"]);
    expect(scheduler.lastProbes.get("a")! - startMs).toBe(60_000);
    expect(scheduler.lastProbes.get("b")! - startMs).toBe(64_000);
    expect(scheduler.lastProbes.get("c")! - startMs).toBe(68_000);
    expect(scheduler.lastProbes.has("x")).toBe(false);
  });

  it("ends a failed tick silently and goes on with the next one", async () => {
    let failPoll = true;
    backEnd.answer = async ({ command }) => {
      if (command === "poll_platform_sessions") {
        if (failPoll) throw new Error("数据库忙");
        return pollAnswer([verified("a")]);
      }
      if (command === "probe_platform_surface") throw new Error("页面未就绪");
      return {};
    };
    scheduler.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(polls).toEqual([]);
    expect(backEnd.named("probe_platform_surface")).toHaveLength(0);

    failPoll = false;
    await vi.advanceTimersByTimeAsync(4_000);
    // A failed probe is ignored: the tick still completes.
    expect(polls).toHaveLength(1);
    expect(backEnd.named("probe_platform_surface")).toHaveLength(1);
    expect(ticksDone).toHaveLength(1);
    expect(scheduler.platformTickRunning).toBe(false);
  });

  it("after stop, makes no more calls and drops answers still on their way", async () => {
    const pending: ((value: unknown) => void)[] = [];
    backEnd.answer = () => new Promise((resolve) => pending.push(resolve));
    scheduler.start();
    scheduler.setCustomerModelSettings("k1");
    scheduler.setInboxShown(true);
    await vi.advanceTimersByTimeAsync(0);
    const callsBefore = backEnd.calls.length;

    scheduler.stop();
    for (const resolve of pending) resolve(pollAnswer([verified("a")]));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(backEnd.calls).toHaveLength(callsBefore);
    expect(backEnd.named("probe_platform_surface")).toHaveLength(0);
    expect([polls, runtime, cloud, modelStatuses, engine]).toEqual([[], [], [], [], []]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("follows the text-model settings with the customer model status", async () => {
    const status = (model: string) => ({ provider: "deepseek", model, enabled: true, lastCallStatus: "success" });
    const pending: { model: string; resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
    let model = "m1";
    backEnd.answer = ({ command }) =>
      command === "get_customer_ai_model_status"
        ? new Promise((resolve, reject) => pending.push({ model, resolve, reject }))
        : Promise.resolve({});

    scheduler.setCustomerModelSettings(null); // no snapshot yet: nothing
    expect(backEnd.named("get_customer_ai_model_status")).toHaveLength(0);

    scheduler.setCustomerModelSettings("k1");
    expect(backEnd.named("get_customer_ai_model_status")).toHaveLength(1);
    scheduler.setCustomerModelSettings("k1"); // an unchanged key does not restart
    await vi.advanceTimersByTimeAsync(15_000);
    expect(backEnd.named("get_customer_ai_model_status")).toHaveLength(2);
    pending[0].resolve(status("m1"));
    await vi.advanceTimersByTimeAsync(0);
    expect(modelStatuses).toEqual([status("m1")]);

    // A change restarts: a call at once, a new interval, and the answer of the
    // call from before the change (pending[1]) is dropped.
    await vi.advanceTimersByTimeAsync(5_000);
    model = "m2";
    scheduler.setCustomerModelSettings("k2");
    expect(backEnd.named("get_customer_ai_model_status")).toHaveLength(3);
    pending[1].resolve(status("m1-late"));
    pending[2].reject(new Error("database is locked"));
    await vi.advanceTimersByTimeAsync(0);
    expect(modelStatuses).toEqual([status("m1"), null]);

    await vi.advanceTimersByTimeAsync(14_999);
    expect(backEnd.named("get_customer_ai_model_status")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.named("get_customer_ai_model_status")).toHaveLength(4);
    pending[3].resolve(status("m2"));
    await vi.advanceTimersByTimeAsync(0);
    expect(modelStatuses).toEqual([status("m1"), null, status("m2")]);
  });

  it("refreshes the customer engine only while the inbox view is shown", async () => {
    backEnd.answer = async () => ({ ai_reply_status: "legacy_compatible" });
    scheduler.setInboxShown(true);
    scheduler.setInboxShown(true); // still shown: no extra call
    await vi.advanceTimersByTimeAsync(30_000);
    expect(backEnd.named("get_customer_engine_summary")).toHaveLength(3);
    expect(engine).toHaveLength(3);

    scheduler.setInboxShown(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backEnd.named("get_customer_engine_summary")).toHaveLength(3);

    scheduler.setInboxShown(true); // entering the view again loads at once
    expect(backEnd.named("get_customer_engine_summary")).toHaveLength(4);
  });

  it("keeps the last runtime and cloud values when a refresh fails", async () => {
    let fail = false;
    backEnd.answer = async ({ command }) => {
      if (fail) throw new Error("busy");
      return command === "poll_platform_sessions" ? pollAnswer([]) : { from: command };
    };
    scheduler.start();
    await vi.advanceTimersByTimeAsync(0);
    fail = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(runtime).toEqual([{ from: "get_runtime_supervisor" }]);
    expect(cloud).toEqual([{ from: "cloud_client_status" }]);
  });
});
