import { describe, expect, it } from "vitest";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import { ShellState } from "./shell-state";

const snapshot = (tag: string) => ({ tag, messages: [] }) as unknown as AppSnapshot;
const message = (id: string) => ({ id }) as unknown as AppSnapshot["messages"][number];

describe("shell state", () => {
  it("shows every new application snapshot to the observer, with the messages the poll named beside it", () => {
    const seen: Array<[string, string[]]> = [];
    const state = new ShellState((next, arrived) => void seen.push([(next as unknown as { tag: string }).tag, arrived.map((m) => m.id)]));
    state.setSnapshot(snapshot("load"));
    state.setSnapshot(snapshot("poll"), [message("m1"), message("m2")]);
    state.setOperations({ accounts: [] } as unknown as OperationsSnapshot);
    state.setSnapshot(snapshot("marked read"));
    expect(seen).toEqual([
      ["load", []],
      ["poll", ["m1", "m2"]],
      ["marked read", []],
    ]);
  });

  it("tells its listeners of each change with a new value, and a selection may follow the current one", () => {
    const state = new ShellState();
    const values: unknown[] = [];
    const stop = state.subscribe(() => values.push(state.get()));
    const first = state.get();
    state.setSelectedId("c1");
    state.setSelectedId((current) => (current === "c1" ? "c2" : null));
    expect(state.get().selectedId).toBe("c2");
    expect(values).toHaveLength(2);
    expect(values[0]).not.toBe(first);
    stop();
    state.setSelectedId(null);
    expect(values).toHaveLength(2);
  });
});
