// The front end's only way to the back end: named commands with a camelCase
// JSON argument object, sent through the IPC bridge that the program places in
// its own window before any page script runs. When the bridge is there the
// page runs in desktop mode; opened in an ordinary browser it is absent and
// the browser demo's emulators answer instead, decided on every call.
//
// The emulators are a module of their own, fetched by the first call made
// without the bridge: the program's window never loads them, and the page's
// own script does not carry them.
import { DeltaMismatch, isPollDelta, mergeOperationsDelta, mergePollDelta, type PollDelta } from "./poll-merge";

type DemoEmulators = typeof import("./demo/emulators");

let demoEmulators: Promise<DemoEmulators> | undefined;

function loadDemoEmulators(): Promise<DemoEmulators> {
  demoEmulators ??= import("./demo/emulators");
  return demoEmulators;
}

/**
 * The bridge object the program defines as `window.__LUMORA_IPC__`.
 * `held` names the revision of the application snapshot the page holds.
 */
export interface IpcBridge {
  invoke(command: string, args: CommandArgs, held?: string): Promise<unknown>;
}

/** A command's arguments: one object keyed in camelCase. */
export type CommandArgs = Record<string, unknown>;

/** A command call: `callCommand`, `callOperationsCommand` or a stand-in for either. */
export type Call = (command: string, args?: CommandArgs) => Promise<unknown>;

declare global {
  var __LUMORA_IPC__: IpcBridge | undefined;
}

/** The program's bridge when the page runs inside it, else undefined. */
export function ipcBridge(): IpcBridge | undefined {
  const candidate = globalThis.__LUMORA_IPC__;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

/** True when the page runs inside the desktop program. */
export function isDesktopMode(): boolean {
  return ipcBridge() !== undefined;
}

/** The text a call fails with while the page has no bridge. */
export function noBridgeText(command: string): string {
  return `未连接 Lumora 桌面程序，无法执行「${command}」：请在桌面程序中打开本页面。`;
}

// The snapshots of the platform poll's last answer and the revision they
// were answered under. Every call names that revision; a command that
// answers with one of the snapshots may then send only what changed since,
// {"app_since": <that revision>, "delta": <the poll's delta form, no
// operations snapshot>} or {"operations_since": <that revision>, "delta":
// <the poll's delta form, only its operations part>}, which is merged here
// into the held snapshot, so that every caller still gets the whole snapshot
// the command answered.
let heldSnapshots: { revision: string; app: unknown; operations: unknown } | undefined;

/** The platform poll's latest snapshots and their revision (none: "" ). */
export function holdPollSnapshots(revision: string, app: unknown, operations: unknown): void {
  heldSnapshots = revision !== "" ? { revision, app, operations } : undefined;
}

type SnapshotSince = { kind: "app" | "operations"; delta: PollDelta };

function snapshotSince(value: unknown, revision: string): SnapshotSince | undefined {
  if (!value || typeof value !== "object") return undefined;
  const answer = value as { app_since?: unknown; operations_since?: unknown; delta?: unknown };
  if (!isPollDelta(answer.delta)) return undefined;
  if (answer.app_since === revision) return { kind: "app", delta: answer.delta };
  if (answer.operations_since === revision) return { kind: "operations", delta: answer.delta };
  return undefined;
}

function invokeThroughBridge<T>(command: string, args: CommandArgs | undefined): Promise<T> {
  const bridge = ipcBridge();
  if (!bridge) {
    return Promise.reject(new Error(noBridgeText(command)));
  }
  const held = heldSnapshots;
  // The executor also turns a bridge that throws at once into a rejection.
  return new Promise<T>((resolve, reject) => {
    const answered = held ? bridge.invoke(command, args ?? {}, held.revision) : bridge.invoke(command, args ?? {});
    answered.then((value) => {
      const since = held ? snapshotSince(value, held.revision) : undefined;
      if (!held || !since) return resolve(value as T);
      let snapshot: unknown;
      try {
        if (since.kind === "app") {
          snapshot = mergePollDelta({ app: held.app, operations: undefined }, since.delta).app;
        } else {
          // Members the delta leaves out come from the held snapshot only.
          if (!held.operations || typeof held.operations !== "object") throw new DeltaMismatch("no operations snapshot held");
          snapshot = mergeOperationsDelta(held.operations, since.delta);
        }
      } catch {
        // A delta that does not fit what is held (never expected): the
        // command is done, so the whole snapshot is read instead of it.
        bridge.invoke("poll_platform_sessions", {}).then(
          (whole) => resolve((whole as Record<string, unknown>)[since.kind] as T),
          reject,
        );
        return;
      }
      resolve(snapshot as T);
    }, reject);
  });
}

/**
 * Runs an application command. Resolves with the command's JSON result, or
 * rejects with the back end's error (usually its text). Without the bridge
 * the browser demo's application emulator answers.
 */
export function callCommand<T = unknown>(command: string, args?: CommandArgs): Promise<T> {
  if (!isDesktopMode()) return loadDemoEmulators().then((demo) => demo.emulateCommand(command, args ?? {}) as Promise<T>);
  return invokeThroughBridge<T>(command, args);
}

/** Runs an operations command (accounts, approvals, inventory, ERP); without the bridge the demo's operations emulator answers. */
export function callOperationsCommand<T = unknown>(command: string, args?: CommandArgs): Promise<T> {
  if (!isDesktopMode()) {
    return loadDemoEmulators().then((demo) => demo.emulateOperationsCommand(command, args ?? {}) as Promise<T>);
  }
  return invokeThroughBridge<T>(command, args);
}

/**
 * The AI billing record: `get_ai_billing` in the desktop program; the browser
 * demo builds it from its stored state without any command.
 */
export function readAiBilling<T = unknown>(): Promise<T> {
  if (!isDesktopMode()) return loadDemoEmulators().then((demo) => demo.demoAiBilling() as T);
  return invokeThroughBridge<T>("get_ai_billing", {});
}

// The bridge gives up on a call after ten minutes with this text (its
// CALL_LIMIT_MS), while the back end goes on with the command.
const kBridgeWaitLimit = /^后台在 \d+ 分钟内没有回应「[^」]*」，已停止等待$/u;

/**
 * True when `error` is the bridge giving up waiting for an answer: the
 * command itself has not failed and may still be running in the back end.
 */
export function isBridgeWaitLimit(error: unknown): boolean {
  return kBridgeWaitLimit.test(errorText(error));
}

/** What the user is shown for a failed call: an error's message, else the value as text. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
