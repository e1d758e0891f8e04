// @vitest-environment jsdom
// The balance figure names the source that answers buyers: when a model
// starts answering (it passed its test on this page), the summary read
// while the rules answered is read again instead of staying for minutes.
import { act } from "react";
import { expect, it, vi } from "vitest";
import { reactTestRoot } from "../../lib/react-test-root";
import { AiServiceView, type AiServiceViewProps } from "./ai-service-view";

const billingMessages: string[] = [];
vi.mock("../../lib/ipc", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../lib/ipc")>();
  return {
    ...original,
    callCommand: async (command: string) => {
      if (command !== "get_ai_billing") return null;
      const message = billingMessages.shift() ?? "no more summaries";
      return { provider: "x", supported: false, configured: true, balance: null, currency: "CNY", message };
    },
  };
});

const testRoot = reactTestRoot();

const never = () => new Promise<never>(() => undefined);

async function render(answeringModel: AiServiceViewProps["answeringModel"], storesServing?: number): Promise<void> {
  await act(async () =>
    testRoot.root.render(
      <AiServiceView
        snapshot={{ settings: { ai_provider: "rules" } }}
        answeringModel={answeringModel}
        storesServing={storesServing}
        modelCenter={null}
        onModelCenterRefresh={never}
        onSaveModelProvider={never}
        onSaveModelProfile={never}
        onSaveModelKey={never}
        onSaveProviderKey={never}
        onTestModel={never}
        onTestProvider={never}
        onDeleteModel={never}
        onDeleteProvider={never}
        onAutoConfigure={never}
      />,
    ),
  );
}

const balanceNote = () =>
  [...document.querySelectorAll(".ai-figures > *")].find((figure) => figure.textContent?.includes("账户余额"))?.textContent ?? "";

it("reads the balance again once another model answers buyers, and only then", async () => {
  billingMessages.push(
    "当前使用本地规则与自由知识库，不产生云端模型费用",
    "当前 OpenAI 兼容接口暂不支持统一余额查询；请以对应服务商控制台为准",
  );
  await render({ enabled: false, model: "" });
  expect(balanceNote()).toContain("当前使用本地规则与自由知识库");

  // The status polled again with nothing changed: no second read.
  await render({ enabled: false, model: "" });
  expect(billingMessages).toHaveLength(1);

  await render({ enabled: true, model: "fake-chat" });
  expect(balanceNote()).toContain("当前 OpenAI 兼容接口暂不支持统一余额查询");
  expect(balanceNote()).not.toContain("本地规则");
});

const fallbackNote = () =>
  [...document.querySelectorAll(".ai-figures > *")].find((figure) => figure.textContent?.includes("本地兜底"))?.textContent ?? "";

// Only a store that sends replies makes a reception run.
it.each([
  ["the rules, a store sending", { enabled: false, model: "" }, 1, "基础接待运行中"],
  ["the rules, no store sending", { enabled: false, model: "" }, 0, "店铺接通后使用基础接待"],
  ["the rules, the count unknown", { enabled: false, model: "" }, undefined, "店铺接通后使用基础接待"],
  ["a model, a store sending", { enabled: true, model: "fake-chat" }, 2, "fake-chat 接待中，模型异常仍可接待"],
  ["a model, no store sending", { enabled: true, model: "fake-chat" }, 0, "店铺接通后由 fake-chat 接待，模型异常仍可接待"],
] as const)("names the local fallback's note for %s", async (_case, answering, serving, note) => {
  billingMessages.push("当前使用本地规则与自由知识库，不产生云端模型费用");
  await render(answering, serving);
  expect(fallbackNote()).toBe(`本地兜底Rules${note}`);
});
