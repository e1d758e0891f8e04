// The shell in a real browser: the first load, the ambient clip, navigation,
// a command that fails shown as a toast, and the narrow layout's drawer.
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

  it("plays the ambient clip only while the page can be seen", async () => {
    const clip = app.page.locator(".shell-ambient video");
    await expect(clip.getAttribute("src")).resolves.toBe("/ai-robot-ambient.mp4");
    // The window hidden (minimised or sent to the background), then shown again.
    const setVisibility = (state: "hidden" | "visible") =>
      app.page.evaluate((next) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => next });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    await setVisibility("hidden");
    await app.page.waitForFunction(() => !document.querySelector(".shell-ambient video")?.hasAttribute("src"));
    await expect(clip.evaluate((video: HTMLVideoElement) => video.networkState)).resolves.toBe(0);
    await setVisibility("visible");
    await app.page.waitForFunction(
      () => document.querySelector(".shell-ambient video")?.getAttribute("src") === "/ai-robot-ambient.mp4",
    );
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
