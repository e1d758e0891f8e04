// The shell's feedback to the seller: the toast stack and the busy record of
// the user action that runs, with the functions that show them.
import { useCallback, useEffect, useMemo, useState } from "react";
import { BusyTracker, type BusyRecord } from "../lib/run-busy";
import { ToastQueue, type Toast, type ToastTone } from "../lib/toasts";

export interface ShellFeedback {
  toasts: readonly Toast[];
  busy: BusyRecord | null;
  showToast(text: string, tone?: ToastTone): void;
  dismissToast(id: number): void;
  runBusy<T>(command: string, operation: () => Promise<T>): Promise<T>;
}

export function useShellFeedback(): ShellFeedback {
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const [busy, setBusy] = useState<BusyRecord | null>(null);
  const toastQueue = useMemo(() => new ToastQueue((list) => setToasts(list)), []);
  const busyTracker = useMemo(() => new BusyTracker((record) => setBusy(record)), []);
  useEffect(() => () => toastQueue.dispose(), [toastQueue]);

  const showToast = useCallback((text: string, tone: ToastTone = "success") => void toastQueue.showToast(text, tone), [toastQueue]);
  const dismissToast = useCallback((id: number) => toastQueue.dismiss(id), [toastQueue]);
  const runBusy = useCallback(<T,>(command: string, operation: () => Promise<T>) => busyTracker.runBusy(command, operation), [busyTracker]);
  return { toasts, busy, showToast, dismissToast, runBusy };
}
