// The AI customer-service view in a real browser, inside the real shell, over
// the scripted bridge. Each test plays a small back end that keeps one pair of
// snapshots, answers the view's commands by changing them, and serves them to
// the shell's poll; the test then checks the command and its camelCase
// arguments, and what the view shows once the new snapshot has arrived.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { AppSnapshot, OperationsSnapshot, PlatformAccountView } from "../../src/lib/snapshot/app-snapshot";
import { seededOperations, seededSnapshot } from "./fixtures";
import { openApp, textDirection, toastWasShown, type CommandHandler, type OpenedApp } from "./harness";

let app: OpenedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

/** The back end's state as the poll serves it. */
interface Backend {
  snapshot: AppSnapshot;
  operations: OperationsSnapshot;
}

async function openInbox(backend: Backend, handlers: Record<string, CommandHandler> = {}): Promise<Page> {
  app = await openApp({
    handlers: { poll_platform_sessions: () => ({ app: backend.snapshot, operations: backend.operations }), ...handlers },
  });
  const page = app.page;
  await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /AI 客服/ }).click();
  await page.getByRole("region", { name: "店铺与回复方式" }).waitFor();
  return page;
}

function seeded(): Backend {
  return { snapshot: seededSnapshot(), operations: seededOperations() };
}

const until = (check: () => Promise<boolean> | boolean, timeout = 10_000) =>
  vi.waitFor(async () => expect(await check()).toBe(true), { timeout, interval: 100 });

const visible = (locator: Locator) => locator.first().isVisible();

function argsOf(command: string): Array<Record<string, unknown>> {
  return app?.calls(command).map((call) => call.args) ?? [];
}

/**
 * Resolves after the page has received the answer of the shell's next poll
 * and has drawn two frames since: the shell applies an answer at once, so by
 * then the view shows it and the effects it started have run.
 */
async function nextPoll(page: Page): Promise<void> {
  const before = await app!.answered("poll_platform_sessions");
  await until(async () => (await app!.answered("poll_platform_sessions")) > before, 8_000);
  await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
}

const toast = (page: Page, text: string) => page.locator(".shell-toast", { hasText: text });
const chip = (page: Page, name: string | RegExp) =>
  page.getByRole("tablist", { name: "选择店铺", includeHidden: true }).getByRole("tab", { name, includeHidden: true });
const composer = (page: Page) => page.getByRole("textbox", { name: "回复内容" });
const stream = (page: Page, customer: string) => page.getByRole("log", { name: `${customer}的聊天记录` });

describe("AI customer-service view", () => {
  it("marks the shown conversation read once, then marks one awaiting review as handled", async () => {
    const backend = seeded();
    const page = await openInbox(backend, {
      mark_conversation_read: ({ conversationId }) => {
        const conversation = backend.snapshot.conversations.find((entry) => entry.id === conversationId);
        if (conversation) conversation.unread = 0;
        return backend.snapshot;
      },
      mark_conversation_reviewed: ({ conversationId }) => {
        backend.snapshot.conversations.find((entry) => entry.id === conversationId)!.review_pending = false;
        backend.snapshot.stats.human_conversations = 0;
        return backend.snapshot;
      },
    });
    await until(() => argsOf("mark_conversation_read").length === 1);
    expect(argsOf("mark_conversation_read")).toEqual([{ conversationId: "conv-1" }]);
    await until(() => visible(page.getByText("3 个会话，1 条未读")));
    await nextPoll(page);
    expect(argsOf("mark_conversation_read")).toHaveLength(1);

    await page.getByRole("button", { name: /王先生/ }).click();
    const log = stream(page, "王先生");
    await log.waitFor();
    await until(() => visible(page.getByText("3 个会话", { exact: true })));
    expect(argsOf("mark_conversation_read")).toEqual([{ conversationId: "conv-1" }, { conversationId: "conv-2" }]);
    // Buyer text is shown as text.
    expect(await log.getByText("<b>沙发腿断了一根</b>，我要退款，不行就投诉").count()).toBe(1);
    await page.getByRole("button", { name: "标记人工已处理" }).click();
    await until(() => argsOf("mark_conversation_reviewed").length === 1);
    expect(argsOf("mark_conversation_reviewed")).toEqual([{ conversationId: "conv-2" }]);
    await until(async () => (await page.getByRole("button", { name: "标记人工已处理" }).count()) === 0);
    expect(await visible(page.getByRole("button", { name: "待人工 0" }))).toBe(true);
    await until(() => toastWasShown(page, "已标记为人工已处理"));
  });

  it("keeps a 200-character product title to two lines of the message pane's head, the whole title in its tooltip", async () => {
    const backend = seeded();
    const title = "北欧实木餐椅家用现代简约靠背椅子".repeat(13).slice(0, 200);
    backend.snapshot.conversations[0].product_title = title;
    const page = await openInbox(backend);
    const meta = page.locator(".sv-messages__meta");
    await meta.waitFor();
    // Two lines of 12 px text at most, whatever the line height.
    const height = await meta.evaluate((element) => element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).fontSize));
    expect(height).toBeLessThanOrEqual(3.5);
    await expect(meta.getAttribute("title")).resolves.toBe(`京东家居旗舰店 · ${title}`);
  });

  it("keeps a buyer's unbroken 300-letter name and a store name's right-to-left override to their own places", async () => {
    const backend = seeded();
    const name = "W".repeat(300);
    const title = "北欧实木餐椅（两把装）";
    backend.snapshot.conversations[0].customer_name = name;
    // A store named by its seller or a platform page: an override left open at
    // its end would turn what follows it on the line around.
    backend.snapshot.stores[0].name = "京东家居旗舰店\u202e";
    const page = await openInbox(backend);
    const log = stream(page, name);
    await log.waitFor();
    await until(async () => (await log.locator(".sv-message").count()) >= 3);

    // The pane scrolls only up and down, and the name leaves the stream its room.
    expect(await log.evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
    for (const selector of [".sv-messages__name", ".sv-item--shown .sv-item__name"]) {
      const lines = await page
        .locator(selector)
        .evaluate((element) => element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).fontSize));
      expect(lines, selector).toBeLessThanOrEqual(3.5);
    }
    await expect(page.locator(".sv-messages__name").getAttribute("title")).resolves.toBe(name);

    // The product title after the store's name still reads from left to right.
    await expect(textDirection(page.locator(".sv-messages__meta"), title)).resolves.toBe("left-to-right");
  });

  it("gives every text the list or the stream cuts short its whole text as a tooltip", async () => {
    const backend = seeded();
    const conversation = backend.snapshot.conversations[0];
    conversation.customer_name = "王🍵六千条消息的买家名字特别长".repeat(4);
    conversation.preview = "这是一段很长的客户留言😀，问发货时间、包装、保质期和退换货规则，".repeat(4);
    conversation.product_title = "🍵明前龙井 特级 250g 礼盒装 送礼佳品 正宗杭州西湖产区 春茶新茶 罐装".repeat(2);
    const page = await openInbox(backend);
    await stream(page, conversation.customer_name).waitFor();
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll(".sv-item--shown *, .sv-stream .sv-message__sender")]
        .filter((element) => element.children.length === 0)
        .filter((element) => element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1)
        .map((element) => [element.className, element.textContent, element.getAttribute("title")]),
    );
    const classes = cut.map(([name]) => name);
    for (const name of ["sv-item__name", "sv-item__preview", "sv-item__product", "sv-message__sender"]) {
      expect(classes, name).toContain(name);
    }
    for (const [name, text, title] of cut) expect(title, name ?? "").toBe(text);
  });

  it("sends a manual reply and shows it with its receipt; a failed send keeps the text, a new draft replaces it", async () => {
    const backend = seeded();
    const page = await openInbox(backend, {
      send_manual_reply: ({ conversationId, text }) => {
        const conversation = backend.snapshot.conversations.find((entry) => entry.id === conversationId)!;
        conversation.draft = "";
        conversation.draft_options = [];
        backend.snapshot.messages.push({
          id: "m-sent",
          conversation_id: String(conversationId),
          external_id: "",
          role: "agent",
          text: String(text),
          status: "queued_platform",
          source: "MANUAL",
          confidence: null,
          created_at: new Date().toISOString(),
        });
        return backend.snapshot;
      },
    });
    // The prepared draft is in the box to start with.
    expect(await composer(page).inputValue()).toBe("您好，上海地区一般下单后 2-3 天送达，今天 16 点前付款当天发货。");
    await composer(page).fill("  好的，今天给您发顺丰  ");
    await page.getByRole("button", { name: "发送回复" }).click();

    await until(() => argsOf("send_manual_reply").length === 1);
    expect(argsOf("send_manual_reply")).toEqual([{ conversationId: "conv-1", text: "好的，今天给您发顺丰" }]);
    const log = stream(page, "林女士");
    await until(() => visible(log.getByText("正在发送，等待平台确认")));
    expect(await log.getByText("好的，今天给您发顺丰").count()).toBe(1);
    expect(await composer(page).inputValue()).toBe("");
    await until(() => toastWasShown(page, "回复处理完成；真实平台会话只有取得页面回执才显示已发送"));

    app!.handle("send_manual_reply", () => {
      throw "会话已关闭，无法发送";
    });
    await composer(page).fill("请问还需要别的吗");
    await page.getByRole("button", { name: "发送回复" }).click();
    await until(() => toastWasShown(page, "会话已关闭，无法发送"));
    expect(await composer(page).inputValue()).toBe("请问还需要别的吗");
    expect(await composer(page).isEnabled()).toBe(true);

    // A new AI draft arriving by poll replaces what the seller typed.
    backend.snapshot.conversations[0].draft = "新的建议：明天上午送达";
    await nextPoll(page);
    await until(async () => (await composer(page).inputValue()) === "新的建议：明天上午送达");
  });

  it("switches the reply mode and follows the snapshot, also after a refusal", async () => {
    const backend = seeded();
    const page = await openInbox(backend, {
      set_store_reply_mode: ({ storeId, mode }) => {
        backend.snapshot.stores.find((store) => store.id === storeId)!.mode = String(mode);
        return backend.snapshot;
      },
    });
    const modes = page.getByRole("group", { name: "回复方式" });
    await modes.getByRole("button", { name: "仅人工确认" }).click();
    await until(() => argsOf("set_store_reply_mode").length === 1);
    expect(argsOf("set_store_reply_mode")).toEqual([{ storeId: "store-jd", mode: "draft" }]);
    await until(async () => (await modes.getByRole("button", { name: "仅人工确认" }).getAttribute("aria-pressed")) === "true");
    expect(await modes.getByRole("button", { name: "半自动建议" }).getAttribute("aria-pressed")).toBe("false");
    await until(() => visible(page.getByText("AI 只准备草稿，不自动发送", { exact: true })));
    await until(() => toastWasShown(page, "客服回复方式已更新"));

    // The pressed mode is not chosen again.
    await modes.getByRole("button", { name: "仅人工确认" }).click();
    app!.handle("set_store_reply_mode", () => {
      throw "店铺运行中，暂不能切换";
    });
    await modes.getByRole("button", { name: "自动回复" }).click();
    await until(() => toastWasShown(page, "店铺运行中，暂不能切换"));
    expect(argsOf("set_store_reply_mode")).toEqual([
      { storeId: "store-jd", mode: "draft" },
      { storeId: "store-jd", mode: "auto" },
    ]);
    expect(await modes.getByRole("button", { name: "仅人工确认" }).getAttribute("aria-pressed")).toBe("true");
  });

});

describe("store bar", () => {
  it("folds and unfolds with the filtered store's chip, selects a store's newest conversation, and deletes a store", async () => {
    const backend = seeded();
    const page = await openInbox(backend, {
      mark_conversation_read: () => backend.snapshot,
      remove_platform_account: ({ accountId }) => {
        const account = backend.operations.accounts.find((entry) => entry.id === accountId)!;
        backend.operations.accounts = backend.operations.accounts.filter((entry) => entry.id !== accountId);
        backend.snapshot.stores = backend.snapshot.stores.filter((store) => store.id !== account.store_id);
        backend.snapshot.conversations = backend.snapshot.conversations.filter((entry) => entry.store_id !== account.store_id);
        return backend.operations;
      },
    });
    const bar = page.getByRole("region", { name: "店铺与回复方式" });
    expect(await visible(bar.getByText("当前会话的店铺 · 京东家居旗舰店"))).toBe(true);

    await chip(page, /京东家居旗舰店/).click();
    expect(await chip(page, /京东家居旗舰店/).getAttribute("aria-selected")).toBe("true");
    expect(await visible(bar.getByText("京东家居旗舰店", { exact: true }))).toBe(true);

    await chip(page, /京东家居旗舰店/).click();
    await bar.getByRole("button", { name: "展开店铺设置" }).waitFor();
    expect(await visible(bar.getByText("京东家居旗舰店 · 正常运行 · AI 给 3-5 条建议，您选一条改好后手动发送"))).toBe(true);
    expect(await bar.getByRole("group", { name: "回复方式" }).count()).toBe(0);

    await chip(page, /全部店铺/).click();
    expect(await bar.getByRole("button", { name: "展开店铺设置" }).count()).toBe(1);

    await chip(page, /美团社区生鲜店/).click();
    await bar.getByRole("group", { name: "回复方式" }).waitFor();
    await stream(page, "社区用户 8831").waitFor();

    await bar.getByRole("button", { name: "收起" }).click();
    await bar.getByRole("button", { name: "展开店铺设置" }).click();
    await bar.getByRole("group", { name: "回复方式" }).waitFor();

    // Deleting the filtered store goes back to all stores.
    await page.getByRole("button", { name: "更多", exact: true }).click();
    const more = page.getByRole("dialog", { name: "美团社区生鲜店 · 更多操作" });
    await more.waitFor();
    // Platform entries wait for a verified login.
    expect(await more.getByRole("button", { name: /打开平台聊天记录入口/ }).isDisabled()).toBe(true);
    await more.getByRole("button", { name: /删除这家店和它的登录账号/ }).click();
    const confirm = page.getByRole("dialog", { name: "确认删除店铺与账号" });
    await confirm.waitFor();
    expect(await visible(confirm.getByText("生鲜店主账号 的本地档案会被清理；如果只是暂时不用，可以直接关掉它的自动接待。"))).toBe(true);
    await confirm.getByRole("button", { name: "确定删除" }).click();
    await until(async () => (await page.getByRole("dialog").count()) === 0);
    expect(argsOf("remove_platform_account")).toEqual([{ accountId: "acc-mt" }]);
    expect(await chip(page, /全部店铺/).getAttribute("aria-selected")).toBe("true");
    await until(async () => (await chip(page, /美团社区生鲜店/).count()) === 0);
    await stream(page, "林女士").waitFor();
  });

  it("goes back to all stores when the filtered store is removed by another process", async () => {
    const backend = seeded();
    const page = await openInbox(backend);
    await chip(page, /美团社区生鲜店/).click();
    await stream(page, "社区用户 8831").waitFor();

    // The removal comes with the next poll, not through the view.
    const storeId = backend.operations.accounts.find((entry) => entry.id === "acc-mt")!.store_id;
    backend.operations = { ...backend.operations, accounts: backend.operations.accounts.filter((entry) => entry.id !== "acc-mt") };
    backend.snapshot = {
      ...backend.snapshot,
      stores: backend.snapshot.stores.filter((store) => store.id !== storeId),
      conversations: backend.snapshot.conversations.filter((entry) => entry.store_id !== storeId),
    };
    await until(async () => (await chip(page, /美团社区生鲜店/).count()) === 0);
    await until(async () => (await chip(page, /全部店铺/).getAttribute("aria-selected")) === "true");
    await stream(page, "林女士").waitFor();
    expect(await page.getByText("没有匹配会话").count()).toBe(0);
  });

  it("says once on a store's card, and on its overview row, that its platform cannot work on this computer", async () => {
    const backend = seeded();
    for (const store of backend.snapshot.stores) if (store.id === "store-mt") store.platform = "小红书";
    for (const account of backend.snapshot.platform_accounts) if (account.id === "acc-mt") account.platform = "小红书";
    for (const account of backend.operations.accounts) if (account.id === "acc-mt") account.platform = "小红书";
    const limit = "这个软件还不能读取和回复小红书的消息";
    const page = await openInbox(backend);
    const bar = page.getByRole("region", { name: "店铺与回复方式" });
    // The running 京东 store has its client: no limit on its card.
    await chip(page, /京东家居旗舰店/).click();
    await bar.getByRole("group", { name: "回复方式" }).waitFor();
    expect(await bar.getByText(/Windows 程序/).count()).toBe(0);

    await chip(page, /美团社区生鲜店/).click();
    await bar.getByText(limit).waitFor();
    expect(await bar.getByText(limit).count()).toBe(1);
    expect(await bar.innerText()).not.toContain("需要登录 · 需要登录");

    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /经营总览/ }).click();
    const row = page.locator(".overview-store", { hasText: "美团社区生鲜店" });
    await row.getByText(limit).waitFor();
    expect(await row.innerText()).not.toContain("登录后即可开始工作");
  });

  it("opens the login check after a login window opened, and the check keeps the state it opened with", async () => {
    const backend = seeded();
    const page = await openInbox(backend, {
      mark_conversation_read: () => backend.snapshot,
      open_platform_login: () => backend.operations,
    });
    await chip(page, /美团社区生鲜店/).click();
    await page.getByRole("button", { name: "登录店铺" }).click();
    const dialog = page.getByRole("dialog", { name: "生鲜店主账号 · 登录核对" });
    await dialog.waitFor();
    expect(argsOf("open_platform_login")).toEqual([{ accountId: "acc-mt" }]);
    expect(await visible(dialog.getByText("当前状态：等待登录核对。"))).toBe(true);

    backend.operations.accounts[1].verification_state = "VERIFYING";
    await nextPoll(page);
    // The chip follows the poll, the open dialog does not.
    await until(() => visible(chip(page, /美团社区生鲜店/).getByText("正在连接 · 需要登录")));
    expect(await visible(dialog.getByText("当前状态：等待登录核对。"))).toBe(true);
    await dialog.getByRole("button", { name: "知道了" }).click();
    await until(async () => (await page.getByRole("dialog").count()) === 0);
    // The login button was disabled while the window opened; the focus still goes back to it.
    await until(() => page.evaluate(() => document.activeElement?.textContent === "登录店铺"));
  });

  it("wraps a platform's long limit on its overview row inside the row, clear of the start button", async () => {
    const backend = seeded();
    for (const store of backend.snapshot.stores) if (store.id === "store-mt") store.platform = "京东咚咚";
    for (const account of backend.snapshot.platform_accounts) if (account.id === "acc-mt") account.platform = "京东咚咚";
    for (const account of backend.operations.accounts) if (account.id === "acc-mt") account.platform = "京东咚咚";
    app = await openApp({ handlers: { poll_platform_sessions: () => ({ app: backend.snapshot, operations: backend.operations }) } });
    const row = app.page.locator(".overview-store", { hasText: "美团社区生鲜店" });
    const health = row.locator(".overview-store__health");
    await health.getByText(/Windows 程序/).waitFor();
    const [text, button] = await Promise.all([health.boundingBox(), row.getByRole("button").boundingBox()]);
    expect(text!.x + text!.width).toBeLessThanOrEqual(button!.x);
    // The whole limit is there to read, not cut at the end of one line.
    expect(await health.evaluate((element) => element.scrollWidth <= element.clientWidth && element.clientHeight > 20)).toBe(true);
    expect(await app.page.locator(".page-content").evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
  });

  it("keeps a store's unbroken 300-letter name inside its overview row and its store chip", async () => {
    const backend = seeded();
    const name = "P".repeat(300);
    backend.snapshot.stores[0].name = name;
    app = await openApp({ handlers: { poll_platform_sessions: () => ({ app: backend.snapshot, operations: backend.operations }) } });
    const row = app.page.locator(".overview-store", { hasText: name });
    await row.waitFor();
    const [identity, status] = await Promise.all([
      row.locator(".overview-store__identity").boundingBox(),
      row.locator(".overview-store__status").boundingBox(),
    ]);
    expect(identity!.x + identity!.width).toBeLessThanOrEqual(status!.x);
    expect(await row.locator(".overview-store__name").evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
    expect(await app.page.locator(".page-content").evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);

    await app.page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /AI 客服/ }).click();
    const strip = app.page.getByRole("tablist", { name: "选择店铺", includeHidden: true });
    const named = chip(app.page, new RegExp(name));
    await named.waitFor();
    // A chip no wider than half the strip: the other stores stay in sight.
    const [one, all] = await Promise.all([named.boundingBox(), strip.boundingBox()]);
    expect(one!.width).toBeLessThanOrEqual(all!.width / 2);
  });

  it("adds a store through the dialog, then shows the new account's login check", async () => {
    const backend = seeded();
    const newAccount: PlatformAccountView = {
      ...seededOperations().accounts[1],
      id: "acc-pdd",
      store_id: "store-pdd",
      platform: "拼多多",
      display_name: "母婴店主账号",
      verification_state: "UNVERIFIED",
    };
    const page = await openInbox(backend, {
      add_store: ({ input }) => {
        const { name, platform } = input as { name: string; platform: string };
        if (backend.snapshot.stores.some((store) => store.name === name.trim())) throw "店铺名称已存在";
        backend.snapshot.stores.push({ ...backend.snapshot.stores[1], id: "store-pdd", name, platform, primary_account_id: "acc-pdd" });
        return backend.snapshot;
      },
      bootstrap_operations: () => {
        backend.operations.accounts.push(newAccount);
        return backend.operations;
      },
      open_platform_login: () => backend.operations,
      mark_conversation_read: () => backend.snapshot,
    });

    await page.getByRole("button", { name: "添加店铺并登录" }).click();
    const dialog = page.getByRole("dialog", { name: "添加店铺并连接" });
    await dialog.waitFor();
    const create = dialog.getByRole("button", { name: "创建并连接" });
    expect(await create.isDisabled()).toBe(true);

    // A refused name keeps the dialog and what was typed.
    await dialog.getByLabel("店铺名称").fill("京东家居旗舰店");
    await create.click();
    await until(() => toastWasShown(page, "店铺名称已存在"));
    expect(await dialog.getByLabel("店铺名称").inputValue()).toBe("京东家居旗舰店");

    await dialog.getByLabel("店铺名称").fill(" 母婴专营店 ");
    await dialog.getByLabel("平台").selectOption("闲鱼");
    expect(await visible(dialog.getByText(/消息适配器尚未安装/))).toBe(true);
    await dialog.getByLabel("平台").selectOption("拼多多");
    expect(await visible(dialog.getByText(/该平台已有本地适配能力/))).toBe(true);
    await create.click();

    const check = page.getByRole("dialog", { name: "母婴店主账号 · 登录核对" });
    await check.waitFor();
    expect(await visible(check.getByText("当前状态：等待登录核对。"))).toBe(true);
    expect(await page.getByRole("dialog", { name: "添加店铺并连接" }).count()).toBe(0);
    expect(argsOf("add_store")).toEqual([
      { input: { name: "京东家居旗舰店", platform: "京东咚咚", account_label: "", mode: "auto" } },
      { input: { name: " 母婴专营店 ", platform: "拼多多", account_label: "", mode: "auto" } },
    ]);
    const sequence = app!.calls().map((call) => call.command).filter((command) => ["add_store", "bootstrap_operations", "open_platform_login"].includes(command));
    expect(sequence).toEqual(["add_store", "add_store", "bootstrap_operations", "open_platform_login"]);
    expect(argsOf("open_platform_login")).toEqual([{ accountId: "acc-pdd" }]);
    await check.getByRole("button", { name: "知道了" }).click();
    expect(await visible(chip(page, /母婴专营店/))).toBe(true);
  });

});

describe("a year's conversations", () => {
  /** Whether the entry's button lies wholly within the list's visible part. */
  const inListView = (page: Page, name: string) =>
    page.evaluate((text) => {
      const list = document.querySelector(".sv-list__items")!.getBoundingClientRect();
      const button = [...document.querySelectorAll(".sv-item")].find((item) => item.querySelector(".sv-item__name")?.textContent === text);
      const box = button?.getBoundingClientRect();
      return box !== undefined && box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
    }, name);
  const scrollList = (page: Page, where: "top" | "end") =>
    page.evaluate((to) => {
      const list = document.querySelector(".sv-list__items")!;
      list.scrollTop = to === "top" ? 0 : list.scrollHeight;
    }, where);

  it("renders the entries near the view of 2,000, keeps the counts, the end, the shown entry and its focus", async () => {
    const backend = seeded();
    const [template] = backend.snapshot.conversations;
    backend.snapshot.conversations = Array.from({ length: 2000 }, (_, index) => ({
      ...template,
      id: `conv-${index}`,
      customer_name: `顾客 ${index}`,
      customer_ref: `jd-${index}`,
      review_pending: false,
      unread: 1,
    }));
    backend.snapshot.messages = [];
    const page = await openInbox(backend, {
      mark_conversation_read: ({ conversationId }) => {
        backend.snapshot.conversations.find((entry) => entry.id === conversationId)!.unread = 0;
        return backend.snapshot;
      },
    });
    const list = page.getByRole("region", { name: "会话列表" });
    await list.getByText("2000 个会话，1999 条未读").waitFor();
    const rendered = await list.locator(".sv-item").count();
    expect(rendered).toBeGreaterThan(5);
    expect(rendered).toBeLessThan(100);

    // The end of the list is the oldest conversation, where the whole list would put it;
    // the shown entry (the newest) stays rendered, those between are not.
    await scrollList(page, "end");
    await until(() => inListView(page, "顾客 1999"));
    expect(await list.getByText("顾客 1", { exact: true }).count()).toBe(0);
    expect(await list.getByText("顾客 0", { exact: true }).count()).toBe(1);
    const last = list.getByRole("button", { name: /顾客 1999/ });
    await last.click();
    await stream(page, "顾客 1999").waitFor();

    // Scrolled away, the shown entry stays rendered and keeps the keyboard focus.
    await scrollList(page, "top");
    await until(() => inListView(page, "顾客 0"));
    expect(await last.getAttribute("aria-current")).toBe("true");
    expect(await last.evaluate((button) => button === document.activeElement)).toBe(true);

    // A search lists what it matches; cleared, the list is whole again with the shown entry in view.
    const search = page.getByRole("searchbox", { name: "搜索顾客或商品" });
    await search.fill("顾客 199");
    await until(() => visible(list.getByText("11 个会话，10 条未读")));
    expect(await list.locator(".sv-item").count()).toBe(11);
    await search.fill("");
    await until(() => visible(list.getByText("2000 个会话，1998 条未读")));
    await until(() => inListView(page, "顾客 1999"));
  });
});
