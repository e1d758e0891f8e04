// The shell's first full load in desktop mode, begun as the page's script
// runs rather than once the shell has drawn its loading page. The bridge makes
// that call as the document is parsed (the window's first document carries
// its answer), so the answer is usually in the page before the script has run:
// the shell then draws its first screen with the data at once instead of the
// loading page first. The load is begun once per page and
// taken once, by the shell's start; every later full load is a call of its own.
import { callOperationsCommand, isDesktopMode, type Call } from "../lib/ipc";
import { loadAll, type LoadOutcome } from "./start-sequence";

interface FirstLoad {
  settled: LoadOutcome | null;
  done: Promise<LoadOutcome>;
  taken: boolean;
}

let firstLoad: FirstLoad | undefined;

/** Begins the first full load in desktop mode (no selection held yet); nothing in the browser demo or when begun already. */
export function beginFirstLoad(call: Call = callOperationsCommand): void {
  if (firstLoad || !isDesktopMode()) return;
  const begun: FirstLoad = { settled: null, done: loadAll(call, null), taken: false };
  void begun.done.then((outcome) => {
    begun.settled = outcome;
  });
  firstLoad = begun;
}

/** The first load's outcome when it has come and the shell has not taken it yet; else null. */
export function settledFirstLoad(): LoadOutcome | null {
  return firstLoad && !firstLoad.taken ? firstLoad.settled : null;
}

/** The first load for the shell's start, once; undefined when none was begun or it was taken. */
export function takeFirstLoad(): Promise<LoadOutcome> | undefined {
  if (!firstLoad || firstLoad.taken) return undefined;
  firstLoad.taken = true;
  return firstLoad.done;
}

/** Forgets the first load (tests). */
export function resetFirstLoad(): void {
  firstLoad = undefined;
}
