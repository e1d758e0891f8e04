// The product library and the training page in a real browser, inside the
// real shell, over the scripted bridge. Each test plays a small back end that
// answers the view's commands; the test checks each call's command and
// arguments, what the view shows afterwards, and that a failure keeps what
// the seller typed.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { AppSnapshot } from "../../src/lib/snapshot/app-snapshot";
import type { ProductKnowledgeRecord } from "../../src/lib/snapshot/knowledge";
import { seededOperations, seededSnapshot } from "./fixtures";
import { openApp, textDirection, type CommandHandler, type OpenedApp } from "./harness";

let app: OpenedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const until = (check: () => Promise<boolean> | boolean, timeout = 10_000) =>
  vi.waitFor(async () => expect(await check()).toBe(true), { timeout, interval: 100 });
const visible = (locator: Locator) => locator.first().isVisible();
const argsOf = (command: string) => app?.calls(command).map((call) => call.args) ?? [];

/** A snapshot with one product per store and one question the AI was unsure about. */
function knowledgeSnapshot(): AppSnapshot {
  const snapshot = seededSnapshot();
  snapshot.products = [
    { id: "prod-cup", store_id: "store-jd", platform_product_id: "jd-1", title: "双层保温杯", category: "杯具", enabled: true },
    { id: "prod-apple", store_id: "store-mt", platform_product_id: "mt-1", title: "红富士苹果", category: "", enabled: true },
  ];
  snapshot.learning_candidates = [
    {
      id: "cand-1",
      store_id: "store-jd",
      question: "保温杯能装开水吗",
      ai_reply: "可以的亲",
      reason: "把握不足",
      occurrence_count: 3,
      last_seen_at: new Date().toISOString(),
      customer_name: "林女士",
    },
  ];
  return snapshot;
}

async function openTools(snapshot: AppSnapshot, handlers: Record<string, CommandHandler>): Promise<Page> {
  const operations = seededOperations();
  app = await openApp({ snapshot, handlers: { poll_platform_sessions: () => ({ app: snapshot, operations }), ...handlers } });
  const page = app.page;
  await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /AI 客服/ }).click();
  await page.getByRole("button", { name: "商品设置" }).click();
  await page.getByRole("tablist", { name: "客服与商品功能" }).waitFor();
  return page;
}

describe("product library", () => {
  it("adds a product to the chosen store, and keeps the name with the error when the save fails", async () => {
    const snapshot = knowledgeSnapshot();
    let fail = true;
    const page = await openTools(snapshot, {
      get_product_knowledge: () => [],
      upsert_product: ({ input }) => {
        if (fail) throw new Error("商品保存失败：店铺不存在");
        const record = input as Record<string, unknown>;
        snapshot.products.push({ ...(record as never), id: "prod-new" });
        return snapshot;
      },
    });
    const name = page.getByRole("textbox", { name: "商品名称" });
    await page.getByRole("combobox", { name: "挂到哪个店铺" }).selectOption("store-mt");
    await name.fill("  有机西兰花 ");
    await page.getByRole("textbox", { name: "商品分类" }).fill(" 蔬菜 ");
    await page.getByRole("button", { name: "添加商品" }).click();
    const notice = page.locator(".kn-page .inline-notice", { hasText: "商品保存失败：店铺不存在" });
    await until(() => visible(notice));
    expect(await name.inputValue()).toBe("  有机西兰花 ");

    fail = false;
    await name.press("Enter");
    await until(() => argsOf("upsert_product").length === 2);
    const input = argsOf("upsert_product")[1].input as Record<string, unknown>;
    expect(input).toMatchObject({ store_id: "store-mt", title: "有机西兰花", category: "蔬菜", sku: "", price: 0, currency: "CNY", source: "CUSTOMER_ACCEPTANCE_LOCAL", enabled: true });
    expect(String(input.platform_product_id)).toMatch(/^customer-acceptance-\d+$/);
    await until(async () => (await name.inputValue()) === "");
    expect(await notice.count()).toBe(0);
    await until(() => visible(page.getByText("有机西兰花")));

    // A store filter lists only that store's products.
    await page.getByRole("combobox", { name: "选择店铺" }).selectOption("store-jd");
    await until(() => visible(page.getByText("京东家居旗舰店 · 共 1 个商品；有资料的商品 AI 才能回答具体参数。")));
    expect(await page.getByRole("combobox", { name: "挂到哪个店铺" }).count()).toBe(0);
  });

  it("analyses pasted text, drops the facts when the text changes, and confirms the corrected facts", async () => {
    const snapshot = knowledgeSnapshot();
    let sheets: ProductKnowledgeRecord[] = [];
    let saveFails = true;
    const analysed = (): ProductKnowledgeRecord => ({
      id: "pk-1",
      product_id: "prod-cup",
      name: "双层保温杯",
      category: "杯具",
      raw_content: "【卖点】双层保温",
      knowledge_version: 1,
      status: "needs_review",
      human_confirmed: false,
      updated_at: new Date().toISOString(),
      items: [{ id: "it-1", knowledge_id: "pk-1", item_type: "selling_point", content: "双层保温", confidence: 0.92, source: "local_rules" }],
    });
    const page = await openTools(snapshot, {
      get_product_knowledge: () => sheets,
      analyze_product_knowledge: () => {
        sheets = [analysed()];
        return sheets[0];
      },
      save_product_knowledge: () => {
        if (saveFails) throw new Error("至少保留一条事实");
        sheets = [{ ...analysed(), status: "confirmed", human_confirmed: true }];
        return sheets[0];
      },
    });
    await page.getByRole("button", { name: "添加产品资料" }).click();
    const dialog = page.getByRole("dialog", { name: "录入商品资料" });
    const analyse = dialog.getByRole("button", { name: "整理待确认资料" });
    expect(await analyse.isDisabled()).toBe(true);
    await dialog.getByRole("combobox", { name: "这批资料是哪个商品" }).selectOption("prod-cup");
    const text = dialog.getByRole("textbox", { name: "把商品资料粘贴到这里" });
    await text.fill("【卖点】双层保温");
    await analyse.click();
    await until(() => visible(dialog.getByText("当前来源：本地整理 · 置信度仅供参考，不代表事实已确认。")));
    expect(argsOf("analyze_product_knowledge")).toEqual([
      { input: { product_id: "prod-cup", name: "双层保温杯", category: "杯具", raw_content: "【卖点】双层保温" } },
    ]);
    expect(await visible(dialog.getByText("92%"))).toBe(true);

    // Any edit of the pasted text discards the analysed facts.
    await text.fill("【卖点】双层保温，杯盖防漏");
    await until(() => visible(dialog.getByRole("button", { name: "整理待确认资料" })));
    expect(await dialog.getByRole("region", { name: "结构化事实（逐条确认）" }).count()).toBe(0);
    await dialog.getByRole("button", { name: "整理待确认资料" }).click();
    await until(() => argsOf("analyze_product_knowledge").length === 2);
    // The analysed sheet is analysed again in place, not as a second sheet.
    expect((argsOf("analyze_product_knowledge")[1].input as { id?: string }).id).toBe("pk-1");

    await dialog.getByRole("textbox", { name: "事实内容" }).first().fill("双层不锈钢保温");
    await dialog.getByRole("button", { name: "添加事实" }).click();
    await dialog.getByRole("combobox", { name: "知识条目类型" }).nth(1).selectOption("warning");
    await dialog.getByRole("textbox", { name: "事实内容" }).nth(1).fill("不可微波炉加热");
    await dialog.getByRole("button", { name: "人工确认并保存" }).click();
    await until(() => visible(dialog.getByText("至少保留一条事实")));
    expect(await dialog.getByRole("textbox", { name: "事实内容" }).nth(1).inputValue()).toBe("不可微波炉加热");

    saveFails = false;
    await dialog.getByRole("button", { name: "人工确认并保存" }).click();
    await until(async () => (await dialog.count()) === 0);
    const saved = argsOf("save_product_knowledge")[1].input as { id: string; items: Array<Record<string, unknown>> };
    expect(saved.id).toBe("pk-1");
    expect(saved.items).toHaveLength(2);
    expect(saved.items[0]).toEqual({ id: "it-1", item_type: "selling_point", content: "双层不锈钢保温" });
    expect(saved.items[1]).toMatchObject({ item_type: "warning", content: "不可微波炉加热" });
    expect(String(saved.items[1].id)).toMatch(/^pk-1-new-\d+$/);
    await until(() => visible(page.locator(".kn-row", { hasText: "双层保温杯" }).getByText("资料已确认")));
  });
});

describe("training", () => {
  it("teaches one entry, and answers an unsure question as coaching for its store", async () => {
    const snapshot = knowledgeSnapshot();
    let fail = true;
    const page = await openTools(snapshot, {
      get_product_knowledge: () => [],
      upsert_knowledge: ({ input }) => {
        if (fail) throw new Error("知识保存失败");
        const record = input as Record<string, unknown>;
        snapshot.knowledge.push({ ...(record as never), id: `k-${snapshot.knowledge.length + 1}`, updated_at: new Date().toISOString() });
        snapshot.learning_candidates = snapshot.learning_candidates.filter((candidate) => candidate.id !== record.source_message_id);
        return snapshot;
      },
    });
    await page.getByRole("tab", { name: "培训学习" }).click();
    await page.getByRole("button", { name: "教 AI 一条" }).click();
    const dialog = page.getByRole("dialog", { name: "教 AI 一条" });
    const text = dialog.getByRole("textbox", { name: "写给 AI 的内容" });
    const typed = "客户问有没有优惠，就说活动以页面和结算页为准，不要报具体金额哦";
    await text.fill(typed);
    // No store at all: the save is refused in place.
    await dialog.getByRole("checkbox", { name: /全部店铺/ }).uncheck();
    await until(() => visible(dialog.getByText("至少勾选一个店铺")));
    expect(await dialog.getByRole("button", { name: "保存" }).isDisabled()).toBe(true);
    await dialog.getByRole("checkbox", { name: /美团社区生鲜店/ }).check();
    await dialog.getByRole("button", { name: "保存" }).click();
    await until(() => argsOf("upsert_knowledge").length === 1);
    // The refusal has arrived once the shell shows it; the dialog keeps what was typed.
    await page.getByText("知识保存失败").first().waitFor();
    expect(await text.inputValue()).toBe(typed);

    fail = false;
    await dialog.getByRole("button", { name: "保存" }).click();
    await until(async () => (await dialog.count()) === 0);
    expect(argsOf("upsert_knowledge")[1].input).toMatchObject({
      store_id: "store-mt",
      store_ids: ["store-mt"],
      applies_to_all_stores: false,
      knowledge_type: "FREEFORM",
      category: "自由知识",
      question: typed,
      answer: typed,
      title: `${Array.from(typed).slice(0, 30).join("")}…`,
      guidance: "",
      approved: true,
    });
    // The filter follows the saved entry's store.
    expect(await page.getByRole("combobox", { name: "适用店铺" }).inputValue()).toBe("store-mt");

    await page.getByRole("combobox", { name: "适用店铺" }).selectOption("ALL");
    await page.getByRole("button", { name: "补充答案" }).click();
    const answer = page.getByRole("dialog", { name: "确认怎么教 AI" });
    await until(() => visible(answer.getByText("把握不足 · 来源于 林女士 的会话")));
    await answer.getByRole("textbox", { name: "写给 AI 的内容" }).fill("不能装开水，建议 80 度以下");
    await answer.getByRole("button", { name: "确认并记住" }).click();
    await until(async () => (await answer.count()) === 0);
    expect(argsOf("upsert_knowledge")[2].input).toMatchObject({
      knowledge_type: "COACHING",
      category: "AI 培训",
      guidance: "不能装开水，建议 80 度以下",
      answer: "不能装开水，建议 80 度以下",
      question: "保温杯能装开水吗",
      source_message_id: "cand-1",
      incorrect_reply: "可以的亲",
      store_id: "store-jd",
      store_ids: ["store-jd"],
      title: "不能装开水，建议 80 度以下",
    });
    expect(await page.getByRole("combobox", { name: "适用店铺" }).inputValue()).toBe("store-jd");
    await until(() => visible(page.getByText("给 AI 的要求：不能装开水，建议 80 度以下")));
  });
});

describe("a buyer's name in the unsure question", () => {
  it("keeps a right-to-left mark at the end of the buyer's name to the name", async () => {
    const snapshot = knowledgeSnapshot();
    snapshot.learning_candidates[0].customer_name = "林女士\u202e";
    const page = await openTools(snapshot, { get_product_knowledge: () => [] });
    await page.getByRole("tab", { name: "培训学习" }).click();
    await page.getByRole("button", { name: "补充答案" }).click();
    const hint = page.getByRole("dialog", { name: "确认怎么教 AI" }).locator(".kn-candidate .kn-field__hint");
    await hint.waitFor();
    await expect(textDirection(hint, "的会话")).resolves.toBe("left-to-right");
  });
});

describe("large library", () => {
  it("re-renders 2,000 products and their sheets after a poll replaces the snapshot (time reported)", async () => {
    const snapshot = knowledgeSnapshot();
    snapshot.products = Array.from({ length: 2000 }, (_, index) => ({
      id: `prod-${index}`,
      store_id: index % 2 === 0 ? "store-jd" : "store-mt",
      platform_product_id: `p-${index}`,
      title: `商品 ${index}`,
      category: "批量",
      enabled: true,
    }));
    const sheets = Array.from({ length: 200 }, (_, index) => ({
      id: `pk-${index}`,
      product_id: `prod-${index * 10}`,
      name: `资料 ${index}`,
      category: "",
      raw_content: "【卖点】".repeat(20),
      knowledge_version: 1,
      status: index % 2 === 0 ? "confirmed" : "needs_review",
      human_confirmed: index % 2 === 0,
      updated_at: "2026-03-01T08:00:00Z",
      items: [],
    }));
    const page = await openTools(snapshot, { get_product_knowledge: () => sheets });
    await until(() => visible(page.getByText("全部店铺 · 共 2000 个商品；有资料的商品 AI 才能回答具体参数。")));
    // Time from the poll's answer reaching the page to the new count on screen.
    await page.evaluate(() => {
      const w = window as unknown as { __LUMORA_IPC__: { invoke: (c: string, a: unknown) => Promise<unknown> }; __pollAt?: number; __shownAt?: number };
      const invoke = w.__LUMORA_IPC__.invoke.bind(w.__LUMORA_IPC__);
      w.__LUMORA_IPC__.invoke = (command, args) =>
        invoke(command, args).then((value) => {
          if (command === "poll_platform_sessions" && w.__pollAt === undefined) w.__pollAt = performance.now();
          return value;
        });
      new MutationObserver(() => {
        const line = document.querySelector(".kn-panel .kn-panel__text")?.textContent ?? "";
        if (w.__shownAt === undefined && line.includes("共 2001 个商品")) w.__shownAt = performance.now();
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    snapshot.products = [...snapshot.products, { ...snapshot.products[0], id: "prod-extra", title: "新增商品" }];
    await until(() => visible(page.getByText("全部店铺 · 共 2001 个商品；有资料的商品 AI 才能回答具体参数。")), 15_000);
    const elapsed = await page.evaluate(() => {
      const w = window as unknown as { __pollAt?: number; __shownAt?: number };
      return (w.__shownAt ?? NaN) - (w.__pollAt ?? NaN);
    });
    expect(Number.isFinite(elapsed)).toBe(true);
    console.info(`product library with 2,000 products: poll to screen ${elapsed.toFixed(1)} ms`);
  });
});

describe("a large training list", () => {
  it("renders the entries near the view of 1,500, reaches the last one, and searches the whole list", async () => {
    const snapshot = knowledgeSnapshot();
    snapshot.knowledge = Array.from({ length: 1500 }, (_, index) => ({
      id: `k-${index}`,
      store_id: "",
      store_ids: [],
      applies_to_all_stores: true,
      knowledge_type: "FAQ",
      product_id: null,
      product_title: null,
      title: `问答 ${index}`,
      category: "售后",
      question: `问答 ${index}`,
      answer: index % 3 === 0 ? "回答".repeat(80) : "七天无理由退货",
      guidance: "",
      incorrect_reply: null,
      keywords: "",
      source_message_id: null,
      approved: true,
      updated_at: "2026-03-01T08:00:00Z",
    }));
    const page = await openTools(snapshot, { get_product_knowledge: () => [] });
    await page.getByRole("tab", { name: "培训学习" }).click();
    const list = page.getByRole("region", { name: "培训内容" });
    await list.getByText("问答 0", { exact: true }).waitFor();
    expect(await visible(page.getByText("1500 已生效"))).toBe(true);
    const rendered = await list.locator(".kn-row").count();
    expect(rendered).toBeGreaterThan(3);
    expect(rendered).toBeLessThan(150);

    // The page scrolls the list: its end shows the last entry, as the whole list would.
    await until(async () => {
      await page.evaluate(() => {
        let scroller: Element | null = document.querySelector(".kn-rows");
        while (scroller && !["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        scroller = scroller ?? document.scrollingElement;
        scroller!.scrollTop = scroller!.scrollHeight;
      });
      return visible(list.getByText("问答 1499", { exact: true }));
    });
    expect(await list.getByText("问答 0", { exact: true }).count()).toBe(0);
    expect(await list.locator(".kn-row").count()).toBeLessThan(150);

    await page.getByRole("searchbox", { name: "搜索知识" }).fill("问答 777");
    await until(async () => (await list.locator(".kn-row").count()) === 1);
    expect(await visible(list.getByText("问答 777", { exact: true }))).toBe(true);
  });
});
