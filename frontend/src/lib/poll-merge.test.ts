import { describe, expect, it } from "vitest";
import { DeltaMismatch, isPollDelta, mergePollDelta, placeItems, type PollDelta } from "./poll-merge";
// Answers the back end gave its own test of the poll (tests/app/poll_cache_test.cpp,
// written with LUMORA_RECORD_POLL_ANSWERS): the first full answer, then per
// change the answer to the revision held and the lists of the new state, and
// the last state whole.
import recorded from "./poll-merge-answers.json";

type Snapshots = { app: Record<string, unknown>; operations: unknown };
type Recorded = {
  first: Snapshots;
  polls: { step: string; answer: Record<string, unknown>; lists: Record<string, unknown[]>; drafts: unknown[] }[];
  last: Snapshots;
};

describe("mergePollDelta over the back end's answers", () => {
  it("gives the full answer of every state the back end went through", () => {
    const { first, polls, last } = recorded as unknown as Recorded;
    let held: Snapshots = first;
    let deltas = 0;
    for (const { step, answer, lists, drafts } of polls) {
      if (isPollDelta(answer)) {
        held = mergePollDelta(held, answer);
        deltas += 1;
      } else {
        held = { app: answer.app as Record<string, unknown>, operations: answer.operations };
      }
      for (const [name, list] of Object.entries(lists)) expect(held.app[name], `${step}: ${name}`).toEqual(list);
      expect((held.operations as { listing_drafts: unknown[] }).listing_drafts, `${step}: listing drafts`).toEqual(drafts);
    }
    expect(deltas).toBeGreaterThan(polls.length / 2);
    expect(JSON.stringify(held)).toBe(JSON.stringify({ app: last.app, operations: last.operations }));
  });
});

describe("placeItems", () => {
  const key = (item: string) => item;
  it.each<[string, string[], string[], [string | null, string][], string[]]>([
    ["moves a changed item to the front", ["a", "b", "c"], ["c"], [[null, "c"]], ["c", "a", "b"]],
    ["places a chain of changed items after a kept one", ["a", "b"], [], [["a", "x"], ["x", "y"]], ["a", "x", "y", "b"]],
    ["drops items with nothing placed for them", ["a", "b", "c"], ["b"], [], ["a", "c"]],
    ["fills an empty list", [], [], [[null, "a"], ["a", "b"]], ["a", "b"]],
    ["puts a changed item back after the kept one it now follows", ["a", "b", "c"], ["a"], [["c", "a"]], ["b", "c", "a"]],
  ])("%s", (_name, held, dropped, placed, expected) => {
    const gone = new Set(dropped);
    const items = placed.map(([after, item]) => ({ after, item }));
    expect(placeItems(held, (item) => gone.has(item) || placed.some(([, p]) => p === item), key, items)).toEqual(expected);
  });

  it("refuses an item placed after one the list does not hold", () => {
    expect(() => placeItems(["a"], () => false, key, [{ after: "gone", item: "x" }])).toThrow(DeltaMismatch);
  });
});

describe("mergePollDelta", () => {
  it("keeps the members' order and the operations snapshot it was not sent", () => {
    const held = { app: { stats: { n: 1 }, conversations: [{ id: "c1" }], messages: [], rules: [] }, operations: { drafts: 1 } };
    const delta: PollDelta = {
      delta: true,
      app: { stats: { n: 2 } },
      conversations: [],
      messages: [],
      removed: ["c1"],
      customer_messages: [],
    };
    const merged = mergePollDelta(held, delta);
    expect(JSON.stringify(merged)).toBe('{"app":{"stats":{"n":2},"conversations":[],"messages":[],"rules":[]},"operations":{"drafts":1}}');
    expect(held.app.conversations).toEqual([{ id: "c1" }]); // what was held is not changed
    expect(merged.operations).toBe(held.operations);
  });

  it("merges the operations members sent and places the listing drafts sent by item", () => {
    const held = {
      app: { stats: {} },
      operations: { accounts: [{ id: "a1" }], approvals: [], listing_drafts: [{ id: "d1" }, { id: "d2" }, { id: "d3" }], erp: { ok: 1 } },
    };
    const delta: PollDelta = {
      delta: true,
      app: {},
      operations: { approvals: [{ id: "w1" }] },
      operation_lists: { listing_drafts: { items: [{ after: null, item: { id: "d3", v: 2 } as { id: string } }], removed: ["d1"] } },
      conversations: [],
      messages: [],
      removed: [],
      customer_messages: [],
    };
    const merged = mergePollDelta(held, delta);
    expect(JSON.stringify(merged.operations)).toBe(
      '{"accounts":[{"id":"a1"}],"approvals":[{"id":"w1"}],"listing_drafts":[{"id":"d3","v":2},{"id":"d2"}],"erp":{"ok":1}}',
    );
    expect(held.operations.listing_drafts).toHaveLength(3); // what was held is not changed
    const stray = { ...delta, operations: undefined, operation_lists: { listing_drafts: { items: [{ after: "gone", item: { id: "d9" } }], removed: [] } } };
    expect(() => mergePollDelta(held, stray)).toThrow(DeltaMismatch);
  });
});
