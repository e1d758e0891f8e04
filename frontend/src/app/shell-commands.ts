// The command runner the shell lends every feature (lib/shell-actions'
// `ShellCommands`): the two command calls, the busy indicator, toasts, the
// appliers that replace a snapshot of the shell's state, and the page's
// confirmation dialog.
import type { Call } from "../lib/ipc";
import type { ShellCommands } from "../lib/shell-actions";
import type { ToastTone } from "../lib/toasts";
import type { ShellState } from "./shell-state";
import { createCommandAppliers } from "./start-sequence";

export interface ShellCommandParts {
  desktop: boolean;
  callCommand: Call;
  callOperationsCommand: Call;
  runBusy<T>(command: string, operation: () => Promise<T>): Promise<T>;
  showToast(text: string, tone?: ToastTone): void;
  confirm: ShellCommands["confirm"];
  state: Pick<ShellState, "setSnapshot" | "setOperations">;
}

export function createShellCommands(parts: ShellCommandParts): ShellCommands {
  const { state, ...rest } = parts;
  const appliers = createCommandAppliers({
    ...rest,
    setSnapshot: (snapshot) => state.setSnapshot(snapshot),
    setOperations: (operations) => state.setOperations(operations),
  });
  return { ...rest, ...appliers };
}
