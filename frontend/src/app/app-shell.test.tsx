import { afterEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { AppShell } from "./app-shell";

afterEach(() => {
  delete globalThis.__LUMORA_IPC__;
});

describe("application shell first paint", () => {
  it("shows the error page with a reconnect button when the page has no bridge", () => {
    const html = renderToStaticMarkup(<AppShell />);
    expect(html).toContain("本地核心未就绪");
    expect(html).toContain("重新连接");
    expect(html).not.toContain("正在打开本地数据");
  });

  it("shows the loading page inside the program until both snapshots are there", () => {
    globalThis.__LUMORA_IPC__ = { invoke: () => new Promise(() => {}) };
    const html = renderToStaticMarkup(<AppShell />);
    expect(html).toContain("正在打开本地数据");
    expect(html).toContain("初始化 SQLite 与回复决策引擎");
    expect(html).not.toContain("本地核心未就绪");
  });
});
