// Actions that must not overlap themselves for the same record: a second
// click (a double click, a key held down, a second button of the same
// record) while the first one's command is still unanswered joins that
// command instead of sending another one. A store's start/stop is a switch,
// so a second toggle would undo the first; a second review of a task would
// be refused by the back end once the first has decided it. Runs on the
// page's single script thread.

/** Runs an action at most once at a time per key. */
export type OneAtATime = <T>(key: string, start: () => Promise<T>) => Promise<T>;

export function oneAtATime(): OneAtATime {
  const outstanding = new Map<string, Promise<unknown>>();
  return <T,>(key: string, start: () => Promise<T>): Promise<T> => {
    const running = outstanding.get(key);
    if (running) return running as Promise<T>;
    let started: Promise<T>;
    try {
      started = Promise.resolve(start());
    } catch (error) {
      return Promise.reject(error);
    }
    const run = started.finally(() => {
      if (outstanding.get(key) === run) outstanding.delete(key);
    });
    outstanding.set(key, run);
    return run;
  };
}
