// The settings view's own actions, built once for the shell's command runner.
import { useMemo } from "react";
import type { ShellCommands } from "../../../lib/shell-actions";
import { createSettingsActions, type SettingsActions } from "../api/settings-commands";

export function useSettingsActions(shell: ShellCommands): SettingsActions {
  return useMemo(() => createSettingsActions(shell), [shell]);
}
