// The task list of the studio view and the cost route of each planned task,
// read from the back end: once when the view is shown, every 3 s while a task
// of this view is running or a task of the list reads as running (a run
// started before the view was left and shown again, or by another program on
// the same home: without the reads its card would say it works for ever),
// and whenever a flow asks. Overlapping reads are
// not ordered: the answer that arrives last sets the list.
//
// A flow whose call the bridge stopped waiting for (the back end works on)
// waits here instead, until a read shows the task no longer generating.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../../lib/ipc";
import type { ImageStudioCostHint, ImageStudioTask } from "../api/studio-records";
import { getCostHint, getTasks } from "../api/studio-commands";

export const kRunningRefreshMs = 3_000;

// The statuses in which the back end is still making images for a task.
const kGeneratingStatuses = new Set(["SAMPLE_GENERATING", "BATCH_GENERATING"]);
// The statuses a task holds only while a back-end step works on it. A run
// whose program ended is settled by the list read itself, so the reads stop.
const kRunningStatuses = new Set(["ANALYZING", ...kGeneratingStatuses]);

interface SettleWaiter {
  taskId: string;
  resolve: (settled: boolean) => void;
}

export interface StudioTasks {
  tasks: ImageStudioTask[];
  /**
   * False until a read of the list has answered: before it, an empty list
   * says nothing about the seller's tasks.
   */
  read: boolean;
  /**
   * The words of the last read's failure, null once a read answers: while
   * no read has answered, the list could not be read, and its emptiness
   * says nothing either.
   */
  readFailure: string | null;
  /** Cost routes by task id, in list order. */
  hints: ReadonlyMap<string, ImageStudioCostHint>;
  /** Reads the list (and the hints); resolves with the list read, rejects with the failure. */
  refresh: () => Promise<ImageStudioTask[]>;
  /**
   * Resolves with true once a read shows the task gone or no longer
   * generating, or with false when the view is left first (nothing reads
   * the list any more, so nobody can tell).
   */
  untilSettled: (taskId: string) => Promise<boolean>;
}

export function useStudioTasks(runningId: string | null): StudioTasks {
  const [tasks, setTasks] = useState<ImageStudioTask[]>([]);
  const [read, setRead] = useState(false);
  const [readFailure, setReadFailure] = useState<string | null>(null);
  const [hints, setHints] = useState<ReadonlyMap<string, ImageStudioCostHint>>(new Map());
  const live = useRef(true);
  const waiters = useRef<SettleWaiter[]>([]);

  const settleWaiters = useCallback((list: readonly ImageStudioTask[]) => {
    waiters.current = waiters.current.filter((waiter) => {
      const task = list.find((entry) => entry.id === waiter.taskId);
      if (task && kGeneratingStatuses.has(task.status)) return true;
      waiter.resolve(true);
      return false;
    });
  }, []);

  const refresh = useCallback(async () => {
    let list: ImageStudioTask[];
    try {
      list = await getTasks();
    } catch (failure) {
      if (live.current) setReadFailure(errorText(failure));
      throw failure;
    }
    if (!live.current) return list;
    setTasks(list);
    setRead(true);
    setReadFailure(null);
    settleWaiters(list);
    const planned = list.filter((task) => (task.plan ?? []).length > 0);
    const answers = await Promise.allSettled(planned.map((task) => getCostHint(task.id)));
    const next = new Map<string, ImageStudioCostHint>();
    planned.forEach((task, index) => {
      const answer = answers[index];
      if (answer.status === "fulfilled" && answer.value && typeof answer.value === "object") next.set(task.id, answer.value);
    });
    if (live.current) setHints(next);
    return list;
  }, [settleWaiters]);

  const untilSettled = useCallback((taskId: string) => {
    if (!live.current) return Promise.resolve(false);
    return new Promise<boolean>((resolve) => waiters.current.push({ taskId, resolve }));
  }, []);

  // Shown: the first read; its failure is told through readFailure.
  useEffect(() => {
    live.current = true;
    void refresh().catch(() => undefined);
    return () => {
      live.current = false;
      // Nothing reads the list any more: the waiting flows end.
      for (const waiter of waiters.current) waiter.resolve(false);
      waiters.current = [];
    };
  }, [refresh]);

  const listedRunning = tasks.some((task) => kRunningStatuses.has(task.status));
  useEffect(() => {
    if (runningId === null && !listedRunning) return undefined;
    const timer = window.setInterval(() => void refresh().catch(() => undefined), kRunningRefreshMs);
    return () => window.clearInterval(timer);
  }, [runningId, listedRunning, refresh]);

  return { tasks, read, readFailure, hints, refresh, untilSettled };
}
