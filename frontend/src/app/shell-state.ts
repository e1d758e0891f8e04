// The shell's data: the two snapshots and the selected conversation, kept in
// one store outside React so that the actions read the latest values where
// they run and the shell draws them through useSyncExternalStore. Every new
// application snapshot is shown to an observer with the buyers' messages the
// poll named beside it (the sensitive-word alert). The messages the poll
// names as deleted, changed in place or arrived are kept as a log beside the
// snapshot (lib/message-removals.ts). Runs on the page's single script thread.
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import { kNoRemovals, withRemovals, type MessageRemovals } from "../lib/message-removals";

export interface ShellData {
  snapshot: AppSnapshot | null;
  operations: OperationsSnapshot | null;
  selectedId: string | null;
  messageRemovals: MessageRemovals;
}

export type SnapshotObserver = (snapshot: AppSnapshot, arrived: AppSnapshot["messages"]) => void;

export class ShellState {
  private data_: ShellData = { snapshot: null, operations: null, selectedId: null, messageRemovals: kNoRemovals };
  private readonly listeners_ = new Set<() => void>();

  constructor(private readonly observe_: SnapshotObserver = () => undefined) {}

  /** For useSyncExternalStore. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners_.add(listener);
    return () => void this.listeners_.delete(listener);
  };

  /** The current data; a new object after every change. */
  readonly get = (): ShellData => this.data_;

  /**
   * `removed`: the messages deleted since the previous poll answer, or null
   * when a poll answer replaced everything without telling; `updated` those
   * changed in place since; none for a snapshot that is not a poll's.
   */
  setSnapshot(
    snapshot: AppSnapshot,
    arrived: AppSnapshot["messages"] = [],
    removed: readonly string[] | null = [],
    updated: AppSnapshot["messages"] = [],
  ): void {
    this.change({ snapshot, messageRemovals: withRemovals(this.data_.messageRemovals, removed, updated, arrived) });
    this.observe_(snapshot, arrived);
  }

  setOperations(operations: OperationsSnapshot): void {
    this.change({ operations });
  }

  setSelectedId(next: string | null | ((current: string | null) => string | null)): void {
    this.change({ selectedId: typeof next === "function" ? next(this.data_.selectedId) : next });
  }

  private change(part: Partial<ShellData>): void {
    this.data_ = { ...this.data_, ...part };
    for (const listener of this.listeners_) listener();
  }
}
