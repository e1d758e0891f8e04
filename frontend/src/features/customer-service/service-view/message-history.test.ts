import { describe, expect, it } from "vitest";
import type { ConversationMessage } from "../../../lib/snapshot/app-snapshot";
import { testMessage } from "../test-snapshot";
import { kNoRemovals, withRemovals, type MessageRemovals } from "../../../lib/message-removals";
import {
  heldRangeRequest,
  olderPageCursor,
  openHistory,
  withFailedPage,
  withHeldRange,
  withOlderPage,
  withSnapshot,
  type MessageHistory,
} from "./message-history";

/** Message `n` of conversation c1, one minute after message n-1 (or at `minute`). */
function m(n: number, fields: Partial<ConversationMessage> & { minute?: number } = {}): ConversationMessage {
  const { minute = n, ...rest } = fields;
  const at = new Date(Date.UTC(2026, 4, 3, 8, 0, 0) + minute * 60_000).toISOString();
  return testMessage({ id: `m${n}`, conversation_id: "c1", text: `第${n}条`, created_at: at, ...rest });
}

const ids = (history: MessageHistory) => history.messages.map((message) => message.id);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => m(from + index));

type Step =
  | { snapshot: ConversationMessage[] }
  | { page: ConversationMessage[]; hasMore: boolean }
  | { failed: true };

function run(opened: ConversationMessage[], steps: Step[]): MessageHistory {
  let history = openHistory("c1", opened);
  for (const step of steps) {
    if ("snapshot" in step) history = withSnapshot(history, step.snapshot);
    else if ("page" in step) history = withOlderPage(history, { messages: step.page, has_more: step.hasMore });
    else history = withFailedPage(history);
  }
  return history;
}

describe("the messages the pane holds", () => {
  const other = testMessage({ id: "x1", conversation_id: "c2", created_at: "2026-05-03T08:05:00.000Z" });
  const cases: Array<{ name: string; opened: ConversationMessage[]; steps: Step[]; held: string[]; cursor: string | null }> = [
    {
      name: "the snapshot's newest few of the open conversation, others left out",
      opened: [m(8), other, m(9), m(10)],
      steps: [],
      held: ["m8", "m9", "m10"],
      cursor: "m8",
    },
    {
      name: "a first page goes in front, and the next asks before its oldest",
      opened: [m(8), m(9), m(10)],
      steps: [{ page: range(5, 7), hasMore: true }],
      held: ["m5", "m6", "m7", "m8", "m9", "m10"],
      cursor: "m5",
    },
    {
      name: "a page overlapping what is held adds no duplicate",
      opened: [m(8), m(9), m(10)],
      steps: [{ page: range(6, 9), hasMore: true }],
      held: ["m6", "m7", "m8", "m9", "m10"],
      cursor: "m6",
    },
    {
      name: "a message that slides out of the snapshot as a new one arrives stays",
      opened: [m(8), m(9), m(10)],
      steps: [{ snapshot: [m(9), m(10), m(11)] }, { snapshot: [m(10), m(11), m(12)] }],
      held: ["m8", "m9", "m10", "m11", "m12"],
      cursor: "m8",
    },
    {
      name: "paged and slid-out messages together, in time order",
      opened: [m(8), m(9), m(10)],
      steps: [{ page: range(6, 7), hasMore: true }, { snapshot: [m(10), m(11), m(12)] }, { page: range(4, 5), hasMore: true }],
      held: ["m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12"],
      cursor: "m4",
    },
    {
      name: "'has_more' false ends the paging",
      opened: [m(3), m(4)],
      steps: [{ page: range(1, 2), hasMore: false }],
      held: ["m1", "m2", "m3", "m4"],
      cursor: null,
    },
    {
      name: "a page that adds nothing ends the paging too, so the pane never asks in a loop",
      opened: [m(3), m(4)],
      steps: [{ page: [m(3)], hasMore: true }],
      held: ["m3", "m4"],
      cursor: null,
    },
    {
      name: "a conversation with no message has nothing to ask before",
      opened: [other],
      steps: [],
      held: [],
      cursor: null,
    },
    {
      name: "equal times keep the order received: a page's before the held, a snapshot's after",
      opened: [m(2, { minute: 5 }), m(3, { minute: 5 })],
      steps: [{ page: [m(1, { minute: 5 })], hasMore: true }, { snapshot: [m(3, { minute: 5 }), m(4, { minute: 5 })] }],
      held: ["m1", "m2", "m3", "m4"],
      cursor: "m1",
    },
    {
      name: "a reply row taken back (the page never sent it) goes as the snapshot falls back to the one before",
      opened: [m(9), m(10, { role: "agent", status: "send_unconfirmed" })],
      steps: [{ page: range(7, 8), hasMore: true }, { snapshot: [m(8), m(9)] }],
      held: ["m7", "m8", "m9"],
      cursor: "m7",
    },
    {
      name: "a message deleted between two that stay goes; one older than the snapshot's oldest stays",
      opened: [m(8), m(9), m(10)],
      steps: [{ snapshot: [m(8), m(10), m(11)] }],
      held: ["m8", "m10", "m11"],
      cursor: "m8",
    },
    {
      name: "a newest message deleted as another arrives goes",
      opened: [m(8), m(9)],
      steps: [{ snapshot: [m(8), m(10)] }],
      held: ["m8", "m10"],
      cursor: "m8",
    },
    {
      name: "a message arriving late with an earlier time takes its place in time",
      opened: [m(8), m(10)],
      steps: [{ snapshot: [m(8), m(10), m(9)] }],
      held: ["m8", "m9", "m10"],
      cursor: "m8",
    },
  ];

  it.each(cases)("$name", ({ opened, steps, held, cursor }) => {
    const history = run(opened, steps);
    expect(ids(history)).toEqual(held);
    expect(new Set(ids(history)).size).toBe(held.length);
    expect(olderPageCursor(history)).toBe(cursor);
  });

  it("replaces a message changed in a later snapshot or page by id, in its place", () => {
    const history = run(
      [m(8), m(9, { role: "assistant", status: "draft" }), m(10)],
      [
        { snapshot: [m(9, { role: "assistant", status: "superseded" }), m(10, { text: "改过" }), m(11)] },
        { page: [m(7), m(8, { text: "页里的新版本" })], hasMore: true },
      ],
    );
    expect(history.messages.map((message) => [message.id, message.status, message.text])).toEqual([
      ["m7", "received", "第7条"],
      ["m8", "received", "页里的新版本"],
      ["m9", "superseded", "第9条"],
      ["m10", "received", "改过"],
      ["m11", "received", "第11条"],
    ]);
  });

  it("keeps the same list for a snapshot already merged or one that changes nothing", () => {
    const snapshot = [m(8), m(9)];
    const history = openHistory("c1", snapshot);
    expect(withSnapshot(history, snapshot)).toBe(history);
    expect(withSnapshot(history, [other]).messages).toBe(history.messages);
  });

  it("a failure waits for a retry; the next page clears it", () => {
    const failed = run([m(8), m(9)], [{ failed: true }]);
    expect(failed.failed).toBe(true);
    expect(olderPageCursor(failed)).toBe("m8");
    expect(withOlderPage(failed, { messages: [m(7)], has_more: true }).failed).toBe(false);
  });
});

describe("the messages the poll names as deleted", () => {
  // Opened on the snapshot's m9, m10 and paged back to m5.
  const paged = (removals: MessageRemovals = kNoRemovals) =>
    withOlderPage(openHistory("c1", [m(9), m(10)], removals), { messages: range(5, 8), has_more: true });
  const log = (...entries: (string[] | null)[]) => entries.reduce((held, ids) => withRemovals(held, ids), kNoRemovals);

  it.each<[string, MessageRemovals, ConversationMessage[], string[]]>([
    ["an older held one goes, the rest stays", log(["m6"]), [m(9), m(10)], ["m5", "m7", "m8", "m9", "m10"]],
    ["every entry since the last applied counts", log(["m6"], ["x9"], ["m8"]), [m(9), m(10)], ["m5", "m7", "m9", "m10"]],
    ["one the snapshot carries again stays", log(["m9"]), [m(9), m(10)], ["m5", "m6", "m7", "m8", "m9", "m10"]],
    ["a poll that cannot tell keeps them to read again", log(["m6"], null), [m(9), m(10), m(11)], ["m5", "m6", "m7", "m8", "m9", "m10", "m11"]],
  ])("%s", (_name, removals, snapshot, held) => {
    const history = withSnapshot(paged(), snapshot, removals);
    expect(ids(history)).toEqual(held);
    expect(history.removalsThrough).toBe(removals.through);
    expect(history.stale).toBe(removals.entries[removals.entries.length - 1]?.ids === null);
    expect(olderPageCursor(history)).toBe(held[0]);
  });

  it("applies an entry once, and none from before the conversation was opened", () => {
    const before = log(["m6"]);
    const opened = paged(before);
    expect(ids(withSnapshot(opened, [m(9), m(10)], before))).toEqual(["m5", "m6", "m7", "m8", "m9", "m10"]);
    const after = withRemovals(before, ["m7"]);
    const applied = withSnapshot(opened, [m(9), m(10)], after);
    // m7 back on a later page (its id stored again) is not dropped a second time.
    const repaged = withOlderPage(applied, { messages: [m(7)], has_more: false });
    expect(ids(withSnapshot(repaged, [m(9), m(10), m(11)], after))).toEqual(["m5", "m6", "m7", "m8", "m9", "m10", "m11"]);
  });

  it("reads again what it holds when the log no longer keeps the entries it missed", () => {
    let removals = kNoRemovals;
    for (let i = 0; i < 40; ++i) removals = withRemovals(removals, [`x${i}`]);
    const history = withSnapshot(paged(), [m(9), m(10)], removals);
    expect(ids(history)).toEqual(["m5", "m6", "m7", "m8", "m9", "m10"]);
    expect(heldRangeRequest(history)).toEqual({ beforeMessageId: "m9", throughCreatedAt: m(5).created_at, removalsThrough: 40, gap: false });
  });
});

describe("the messages the poll names as changed in place", () => {
  const paged = () => withOlderPage(openHistory("c1", [m(9), m(10)]), { messages: range(5, 8), has_more: true });
  const status = (history: MessageHistory) => history.messages.map((message) => `${message.id}:${message.status}`);

  it.each<[string, ConversationMessage[][], string[]]>([
    ["an older held one takes its new status in its place", [[m(6, { status: "withdrawn" })]],
      ["m5:received", "m6:withdrawn", "m7:received", "m8:received", "m9:received", "m10:received"]],
    ["the latest of several entries wins", [[m(6, { status: "send_unconfirmed" })], [m(6, { status: "failed" })]],
      ["m5:received", "m6:failed", "m7:received", "m8:received", "m9:received", "m10:received"]],
    ["one moved to another conversation leaves", [[m(7, { conversation_id: "c2" })]],
      ["m5:received", "m6:received", "m8:received", "m9:received", "m10:received"]],
    ["one never held is not added", [[m(2, { status: "withdrawn" })]],
      ["m5:received", "m6:received", "m7:received", "m8:received", "m9:received", "m10:received"]],
  ])("%s", (_name, entries, held) => {
    const removals = entries.reduce((log, updated) => withRemovals(log, [], updated), kNoRemovals);
    expect(status(withSnapshot(paged(), [m(9), m(10)], removals))).toEqual(held);
  });
});

describe("reading the held range again after a snapshot that could not tell", () => {
  // Paged back to m5; a whole snapshot then carries m10, m11.
  const stale = () =>
    withSnapshot(withOlderPage(openHistory("c1", [m(9), m(10)]), { messages: range(5, 8), has_more: true }), [m(10), m(11)], withRemovals(kNoRemovals, null));

  it("replaces every held message before the snapshot's oldest with what is stored", () => {
    const history = stale();
    const asked = heldRangeRequest(history);
    expect(asked).toEqual({ beforeMessageId: "m10", throughCreatedAt: m(5).created_at, removalsThrough: 1, gap: false });
    // m6 went, m8 was withdrawn, m9 is still there; nothing before m5 is left.
    const page = { messages: [m(5), m(7), m(8, { status: "withdrawn" }), m(9)], has_more: false };
    const read = withHeldRange(history, asked!, page);
    expect(ids(read)).toEqual(["m5", "m7", "m8", "m9", "m10", "m11"]);
    expect(read.messages[2].status).toBe("withdrawn");
    expect(read.stale).toBe(false);
    expect(read.exhausted).toBe(true);
    expect(heldRangeRequest(read)).toBeNull();
  });

  it("stays stale to ask again when the poll named changes after the request", () => {
    const history = stale();
    const asked = heldRangeRequest(history)!;
    const later = withSnapshot(history, [m(10), m(11)], withRemovals(withRemovals(kNoRemovals, null), ["m7"]));
    const read = withHeldRange(later, asked, { messages: range(5, 9), has_more: false });
    expect(read).toBe(later);
    expect(heldRangeRequest(read)).toEqual({ ...asked, removalsThrough: 2 });
  });

  it("starts afresh when nothing beyond the snapshot is held or it carries none", () => {
    const whole = withRemovals(kNoRemovals, null);
    const fresh = withSnapshot(openHistory("c1", [m(10)]), [m(10), m(11)], whole);
    expect(fresh.stale).toBe(false);
    expect(ids(fresh)).toEqual(["m10", "m11"]);
    const emptied = withSnapshot(stale(), [], withRemovals(whole, null));
    expect(ids(emptied)).toEqual([]);
    expect(emptied.stale).toBe(false);
  });
});

describe("more messages between two polls than the snapshot carries", () => {
  // Paged back to m5 from the snapshot's m9, m10.
  const paged = () => withOlderPage(openHistory("c1", [m(9), m(10)]), { messages: range(5, 8), has_more: true });

  it("reads what came between the newest held and the snapshot, and keeps the older held", () => {
    // m11 (the buyer's first "在吗") came with m12 and m13 between two polls.
    const history = withSnapshot(paged(), [m(12), m(13)]);
    const asked = heldRangeRequest(history);
    expect(asked).toEqual({ beforeMessageId: "m12", throughCreatedAt: m(10).created_at, removalsThrough: 0, gap: true });
    const read = withHeldRange(history, asked!, { messages: [m(10), m(11)], has_more: true });
    expect(ids(read)).toEqual(["m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12", "m13"]);
    expect(heldRangeRequest(read)).toBeNull();
    expect(olderPageCursor(read)).toBe("m5");
  });

  it.each<[string, ConversationMessage[], string[]]>([
    ["a held one the read no longer finds went", [m(11)], ["m5", "m6", "m7", "m8", "m9", "m11", "m12", "m13"]],
    ["nothing between: the two meet as they were", [m(10)], ["m5", "m6", "m7", "m8", "m9", "m10", "m12", "m13"]],
  ])("%s", (_name, stored, held) => {
    const history = withSnapshot(paged(), [m(12), m(13)]);
    expect(ids(withHeldRange(history, heldRangeRequest(history)!, { messages: stored, has_more: true }))).toEqual(held);
  });

  it("a snapshot that meets what is held asks nothing", () => {
    expect(heldRangeRequest(withSnapshot(paged(), [m(10), m(11)]))).toBeNull();
    expect(heldRangeRequest(withSnapshot(openHistory("c1", []), [m(1), m(2)]))).toBeNull();
  });

  it("a snapshot moved on while the read was out asks again from the same time to the new one", () => {
    const history = withSnapshot(paged(), [m(12), m(13)]);
    const asked = heldRangeRequest(history)!;
    const later = withSnapshot(history, [m(15), m(16)]);
    const read = withHeldRange(later, asked, { messages: [m(10), m(11)], has_more: true });
    expect(ids(read)).toEqual(["m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12", "m13", "m15", "m16"]);
    expect(heldRangeRequest(read)).toEqual({ ...asked, beforeMessageId: "m15" });
    const again = withHeldRange(read, heldRangeRequest(read)!, { messages: range(10, 14), has_more: true });
    expect(ids(again)).toEqual(range(5, 16).map((message) => message.id));
    expect(heldRangeRequest(again)).toBeNull();
  });
});

describe("a buyer's message stored with a time older than the snapshot's newest", () => {
  // Paged back to m5 from the snapshot's m9, m10; the snapshot still carries
  // m9, m10 when the late message (minute 7.5) is stored.
  const paged = () => withOlderPage(openHistory("c1", [m(9), m(10)]), { messages: range(5, 8), has_more: true });
  const late = m(100, { minute: 7.5 });
  const arrived = (...messages: ConversationMessage[]) => withRemovals(kNoRemovals, [], [], messages);

  it("reads from its time to the snapshot, so it shows in its place once", () => {
    const history = withSnapshot(paged(), [m(9), m(10)], arrived(late));
    const asked = heldRangeRequest(history);
    expect(asked).toEqual({ beforeMessageId: "m9", throughCreatedAt: late.created_at, removalsThrough: 1, gap: true });
    const read = withHeldRange(history, asked!, { messages: [late, m(8)], has_more: true });
    expect(ids(read)).toEqual(["m5", "m6", "m7", "m100", "m8", "m9", "m10"]);
    expect(heldRangeRequest(read)).toBeNull();
    expect(ids(withSnapshot(read, [m(9), m(10)], withRemovals(arrived(late), ["x1"])))).toEqual(ids(read));
  });

  it.each<[string, MessageHistory, ConversationMessage]>([
    ["one of another conversation", paged(), { ...late, conversation_id: "c2" }],
    ["one the snapshot carries", paged(), m(10)],
    ["one older than all held while older pages remain", paged(), m(101, { minute: 1 })],
  ])("asks nothing for %s", (_name, history, message) => {
    expect(heldRangeRequest(withSnapshot(history, [m(9), m(10)], arrived(message)))).toBeNull();
  });

  it("reads an older one too once the paging ended", () => {
    const ended = withOlderPage(paged(), { messages: [], has_more: false });
    const early = m(101, { minute: 1 });
    expect(heldRangeRequest(withSnapshot(ended, [m(9), m(10)], arrived(early)))).toMatchObject({ throughCreatedAt: early.created_at, gap: true });
  });
});
