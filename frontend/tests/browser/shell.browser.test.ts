// The shell in a real browser: the first load, the ambient clip, navigation,
// a command that fails shown as a toast, and the narrow layout's drawer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seededSnapshot } from "./fixtures";
import { openApp, textDirection, type OpenedApp } from "./harness";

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

describe("brand mark", () => {
  // The tile as the seller sees it: the copy the shell makes at the tile's
  // size, then the same image with the browser scaling its file itself.
  it.each([1, 2])("with %i device pixels a CSS pixel, looks as the browser draws the file itself", async (ratio) => {
    const app = await openApp({ deviceScaleFactor: ratio });
    try {
      const mark = app.page.locator(".shell-brand__mark img");
      await app.page.waitForFunction(() => {
        const image = document.querySelector(".shell-brand__mark img");
        return image !== null && getComputedStyle(image).content.startsWith('url("blob:');
      });
      await expect(mark.getAttribute("src")).resolves.toBe("/velloa-mark.png");
      await expect(mark.getAttribute("alt")).resolves.toBe("");
      const copySide = await mark.evaluate(async (image) => {
        const url = /url\("(.*)"\)/.exec(getComputedStyle(image).content)?.[1] ?? "";
        const copy = new Image();
        copy.src = url;
        await copy.decode();
        return [copy.naturalWidth, copy.naturalHeight];
      });
      expect(copySide).toEqual([36 * ratio, 36 * ratio]);
      const tile = app.page.locator(".shell-brand__mark");
      const shown = await tile.screenshot();
      await mark.evaluate((image: HTMLImageElement) => {
        image.style.content = "";
        return image.decode();
      });
      const drawnByBrowser = await tile.screenshot();
      const difference = await app.page.evaluate(
        async ([first, second]) => {
          const pixels = async (base64: string) => {
            const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext("2d")!;
            context.drawImage(bitmap, 0, 0);
            return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
          };
          const [a, b] = [await pixels(first), await pixels(second)];
          let largest = a.length === b.length ? 0 : 255;
          let sum = 0;
          for (let i = 0; i < Math.min(a.length, b.length); ++i) {
            const step = Math.abs(a[i] - b[i]);
            largest = Math.max(largest, step);
            sum += step;
          }
          return { largest, mean: sum / a.length };
        },
        [shown.toString("base64"), drawnByBrowser.toString("base64")],
      );
      expect(difference.mean).toBeLessThan(1);
      expect(difference.largest).toBeLessThanOrEqual(24);
    } finally {
      await app.close();
    }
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

describe("sensitive-word alert", () => {
  it("keeps a buyer name's right-to-left marks to the name, so the alert's own words still read as written", async () => {
    const app = await openApp();
    try {
      const first = seededSnapshot();
      first.settings.sensitive_alert_keywords = "人工,退款,投诉";
      await app.page.locator(".page-content").getByText("京东家居旗舰店").waitFor();
      const table = [
        { name: "王先生\u202e", keyword: "退款" },
        { name: "\u2067王先生", keyword: "人工" },
        // An isolate end of its own would close the name's isolation early.
        { name: "\u2069\u202e王先生", keyword: "投诉" },
      ];
      for (const [index, { name, keyword }] of table.entries()) {
        const next = structuredClone(first);
        next.conversations[1].customer_name = name;
        for (const earlier of table.slice(0, index + 1)) {
          const id = `m-alert-${table.indexOf(earlier)}`;
          next.messages.push({ ...next.messages[4], id, external_id: `ext-${id}`, text: `能${earlier.keyword}吗` });
        }
        app.setSnapshot(next);
        const toast = app.page.locator(".shell-toast__text", { hasText: `提到“${keyword}”` });
        await toast.waitFor();
        await expect(textDirection(toast, `提到“${keyword}”`)).resolves.toBe("left-to-right");
        await expect(textDirection(toast, "敏感词提醒")).resolves.toBe("left-to-right");
      }
    } finally {
      await app.close();
    }
  });
});
