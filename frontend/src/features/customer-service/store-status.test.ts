import { describe, expect, it } from "vitest";
import {
  isStoreRunning,
  runtimeStateLabel,
  statusAccount,
  storeAccount,
  storeConnectionStatus,
  type StatusAccount,
  type StatusStore,
} from "./store-status";

function store(overrides: Partial<StatusStore> = {}): StatusStore {
  return { id: "s1", platform: "京东咚咚", runtime_state: "STOPPED", health_message: "", ...overrides };
}

function account(overrides: Partial<StatusAccount> = {}): StatusAccount {
  return {
    store_id: "s1",
    platform: "京东咚咚",
    verification_state: "UNVERIFIED",
    login_status: "logged_out",
    adapter_state: "NOT_CONFIGURED",
    health_message: "",
    start_block_reason: null,
    ...overrides,
  };
}

// The back end's text for a sending store whose latest replies were clicked but never confirmed.
const unconfirmedHealth = "平台回执未确认：最近 3 条回复均未取得发送回执，已转人工，请人工查看店铺平台页面";

const qianniu = { platform: "千牛（淘宝 / 天猫）" };
const xianyuReady = { platform: "闲鱼", verification_state: "VERIFIED", adapter_state: "READ_ONLY_READY" };

describe("storeConnectionStatus with an account", () => {
  it.each<[string, Partial<StatusStore>, Partial<StatusAccount>, string, string]>([
    ["Qianniu not send-ready asks to open Qianniu", { ...qianniu, runtime_state: "RUNNING_SEND" }, { ...qianniu, adapter_state: "READ_ONLY_READY" }, "需要打开千牛", "amber"],
    ["Qianniu workbench detected (regex across text)", qianniu, { ...qianniu, health_message: "已检测到 千牛 桌面工作台" }, "消息未接通", "amber"],
    ["Qianniu workbench running text", qianniu, { ...qianniu, health_message: "提示：千牛桌面工作台正在运行。" }, "消息未接通", "amber"],
    ["Qianniu detail: the account's health text wins", { ...qianniu, health_message: "已检测到千牛工作台" }, { ...qianniu, health_message: "已登录" }, "需要打开千牛", "amber"],
    ["Qianniu detail from the store when the account has none", { ...qianniu, health_message: "已检测到千牛工作台" }, qianniu, "消息未接通", "amber"],
    ["Qianniu detail from the block reason when both health texts are empty", qianniu, { ...qianniu, start_block_reason: "已检测到千牛工作台" }, "消息未接通", "amber"],
    ["Qianniu block reason is not read past a store health text", { ...qianniu, health_message: "等待启动" }, { ...qianniu, start_block_reason: "已检测到千牛工作台" }, "需要打开千牛", "amber"],
    ["Taobao platform word counts as Qianniu", { platform: "淘宝" }, { platform: "淘宝店" }, "需要打开千牛", "amber"],
    ["a Qianniu platform stored as a code", { platform: "taobao" }, { platform: "taobao" }, "需要打开千牛", "amber"],
    ["a Xianyu platform stored as a code", { platform: "xianyu" }, { ...xianyuReady, platform: "xianyu", health_message: "官方消息工作台已接通，后台等待当前会话" }, "已接通，等待咨询", "blue"],
    ["Qianniu send-ready follows the runtime state", { ...qianniu, runtime_state: "RUNNING_SEND" }, { ...qianniu, adapter_state: "SEND_READY" }, "正常运行", "green"],
    ["permission block is red even while running", { runtime_state: "RUNNING_SEND" }, { adapter_state: "BLOCKED_PERMISSION" }, "异常", "red"],
    ["failed verification", { runtime_state: "RUNNING_SEND" }, { verification_state: "FAILED" }, "异常", "red"],
    ["adapter error", {}, { adapter_state: "ERROR" }, "异常", "red"],
    ["Xianyu waiting for a conversation (full-width comma)", { platform: "闲鱼" }, { ...xianyuReady, health_message: "官方消息工作台已接通，后台等待当前会话" }, "已接通，等待咨询", "blue"],
    ["Xianyu waiting (ASCII comma and spaces)", { platform: "闲鱼", runtime_state: "RUNNING_SEND" }, { ...xianyuReady, health_message: "官方消息工作台已接通,  后台等待当前会话" }, "已接通，等待咨询", "blue"],
    ["Xianyu not verified falls through", { platform: "闲鱼" }, { ...xianyuReady, verification_state: "VERIFYING", health_message: "官方消息工作台已接通，后台等待当前会话" }, "正在连接", "blue"],
    ["Xianyu other text falls through", { platform: "闲鱼", runtime_state: "RUNNING_READ_ONLY" }, { ...xianyuReady, health_message: "已登录" }, "消息未接通", "amber"],
    ["running send", { runtime_state: "RUNNING_SEND" }, { verification_state: "VERIFIED", adapter_state: "SEND_READY" }, "正常运行", "green"],
    ["running send whose latest replies went unconfirmed", { runtime_state: "RUNNING_SEND", health_message: unconfirmedHealth }, { verification_state: "VERIFIED", adapter_state: "SEND_READY" }, "平台回执未确认", "amber"],
    ["running draft", { runtime_state: "RUNNING_DRAFT" }, {}, "发送待核验", "amber"],
    ["running read-only", { runtime_state: "RUNNING_READ_ONLY" }, {}, "消息未接通", "amber"],
    ["starting", { runtime_state: "STARTING" }, {}, "正在连接", "blue"],
    ["stopped while the account verifies", {}, { verification_state: "VERIFYING" }, "正在连接", "blue"],
    ["blocked store", { runtime_state: "BLOCKED" }, {}, "异常", "red"],
    ["store error", { runtime_state: "ERROR" }, {}, "异常", "red"],
    ["stopped by the seller with a verified login", {}, { verification_state: "VERIFIED", login_status: "logged_in", adapter_state: "SEND_READY" }, "已停止", "amber"],
    ["stopped with a lapsed login", {}, { verification_state: "EXPIRED", login_status: "expired", adapter_state: "SEND_READY" }, "需要登录", "amber"],
    ["stopped, marked logged out from the console", {}, { verification_state: "VERIFIED", login_status: "logged_out", adapter_state: "SEND_READY" }, "需要登录", "amber"],
    ["demo running state", { runtime_state: "RUNNING_DEMO" }, {}, "需要登录", "amber"],
  ])("%s", (_name, storeFields, accountFields, label, tone) => {
    expect(storeConnectionStatus(store(storeFields), [account(accountFields)])).toEqual({ label, tone });
  });
});

describe("storeConnectionStatus without an account", () => {
  it.each([
    ["RUNNING_SEND", "正常运行", "green"],
    ["RUNNING_DRAFT", "消息已接通，发送待核验", "amber"],
    ["STARTING", "正在连接", "blue"],
    ["BLOCKED", "异常", "red"],
    ["ERROR", "异常", "red"],
    ["RUNNING_READ_ONLY", "需要登录", "amber"],
    ["STOPPED", "需要登录", "amber"],
  ])("%s", (runtime_state, label, tone) => {
    expect(storeConnectionStatus(store({ runtime_state }), [])).toEqual({ label, tone });
  });

  it("a sending store whose latest replies went unconfirmed does not read as running well", () => {
    expect(storeConnectionStatus(store({ runtime_state: "RUNNING_SEND", health_message: unconfirmedHealth }), [])).toEqual({
      label: "平台回执未确认",
      tone: "amber",
    });
  });

  it("ignores the accounts of other stores", () => {
    const other = account({ store_id: "s2", adapter_state: "BLOCKED_PERMISSION" });
    expect(storeConnectionStatus(store({ runtime_state: "RUNNING_SEND" }), [other])).toEqual({
      label: "正常运行",
      tone: "green",
    });
  });
});

describe("account choice", () => {
  const foreign = { ...account({ platform: "美团", adapter_state: "BLOCKED_PERMISSION" }), id: "a1" };
  const own = { ...account({ verification_state: "VERIFYING" }), id: "a2" };
  const elsewhere = { ...account({ store_id: "s2" }), id: "a0" };

  it("reads the status from the account on the store's platform, wherever it stands", () => {
    expect(statusAccount(store(), [elsewhere, foreign, own])?.id).toBe("a2");
    expect(storeConnectionStatus(store(), [elsewhere, foreign, own])).toEqual({ label: "正在连接", tone: "blue" });
  });

  it("falls back to the store's first account when none is on its platform", () => {
    expect(statusAccount(store({ platform: "抖音" }), [elsewhere, foreign, own])?.id).toBe("a1");
  });

  it("the store's account is simply its first one", () => {
    expect(storeAccount("s1", [elsewhere, foreign, own])?.id).toBe("a1");
    expect(storeAccount("s3", [elsewhere, foreign, own])).toBeUndefined();
  });
});

describe("runtime state", () => {
  it.each([
    ["STOPPED", "已停止", false],
    ["STARTING", "启动检查中", true],
    ["RUNNING_DEMO", "演示运行", true],
    ["RUNNING_READ_ONLY", "仅本机观察", true],
    ["RUNNING_DRAFT", "消息已读通", true],
    ["RUNNING_SEND", "自动接待中", true],
    ["BLOCKED", "已阻断", false],
    ["ERROR", "运行异常", false],
  ])("%s", (state, label, running) => {
    expect(runtimeStateLabel(state)).toBe(label);
    expect(isStoreRunning({ runtime_state: state })).toBe(running);
  });
});
