// @vitest-environment jsdom
// The practice chat keeps its whole conversation although each snapshot
// carries only the conversation's newest few messages.
import { act } from "react";
import { expect, it } from "vitest";
import { reactTestRoot, standInDialogMethods } from "../../../lib/react-test-root";
import type { ConversationMessage, ConversationSummary } from "../../../lib/snapshot/app-snapshot";
import { testConversation, testMessage, testStore } from "../test-snapshot";
import { CustomerServiceTestDialog } from "./customer-service-test-dialog";

const testRoot = reactTestRoot();

standInDialogMethods();

function render(messages: ConversationMessage[], conversation: Partial<ConversationSummary> = {}): void {
  act(() =>
    testRoot.root.render(
      <CustomerServiceTestDialog
        stores={[testStore()]}
        conversations={messages.length > 0 ? [testConversation({ id: "t1", ...conversation })] : []}
        messages={messages}
        onClose={() => undefined}
        onSubmit={async () => "t1"}
        onTrain={async () => undefined}
      />,
    ),
  );
}

async function send(text: string): Promise<void> {
  const box = document.querySelector("[role=dialog] textarea") as HTMLTextAreaElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => (document.querySelector("[role=dialog] form.csd-composer") as HTMLFormElement).requestSubmit());
}

const bubble = (n: number, role: string, text: string) =>
  testMessage({ id: `t1-${n}`, conversation_id: "t1", role, text, status: role === "customer" ? "received" : "sent", created_at: `2026-05-03T08:0${n}:00Z` });
const chat = () => [...document.querySelectorAll("[role=dialog] .csd-bubble__text")].map((element) => element.textContent);

it("keeps the first exchange in view after it slid out of the snapshot", async () => {
  const exchange = [bubble(1, "customer", "在吗"), bubble(2, "assistant", "在的"), bubble(3, "customer", "发什么快递"), bubble(4, "assistant", "中通")];
  render([]);
  await send("在吗");
  render(exchange.slice(0, 2));
  await send("发什么快递");
  render(exchange.slice(1, 4));
  expect(chat()).toEqual(["在吗", "在的", "发什么快递", "中通"]);
});

it("names why a reply was held for a person, as the conversation view does", async () => {
  const held = [bubble(1, "customer", "你是真人吗"), { ...bubble(2, "assistant", "我是真人客服小林"), status: "draft" }];
  const reasonLine = () => document.querySelector("[role=dialog] .csd-test__reason")?.textContent ?? null;
  render([]);
  await send("你是真人吗");
  render(held, { review_pending: true, decision_source: "回复自称真人，已转人工审核" });
  expect(document.querySelector("[role=dialog] .csd-test__status")?.textContent).toBe("需要人工确认");
  expect(reasonLine()).toBe("回复自称真人，已转人工审核");
  // A code is no reason to show, nor is a reason once the seller handled it.
  render(held, { review_pending: true, decision_source: "AI:openai_compatible" });
  expect(reasonLine()).toBeNull();
  render(held, { review_pending: false, decision_source: "回复自称真人，已转人工审核" });
  expect(reasonLine()).toBeNull();
});
