// The software update as the top bar and the settings view show it: the last
// status, whether an installation runs, and the check and installation. The
// browser demo never checks and shows its fixed status.
import { useCallback, useMemo, useState } from "react";
import type { ShellCommands, SoftwareUpdateStatus } from "../../../lib/shell-actions";
import { browserDemoUpdateStatus, createSoftwareUpdateActions } from "../api/software-update";

export interface SoftwareUpdate {
  status: SoftwareUpdateStatus | null;
  busy: boolean;
  /** Quiet at start and in the interval, loud when the seller asks. */
  check(quiet: boolean): Promise<void>;
  /** Asks, then downloads and installs the verified update shown. */
  install(): Promise<void>;
}

export function useSoftwareUpdate(shell: ShellCommands): SoftwareUpdate {
  const [status, setStatus] = useState<SoftwareUpdateStatus | null>(() => (shell.desktop ? null : browserDemoUpdateStatus()));
  const [busy, setBusy] = useState(false);
  const actions = useMemo(
    () => createSoftwareUpdateActions({ ...shell, updateStatus: setStatus, setUpdateBusy: setBusy }),
    [shell],
  );
  const install = useCallback(() => actions.installUpdate(status), [actions, status]);
  return { status, busy, check: actions.checkUpdate, install };
}
