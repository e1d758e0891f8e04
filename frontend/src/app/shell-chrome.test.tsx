import { afterEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { StoreBadge, TopBar } from "./shell-chrome";
import type { StoreStates } from "./service-status";
import { cycleFault, storageFault } from "../lib/reception-fault";
import { kTextModelMissingMessage } from "../features/customer-service/service-view/store-bar-state";
import { storeConnectionStatus } from "../features/customer-service/store-status";
import { testAccount, testStore } from "../features/customer-service/test-snapshot";

afterEach(() => {
  delete globalThis.__LUMORA_IPC__;
});

function topBar(desktop: boolean): string {
  return renderToStaticMarkup(
    <TopBar
      view="overview"
      desktop={desktop}
      statusLabel="AI 客服未启动"
      aiActive={false}
      stores={[]}
      accounts={[]}
      updateVersion={null}
      updateBusy={false}
      onInstallUpdate={() => undefined}
      onOpenMenu={() => undefined}
      onOpenSettings={() => undefined}
    />,
  );
}

describe("top bar window buttons", () => {
  const invoke = () => Promise.resolve(null);
  const cases: Array<{ name: string; bridge: object | undefined; desktop: boolean; titleBar: boolean }> = [
    { name: "the program's window with the desktop's frame", bridge: { nativeFrame: true, invoke }, desktop: true, titleBar: false },
    { name: "a bridge that draws no frame", bridge: { invoke }, desktop: true, titleBar: true },
    { name: "a bridge whose frame flag is not true", bridge: { nativeFrame: "yes", invoke }, desktop: true, titleBar: true },
    { name: "an ordinary browser", bridge: undefined, desktop: false, titleBar: false },
  ];
  it.each(cases)("for $name", ({ bridge, desktop, titleBar }) => {
    if (bridge) globalThis.__LUMORA_IPC__ = bridge as typeof globalThis.__LUMORA_IPC__;
    const html = topBar(desktop);
    expect(html.includes("窗口控制")).toBe(titleBar);
    expect(html.includes("最小化窗口")).toBe(titleBar);
    expect(html.includes("拖动窗口")).toBe(titleBar);
    // The rest of the bar stays.
    expect(html).toContain("打开系统设置");
  });
});

describe("top bar store badge", () => {
  it.each([
    [[], "尚未添加店铺", "neutral"],
    [["STOPPED", "BLOCKED"], "店铺需要登录", "amber"],
    [["RUNNING_SEND", "RUNNING_DRAFT"], "1 个店铺正常运行", "green"],
    // Logged in and reading messages is not "needs login".
    [["RUNNING_DRAFT", "RUNNING_DRAFT", "STOPPED"], "2 个店铺发送待核验", "amber"],
    [["RUNNING_DRAFT", "RUNNING_READ_ONLY"], "1 个店铺发送待核验", "amber"],
    [["RUNNING_READ_ONLY", "STARTING"], "1 个店铺消息未接通", "amber"],
    // A store being connected (as after the program's start) is not "needs login".
    [["STARTING", "STARTING", "BLOCKED"], "2 个店铺正在连接", "blue"],
  ])("with stores %j", (states, text, tone) => {
    const html = renderToStaticMarkup(<StoreBadge stores={states.map((runtime_state) => ({ runtime_state }))} />);
    expect(html).toContain(text);
    expect(html).toContain(`status-badge--${tone}`);
  });

  it("does not count a sending store whose latest replies went unconfirmed as running well", () => {
    const unconfirmed = { runtime_state: "RUNNING_SEND", health_message: "平台回执未确认：最近 3 条回复均未取得发送回执，已转人工，请人工查看店铺平台页面" };
    const html = renderToStaticMarkup(<StoreBadge stores={[unconfirmed, { runtime_state: "RUNNING_SEND" }]} />);
    expect(html).toContain("1 个店铺平台回执未确认");
    expect(html).toContain("status-badge--amber");
    expect(html).not.toContain("正常运行");
  });

  it("says the text model is missing when it stopped every store, and asks for logins otherwise", () => {
    const stopped = { runtime_state: "BLOCKED", health_message: kTextModelMissingMessage };
    const lapsed = { runtime_state: "BLOCKED", health_message: "登录已失效" };
    const badge = (stores: StoreStates) => renderToStaticMarkup(<StoreBadge stores={stores} />);
    expect(badge([stopped, stopped])).toContain("文字模型未接入");
    expect(badge([stopped, stopped])).not.toContain("店铺需要登录");
    expect(badge([stopped, lapsed])).toContain("店铺需要登录");
    expect(badge([stopped, { runtime_state: "RUNNING_READ_ONLY" }])).toContain("1 个店铺消息未接通");
  });

  it("asks for no login while every store is switched off and could start at once", () => {
    const switchedOff = { id: "s1", platform: "拼多多", runtime_state: "STOPPED", can_start: true, health_message: "本机已停止店铺运行" };
    const accounts = [testAccount({ store_id: "s1", platform: "拼多多", verification_state: "VERIFIED", login_status: "logged_in" })];
    const badge = (stores: StoreStates) => renderToStaticMarkup(<StoreBadge stores={stores} accounts={accounts} />);
    expect(badge([switchedOff, switchedOff])).toContain("店铺未开启接待");
    expect(badge([switchedOff, switchedOff])).not.toContain("需要登录");
    expect(badge([switchedOff, { runtime_state: "STOPPED", can_start: false }])).toContain("店铺需要登录");
  });

  // A stopped store the backend could start at once whose row does not read
  // "已停止": the top bar says what the row says, not that the store waits
  // for its start.
  it.each([
    {
      name: "a verified store-ready account marked logged out",
      store: testStore({ platform: "拼多多", integration_kind: "REAL", can_start: true, health_message: "本机已停止店铺运行" }),
      accounts: [testAccount({ platform: "拼多多", verification_state: "VERIFIED", adapter_state: "SEND_READY", login_status: "logged_out" })],
      row: "需要登录",
    },
    {
      name: "a Qianniu store whose messages are only read",
      store: testStore({ platform: "千牛", can_start: true, health_message: "" }),
      accounts: [testAccount({ platform: "千牛", verification_state: "VERIFIED", adapter_state: "READ_ONLY_READY", login_status: "logged_in" })],
      row: "需要打开千牛",
    },
    {
      name: "a mock store without an account",
      store: testStore({ platform: "拼多多", integration_kind: "DEMO", can_start: true }),
      accounts: [],
      row: "需要登录",
    },
  ])("agrees with the row for $name", ({ store, accounts, row }) => {
    expect(storeConnectionStatus(store, accounts).label).toBe(row);
    const html = renderToStaticMarkup(<StoreBadge stores={[store, store]} accounts={accounts} />);
    expect(html).not.toContain("店铺未开启接待");
    // Stores waiting for Qianniu are not told to log in: a login would change nothing.
    expect(html).toContain(row === "需要打开千牛" ? ">需要打开千牛<" : "店铺需要登录");
    expect(html.includes("店铺需要登录")).toBe(row !== "需要打开千牛");
  });

  it("asks for logins while only some stores wait for Qianniu", () => {
    const qianniu = testStore({ id: "q", platform: "淘宝", health_message: "" });
    const other = testStore({ id: "p", platform: "拼多多", health_message: "" });
    const accounts = [testAccount({ store_id: "q", platform: "淘宝", verification_state: "UNVERIFIED", adapter_state: "NOT_CONFIGURED" })];
    const html = renderToStaticMarkup(<StoreBadge stores={[qianniu, other]} accounts={accounts} />);
    expect(html).toContain("店铺需要登录");
  });

  it("names the stores whose messages cannot be stored instead of running well", () => {
    const fault = "数据文件已损坏，无法读取；请先备份应用数据目录，再联系技术支持恢复数据";
    const stores = ["RUNNING_SEND", "RUNNING_DRAFT"].map((runtime_state) => ({ runtime_state }));
    const html = renderToStaticMarkup(<StoreBadge stores={stores} fault={storageFault(fault)} />);
    expect(html).toContain("1 个店铺消息未能保存");
    expect(html).toContain("status-badge--red");
    expect(html).toContain(`title="${fault}"`);
    expect(html).not.toContain("正常运行");
    // A store not yet answering reads as before.
    expect(renderToStaticMarkup(<StoreBadge stores={[{ runtime_state: "RUNNING_DRAFT" }]} fault={storageFault(fault)} />)).toContain("1 个店铺发送待核验");
    // A failed session cycle: the stores are not served either.
    const halted = renderToStaticMarkup(<StoreBadge stores={stores} fault={cycleFault("cycle broke")} />);
    expect(halted).toContain("1 个店铺接待已中断");
    expect(halted).not.toContain("正常运行");
  });
});
