import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { AppShell } from "./app-shell";
import { beginFirstLoad, resetFirstLoad, settledFirstLoad, takeFirstLoad } from "./first-load";
import { emulateCommand } from "../lib/demo/app-emulator";
import { freshAppState } from "../lib/demo/app-state";
import { installMemoryStorage } from "../lib/demo/memory-storage";
import { emulateOperationsCommand } from "../lib/demo/operations-emulator";
import { kAppStateKey, kOperationsStateKey } from "../lib/demo/storage";

const kLoading = "正在打开本地数据";

// The program's answer to the full load: both snapshots of a home with one store.
async function fullAnswer(): Promise<unknown> {
  const items = installMemoryStorage();
  items.set(kOperationsStateKey, JSON.stringify({ accounts: [{ id: "a1", store_id: "s1", verification_state: "UNVERIFIED" }] }));
  items.set(kAppStateKey, JSON.stringify({ ...freshAppState(), stores: [{ id: "s1", name: "京东旗舰店", mode: "auto" }] }));
  return { app: await emulateCommand("bootstrap"), operations: await emulateOperationsCommand("bootstrap_operations") };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => resetFirstLoad());
afterEach(() => {
  delete globalThis.__LUMORA_IPC__;
  resetFirstLoad();
});

describe("the shell's first load", () => {
  const cases: Array<{ name: string; answer: () => Promise<unknown>; firstScreen: "data" | "loading" }> = [
    { name: "answered before the shell is made: the first screen shows the data", answer: fullAnswer, firstScreen: "data" },
    { name: "not answered yet: the loading page", answer: () => new Promise(() => {}), firstScreen: "loading" },
    { name: "failed: the loading page, the failure left to the shell's start", answer: () => Promise.reject("数据库忙"), firstScreen: "loading" },
  ];
  it.each(cases)("$name", async ({ answer, firstScreen }) => {
    const answered = answer();
    answered.catch(() => undefined);
    const invoke = vi.fn(() => answered);
    globalThis.__LUMORA_IPC__ = { invoke };
    beginFirstLoad();
    beginFirstLoad();
    await settle();

    const html = renderToStaticMarkup(<AppShell />);
    expect(html.includes(kLoading)).toBe(firstScreen === "loading");
    // The top bar tells the store's state, read from the snapshot.
    if (firstScreen === "data") expect(html).toContain("店铺需要登录");
    // One call however often it is begun, the program's full load.
    expect(invoke.mock.calls).toEqual([["poll_platform_sessions", {}]]);
  });

  it("is taken once: a shell made after the start loads for itself", async () => {
    const answer = await fullAnswer();
    globalThis.__LUMORA_IPC__ = { invoke: () => Promise.resolve(answer) };
    beginFirstLoad();
    await settle();
    const taken = takeFirstLoad();
    expect(await taken).toMatchObject({ ok: true, selectedId: null });
    expect(takeFirstLoad()).toBeUndefined();
    expect(settledFirstLoad()).toBeNull();
    expect(renderToStaticMarkup(<AppShell />)).toContain(kLoading);
  });

  it("is not begun in the browser demo", () => {
    beginFirstLoad();
    expect(takeFirstLoad()).toBeUndefined();
  });
});
