// The toast stack of the shell: short notices at the top right that disappear
// by themselves. The same text in the same tone is muted for a while after it
// was last shown, so that a failure repeated by every poll or click does not
// flood the screen; the memory of shown texts lives only as long as the page.
// Runs on the page's single script thread.

export type ToastTone = "success" | "error" | "info";

export interface Toast {
  id: number;
  tone: ToastTone;
  text: string;
}

/** How long a toast stays on screen. */
export const kToastLifetimeMs = 3_200;
/** How long the same tone and text stay muted after they were last shown. */
export const kToastMuteMs = 30_000;
/** The size of the memory beyond which old entries are dropped. */
export const kToastMemoryLimit = 100;

/** Clock, timers and random source of the stack; injectable for tests. */
export interface ToastClock {
  now(): number;
  random(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// Looked up at call time so that timers replaced after construction still apply.
const kPageClock: ToastClock = {
  now: () => Date.now(),
  random: () => Math.random(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * The toasts on screen, oldest first. `onChange` is called with a new list
 * whenever a toast comes or goes.
 */
export class ToastQueue {
  private toasts_: Toast[] = [];
  private readonly memory_ = new Map<string, number>();
  private readonly timers_ = new Map<number, unknown>();

  constructor(
    private readonly onChange: (toasts: readonly Toast[]) => void = () => {},
    private readonly clock: ToastClock = kPageClock,
  ) {}

  get toasts(): readonly Toast[] {
    return this.toasts_;
  }

  /** Number of tone-and-text keys remembered now. */
  get memorySize(): number {
    return this.memory_.size;
  }

  /**
   * Shows `text` in `tone` unless it is blank or the same tone and text were
   * shown less than 30 s ago. Gives the new toast back, or null.
   */
  showToast(text: string, tone: ToastTone = "success"): Toast | null {
    const trimmed = text.trim();
    if (!trimmed) return null;

    const now = this.clock.now();
    const key = `${tone}:${trimmed}`;
    const last = this.memory_.get(key);
    if (last !== undefined && now - last < kToastMuteMs) return null;

    this.memory_.set(key, now);
    if (this.memory_.size > kToastMemoryLimit) {
      for (const [remembered, shownAt] of this.memory_) {
        if (now - shownAt >= kToastMuteMs) this.memory_.delete(remembered);
      }
    }

    const toast: Toast = { id: this.newId(now), tone, text };
    this.toasts_ = [...this.toasts_, toast];
    this.timers_.set(
      toast.id,
      this.clock.setTimeout(() => this.remove(toast.id), kToastLifetimeMs),
    );
    this.onChange(this.toasts_);
    return toast;
  }

  /** Removes a toast at once (its close button). */
  dismiss(id: number): void {
    const timer = this.timers_.get(id);
    if (timer !== undefined) this.clock.clearTimeout(timer);
    this.remove(id);
  }

  /** Stops every pending removal; for when the shell goes. */
  dispose(): void {
    for (const timer of this.timers_.values()) this.clock.clearTimeout(timer);
    this.timers_.clear();
  }

  private remove(id: number): void {
    this.timers_.delete(id);
    const kept = this.toasts_.filter((toast) => toast.id !== id);
    if (kept.length === this.toasts_.length) return;
    this.toasts_ = kept;
    this.onChange(this.toasts_);
  }

  // The current time plus a fraction below 1; drawn again in the unlikely case
  // that it equals a toast still on screen, since the id must identify one toast.
  private newId(now: number): number {
    for (;;) {
      const id = now + this.clock.random();
      if (!this.timers_.has(id) && !this.toasts_.some((toast) => toast.id === id)) return id;
    }
  }
}
