// The periodic refreshes of the shell in desktop mode. The front end
// subscribes to no back-end events, so everything it shows comes from these
// polls and from command results:
//   - the platform poll: `poll_platform_sessions` at start and every 4 s,
//     never overlapping itself (a tick that comes while the previous one is
//     unanswered does nothing), followed by a surface probe of at most one
//     verified account, each account at most once a minute;
//   - the runtime supervisor every 15 s and the cloud client status every 60 s;
//   - the quiet update check at start and every 30 minutes;
//   - the customer model status every 15 s once a snapshot exists, restarted
//     when the text-model settings change;
//   - the customer-engine summary every 15 s while the inbox view is shown.
// Failures are ignored here (the last values stay). Results that arrive after
// `stop` are dropped, as are customer model results from before a restart.
// Runs on the page's single script thread; clock and timers are injectable.

import {
  callCommand as ipcCallCommand,
  callOperationsCommand as ipcCallOperationsCommand,
  holdPollSnapshots,
  type Call,
} from "./ipc";
import { isPollDelta, mergePollDelta, type PollDelta } from "./poll-merge";

export const kPlatformPollMs = 4_000;
export const kProbeSpacingMs = 60_000;
export const kRuntimeRefreshMs = 15_000;
export const kCloudStatusRefreshMs = 60_000;
export const kCustomerModelRefreshMs = 15_000;
export const kCustomerEngineRefreshMs = 15_000;
export const kUpdateCheckMs = 1_800_000;

/** The account fields the probe rotation reads. */
export interface ProbeCandidate {
  id: string;
  verification_state: string;
}

/** The result of `poll_platform_sessions`: both snapshots. */
export interface PlatformSessionsResult<App = unknown, Operations extends { accounts?: readonly ProbeCandidate[] } = { accounts?: readonly ProbeCandidate[] }> {
  app: App;
  operations: Operations;
}

/**
 * The periodic poll's answer: both snapshots with the revision they show, or,
 * when nothing changed since the revision the poll named, only that, or what
 * changed since (poll-merge.ts).
 */
type PlatformPollAnswer<App, Operations extends { accounts?: readonly ProbeCandidate[] }> =
  | (PlatformSessionsResult<App, Operations> & { revision?: unknown })
  | { unchanged: true; revision: string }
  | PollDelta;

function isUnchanged(answer: unknown): answer is { unchanged: true; revision: string } {
  return !!answer && typeof answer === "object" && (answer as { unchanged?: unknown }).unchanged === true;
}

/** The customer model status as `get_customer_ai_model_status` gives it. */
export interface CustomerAiModelStatus {
  provider: string;
  model: string;
  enabled: boolean;
  route: string;
  readinessReason: string;
  lastCallStatus: string | null;
  lastCallErrorKind: string | null;
  lastCallOperation: string | null;
  lastCallAt: string | null;
}

/** The settings whose change restarts the customer model status refresh. */
export interface TextModelSettings {
  ai_provider?: unknown;
  ai_model?: unknown;
  gateway_enabled?: unknown;
  has_api_key?: unknown;
}

/** Clock and repeating timers of the scheduler; injectable for tests. */
export interface SchedulerClock {
  now(): number;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

// Looked up at call time so that timers replaced after construction still apply.
const kPageClock: SchedulerClock = {
  now: () => Date.now(),
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export interface PollSchedulerOptions<App = unknown, Operations extends { accounts?: readonly ProbeCandidate[] } = { accounts?: readonly ProbeCandidate[] }> {
  /** Application command call; defaults to the IPC bridge. */
  callCommand?: Call;
  /** Operations command call; defaults to the IPC bridge. */
  callOperationsCommand?: Call;
  clock?: SchedulerClock;
  /**
   * A platform poll answered: replace both snapshots. `arrived` are the
   * buyers' messages stored since the previous answer, when the back end
   * named them (a delta answer), however many a conversation got;
   * `removedMessages` the ids of the messages deleted since, or null when a
   * full answer replaced held snapshots and could not tell; `updatedMessages`
   * the messages changed in place since, as they stand now.
   */
  onPlatformSessions(
    result: PlatformSessionsResult<App, Operations>,
    arrived: readonly unknown[],
    removedMessages: readonly string[] | null,
    updatedMessages: readonly unknown[],
  ): void;
  /** The same tick after its probe: the moment to repair the selection. */
  onPlatformTickDone?(result: PlatformSessionsResult<App, Operations>): void;
  onRuntime?(status: unknown): void;
  onCloudStatus?(status: unknown): void;
  /** The customer model status, or null when reading it failed. */
  onCustomerModelStatus?(status: CustomerAiModelStatus | null): void;
  onCustomerEngine?(summary: unknown): void;
  /** Runs the quiet update check (its outcome is the caller's to apply). */
  checkUpdateQuietly?(): void;
}

/**
 * The first verified account whose last probe lies at least 60 s before
 * `now`; an account never probed counts as probed at time 0.
 */
export function pickAccountToProbe(
  accounts: readonly ProbeCandidate[] | undefined,
  lastProbes: ReadonlyMap<string, number>,
  now: number,
): string | undefined {
  return accounts?.find(
    (account) => account.verification_state === "VERIFIED" && now - (lastProbes.get(account.id) ?? 0) >= kProbeSpacingMs,
  )?.id;
}

/** The selection after a new snapshot: kept while it exists, else the first conversation, else none. */
export function keepSelectedId<Id>(selectedId: Id | null | undefined, conversations: readonly { id: Id }[] | undefined): Id | null {
  const list = conversations ?? [];
  if (selectedId != null && list.some((conversation) => conversation.id === selectedId)) return selectedId;
  return list.length > 0 ? list[0].id : null;
}

/** A comparable key of the text-model settings, or null while there is no snapshot. */
export function textModelSettingsKey(settings: TextModelSettings | null | undefined): string | null {
  if (!settings) return null;
  return JSON.stringify([settings.ai_provider, settings.ai_model, settings.gateway_enabled, settings.has_api_key]);
}

export class PollScheduler<App = unknown, Operations extends { accounts?: readonly ProbeCandidate[] } = { accounts?: readonly ProbeCandidate[] }> {
  private readonly callCommand_: Call;
  private readonly callOperationsCommand_: Call;
  private readonly clock_: SchedulerClock;
  private readonly lastProbes_ = new Map<string, number>();
  private intervals_: unknown[] = [];
  private running_ = false;
  // The revision of the last snapshots the poll delivered, and those snapshots.
  private revision_ = "";
  private lastResult_: PlatformSessionsResult<App, Operations> | undefined = undefined;
  private stopped_ = false;
  private started_ = false;
  private modelKey_: string | null = null;
  private modelGeneration_ = 0;
  private modelInterval_: unknown = undefined;
  private engineInterval_: unknown = undefined;

  constructor(private readonly options: PollSchedulerOptions<App, Operations>) {
    this.callCommand_ = options.callCommand ?? ((command, args) => ipcCallCommand(command, args));
    this.callOperationsCommand_ = options.callOperationsCommand ?? ((command, args) => ipcCallOperationsCommand(command, args));
    this.clock_ = options.clock ?? kPageClock;
  }

  /** When each account was last probed (ms). */
  get lastProbes(): ReadonlyMap<string, number> {
    return this.lastProbes_;
  }

  /** True while a platform poll tick is unanswered. */
  get platformTickRunning(): boolean {
    return this.running_;
  }

  /** Starts the fixed refreshes: each runs once now and then on its interval. */
  start(): void {
    if (this.started_ || this.stopped_) return;
    this.started_ = true;
    this.every(kCloudStatusRefreshMs, () => this.refresh("cloud_client_status", this.options.onCloudStatus));
    this.every(kRuntimeRefreshMs, () => this.refresh("get_runtime_supervisor", this.options.onRuntime));
    this.every(kUpdateCheckMs, () => this.options.checkUpdateQuietly?.());
    this.every(kPlatformPollMs, () => void this.tickPlatform());
  }

  /** Stops every interval; results still on their way are dropped. */
  stop(): void {
    this.stopped_ = true;
    for (const handle of this.intervals_) this.clock_.clearInterval(handle);
    this.intervals_ = [];
    this.stopModelStatus();
    this.setInboxShown(false);
  }

  /**
   * One platform poll tick. Does nothing while the previous tick is
   * unanswered; any failure ends the tick silently.
   */
  async tickPlatform(): Promise<void> {
    if (this.running_ || this.stopped_) return;
    this.running_ = true;
    try {
      // With the revision it holds, the poll answers "unchanged" while nothing
      // moved, whatever the size of the data.
      const answer = (await this.callOperationsCommand_("poll_platform_sessions", {
        knownRevision: this.revision_,
      })) as PlatformPollAnswer<App, Operations>;
      if (this.stopped_) return;
      let result: PlatformSessionsResult<App, Operations>;
      if (isUnchanged(answer)) {
        if (this.lastResult_ === undefined || answer.revision !== this.revision_) {
          this.revision_ = "";
          return;
        }
        result = this.lastResult_;
      } else if (isPollDelta(answer)) {
        // A delta that cannot be placed asks for everything at the next tick.
        if (this.lastResult_ === undefined || typeof answer.revision !== "string") {
          this.revision_ = "";
          return;
        }
        try {
          result = mergePollDelta(this.lastResult_, answer);
        } catch {
          this.revision_ = "";
          return;
        }
        this.revision_ = answer.revision;
        this.lastResult_ = result;
        holdPollSnapshots(this.revision_, result.app, result.operations);
        this.options.onPlatformSessions(
          result,
          Array.isArray(answer.customer_messages) ? answer.customer_messages : [],
          Array.isArray(answer.removed_messages) ? answer.removed_messages : [],
          Array.isArray(answer.updated_messages) ? answer.updated_messages : [],
        );
      } else {
        // A whole answer to a held revision of the same file names the
        // buyers' messages since, which its snapshot may no longer carry.
        const { customer_messages: arrived, ...whole } = answer as typeof answer & { customer_messages?: unknown };
        result = whole;
        this.revision_ = typeof answer?.revision === "string" ? answer.revision : "";
        const replaced = this.lastResult_ !== undefined;
        this.lastResult_ = result;
        holdPollSnapshots(this.revision_, result.app, result.operations);
        this.options.onPlatformSessions(result, replaced && Array.isArray(arrived) ? arrived : [], replaced ? null : [], []);
      }

      const now = this.clock_.now();
      const accountId = pickAccountToProbe(result?.operations?.accounts, this.lastProbes_, now);
      if (accountId !== undefined) {
        this.lastProbes_.set(accountId, now);
        // The probe only nudges the back end; its answer and failure do not matter here.
        await this.callOperationsCommand_("probe_platform_surface", { accountId }).catch(() => undefined);
      }
      if (this.stopped_) return;
      this.options.onPlatformTickDone?.(result);
    } catch {
      // A failed poll leaves the last snapshots in place; the next tick tries again.
    } finally {
      this.running_ = false;
    }
  }

  /**
   * Follows the text-model settings of the latest application snapshot (the
   * key of `textModelSettingsKey`): the refresh starts with the first
   * snapshot and restarts, with a call at once, whenever the key changes.
   */
  setCustomerModelSettings(key: string | null): void {
    if (this.stopped_ || key === this.modelKey_) return;
    this.stopModelStatus();
    this.modelKey_ = key;
    if (key === null) return;
    const generation = this.modelGeneration_;
    const load = () => {
      this.callCommand_("get_customer_ai_model_status").then(
        (status) => {
          if (generation === this.modelGeneration_ && !this.stopped_) {
            this.options.onCustomerModelStatus?.(status as CustomerAiModelStatus);
          }
        },
        () => {
          if (generation === this.modelGeneration_ && !this.stopped_) this.options.onCustomerModelStatus?.(null);
        },
      );
    };
    load();
    this.modelInterval_ = this.clock_.setInterval(load, kCustomerModelRefreshMs);
  }

  /** Runs the customer-engine refresh at once and every 15 s while the inbox view is shown. */
  setInboxShown(shown: boolean): void {
    if (!shown || this.stopped_) {
      if (this.engineInterval_ !== undefined) this.clock_.clearInterval(this.engineInterval_);
      this.engineInterval_ = undefined;
      return;
    }
    if (this.engineInterval_ !== undefined) return;
    const load = () => this.refresh("get_customer_engine_summary", this.options.onCustomerEngine);
    load();
    this.engineInterval_ = this.clock_.setInterval(load, kCustomerEngineRefreshMs);
  }

  private stopModelStatus(): void {
    this.modelGeneration_ += 1;
    if (this.modelInterval_ !== undefined) this.clock_.clearInterval(this.modelInterval_);
    this.modelInterval_ = undefined;
    this.modelKey_ = null;
  }

  private every(ms: number, run: () => void): void {
    run();
    this.intervals_.push(this.clock_.setInterval(run, ms));
  }

  private refresh(command: string, apply: ((value: unknown) => void) | undefined): void {
    this.callCommand_(command).then(
      (value) => {
        if (!this.stopped_) apply?.(value);
      },
      () => {
        // The last value stays.
      },
    );
  }
}
