// Screenshots of the overview and the AI customer-service view with the
// seeded snapshot, at the desktop size and in the narrow layout, for a person
// to look at (written to LUMORA_SCREENSHOT_DIR, else a temporary folder). The
// test itself fails on the layout faults a script can see: text cut off by
// its box without an ellipsis, and content wider than the window.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openApp, openDemoApp } from "./harness";

const kFolder = process.env.LUMORA_SCREENSHOT_DIR ?? join(tmpdir(), "lumora-screenshots");

// Elements whose own text overflows a box that hides the overflow, unless the
// box says so with an ellipsis.
function clippedTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    for (const element of document.querySelectorAll<HTMLElement>(".shell-main *")) {
      const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent?.trim());
      if (!ownText || element.offsetParent === null) continue;
      const style = getComputedStyle(element);
      const hides = style.overflowX !== "visible" || style.overflowY !== "visible";
      if (!hides || style.textOverflow === "ellipsis" || style.webkitLineClamp !== "none") continue;
      if (style.overflowX === "auto" || style.overflowY === "auto" || style.overflowX === "scroll" || style.overflowY === "scroll") continue;
      if (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1) {
        found.push(`${element.tagName.toLowerCase()}.${element.className}: ${element.innerText.slice(0, 40)}`);
      }
    }
    return found;
  });
}

function pageWiderThanWindow(page: Page): Promise<boolean> {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
}

async function capture(page: Page, name: string): Promise<void> {
  mkdirSync(kFolder, { recursive: true });
  await page.screenshot({ path: join(kFolder, `${name}.png`) });
  expect(await clippedTexts(page), name).toEqual([]);
  expect(await pageWiderThanWindow(page), name).toBe(false);
}

describe.each([
  ["desktop", { width: 1280, height: 820 }],
  ["narrow", { width: 900, height: 700 }],
])("screenshots at the %s size", (label, viewport) => {
  it("overview and AI customer service", async () => {
    const app = await openApp({ viewport });
    try {
      await app.page.locator(".page-content--overview").getByText("京东家居旗舰店").waitFor();
      await capture(app.page, `overview-${label}`);
      if (label === "narrow") await app.page.getByRole("button", { name: "打开菜单" }).click();
      await app.page.getByRole("navigation").getByText("AI 客服").click();
      await app.page.locator(".page-content--inbox").getByText("林女士").first().waitFor();
      if (label === "narrow") await app.page.waitForTimeout(300); // the drawer slides out
      await capture(app.page, `customer-service-${label}`);
    } finally {
      await app.close();
    }
  });

  it("browser demo with its banner", async () => {
    const demo = await openDemoApp({ viewport });
    try {
      const banner = demo.page.locator(".shell-demo-banner");
      await banner.waitFor();
      await capture(demo.page, `demo-${label}`);
      // The banner's two lines fit its fixed height and the window's width.
      const fits = await banner.evaluate((element) =>
        [...element.querySelectorAll("strong, span")].every((line) => {
          const box = line.getBoundingClientRect();
          const outer = element.getBoundingClientRect();
          return box.bottom <= outer.bottom + 0.5 && box.right <= outer.right + 0.5;
        }),
      );
      expect(fits, label).toBe(true);
    } finally {
      await demo.close();
    }
  });
});
