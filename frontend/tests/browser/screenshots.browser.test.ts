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
import { approvalsNow, approvalsOperations } from "./approvals-fixtures";
import { seededSnapshot } from "./fixtures";
import { openApp, openDemoApp } from "./harness";
import { assetPicture, finishedTask, paidHint, studioBackEnd, studioTask } from "./studio-fixtures";

function screenshotModelCenter() {
  const usage = { callsToday: 12, lastCallAt: "2026-03-02T08:30:00Z", lastErrorKind: null };
  return {
    providers: [
      { id: "deepseek", displayName: "DeepSeek", protocol: "deepseek", baseUrl: "https://api.deepseek.com/v1", providerKind: "direct", description: "", recommendedConfigUrl: "https://platform.deepseek.com/api_keys", keyConfigured: true, lastCallStatus: "success", ...usage },
      { id: "relay-1", displayName: "硅基流动", protocol: "openai_compatible", baseUrl: "https://api.siliconflow.cn/v1", providerKind: "relay", description: "", recommendedConfigUrl: null, keyConfigured: true, lastCallStatus: "failed", ...usage, lastErrorKind: "key_invalid" },
    ],
    models: [
      { id: "m1", providerId: "deepseek", providerName: "DeepSeek", modelId: "deepseek-flash", displayName: "客服 DeepSeek", capabilities: ["text", "structured_output"], callScopes: ["customer_reply", "knowledge_base"], healthState: "healthy", keyConfigured: true, tokensToday: 1234567, lastErrorMessage: null, ...usage },
      { id: "m2", providerId: "relay-1", providerName: "硅基流动", modelId: "deepseek-ai/DeepSeek-V3", displayName: "知识库备用模型", capabilities: ["text"], callScopes: ["knowledge_base"], healthState: "quota_exceeded", keyConfigured: true, tokensToday: 0, lastErrorMessage: "余额不足", ...usage },
    ],
    recentCalls: [],
  };
}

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

// The narrow layout's menu drawer has slid out of the way: it is closed and
// no transition runs any more.
async function drawerClosed(page: Page): Promise<void> {
  await page.waitForFunction(
    () => !document.querySelector(".shell-sidebar--open") && !document.getAnimations().some((animation) => animation instanceof CSSTransition),
  );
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
      if (label === "narrow") await drawerClosed(app.page);
      await capture(app.page, `customer-service-${label}`);
    } finally {
      await app.close();
    }
  });

  it("approvals", async () => {
    const app = await openApp({ viewport, operations: approvalsOperations(), clockAt: approvalsNow() });
    try {
      if (label === "narrow") await app.page.getByRole("button", { name: "打开菜单" }).click();
      await app.page.getByRole("navigation").getByText("业务审批").click();
      await app.page.locator(".page-content--approvals").getByText("买家申请修改收货地址").first().waitFor();
      if (label === "narrow") await drawerClosed(app.page);
      await app.page.getByRole("button", { name: "审批规则" }).click();
      await app.page.locator(".ap-policy").first().waitFor();
      await app.page.evaluate(() => document.querySelector(".page-content")?.scrollTo(0, 0));
      await capture(app.page, `approvals-${label}`);
      await app.page.locator(".ap-work").scrollIntoViewIfNeeded();
      await capture(app.page, `approvals-queue-${label}`);
      await app.page.getByRole("button", { name: "编辑审批策略" }).nth(1).click();
      await app.page.getByRole("dialog").waitFor();
      await capture(app.page, `approvals-policy-editor-${label}`);
    } finally {
      await app.close();
    }
  });

  it("image studio: facts dialog, cards with material and images, a running set", async () => {
    const backEnd = studioBackEnd([
      finishedTask(),
      studioTask({ id: "image-studio-run", productName: "便携榨汁杯 350ml 充电款", facts: null, status: "PLANNING" }),
      studioTask({ id: "image-studio-review", productName: "双层不锈钢保温杯 500ml", status: "FACTS_REVIEW" }),
    ]);
    backEnd.tasks[1].facts = { ...finishedTask().facts!, productName: "便携榨汁杯 350ml 充电款", brand: "摩飞", model: "MR9600" };
    backEnd.hints["image-studio-done"] = paidHint({ note: "本月已生成 36 张。" });
    const app = await openApp({ viewport, handlers: backEnd.handlers });
    try {
      await app.page.route("http://asset.localhost/**", (route) =>
        route.fulfill({ status: 200, contentType: "image/svg+xml", body: assetPicture(route.request().url()) }),
      );
      if (label === "narrow") await app.page.getByRole("button", { name: "打开菜单" }).click();
      await app.page.getByRole("navigation").getByText("商品图生成器").click();
      const dialog = app.page.getByRole("dialog", { name: "确认商品资料" });
      await dialog.waitFor();
      if (label === "narrow") await drawerClosed(app.page);
      await capture(app.page, `image-studio-facts-${label}`);
      await dialog.getByRole("button", { name: "取消" }).click();
      await app.page.locator(".is-cost").waitFor();
      await capture(app.page, `image-studio-${label}`);
      const finished = app.page.locator("article.is-card", { hasText: "无线静音鼠标 M330" });
      await finished.locator(".is-materials").evaluate((element) => element.scrollIntoView());
      await app.page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>(".is-card img")].every((image) => image.complete && image.naturalWidth > 0));
      await capture(app.page, `image-studio-material-${label}`);
      await finished.locator(".is-tiles").evaluate((element) => element.scrollIntoView());
      await capture(app.page, `image-studio-images-${label}`);
      const research = backEnd.hold("research_image_studio_angles");
      const running = app.page.locator("article.is-card", { hasText: "便携榨汁杯" });
      await running.getByRole("button", { name: "生成整套图" }).click();
      await research.reached;
      await running.getByText("正在联网找这款商品的真实资料…").waitFor();
      await running.evaluate((element) => element.scrollIntoView());
      await capture(app.page, `image-studio-running-${label}`);
      research.release();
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

  it("AI service with the advanced section open", async () => {
    const app = await openApp({ viewport, handlers: { get_ai_model_center: () => screenshotModelCenter() } });
    try {
      if (label === "narrow") await app.page.getByRole("button", { name: "打开菜单" }).click();
      await app.page.getByRole("navigation").getByText("AI 服务").click();
      await app.page.locator(".page-content--ai_service").getByText("高级设置（一般不用动）").click();
      await app.page.locator(".ai-list").getByText("客服 DeepSeek").waitFor();
      if (label === "narrow") await drawerClosed(app.page);
      await capture(app.page, `ai-service-${label}`);
      await app.page.locator(".ai-columns").evaluate((element) => element.scrollIntoView());
      await capture(app.page, `ai-service-advanced-${label}`);
      await app.page.getByRole("tab", { name: /中转站/ }).click();
      await app.page.locator(".ai-detail").getByText("硅基流动").waitFor();
      await app.page.locator(".ai-columns").evaluate((element) => element.scrollIntoView());
      await capture(app.page, `ai-service-relays-${label}`);
    } finally {
      await app.close();
    }
  });

  it("product library, training, business records and settings", async () => {
    const snapshot = seededSnapshot();
    snapshot.products = [
      { id: "prod-cup", store_id: "store-jd", platform_product_id: "jd-1", title: "双层不锈钢真空保温杯 500ml 商务款", category: "杯具", enabled: true },
    ];
    snapshot.knowledge = [
      {
        id: "k-1", store_id: "store-jd", store_ids: [], applies_to_all_stores: true, knowledge_type: "COACHING", product_id: null, product_title: null,
        title: "催发货时先安抚", category: "AI 培训", question: "什么时候发货", answer: "先安抚再查单", guidance: "先安抚，再让客户发订单号，不要承诺到货时间。",
        incorrect_reply: "明天就到", keywords: "", source_message_id: null, approved: true, updated_at: "2026-03-01T08:00:00Z",
      },
    ];
    snapshot.audit = [
      { id: "a1", created_at: "2026-03-01T08:00:00Z", summary: "自动回复了客户关于发货时间的咨询", event_type: "reply_sent", store_name: "京东家居旗舰店", conversation_name: "林女士", source: "AI:gpt", decision: "auto_sent", confidence: 0.91 },
    ];
    const sheet = {
      id: "pk-1", product_id: "prod-cup", name: "双层不锈钢真空保温杯", category: "杯具", raw_content: "【卖点】双层保温，杯盖防漏\n【规格】500ml 黑色", knowledge_version: 2,
      status: "confirmed", human_confirmed: true, updated_at: "2026-03-01T08:00:00Z",
      items: [{ id: "i1", knowledge_id: "pk-1", item_type: "selling_point", content: "双层保温，杯盖防漏", confidence: 0.92, source: "local_rules" }],
    };
    const app = await openApp({
      viewport,
      snapshot,
      handlers: {
        get_product_knowledge: () => [sheet],
        get_startup_status: () => ({ supported: true, enabled: true, message: "开机启动会在后台恢复店铺监控，不会自动打开主窗口" }),
      },
    });
    const go = async (name: string) => {
      if (label === "narrow") await app.page.getByRole("button", { name: "打开菜单" }).click();
      await app.page.getByRole("navigation").getByText(name).click();
      if (label === "narrow") await drawerClosed(app.page);
    };
    try {
      await app.page.locator(".page-content--overview").getByText("京东家居旗舰店").waitFor();
      await go("业务记录");
      await app.page.locator(".records-table").getByText("林女士").waitFor();
      await capture(app.page, `records-${label}`);
      await go("系统设置");
      await app.page.getByText("开机启动会在后台恢复店铺监控，不会自动打开主窗口").waitFor();
      await capture(app.page, `settings-${label}`);
      await app.page.getByText("高级诊断").click();
      await app.page.locator(".page-content").evaluate((element) => element.scrollTo(0, element.scrollHeight));
      await app.page.waitForTimeout(200);
      await capture(app.page, `settings-diagnostics-${label}`);
      await go("AI 客服");
      await app.page.getByRole("button", { name: "商品设置" }).click();
      await app.page.locator(".kn-row", { hasText: "双层不锈钢真空保温杯" }).first().waitFor();
      await capture(app.page, `product-library-${label}`);
      await app.page.getByRole("button", { name: /确认|修改/ }).first().click();
      await app.page.getByRole("dialog").waitFor();
      await capture(app.page, `product-knowledge-editor-${label}`);
      await app.page.getByRole("dialog").getByRole("button", { name: "取消" }).click();
      await app.page.getByRole("tab", { name: "培训学习" }).click();
      await app.page.getByText("催发货时先安抚").waitFor();
      await capture(app.page, `training-${label}`);
    } finally {
      await app.close();
    }
  });
});
