import { afterEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { AppShell } from "./app-shell";

afterEach(() => {
  delete globalThis.__LUMORA_IPC__;
});

describe("application shell first paint", () => {
  it("opens as the browser demo without the bridge: the warning banner over the loading page", () => {
    const html = renderToStaticMarkup(<AppShell />);
    expect(html).toContain('role="alert"');
    expect(html).toContain("这是浏览器演示页面，不能读取或回复真实店铺消息");
    expect(html).toContain("正在打开本地数据");
    expect(html).not.toContain("本地核心未就绪");
  });

  it("shows the loading page inside the program until both snapshots are there", () => {
    globalThis.__LUMORA_IPC__ = { invoke: () => new Promise(() => {}) };
    const html = renderToStaticMarkup(<AppShell />);
    expect(html).toContain("正在打开本地数据");
    expect(html).toContain("初始化本地数据库与回复决策引擎");
    expect(html).not.toContain("本地核心未就绪");
    expect(html).not.toContain("这是浏览器演示页面");
  });
});
