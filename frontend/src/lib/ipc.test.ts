import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage } from "./demo/memory-storage";
import { callCommand, callOperationsCommand, errorText, isBridgeWaitLimit, isDesktopMode, readAiBilling, type CommandArgs } from "./ipc";

type Call = { command: string; args: CommandArgs };

function installBridge(answer: (call: Call) => Promise<unknown>): Call[] {
  const calls: Call[] = [];
  globalThis.__LUMORA_IPC__ = {
    invoke(command, args) {
      const call = { command, args };
      calls.push(call);
      return answer(call);
    },
  };
  return calls;
}

afterEach(() => {
  delete globalThis.__LUMORA_IPC__;
});

describe("with the program's bridge (desktop mode)", () => {
  it("sends the command and its arguments and gives the JSON result", async () => {
    const calls = installBridge(async ({ command }) => ({ answeredBy: command }));
    expect(isDesktopMode()).toBe(true);

    await expect(callCommand("add_store", { storeName: "旗舰店" })).resolves.toEqual({ answeredBy: "add_store" });
    await expect(callOperationsCommand("bootstrap_operations")).resolves.toEqual({ answeredBy: "bootstrap_operations" });

    // An absent argument object goes out as an empty object.
    expect(calls).toEqual([
      { command: "add_store", args: { storeName: "旗舰店" } },
      { command: "bootstrap_operations", args: {} },
    ]);
  });

  it("fails with the back end's error text, also when the bridge throws at once", async () => {
    installBridge(async () => Promise.reject("店铺名称不能为空"));
    const refused = await callCommand("add_store", {}).catch(errorText);
    expect(refused).toBe("店铺名称不能为空");

    globalThis.__LUMORA_IPC__ = {
      invoke() {
        throw new Error("Command plugin:window|set_title not allowed by ACL");
      },
    };
    const thrown = await callCommand("plugin:window|set_title").catch(errorText);
    expect(thrown).toBe("Command plugin:window|set_title not allowed by ACL");
  });
});

describe("without the bridge (browser demo)", () => {
  beforeEach(() => {
    installMemoryStorage();
  });

  it("hands each call to the demo's emulators, and to the bridge once it is there", async () => {
    expect(isDesktopMode()).toBe(false);
    const snapshot = (await callCommand("bootstrap")) as { settings: { ai_provider: string } };
    expect(snapshot.settings.ai_provider).toBe("rules");
    const operations = (await callOperationsCommand("bootstrap_operations")) as { approval_policies: unknown[] };
    expect(operations.approval_policies).toHaveLength(3);
    await expect(callCommand("get_ai_model_center").catch(errorText)).resolves.toBe("未知命令：get_ai_model_center");
    await expect(callOperationsCommand("poll_platform_sessions").catch(errorText)).resolves.toBe("未知运营命令：poll_platform_sessions");

    await expect(readAiBilling()).resolves.toMatchObject({ provider: "rules", supported: false, balance: null });

    // The mode is looked at on every call, not once.
    const calls = installBridge(async () => "from the program");
    await expect(callCommand("bootstrap")).resolves.toBe("from the program");
    await expect(readAiBilling()).resolves.toBe("from the program");
    expect(calls).toEqual([
      { command: "bootstrap", args: {} },
      { command: "get_ai_billing", args: {} },
    ]);
  });
});

describe("isBridgeWaitLimit", () => {
  it.each([
    ["后台在 10 分钟内没有回应「generate_image_studio_set」，已停止等待", true],
    [new Error("后台在 10 分钟内没有回应「research_image_studio_angles」，已停止等待"), true],
    ["生成失败：后台在 10 分钟内没有回应「generate_image_studio_set」，已停止等待", false],
    ["后台在 10 分钟内没有回应", false],
    ["Command generate_image_studio_set not found", false],
    [null, false],
  ])("%s -> %s", (error, expected) => {
    expect(isBridgeWaitLimit(error)).toBe(expected);
  });
});
