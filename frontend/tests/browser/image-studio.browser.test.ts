// The image studio view in a real browser, inside the real shell, over the
// scripted bridge: a small studio back end (studio-fixtures.ts) keeps the
// tasks and can hold any command, so each test sees the progress of a run
// step by step and checks the commands, their arguments and their order.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { openApp, openDemoApp, type CommandHandler, type OpenedApp } from "./harness";
import { finishedTask, kAssetFolder, paidHint, planOf, studioBackEnd, studioFacts, studioTask, type StudioBackEnd } from "./studio-fixtures";

let app: OpenedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const until = (check: () => Promise<boolean> | boolean, timeout = 10_000) =>
  vi.waitFor(async () => expect(await check()).toBe(true), { timeout, interval: 50 });

const kPhotoDialog = {
  options: { title: "选择商品图片", multiple: false, directory: false, filters: [{ name: "商品图片", extensions: ["jpg", "jpeg", "png", "webp"] }] },
};
const kStepCommands = new Set([
  "create_image_studio_task",
  "analyze_image_studio_task",
  "confirm_image_studio_facts",
  "research_image_studio_angles",
  "plan_image_studio_task",
  "replan_image_studio_task",
  "generate_image_studio_set",
  "get_image_studio_tasks",
]);
const kBridgeLimit = "后台在 10 分钟内没有回应「generate_image_studio_set」，已停止等待";

/** The studio's step commands in call order, repeated list reads counted once. */
function stepOrder(since = 0): string[] {
  const order: string[] = [];
  for (const call of app!.calls().slice(since)) {
    if (!kStepCommands.has(call.command)) continue;
    if (call.command === "get_image_studio_tasks" && order[order.length - 1] === "get_image_studio_tasks") continue;
    order.push(call.command);
  }
  return order;
}

async function goToStudio(page: Page): Promise<void> {
  await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /商品图生成器/ }).click();
  await page.locator(".image-studio").waitFor();
}

async function openStudio(backEnd: StudioBackEnd, extra: Record<string, CommandHandler> = {}, fakeClock = false): Promise<Page> {
  app = await openApp({ handlers: { ...backEnd.handlers, ...extra }, fakeClock });
  await goToStudio(app.page);
  await until(() => app!.calls("get_image_studio_tasks").length > 0);
  return app.page;
}

/** Waits until every bridge call the page made so far has been recorded: the bridge answers in order. */
async function flushBridge(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __LUMORA_IPC__: { invoke(command: string): Promise<unknown> } }).__LUMORA_IPC__.invoke("get_runtime_supervisor"));
}

const card = (page: Page, name: string) => page.locator("article.is-card", { hasText: name });
const errorNotice = (page: Page) => page.locator(".image-studio .is-error");
const factsDialog = (page: Page) => page.getByRole("dialog", { name: "确认商品资料" });

describe("starting a task", () => {
  it("from a photo: the extra photo, the fields and counts go into the create request, then recognition opens the facts", async () => {
    const backEnd = studioBackEnd([]);
    let answer: () => unknown = () => null;
    const page = await openStudio(backEnd, { "plugin:dialog|open": () => answer() });
    const start = page.getByRole("button", { name: "上传一张商品图，自动开始" });

    // Cancelled: nothing is sent. A failing dialog shows its text.
    await start.click();
    await until(() => app!.calls("plugin:dialog|open").length === 1);
    answer = () => {
      throw new Error("没有可用的文件对话框");
    };
    await start.click();
    await errorNotice(page).getByText("没有可用的文件对话框").waitFor();
    expect(app!.calls("create_image_studio_task")).toHaveLength(0);

    await page.getByText("有其他角度的实拍图？点这里补充（选填，不填软件也会自己找）").click();
    answer = () => "/home/seller/photos/side view.png";
    await page.getByRole("button", { name: "补充侧面图" }).click();
    const chosen = page.getByText("side view.png", { exact: true });
    await chosen.waitFor();
    await expect(chosen.getAttribute("title")).resolves.toBe("/home/seller/photos/side view.png");
    await expect(page.getByText("未选择（软件会自动找）").count()).resolves.toBe(2);

    await page.getByLabel("平台（不同平台尺寸不同）").selectOption("京东");
    await page.getByLabel("商品名（选填）").fill("  保温杯  ");
    await page.getByLabel("品牌（选填）").fill(" 飞科 ");
    await page.getByLabel("型号（选填）").fill("FS367");
    await page.getByLabel("规格或关键参数（选填）").fill(" 500ml ");
    const count = (label: string) => page.getByLabel(label, { exact: true });
    for (const [label, typed, shown] of [
      ["主图", "", "1"],
      ["主图", "12", "10"],
      ["场景图", "-1", "0"],
      ["卖点图", "2.7", "2"],
      ["细节/详情图", "", "0"],
    ] as const) {
      await count(label).fill(typed);
      await expect(count(label).inputValue(), `${label} ${typed}`).resolves.toBe(shown);
    }

    answer = () => "/home/seller/photos/杯子 正面.jpg";
    await start.click();
    const dialog = factsDialog(page);
    await dialog.waitFor();
    expect(app!.calls("plugin:dialog|open").map((call) => call.args)).toEqual([kPhotoDialog, kPhotoDialog, kPhotoDialog, kPhotoDialog]);
    expect(app!.calls("create_image_studio_task").map((call) => call.args)).toEqual([
      {
        input: {
          storeId: "",
          platform: "京东",
          counts: { main: 10, scene: 0, selling: 2, detail: 0, sku: 1 },
          productName: "保温杯",
          knownBrand: "飞科",
          knownModel: "FS367",
          knownSpecification: "500ml",
          sourceImagePath: "/home/seller/photos/杯子 正面.jpg",
          sourceImages: [
            { path: "/home/seller/photos/杯子 正面.jpg", assetRef: null, angle: "front", rightsConfirmed: true, source: "user_photo", sourceDomain: null },
            { path: "/home/seller/photos/side view.png", assetRef: null, angle: "side", rightsConfirmed: true, source: "user_photo", sourceDomain: null },
          ],
        },
      },
    ]);
    expect(app!.calls("analyze_image_studio_task").map((call) => call.args)).toEqual([{ taskId: "image-studio-new" }]);
    await expect(dialog.getByLabel("品牌", { exact: true }).inputValue()).resolves.toBe("飞科");
    await expect(dialog.getByLabel("卖点（逗号分隔）").inputValue()).resolves.toBe("12 小时保温，一键开盖");
    await expect(dialog.getByText("没有内部结构资料：这套图不会编造真实结构；需要结构屏时会生成带「AI 结构示意图」标注的示意画面。").isVisible()).resolves.toBe(true);

    // The texts and extra photos are cleared; platform and counts stay.
    await dialog.getByRole("button", { name: "取消" }).click();
    await until(async () => (await page.getByLabel("商品名（选填）").inputValue()) === "");
    await expect(page.getByText("未选择（软件会自动找）").count()).resolves.toBe(3);
    await expect(page.getByLabel("平台（不同平台尺寸不同）").inputValue()).resolves.toBe("京东");
    await expect(count("主图").inputValue()).resolves.toBe("10");
  });

  it("a recognition without facts shows its error", async () => {
    const backEnd = studioBackEnd([]);
    const page = await openStudio(backEnd, {
      "plugin:dialog|open": () => "/home/seller/a.jpg",
      analyze_image_studio_task: () => ({ ...backEnd.tasks[0], status: "BLOCKED", error: "尚未配置视觉模型，无法识别商品" }),
    });
    await page.getByRole("button", { name: "上传一张商品图，自动开始" }).click();
    await errorNotice(page).getByText("尚未配置视觉模型，无法识别商品").waitFor();
    await expect(factsDialog(page).count()).resolves.toBe(0);
  });

  it("without a photo: nothing is sent without name, brand or model; the back end's refusal shows; success opens the facts", async () => {
    const backEnd = studioBackEnd([]);
    let refuse = true;
    const page = await openStudio(backEnd, {
      create_image_studio_task: () => {
        if (refuse) throw new Error("没有商品照片时必须填写商品名");
        const created = studioTask({ id: "image-studio-named", status: "FACTS_REVIEW", sourceImages: [] });
        backEnd.tasks.push(created);
        return created;
      },
    });
    const start = page.getByRole("button", { name: "没有图片？用商品名和品牌型号直接开始" });
    await page.getByLabel("规格或关键参数（选填）").fill("500ml");
    await start.click();
    await errorNotice(page).getByText("请至少填写商品名，或者品牌和型号，软件才能去找同款图。").waitFor();
    await flushBridge(page);
    expect(app!.calls("create_image_studio_task")).toHaveLength(0);

    await page.getByLabel("品牌（选填）").fill(" 飞科 ");
    await start.click();
    await errorNotice(page).getByText("没有商品照片时必须填写商品名").waitFor();
    expect(app!.calls("create_image_studio_task").map((call) => call.args)).toEqual([
      {
        input: {
          storeId: "",
          platform: "淘宝",
          counts: { main: 5, scene: 2, selling: 1, detail: 2, sku: 1 },
          productName: "",
          knownBrand: "飞科",
          knownModel: "",
          knownSpecification: "500ml",
          sourceImagePath: null,
          sourceImages: [],
        },
      },
    ]);
    await expect(page.getByLabel("品牌（选填）").inputValue()).resolves.toBe(" 飞科 ");

    refuse = false;
    await start.click();
    await factsDialog(page).waitFor();
    await expect(errorNotice(page).count()).resolves.toBe(0);
    await expect(page.getByLabel("品牌（选填）").inputValue()).resolves.toBe("");
  });
});

describe("a task made from a name alone", () => {
  it("comes back IMPORTED: after its facts dialog is cancelled the card offers 确认资料, not a set the back end cannot plan", async () => {
    const backEnd = studioBackEnd([]);
    const page = await openStudio(backEnd, {
      // As the back end answers: the new task holds the facts the form gave,
      // and planning takes confirmed facts only.
      create_image_studio_task: () => {
        const created = studioTask({ id: "image-studio-named", status: "IMPORTED", sourceImages: [] });
        backEnd.tasks.push(created);
        return created;
      },
      plan_image_studio_task: (args) => {
        const task = backEnd.task(String(args.taskId));
        if (task.status !== "PLANNING") throw new Error("请先确认商品资料，再生成套图计划");
        return Object.assign(task, { plan: planOf("main", "scene") });
      },
    });
    await page.getByLabel("商品名（选填）").fill("双层不锈钢保温杯 500ml");
    await page.getByRole("button", { name: "没有图片？用商品名和品牌型号直接开始" }).click();
    await factsDialog(page).getByRole("button", { name: "取消" }).click();
    await expect(factsDialog(page).count()).resolves.toBe(0);

    const task = card(page, "双层不锈钢保温杯 500ml");
    await task.getByText("已导入").waitFor();
    await expect(task.getByRole("button", { name: "生成整套图", exact: true }).count()).resolves.toBe(0);
    await task.getByRole("button", { name: "确认资料" }).click();
    await factsDialog(page).getByRole("button", { name: "确认并生成整套图" }).click();
    await errorNotice(page).getByText(/^没有可用的商品照片/).waitFor();
    await task.getByText("整套 2 张：主图 1 · 场景图 1").waitFor();
    expect(app!.calls("confirm_image_studio_facts").map((call) => (call.args.input as { taskId: string }).taskId)).toEqual(["image-studio-named"]);
  });
});

describe("running a set", () => {
  it("confirming the facts runs research (its failure ignored), plan, a fresh list and generation, with their progress", async () => {
    const backEnd = studioBackEnd([studioTask({ status: "FACTS_REVIEW" })]);
    const page = await openStudio(backEnd);
    const dialog = factsDialog(page);
    await dialog.waitFor();
    await dialog.getByLabel("颜色").fill("深空灰");
    await dialog.getByLabel("卖点（逗号分隔）").fill(" 静音, 长续航，，轻巧 ");
    await dialog.getByLabel("内部结构（没有可靠资料请留空）").fill("双层真空");
    await dialog.getByLabel("内部结构资料来源").fill("官方说明书");

    const research = backEnd.hold("research_image_studio_angles");
    const plan = backEnd.hold("plan_image_studio_task");
    const generate = backEnd.hold("generate_image_studio_set");
    const since = app!.calls().length;
    await dialog.getByRole("button", { name: "确认并生成整套图" }).click();
    const running = card(page, "双层不锈钢保温杯 500ml");
    await research.reached;
    await running.getByText("正在出图").waitFor();
    await running.getByText("正在联网找这款商品的真实资料…").waitFor();
    research.release("联网搜索失败");
    await plan.reached;
    await running.getByText("正在根据拿到的资料排整套图分镜…").waitFor();
    plan.release();
    await generate.reached;
    await running.getByText("正在逐张生成整套图并检查商品一致性…").waitFor();
    await running.getByText("已出 0 / 3 张。可以先去忙别的，完成前不用管它。").waitFor();
    generate.release();
    await running.getByText("已完成").waitFor();
    await expect(running.getByText("正在出图").count()).resolves.toBe(0);
    await expect(errorNotice(page).count()).resolves.toBe(0);
    await expect(dialog.count()).resolves.toBe(0);

    expect(stepOrder(since)).toEqual([
      "confirm_image_studio_facts",
      "research_image_studio_angles",
      "plan_image_studio_task",
      "get_image_studio_tasks",
      "generate_image_studio_set",
      "get_image_studio_tasks",
    ]);
    expect(app!.calls("confirm_image_studio_facts")[0].args).toEqual({
      input: {
        taskId: "image-studio-cup",
        facts: { ...studioFacts(), color: "深空灰", sellingPoints: ["静音", "长续航", "轻巧"], structure: "双层真空", structureSource: "官方说明书" },
      },
    });
    for (const command of ["research_image_studio_angles", "plan_image_studio_task", "generate_image_studio_set"]) {
      expect(app!.calls(command).map((call) => call.args)).toEqual([{ taskId: "image-studio-cup" }]);
    }
  });

  it("stops after planning when the task has no photo, keeping the plan", async () => {
    const backEnd = studioBackEnd([studioTask({ status: "FACTS_REVIEW", sourceImages: [] })]);
    const page = await openStudio(backEnd);
    await factsDialog(page).getByRole("button", { name: "确认并生成整套图" }).click();
    await errorNotice(page).getByText(/^没有可用的商品照片：这款商品既没有上传实拍图/).waitFor();
    const stopped = card(page, "双层不锈钢保温杯 500ml");
    await stopped.getByText("整套 3 张：主图 2 · 场景图 1").waitFor();
    await expect(stopped.getByText("正在出图").count()).resolves.toBe(0);
    expect(app!.calls("plan_image_studio_task")).toHaveLength(1);
    expect(app!.calls("generate_image_studio_set")).toHaveLength(0);
  });

  it("a card's 生成整套图 skips the photo check; 重新生成整套 plans again and generates", async () => {
    const backEnd = studioBackEnd([studioTask({ status: "PLANNING", sourceImages: [] })]);
    const page = await openStudio(backEnd);
    const task = card(page, "双层不锈钢保温杯 500ml");
    let since = app!.calls().length;
    await task.getByRole("button", { name: "生成整套图" }).click();
    await task.getByText("已完成").waitFor();
    expect(stepOrder(since)).toEqual([
      "research_image_studio_angles",
      "plan_image_studio_task",
      "get_image_studio_tasks",
      "generate_image_studio_set",
      "get_image_studio_tasks",
    ]);
    await expect(errorNotice(page).count()).resolves.toBe(0);

    const redo = task.getByRole("button", { name: "重新生成整套" });
    await expect(redo.getAttribute("title")).resolves.toBe("重新策划并重新生成整套图；已有的图会作废");
    await expect(task.getByRole("button", { name: "生成整套图", exact: true }).count()).resolves.toBe(0);
    const replan = backEnd.hold("replan_image_studio_task");
    since = app!.calls().length;
    await redo.click();
    await replan.reached;
    await task.getByText("正在处理…").waitFor();
    // One action at a time: the card's buttons wait.
    await expect(task.getByRole("button", { name: "删除任务" }).isDisabled()).resolves.toBe(true);
    replan.release();
    await task.getByText("整套 2 张：主图 1 · 场景图 1").waitFor();
    await until(async () => (await task.getByText("正在出图").count()) === 0);
    expect(stepOrder(since)).toEqual(["replan_image_studio_task", "get_image_studio_tasks", "generate_image_studio_set", "get_image_studio_tasks"]);
    await expect(redo.isDisabled()).resolves.toBe(false);
  });

  for (const status of ["BLOCKED", "FAILED"] as const) {
    it(`a ${status} task with its facts and no plan is led on by a new plan, which planning and the facts' confirmation refuse`, async () => {
      const backEnd = studioBackEnd([studioTask({ status, sourceImages: [] })]);
      const page = await openStudio(backEnd, {
        plan_image_studio_task: () => {
          throw new Error("请先确认商品资料，再生成套图计划");
        },
      });
      const task = card(page, "双层不锈钢保温杯 500ml");
      const since = app!.calls().length;
      await task.getByRole("button", { name: "生成整套图", exact: true }).click();
      await task.getByText("已完成").waitFor();
      expect(stepOrder(since)).toEqual(["replan_image_studio_task", "get_image_studio_tasks", "generate_image_studio_set", "get_image_studio_tasks"]);
      await expect(errorNotice(page).count()).resolves.toBe(0);
    });
  }

  it("refreshes every 3 s only while a task runs", async () => {
    const backEnd = studioBackEnd([studioTask({ status: "PLANNING" })]);
    const page = await openStudio(backEnd, {}, true);
    await card(page, "双层不锈钢保温杯 500ml").waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const reads = () => app!.calls("get_image_studio_tasks").length;

    let before = reads();
    await page.clock.runFor(9_000);
    await flushBridge(page);
    expect(reads()).toBe(before);

    const generate = backEnd.hold("generate_image_studio_set");
    await card(page, "双层不锈钢保温杯 500ml").getByRole("button", { name: "生成整套图" }).click();
    await generate.reached;
    before = reads();
    await page.clock.runFor(3_000);
    await until(() => reads() === before + 1);
    await page.clock.runFor(3_000);
    await until(() => reads() === before + 2);

    generate.release();
    await card(page, "双层不锈钢保温杯 500ml").getByText("已完成").waitFor();
    await flushBridge(page);
    before = reads();
    await page.clock.runFor(9_000);
    await flushBridge(page);
    expect(reads()).toBe(before);

    // Leaving the view stops the refresh of a run that goes on.
    const again = backEnd.hold("generate_image_studio_set");
    await card(page, "双层不锈钢保温杯 500ml").getByRole("button", { name: "重新生成整套" }).click();
    await again.reached;
    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /经营总览/ }).click();
    await flushBridge(page);
    before = reads();
    await page.clock.runFor(9_000);
    await flushBridge(page);
    expect(reads()).toBe(before);
    again.release();
  });

  it("a generation that outlives the bridge's wait keeps the task running until it has left BATCH_GENERATING", async () => {
    const backEnd = studioBackEnd([studioTask({ status: "PLANNING", plan: planOf("main", "scene") })]);
    const page = await openStudio(backEnd, {}, true);
    const task = card(page, "双层不锈钢保温杯 500ml");
    await task.waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    app!.handle("generate_image_studio_set", () => {
      backEnd.task("image-studio-cup").status = "BATCH_GENERATING";
      throw new Error(kBridgeLimit);
    });
    await task.getByRole("button", { name: "重新生成整套" }).click();
    await until(() => app!.calls("generate_image_studio_set").length === 1);
    await flushBridge(page);
    const reads = () => app!.calls("get_image_studio_tasks").length;
    let before = reads();
    for (let round = 1; round <= 3; round += 1) {
      await page.clock.runFor(3_000);
      await until(() => reads() === before + round);
    }
    await expect(task.getByText("正在出图").isVisible()).resolves.toBe(true);
    await expect(task.getByText("正在处理…").isVisible()).resolves.toBe(true);
    await expect(errorNotice(page).count()).resolves.toBe(0);

    Object.assign(backEnd.task("image-studio-cup"), { status: "COMPLETED" });
    await page.clock.runFor(3_000);
    await task.getByText("已完成").waitFor();
    await until(async () => (await task.getByText("正在出图").count()) === 0);
    await expect(errorNotice(page).count()).resolves.toBe(0);
    await flushBridge(page);
    before = reads();
    await page.clock.runFor(9_000);
    await flushBridge(page);
    expect(reads()).toBe(before);
  });
  it("after a research the bridge stopped waiting for, the run goes on at the next read, or ends when the view is left", async () => {
    const backEnd = studioBackEnd([
      studioTask({ id: "image-studio-a", productName: "任务甲" }),
      studioTask({ id: "image-studio-b", productName: "任务乙" }),
    ]);
    const page = await openStudio(
      backEnd,
      {
        research_image_studio_angles: () => {
          throw new Error("后台在 10 分钟内没有回应「research_image_studio_angles」，已停止等待");
        },
      },
      true,
    );
    await card(page, "任务甲").waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const plans = () => app!.calls("plan_image_studio_task").length;

    await card(page, "任务甲").getByRole("button", { name: "生成整套图" }).click();
    await until(() => app!.calls("research_image_studio_angles").length === 1);
    await flushBridge(page);
    expect(plans()).toBe(0);
    await page.clock.runFor(3_000);
    await card(page, "任务甲").getByText("已完成").waitFor();
    expect(plans()).toBe(1);
    await expect(errorNotice(page).count()).resolves.toBe(0);

    await card(page, "任务乙").getByRole("button", { name: "生成整套图" }).click();
    await until(() => app!.calls("research_image_studio_angles").length === 2);
    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /经营总览/ }).click();
    await page.clock.runFor(9_000);
    await flushBridge(page);
    expect(plans()).toBe(1);
  });
});

describe("the facts dialog", () => {
  it("opens by itself once per task and view life; an opening by the start flow does not count", async () => {
    const backEnd = studioBackEnd([
      studioTask({ id: "image-studio-a", productName: "任务甲", status: "FACTS_REVIEW" }),
      studioTask({ id: "image-studio-b", productName: "任务乙" }),
      studioTask({ id: "image-studio-c", productName: "任务丙" }),
    ]);
    const page = await openStudio(backEnd, { "plugin:dialog|open": () => "/home/seller/new.jpg" });
    const dialog = factsDialog(page);
    await dialog.waitFor();
    await expect(dialog.getByLabel("商品名", { exact: true }).inputValue()).resolves.toBe("双层不锈钢保温杯 500ml");
    await dialog.getByRole("button", { name: "取消" }).click();
    await until(async () => (await dialog.count()) === 0);

    // The list changes (a deletion asks nothing): the dialog stays closed.
    page.on("dialog", () => {
      throw new Error("deleting must not ask");
    });
    await card(page, "任务乙").getByRole("button", { name: "删除任务" }).click();
    await until(async () => (await card(page, "任务乙").count()) === 0);
    expect(app!.calls("delete_image_studio_task").map((call) => call.args)).toEqual([{ taskId: "image-studio-b" }]);
    await expect(dialog.count()).resolves.toBe(0);
    // The card's button opens it by hand.
    await card(page, "任务甲").getByRole("button", { name: "确认资料" }).click();
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "取消" }).click();

    // A new view life: once more by itself.
    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /经营总览/ }).click();
    await goToStudio(page);
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "取消" }).click();
    await until(async () => (await dialog.count()) === 0);

    // The start flow opens the new task's facts; after 取消 it opens by itself once.
    await page.getByRole("button", { name: "上传一张商品图，自动开始" }).click();
    await dialog.waitFor();
    await until(() => app!.calls("get_image_studio_tasks").length > 0 && app!.calls("analyze_image_studio_task").length === 1);
    await dialog.getByRole("button", { name: "取消" }).click();
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "取消" }).click();
    await card(page, "任务丙").getByRole("button", { name: "删除任务" }).click();
    await until(async () => (await card(page, "任务丙").count()) === 0);
    await expect(dialog.count()).resolves.toBe(0);
  });
});

describe("a finished card", () => {
  it("shows facts, plan, cost route, material, images through asset addresses and failed tiles", async () => {
    const backEnd = studioBackEnd([finishedTask()]);
    backEnd.hints["image-studio-done"] = paidHint({ note: "按张计费" });
    const page = await openStudio(backEnd);
    const task = card(page, "无线静音鼠标 M330");
    await task.getByText("效果优先 · gpt-image-1（每张 ¥0.30）").waitFor();
    await expect(page.locator(".is-cost").innerText()).resolves.toBe(
      "当前用 效果优先：gpt-image-1（每张 ¥0.30）。 实拍图里没有的机位会由这个模型推导，并在成片上标注为「AI 推导示意图」。 按张计费",
    );
    await expect(page.getByText("尚未配置并测试视觉/生图模型，图片识别会停在受阻状态。").isVisible()).resolves.toBe(true);
    const facts = (await task.locator(".is-facts").innerText()).replace(/\s+/g, "");
    expect(facts).toBe("品牌：罗技型号：M330材质：未确认");
    const text = await task.innerText();
    for (const expected of [
      "整套 5 张：主图 2 · 场景图 1 · 卖点图 1 · 细节图 1",
      "商品档案：已收集 3 项视觉资料（含 AI 示意图）",
      "电商公开资料（item.jd.com）",
      "还没有真实资料的角度：背面、顶部细节（会用实拍图推导并标注为 AI 示意图）",
      "清晰度良好，主体完整",
      "主图 · 第 1 张",
      "AI 推导示意图 · 侧面推导",
      "颜色一致",
      "主图 · 第 2 张未生成",
      "生图模型超时",
      "卖点图 · 第 4 张未生成",
      "这张图片暂时无法生成",
    ]) {
      expect(text).toContain(expected);
    }
    await expect(task.getByText("电商公开资料（item.jd.com）").getAttribute("title")).resolves.toBe("京东商品页");
    // Addresses in outside texts are links that never navigate the window; the rest is text.
    await expect(task.locator(".outside-link").allInnerTexts()).resolves.toEqual(["https://example.com/m330", "https://item.jd.com/100.html"]);
    const source = (alt: string) => task.getByRole("img", { name: alt, exact: true }).getAttribute("src");
    await expect(source("首图样片")).resolves.toBe(`http://asset.localhost/${encodeURIComponent(`${kAssetFolder}/sample 1.png`)}`);
    await expect(source("整套图片 3")).resolves.toBe(`http://asset.localhost/${encodeURIComponent(`${kAssetFolder}/scene#3?.png`)}`);
    await expect(task.getByRole("img").count()).resolves.toBe(4);
  });

  it("without the cut-out model the local road is not offered: the notice and the card say what is missing", async () => {
    const task0 = finishedTask();
    task0.missingAngles = ["three_quarter", "lifestyle"];
    task0.remainingAssets = [
      ...(task0.remainingAssets ?? []),
      { ...task0.remainingAssets![0], kind: "detail_page", index: 100, outputPath: `${kAssetFolder}/detail-page.png`, consistencyNote: null },
    ];
    const backEnd = studioBackEnd([task0]);
    backEnd.hints["image-studio-done"] = paidHint({
      route: "local_composition",
      routeLabel: "本地合成（不调用生图模型）",
      effectiveModel: "",
      unitPrice: "暂时无法出图（缺少本地抠图模型）",
      localModelReady: false,
      note: "本机缺少本地抠图模型 u2netp.onnx，本地抠图合成无法运行。请把背景去除模型文件 u2netp.onnx 放进数据文件夹的 listing-assets/models/。",
    });
    const page = await openStudio(backEnd);
    const task = card(page, "无线静音鼠标 M330");
    await task.getByText("本地合成无法运行 · 缺少本地抠图模型").waitFor();
    const notice = await page.locator(".is-cost").innerText();
    expect(notice).toContain("当前没有可用的生图模型，本地抠图合成也无法运行");
    expect(notice).toContain("listing-assets/models/");
    expect(notice).not.toContain("0 元");
    // The detail page's tile has no position number; angle ids read in Chinese.
    const text = await task.innerText();
    expect(text).toContain("详情页长图（可直接上传）");
    expect(text).not.toContain("第 100 张");
    expect(text).toContain("还没有真实资料的角度：45 度、使用场景");
    if (process.env.LUMORA_SCREENSHOT_DIR) {
      await page.screenshot({ path: `${process.env.LUMORA_SCREENSHOT_DIR}/image-studio-model-missing.png`, fullPage: true });
    }
  });

  it("downloads through the save dialog (offering product, kind and number) and the back end's copy; cancelling does nothing; a failure shows", async () => {
    const backEnd = studioBackEnd([finishedTask()]);
    let destination: string | null = "/home/seller/下载/主图 1.png";
    let exportError = "";
    const page = await openStudio(backEnd, {
      "plugin:dialog|save": () => destination,
      export_listing_image: () => {
        if (exportError) throw new Error(exportError);
        return null;
      },
    });
    const address = page.url();
    const task = card(page, "无线静音鼠标 M330");
    const tile = task.locator(".is-tile", { hasText: "主图 · 第 1 张" });
    await tile.getByRole("button", { name: "下载" }).click();
    await page.locator(".shell-toast", { hasText: "图片已保存" }).waitFor();
    expect(app!.calls("plugin:dialog|save").map((call) => call.args)).toEqual([
      { options: { title: "保存图片", defaultPath: "无线静音鼠标 M330 主图 1.png", filters: [{ name: "PNG 图片", extensions: ["png"] }] } },
    ]);
    expect(app!.calls("export_listing_image").map((call) => call.args)).toEqual([
      { sourcePath: `${kAssetFolder}/主图 1.png`, destinationPath: "/home/seller/下载/主图 1.png" },
    ]);

    destination = null;
    await task.getByRole("button", { name: "下载样片" }).click();
    await until(() => app!.calls("plugin:dialog|save").length === 2);
    await flushBridge(page);
    expect((app!.calls("plugin:dialog|save")[1].args.options as { defaultPath: string }).defaultPath).toBe("无线静音鼠标 M330 首图样片.png");
    expect(app!.calls("export_listing_image")).toHaveLength(1);

    destination = "/mnt/readonly/a.png";
    exportError = "无法写入 /mnt/readonly/a.png：权限不足";
    await tile.getByRole("button", { name: "下载" }).click();
    await errorNotice(page).getByText("无法写入 /mnt/readonly/a.png：权限不足").waitFor();
    expect(page.url()).toBe(address);
  });

  it("adds a pasted same-product image: a blank address asks for one, the address goes trimmed with its angle", async () => {
    const backEnd = studioBackEnd([finishedTask()]);
    const page = await openStudio(backEnd);
    const task = card(page, "无线静音鼠标 M330");
    await task.getByText("同款实拍图不够？粘贴图片地址补充（选填）").click();
    const add = task.getByRole("button", { name: "添加", exact: true });
    await add.click();
    await errorNotice(page).getByText("请先粘贴同款商品的图片地址（在浏览器里右键图片→复制图片地址）。").waitFor();
    await flushBridge(page);
    expect(app!.calls("add_image_studio_reference_url")).toHaveLength(0);

    const field = task.getByLabel("同款图片地址");
    await expect(field.getAttribute("placeholder")).resolves.toBe("在淘宝搜到同款真图？右键图片→复制图片地址，粘到这里就能当真实角度用");
    await field.fill("  https://img.example.com/side.jpg  ");
    await add.click();
    await until(async () => (await field.inputValue()) === "");
    await expect(errorNotice(page).count()).resolves.toBe(0);
    await task.getByLabel("图片角度").selectOption({ label: "45 度" });
    await field.fill("https://img.example.com/45.jpg");
    await add.click();
    await until(() => app!.calls("add_image_studio_reference_url").length === 2);
    expect(app!.calls("add_image_studio_reference_url").map((call) => call.args)).toEqual([
      { taskId: "image-studio-done", url: "https://img.example.com/side.jpg", angle: "side" },
      { taskId: "image-studio-done", url: "https://img.example.com/45.jpg", angle: "three_quarter" },
    ]);
    await until(async () => (await field.inputValue()) === "");
    await expect(task.getByLabel("图片角度").inputValue()).resolves.toBe("three_quarter");
  });
});

describe("the browser demo", () => {
  it("shows the empty list without an error, and nothing can start", async () => {
    const demo = await openDemoApp();
    try {
      await goToStudio(demo.page);
      const page = demo.page;
      await page.getByText("还没有商品任务").waitFor();
      await page.getByText("先新建一个任务，上传商品图后开始分析。").waitFor();
      await expect(errorNotice(page).count()).resolves.toBe(0);
      await expect(page.getByText(/未知命令/).count()).resolves.toBe(0);
      await page.getByText("有其他角度的实拍图？点这里补充（选填，不填软件也会自己找）").click();
      for (const name of ["上传一张商品图，自动开始", "没有图片？用商品名和品牌型号直接开始", "补充侧面图", "补充背面图", "补充顶部细节图"]) {
        await expect(page.getByRole("button", { name }).isDisabled(), name).resolves.toBe(true);
      }
    } finally {
      await demo.close();
    }
  });
});
