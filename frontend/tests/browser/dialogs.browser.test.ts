// The customer-service dialogs in a real browser: each is mounted on a stage
// page behind an opener button, with the real shell actions over the
// scripted bridge. Checks the dialog frame (focus moves in, Tab stays inside,
// Escape closes, focus goes back), what each dialog sends, and what it shows
// after a failure.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { AppSnapshot, ConversationMessage } from "../../src/lib/snapshot/app-snapshot";
import { seededSnapshot } from "./fixtures";
import { openApp, type CommandHandler, type OpenedApp, type RecordedCall } from "./harness";

const kStageModule = "/tests/browser/dialog-stage.tsx";

// One browser for the file; each test mounts its own stage and handlers.
let app: OpenedApp;
let firstCall = 0;
beforeAll(async () => {
  app = await openApp();
});
afterAll(async () => {
  await app?.close();
});

/** The calls of `command` since the current stage was mounted. */
function calls(command: string): RecordedCall[] {
  return app
    .calls()
    .slice(firstCall)
    .filter((call) => call.command === command);
}

interface StageOptions {
  kind: "page-adaptation" | "role" | "test" | "train";
  snapshot?: AppSnapshot;
  target?: { messageId: string; customerQuestion: string; incorrectReply: string };
  storeId?: string;
}

// Puts the dialog's stage in place of the shell (or the previous stage) and
// opens the dialog. The import runs as page text so that the test runner does
// not rewrite it for Node.
async function openStage(handlers: Record<string, CommandHandler>, options: StageOptions): Promise<Page> {
  for (const [command, handler] of Object.entries(handlers)) app.handle(command, handler);
  firstCall = app.calls().length;
  const stage = { ...options, snapshot: options.snapshot ?? seededSnapshot() };
  await app.page.evaluate(`import(${JSON.stringify(kStageModule)}).then((m) => m.mountDialogStage(${JSON.stringify(stage)}))`);
  const opener = app.page.getByRole("button", { name: "打开对话框" });
  await opener.click();
  await app.page.getByRole("dialog").waitFor();
  return app.page;
}

async function stageToasts(page: Page): Promise<Array<[string, string]>> {
  return page.evaluate(() => (globalThis as { __dialogStageToasts?: Array<[string, string]> }).__dialogStageToasts ?? []);
}

const focusedInDialog = (page: Page) =>
  page.evaluate(() => {
    const dialogs = document.querySelectorAll("dialog[open]");
    const top = dialogs[dialogs.length - 1];
    return !!top && top.contains(document.activeElement);
  });

const selectorProfiles = () => [
  {
    accountId: "acc-jd",
    accountLabel: "家居旗舰店主账号",
    platform: "京东咚咚",
    status: "NEEDS_ATTENTION",
    statusLabel: "需要人工适配",
    detail: "未找到回复输入框",
    learnedAt: null,
    composerSelector: "#old-box",
    sendButtonSelector: "#old-send",
  },
  {
    accountId: "acc-mt",
    accountLabel: "生鲜店主账号",
    platform: "美团",
    status: "DEFAULT",
    statusLabel: "使用默认规则",
    detail: "按内置规则匹配",
    learnedAt: null,
    composerSelector: "",
    sendButtonSelector: "",
  },
];

describe("page adaptation dialog", () => {
  it("keeps focus inside, shuts the page behind, closes on Escape and gives the focus back to its opener", async () => {
    const page = await openStage({ get_platform_selector_profiles: selectorProfiles }, { kind: "page-adaptation" });
    await page.getByText("家居旗舰店主账号").waitFor();
    expect(await focusedInDialog(page)).toBe(true);
    for (let step = 0; step < 8; step += 1) {
      await page.keyboard.press(step % 3 === 2 ? "Shift+Tab" : "Tab");
      expect(await focusedInDialog(page)).toBe(true);
    }

    // The opener behind the dialog takes neither the focus nor a pointer.
    const behind = await page.evaluate(() => {
      const opener = Array.from(document.querySelectorAll("button")).find((el) => el.textContent === "打开对话框")!;
      opener.focus();
      const box = opener.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return { focused: document.activeElement === opener, hitOpener: hit === opener, hitDialog: hit?.tagName };
    });
    expect(behind).toEqual({ focused: false, hitOpener: false, hitDialog: "DIALOG" });
    expect(await focusedInDialog(page)).toBe(true);

    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const focused = await page.evaluate(() => document.activeElement?.textContent);
    expect(focused).toBe("打开对话框");
  });

  it("saves hand-entered selectors, sending an empty reply-box selector, then reloads", async () => {
    const page = await openStage(
      { get_platform_selector_profiles: selectorProfiles, save_platform_selector_profile: () => null, reset_platform_selector_profile: () => null },
      { kind: "page-adaptation" },
    );
    await page.getByText("有店铺的平台页面变了", { exact: false }).waitFor();
    const rows = page.locator(".csd-selector-row");
    // Only an adapted or broken profile can go back to the built-in rules.
    expect(await rows.nth(0).getByRole("button", { name: "恢复默认" }).count()).toBe(1);
    expect(await rows.nth(1).getByRole("button", { name: "恢复默认" }).count()).toBe(0);

    await rows.nth(0).getByRole("button", { name: "手动指定" }).click();
    const composer = page.getByLabel("输入框选择器");
    expect(await composer.inputValue()).toBe("#old-box");
    await composer.fill("   ");
    await page.getByLabel("发送按钮选择器").fill(" [class*=send-btn] ");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await page.getByLabel("输入框选择器").waitFor({ state: "detached" });
    expect(calls("save_platform_selector_profile").map((call) => call.args)).toEqual([
      { accountId: "acc-jd", platform: "京东咚咚", composerSelector: "", sendButtonSelector: "[class*=send-btn]" },
    ]);
    await expect.poll(() => calls("get_platform_selector_profiles").length).toBeGreaterThanOrEqual(2);

    await rows.nth(0).getByRole("button", { name: "恢复默认" }).click();
    await expect.poll(() => calls("reset_platform_selector_profile").map((call) => call.args)).toEqual([{ accountId: "acc-jd" }]);
  });

  it("shows the empty text and the load failure", async () => {
    const page = await openStage({ get_platform_selector_profiles: () => Promise.reject("页面适配数据读取失败") }, { kind: "page-adaptation" });
    await page.getByText("还没有可适配的店铺登录档案。先添加店铺并完成登录后再回来。").waitFor();
    await page.getByText("页面适配数据读取失败").waitFor();
  });
});

describe("role settings dialog", () => {
  const profile = () => ({
    storeId: "global",
    storeName: "所有店铺",
    serviceName: "小露",
    serviceStyle: "professional",
    replyLength: "concise",
    emojiPolicy: "none",
    customerAddress: "您",
    customRules: ["不承诺具体到货时间"],
    servicePrinciples: [],
    prohibitedPromises: [],
  });

  it("loads the profile, saves trimmed list entries and closes", async () => {
    const page = await openStage(
      { get_ai_role_profile: profile, save_ai_role_profile: (args) => (args as { profile: unknown }).profile },
      { kind: "role" },
    );
    const name = page.getByLabel("客服称呼");
    await name.waitFor();
    expect(await page.getByLabel("服务要求").inputValue()).toBe("不承诺具体到货时间");
    await name.fill("  药房客服 ");
    await page.getByRole("button", { name: /亲切耐心/ }).click();
    await page.getByLabel("服务原则").fill(" 先理解问题 \n\n  提醒按说明书使用\n");
    await page.getByRole("button", { name: "保存设置" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(calls("save_ai_role_profile").map((call) => call.args)).toEqual([
      {
        profile: {
          ...profile(),
          serviceName: "药房客服",
          serviceStyle: "friendly",
          servicePrinciples: ["先理解问题", "提醒按说明书使用"],
        },
      },
    ]);
  });

  it("cannot save a blank name and stays open with the refusal after a failed save", async () => {
    const page = await openStage(
      { get_ai_role_profile: profile, save_ai_role_profile: () => Promise.reject("客户称呼需为 1 到 20 个字符") },
      { kind: "role" },
    );
    const name = page.getByLabel("客服称呼");
    await name.waitFor();
    await name.fill("   ");
    const save = page.getByRole("button", { name: "保存设置" });
    expect(await save.isDisabled()).toBe(true);
    await name.fill("小露");
    await save.click();
    await page.getByText("客户称呼需为 1 到 20 个字符").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(1);
  });
});

describe("customer-service test dialog", () => {
  // The back end's answer to a simulated message: a local test conversation
  // that grows by the buyer's message and an AI reply.
  function simulator(base: AppSnapshot) {
    const snapshot = structuredClone(base);
    let count = 0;
    return (args: Record<string, unknown>) => {
      const input = args.input as { store_id: string; customer_name: string; text: string; conversation_id?: string };
      count += 1;
      const id = input.conversation_id ?? `conv-local-${count}`;
      if (!snapshot.conversations.some((entry) => entry.id === id)) {
        snapshot.conversations.unshift({
          ...snapshot.conversations[0],
          id,
          store_id: input.store_id,
          customer_name: input.customer_name,
          customer_ref: `LOCAL-${count}`,
          draft_options: [],
          decision_source: "AI:kb",
        });
      }
      const at = new Date(Date.now() + count * 1000).toISOString();
      const message = (suffix: string, role: string, text: string): ConversationMessage => ({
        id: `${id}-${count}-${suffix}`,
        conversation_id: id,
        external_id: "",
        role,
        text,
        status: role === "customer" ? "received" : "sent",
        source: role === "customer" ? "simulated" : "AI:kb",
        confidence: null,
        created_at: at,
      });
      snapshot.messages.push(message("q", "customer", input.text), message("a", "assistant", `关于「${input.text}」：顺丰包邮`));
      return structuredClone(snapshot);
    };
  }

  it("continues one test conversation, teaches a correction over it, and starts anew", async () => {
    const page = await openStage(
      { simulate_incoming: simulator(seededSnapshot()), upsert_knowledge: () => seededSnapshot() },
      { kind: "test" },
    );
    await page.getByText("等待测试").waitFor();
    const box = page.getByLabel("模拟顾客消息");
    await box.fill("  发什么快递？ ");
    await page.getByRole("button", { name: "发送测试" }).click();
    const chat = page.getByRole("log", { name: "AI 客服测试对话" });
    await chat.getByText("关于「发什么快递？」：顺丰包邮").waitFor();
    await page.getByText("已使用真实智能回复").waitFor();
    expect(await box.inputValue()).toBe("");

    await box.fill("多久能到");
    await page.getByRole("button", { name: "发送测试" }).click();
    await chat.getByText("关于「多久能到」：顺丰包邮").waitFor();
    expect(calls("simulate_incoming").map((call) => call.args)).toEqual([
      { input: { store_id: "store-jd", customer_name: "测试顾客", text: "发什么快递？" } },
      { input: { store_id: "store-jd", conversation_id: "conv-local-1", customer_name: "测试顾客", text: "多久能到" } },
    ]);

    // The correction opens over the test dialog and trains for its store.
    await chat.getByRole("button", { name: "修改回答" }).first().click();
    await page.getByRole("dialog", { name: "教 AI 以后怎么做" }).waitFor();
    // The test dialog stays underneath, hidden from assistive technology meanwhile.
    expect(await page.locator("dialog[open]").count()).toBe(2);
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    await page.keyboard.type("默认发申通，不承诺到达时间");
    await page.getByRole("button", { name: "保存，让 AI 记住" }).click();
    await page.getByRole("dialog", { name: "教 AI 以后怎么做" }).waitFor({ state: "detached" });
    expect(await page.getByRole("dialog", { name: "AI 客服测试" }).count()).toBe(1);
    const [training] = calls("upsert_knowledge").map((call) => call.args.input as Record<string, unknown>);
    expect(training).toMatchObject({
      store_id: "store-jd",
      store_ids: ["store-jd"],
      knowledge_type: "COACHING",
      question: "发什么快递？",
      answer: "默认发申通，不承诺到达时间",
      guidance: "默认发申通，不承诺到达时间",
      source_message_id: "conv-local-1-1-a",
      incorrect_reply: "关于「发什么快递？」：顺丰包邮",
    });

    await page.getByRole("button", { name: "重新开始" }).click();
    await page.getByText("等待测试").waitFor();
    await box.fill("在吗");
    await page.getByRole("button", { name: "发送测试" }).click();
    await expect.poll(() => calls("simulate_incoming").length).toBe(3);
    expect(calls("simulate_incoming")[2].args).toEqual({ input: { store_id: "store-jd", customer_name: "测试顾客", text: "在吗" } });
    await chat.getByText("关于「在吗」：顺丰包邮").waitFor();

    // Another scope starts another conversation but keeps the message being typed.
    await box.fill("今天能发货吗");
    await page.getByLabel("测试范围").selectOption("store-mt");
    await chat.getByText("从真实顾客常问的问题开始").waitFor();
    expect(await box.inputValue()).toBe("今天能发货吗");
    await page.getByRole("button", { name: "发送测试" }).click();
    await expect.poll(() => calls("simulate_incoming").length).toBe(4);
    expect(calls("simulate_incoming")[3].args).toEqual({ input: { store_id: "store-mt", customer_name: "测试顾客", text: "今天能发货吗" } });
    // The answer is waited for: arriving after the next test's stage is up, its notice would land there.
    await chat.getByText("关于「今天能发货吗」：顺丰包邮").waitFor();
  });

  it("shows a refused test message as its warning and says when there is no store", async () => {
    const page = await openStage({ simulate_incoming: () => Promise.reject("该店铺客服尚未启动，模拟来信未写入") }, { kind: "test" });
    await page.getByLabel("模拟顾客消息").fill("你好");
    await page.getByRole("button", { name: "发送测试" }).click();
    await page.getByRole("dialog").getByText("该店铺客服尚未启动，模拟来信未写入").waitFor();
    expect(await stageToasts(page)).toEqual([["该店铺客服尚未启动，模拟来信未写入", "error"]]);

    const empty = { ...seededSnapshot(), stores: [] };
    const emptyPage = await openStage({}, { kind: "test", snapshot: empty });
    await emptyPage.getByText("还没有可测试的店铺").waitFor();
  });
});

describe("training dialog", () => {
  const target = { messageId: "m-4", customerQuestion: "请问这款椅子今天下单什么时候能到上海？", incorrectReply: "明天就到" };

  it("submits an empty scope, stays open with the back end's refusal, then saves for all stores", async () => {
    const refusal = "请至少选择一个适用店铺，或选择全部店铺（含以后新增）";
    const page = await openStage(
      {
        upsert_knowledge: (args) => {
          const input = args.input as { applies_to_all_stores: boolean; store_ids: string[] };
          if (!input.applies_to_all_stores && input.store_ids.length === 0) throw new Error(refusal);
          return seededSnapshot();
        },
      },
      { kind: "train", target, storeId: "store-jd" },
    );
    const dialog = page.getByRole("dialog", { name: "教 AI 以后怎么做" });
    await dialog.getByText("明天就到").waitFor();
    await page.getByRole("checkbox", { name: /京东家居旗舰店/ }).uncheck();
    await dialog.getByText("至少勾选一个店铺").waitFor();
    await page.getByLabel("以后遇到这种情况，AI 应该怎么做").fill("先说明一般 2-3 天送达，不承诺具体日期");
    await page.getByRole("button", { name: "保存，让 AI 记住" }).click();
    await expect.poll(() => stageToasts(page)).toEqual([[refusal, "error"]]);
    expect(await dialog.count()).toBe(1);

    await page.getByRole("checkbox", { name: /全部店铺/ }).check();
    await page.getByRole("button", { name: "保存，让 AI 记住" }).click();
    await dialog.waitFor({ state: "detached" });
    const saved = calls("upsert_knowledge").map((call) => call.args.input as Record<string, unknown>);
    expect(saved[1]).toMatchObject({
      store_id: "store-jd",
      applies_to_all_stores: true,
      store_ids: [],
      title: "先说明一般 2-3 天送达，不承诺具体日期",
      question: target.customerQuestion,
    });
    expect(await stageToasts(page)).toContainEqual(["培训内容已保存，已立即用于该店铺后续回复", "success"]);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("打开对话框");
  });
});
