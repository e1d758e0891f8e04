// @vitest-environment jsdom
// The studio list reads again every 3 s while a listed task is running, also
// when this view started nothing (the view was left while its run went on,
// or another program runs it), and stops once every task has settled.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { reactTestRoot } from "../../../lib/react-test-root";
import type { ImageStudioTask } from "../api/studio-records";
import { kRunningRefreshMs, useStudioTasks } from "./use-studio-tasks";

const answers = vi.hoisted(() => ({ lists: [] as unknown[][], reads: 0 }));

vi.mock("../api/studio-commands", () => ({
  getTasks: () => {
    const list = answers.lists[Math.min(answers.reads, answers.lists.length - 1)] ?? [];
    answers.reads += 1;
    return Promise.resolve(list);
  },
  getCostHint: () => Promise.reject(new Error("no hint")),
}));

const test = reactTestRoot();

function task(status: string): ImageStudioTask {
  return { id: "t1", status, plan: [] } as unknown as ImageStudioTask;
}

function Shown() {
  const { tasks } = useStudioTasks(null);
  return <p>{tasks.map((entry) => entry.status).join(",")}</p>;
}

beforeEach(() => {
  vi.useFakeTimers();
  answers.reads = 0;
});
afterEach(() => vi.useRealTimers());

it.each([
  ["a set", "BATCH_GENERATING"],
  ["a sample", "SAMPLE_GENERATING"],
  ["an analysis", "ANALYZING"],
])("%s running when the view is shown is followed until it ends, then the reads stop", async (_name, running) => {
  answers.lists = [[task(running)], [task(running)], [task("COMPLETED")]];
  await act(async () => test.root.render(<Shown />));
  expect(test.host.textContent).toBe(running);

  for (const shown of [running, "COMPLETED"]) {
    await act(async () => vi.advanceTimersByTime(kRunningRefreshMs));
    expect(test.host.textContent).toBe(shown);
  }
  const reads = answers.reads;
  await act(async () => vi.advanceTimersByTime(kRunningRefreshMs * 3));
  expect(answers.reads).toBe(reads);
});

it("a list with nothing running is read once", async () => {
  answers.lists = [[task("COMPLETED")]];
  await act(async () => test.root.render(<Shown />));
  await act(async () => vi.advanceTimersByTime(kRunningRefreshMs * 3));
  expect(answers.reads).toBe(1);
});
