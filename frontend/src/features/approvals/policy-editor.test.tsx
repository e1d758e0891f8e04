// @vitest-environment jsdom
// What the policy editor hands to the save: the program stores whole
// priorities only and answers any other with a reader's message in English.
import { act } from "react";
import { expect, it } from "vitest";
import { reactTestRoot, standInDialogMethods } from "../../lib/react-test-root";
import type { ApprovalPolicyInput } from "../../lib/snapshot/approvals";
import { ApprovalPolicyEditor } from "./policy-editor";
import { testPolicy } from "./test-approvals";

const testRoot = reactTestRoot();

standInDialogMethods();

async function saveWithPriority(typed: string): Promise<ApprovalPolicyInput[]> {
  const saved: ApprovalPolicyInput[] = [];
  act(() =>
    testRoot.root.render(
      <ApprovalPolicyEditor
        policy={testPolicy({ name: "小额退款" })}
        onSave={async (input) => void saved.push(input)}
        onSaved={() => undefined}
        onClose={() => undefined}
      />,
    ),
  );
  const field = [...document.querySelectorAll("label")]
    .find((label) => label.textContent?.startsWith("优先级"))
    ?.querySelector("input") as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(field, typed);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  const save = [...document.querySelectorAll("button")].find((button) => button.textContent?.includes("保存策略"));
  await act(async () => save?.click());
  return saved;
}

it.each([
  ["3.6", 4],
  ["3.4", 3],
  ["75", 75],
  ["-5", 0],
])("a priority typed as %j is saved as %j", async (typed, priority) => {
  const saved = await saveWithPriority(typed);
  expect(saved).toHaveLength(1);
  expect(saved[0]).toMatchObject({ name: "小额退款", priority });
});
