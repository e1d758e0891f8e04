import { afterEach, describe, expect, it } from "vitest";
import { callCommand, callOperationsCommand, errorText, isDesktopMode, type CommandArgs } from "./ipc";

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

describe("without the bridge (ordinary browser)", () => {
  it("rejects every call with a Chinese explanation that names the command", async () => {
    expect(isDesktopMode()).toBe(false);
    const text = await callCommand("bootstrap").catch(errorText);
    expect(text).toContain("未连接 Lumora 桌面程序");
    expect(text).toContain("bootstrap");
  });
});
