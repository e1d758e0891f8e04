import { beforeEach, describe, expect, it } from "vitest";
import { emulateCommand } from "./app-emulator";
import { demoAiBilling } from "./billing";
import { installMemoryStorage } from "./memory-storage";

beforeEach(() => {
  installMemoryStorage();
});

describe("the demo's AI billing record", () => {
  it("is built from the stored settings and never claims a balance", async () => {
    expect(demoAiBilling()).toMatchObject({ provider: "rules", supported: false, configured: true, balance: null, currency: "CNY", todaySpend: 0 });
    await emulateCommand("save_settings", { input: { ai_provider: "deepseek" } });
    expect(demoAiBilling()).toMatchObject({ provider: "deepseek", configured: false });
    await emulateCommand("save_settings", { input: { api_key: "sk-1" } });
    const billing = demoAiBilling();
    expect(billing.configured).toBe(true);
    expect(billing.message).toBe("当前为浏览器演示模式，不查询官方余额；请使用 Linux 桌面版查看真实 DeepSeek 余额");
  });
});
