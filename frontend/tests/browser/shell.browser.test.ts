// The shell in a real browser: the first load, navigation, a command that
// fails shown as a toast, and the narrow layout's drawer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type OpenedApp } from "./harness";

describe("application shell", () => {
  let app: OpenedApp;
  beforeAll(async () => {
    app = await openApp({ handlers: { toggle_store: () => Promise.reject("Command toggle_store not found") } });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("starts with poll_platform_sessions and shows the overview of the snapshot", async () => {
    expect(app.calls()[0]?.command).toBe("poll_platform_sessions");
    const content = app.page.locator(".page-content");
    await content.getByText("京东家居旗舰店").waitFor();
    await expect(content.getByText("需要登录").isVisible()).resolves.toBe(true);
  });

  it("shows a failing command's text as an error toast and keeps the view", async () => {
    await app.page.locator(".page-content").getByRole("button", { name: /启动|开始/ }).first().click();
    await app.page.getByText("Command toggle_store not found").waitFor();
    expect(app.calls("toggle_store")).toEqual([{ command: "toggle_store", args: { storeId: "store-mt" } }]);
    await expect(app.page.locator(".page-content").getByText("美团社区生鲜店").isVisible()).resolves.toBe(true);
  });

  it("moves between views from the sidebar", async () => {
    await app.page.getByRole("navigation").getByText("业务审批").click();
    await app.page.locator(".page-content--approvals").waitFor();
    await app.page.getByRole("navigation").getByText("经营总览").click();
    await app.page.locator(".page-content--overview").waitFor();
  });
});

describe("narrow layout", () => {
  it("hides the sidebar behind a menu button that opens it as a drawer", async () => {
    const app = await openApp({ viewport: { width: 900, height: 700 } });
    try {
      const shell = app.page.locator(".app-shell--narrow");
      await shell.waitFor();
      await app.page.getByRole("button", { name: "打开菜单" }).click();
      await app.page.getByRole("button", { name: "关闭菜单" }).first().waitFor();
    } finally {
      await app.close();
    }
  });
});
