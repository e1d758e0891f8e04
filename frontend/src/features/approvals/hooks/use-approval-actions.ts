// The approvals view's actions, built once for the shell's command runner.
import { useMemo } from "react";
import type { ShellCommands } from "../../../lib/shell-actions";
import { createApprovalActions, type ApprovalActions } from "../api/approval-commands";

export function useApprovalActions(shell: ShellCommands): ApprovalActions {
  return useMemo(() => createApprovalActions(shell), [shell]);
}
