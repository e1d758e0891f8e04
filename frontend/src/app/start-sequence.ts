// The shell's full load and the command wrappers that apply a result to one
// of its snapshots. Both are kept apart from the component so that the
// sequence can run against a fake command call.
import { errorText, type Call, type CommandArgs } from "../lib/ipc";
import type { ToastTone } from "../lib/toasts";
import { keepSelectedId } from "../lib/poll-scheduler";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";

export interface LoadedSnapshots {
  snapshot: AppSnapshot;
  operations: OperationsSnapshot;
  selectedId: string | null;
}

export type LoadOutcome = ({ ok: true } & LoadedSnapshots) | { ok: false; error: string };

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

/**
 * The full load in desktop mode: one `poll_platform_sessions`, which answers
 * with both snapshots. The selection stays when one is set, else it becomes
 * the first conversation. Never throws: a failure comes back as its text.
 */
export async function loadAll(callOperationsCommand: Call, selectedId: string | null): Promise<LoadOutcome> {
  try {
    const result = await callOperationsCommand("poll_platform_sessions");
    if (!isObject(result) || !isObject(result.app) || !isObject(result.operations)) {
      return { ok: false, error: "本地核心返回的数据不完整，请重新连接。" };
    }
    const snapshot = result.app as unknown as AppSnapshot;
    const operations = result.operations as unknown as OperationsSnapshot;
    const conversations = Array.isArray(snapshot.conversations) ? snapshot.conversations : [];
    const nextSelected = selectedId ?? (conversations.length > 0 ? conversations[0].id : null);
    return { ok: true, snapshot, operations, selectedId: nextSelected };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

/**
 * The full load in browser demo mode: `bootstrap_operations`, then
 * `bootstrap`, both answered by the demo's emulators. Never throws.
 */
export async function loadDemo(callCommand: Call, callOperationsCommand: Call, selectedId: string | null): Promise<LoadOutcome> {
  try {
    const operations = await callOperationsCommand("bootstrap_operations");
    const snapshot = await callCommand("bootstrap");
    if (!isObject(snapshot) || !isObject(operations)) return { ok: false, error: "本地演示数据不完整，请重新连接。" };
    const app = snapshot as unknown as AppSnapshot;
    const conversations = Array.isArray(app.conversations) ? app.conversations : [];
    const nextSelected = selectedId ?? (conversations.length > 0 ? conversations[0].id : null);
    return { ok: true, snapshot: app, operations: operations as unknown as OperationsSnapshot, selectedId: nextSelected };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

/** The selection after a poll: kept while its conversation exists, else the first, else none. */
export function selectionAfterPoll(selectedId: string | null, snapshot: Pick<AppSnapshot, "conversations"> | null | undefined): string | null {
  return keepSelectedId(selectedId, snapshot?.conversations);
}

export interface CommandApplierDeps {
  callCommand: Call;
  callOperationsCommand: Call;
  runBusy<T>(command: string, operation: () => Promise<T>): Promise<T>;
  showToast(text: string, tone?: ToastTone): void;
  setSnapshot(snapshot: AppSnapshot): void;
  setOperations(operations: OperationsSnapshot): void;
}

export interface CommandAppliers {
  applyAppCommand(command: string, args?: CommandArgs, successText?: string): Promise<AppSnapshot>;
  applyOperationsCommand(command: string, args?: CommandArgs, successText?: string): Promise<OperationsSnapshot>;
}

/**
 * Runs a user action under the busy indicator and replaces the matching
 * snapshot with its result. A failure (including a time-out) is shown as an
 * error toast and passed on, so that the view learns of it; the snapshot
 * stays as it was.
 */
export function createCommandAppliers(deps: CommandApplierDeps): CommandAppliers {
  async function apply<T>(call: Call, store: (value: T) => void, command: string, args?: CommandArgs, successText?: string): Promise<T> {
    try {
      const result = (await deps.runBusy(command, () => call(command, args ?? {}))) as T;
      store(result);
      if (successText) deps.showToast(successText, "success");
      return result;
    } catch (error) {
      deps.showToast(errorText(error), "error");
      throw error;
    }
  }
  return {
    applyAppCommand: (command, args, successText) => apply(deps.callCommand, deps.setSnapshot, command, args, successText),
    applyOperationsCommand: (command, args, successText) =>
      apply(deps.callOperationsCommand, deps.setOperations, command, args, successText),
  };
}
