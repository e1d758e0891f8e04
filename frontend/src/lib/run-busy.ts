// The busy wrapper for user actions: while a command that the user started is
// outstanding, the shell shows its label in the busy indicator, and the front
// end stops waiting after the command's time limit. The limit does not cancel
// the command; it keeps running in the back end and its late answer is
// dropped, while the platform poll brings the resulting state within seconds.
//
// Overlapping actions each get a token: the indicator shows the latest one,
// and only the end of the latest one clears it. Everything here runs on the
// page's single script thread.

/** What the busy indicator shows while one user action is outstanding. */
export interface BusyRecord {
  token: number;
  label: string;
}

/** A command's busy label and how long the front end waits for it. */
export interface BusyRule {
  label: string;
  timeoutMs: number;
}

interface BusyRuleRow extends BusyRule {
  matches(command: string): boolean;
}

function named(...commands: string[]): (command: string) => boolean {
  return (command) => commands.includes(command);
}

function startingWith(...prefixes: string[]): (command: string) => boolean {
  return (command) => prefixes.some((prefix) => command.startsWith(prefix));
}

// The first matching row wins.
const kBusyRules: readonly BusyRuleRow[] = [
  { matches: named("generate_listing_draft"), label: "正在分析并策划商品", timeoutMs: 240_000 },
  {
    matches: named("generate_listing_images", "retry_listing_images", "adjust_listing_image", "research_listing_references"),
    label: "正在生成商品图片",
    timeoutMs: 240_000,
  },
  { matches: named("open_platform_customer_service"), label: "正在打开客服页面", timeoutMs: 30_000 },
  { matches: named("open_platform_login"), label: "正在打开登录窗口", timeoutMs: 30_000 },
  { matches: named("open_platform_approval_channel"), label: "正在打开审批页面", timeoutMs: 30_000 },
  { matches: named("send_manual_reply"), label: "正在处理客户回复", timeoutMs: 45_000 },
  { matches: named("simulate_incoming"), label: "正在生成测试回复", timeoutMs: 45_000 },
  {
    matches: named(
      "review_automation",
      "execute_workflow_task",
      "ingest_approval_event",
      "configure_platform_approval_channel",
      "hide_platform_approval_channel",
    ),
    label: "正在处理审批",
    timeoutMs: 30_000,
  },
  {
    matches: startingWith("toggle_store", "account_", "remove_platform_account"),
    label: "正在更新店铺状态",
    timeoutMs: 30_000,
  },
];

const kDefaultRule: BusyRule = { label: "正在保存修改", timeoutMs: 30_000 };

/** The busy label and time limit of a command. */
export function busyRuleFor(command: string): BusyRule {
  const row = kBusyRules.find((candidate) => candidate.matches(command));
  return row ? { label: row.label, timeoutMs: row.timeoutMs } : { ...kDefaultRule };
}

const kTimeoutAdvice = "响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。";

/** The notice for an action whose busy label is `label` when its time limit passed. */
export function timeoutMessage(label: string): string {
  const action = label.replace(/^正在/, "").trim();
  return `${action || "操作"}${kTimeoutAdvice}`;
}

/** The failure of a user action whose command did not answer within its limit. */
export class UserActionTimeoutError extends Error {
  readonly timeoutMs: number;

  constructor(label: string, timeoutMs: number) {
    super(timeoutMessage(label));
    this.name = "UserActionTimeoutError";
    this.timeoutMs = timeoutMs;
  }
}

/** The one-shot timer the wrapper uses; injectable for tests. */
export interface BusyTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// Looked up at call time so that timers replaced after construction still apply.
const kPageTimers: BusyTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Holds the busy record of the shell and runs user actions under it.
 * `onChange` is called with the new record (or null) whenever it changes.
 */
export class BusyTracker {
  private busy_: BusyRecord | null = null;
  private counter_ = 0;

  constructor(
    private readonly onChange: (busy: BusyRecord | null) => void = () => {},
    private readonly timers: BusyTimers = kPageTimers,
  ) {}

  /** The action the indicator shows now, or null. */
  get busy(): BusyRecord | null {
    return this.busy_;
  }

  /**
   * Runs `operation` (the call of `command`) under the busy indicator and the
   * command's time limit. Resolves with its result, or fails with its error or
   * with a `UserActionTimeoutError` when the limit passes first.
   */
  runBusy<T>(command: string, operation: () => Promise<T>): Promise<T> {
    const rule = busyRuleFor(command);
    this.counter_ += 1;
    const token = this.counter_;
    this.set({ token, label: rule.label });

    return new Promise<T>((resolve, reject) => {
      let settled = false;
      const finish = () => {
        settled = true;
        if (this.busy_?.token === token) this.set(null);
      };
      const timer = this.timers.setTimeout(() => {
        if (settled) return;
        finish();
        reject(new UserActionTimeoutError(rule.label, rule.timeoutMs));
      }, Math.max(1, rule.timeoutMs));

      let pending: Promise<T>;
      try {
        pending = operation();
      } catch (error) {
        pending = Promise.reject(error);
      }
      Promise.resolve(pending).then(
        (value) => {
          if (settled) return; // a late answer after the time limit is dropped
          this.timers.clearTimeout(timer);
          finish();
          resolve(value);
        },
        (error: unknown) => {
          if (settled) return;
          this.timers.clearTimeout(timer);
          finish();
          reject(error);
        },
      );
    });
  }

  private set(busy: BusyRecord | null): void {
    this.busy_ = busy;
    this.onChange(busy);
  }
}
