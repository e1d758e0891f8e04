// Where the window has no native frame, the shell's top bar serves as its
// title bar. These calls go to the window shell's built-in window
// operations; the shell's permission table decides whether they are
// honoured, and neither their result nor a refusal is read here. The
// program's own bridge says when the desktop draws the frame (and with it
// the window buttons and the drag surface).
import { ipcBridge } from "../lib/ipc";

export type WindowOperation = "minimize" | "toggle_maximize" | "close" | "start_dragging";

/** The label of the one window the front end runs in. */
export const kMainWindowLabel = "main";

/** The name of a window operation as the window shell knows it. */
export function windowOperationName(operation: WindowOperation): string {
  return `plugin:window|${operation}`;
}

/** Asks the window shell to run `operation` on the main window; does nothing without the bridge. */
export function runWindowOperation(operation: WindowOperation): void {
  const bridge = ipcBridge();
  if (!bridge) return;
  try {
    void Promise.resolve(bridge.invoke(windowOperationName(operation), { label: kMainWindowLabel })).catch(() => undefined);
  } catch {
    // A refused or failed window operation changes nothing the page shows.
  }
}

/** True when the window has the desktop's own frame, so the page draws no window buttons of its own. */
export function hasNativeFrame(): boolean {
  const bridge = ipcBridge() as { nativeFrame?: unknown } | undefined;
  return bridge?.nativeFrame === true;
}

/** Elements on the top bar that keep their own meaning for a press instead of dragging the window. */
const kNoDragSelector = "button, a, input, select, textarea";

/** True when a primary-button press on the top bar at `target` should start dragging the window. */
export function startsWindowDrag(button: number, target: { closest?(selector: string): unknown } | null): boolean {
  if (button !== 0) return false;
  return !target?.closest?.(kNoDragSelector);
}
