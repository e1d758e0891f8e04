import { describe, expect, it } from "vitest";
import {
  canSavePolicy,
  conditionSummary,
  editorCopy,
  kindSelectionText,
  newPolicyTemplate,
  priorityFromInput,
  sortPolicies,
  taskTypesText,
  withAllKinds,
  withKind,
} from "./policy-rules";
import { testPolicy as policy } from "./test-approvals";

const condition = (field: string, operator: string, value: string) => ({ field, operator, value });

describe("policy rows", () => {
  it("sort by priority, highest first, equal priorities keeping the snapshot order", () => {
    const sorted = sortPolicies([
      policy({ id: "a", priority: 10 }),
      policy({ id: "b", priority: 50 }),
      policy({ id: "c", priority: 10 }),
      policy({ id: "d", priority: -100 }),
      policy({ id: "e", priority: 50 }),
    ]);
    expect(sorted.map((entry) => entry.id)).toEqual(["b", "e", "a", "c", "d"]);
  });

  it("sum up at most three conditions, all then any, with the rest as +N", () => {
    const five = policy({
      conditions: {
        all: [condition("delivery_status", "equals", "not_shipped"), condition("risk", "in", ""), condition("vip", "over", "3")],
        any: [condition("amount", "lt", "100"), condition("platform", "equals", "美团")],
      },
    });
    expect(conditionSummary(five)).toEqual({
      shown: ["发货状态 等于 未发货", "风险等级 属于集合 有值", "vip over 3"],
      more: "+2",
      none: "",
    });
    for (const conditions of [{ all: [], any: [] }, {}, null, undefined]) {
      expect(conditionSummary(policy({ conditions })), JSON.stringify(conditions)).toEqual({ shown: [], more: "", none: "无附加条件" });
    }
    expect(conditionSummary(policy({ conditions: { any: [condition("risk", "equals", "low")] } })).shown).toEqual(["风险等级 等于 低"]);
    // The spellings the evaluation accepts read in words too.
    expect(conditionSummary(policy({ conditions: { all: [condition("risk_level", "eq", "HIGH"), condition("Is_Shipped", "truthy", "")] } })).shown).toEqual([
      "风险等级 等于 高",
      "是否发货 为是",
    ]);
  });

  it("name task types by label, an unknown key by itself", () => {
    expect(taskTypesText(["*"])).toBe("全部审批类型");
    expect(taskTypesText(["address_change", "refund_after_sales", "x_kind"])).toBe("地址修改、退款 / 售后、x_kind");
  });
});

describe("policy editor", () => {
  it("starts a new policy from the template and drops time stamps and an empty id", () => {
    const template = newPolicyTemplate(new Date("2026-03-01T00:00:00Z"));
    expect(template).toMatchObject({ id: "", enabled: true, priority: 50, task_types: ["address_change"], action: "human" });
    const copy = editorCopy(template);
    expect(copy).toEqual({
      name: "",
      enabled: true,
      priority: 50,
      task_types: ["address_change"],
      conditions: { all: [condition("delivery_status", "equals", "not_shipped")], any: [] },
      action: "human",
      note: "",
    });
    expect("id" in copy).toBe(false);
    const stored = editorCopy({ ...policy({ id: "p9", conditions: { all: [condition("risk", "equals", "high")] } }), created_at: "x" });
    expect(stored.id).toBe("p9");
    expect(stored.conditions).toEqual({ all: [condition("risk", "equals", "high")], any: [] });
    expect(Object.keys(stored)).not.toContain("updated_at");
    expect(Object.keys(stored)).not.toContain("created_at");
  });

  it.each([
    ["-5", 0],
    ["", 0],
    ["abc", 0],
    ["20000", 20000], // no upper clamp: the back end refuses it
    ["75", 75],
    ["3.5", 3.5],
  ])("priority typed %j stores %j", (typed, stored) => {
    expect(priorityFromInput(typed)).toBe(stored);
  });

  it("keeps '*' alone and the other kinds in the order checked", () => {
    let kinds = withKind(["*"], "order_cancel", true);
    expect(kinds).toEqual(["order_cancel"]);
    kinds = withKind(kinds, "address_change", true);
    kinds = withKind(kinds, "address_change", true); // no duplicate
    expect(kinds).toEqual(["order_cancel", "address_change"]);
    expect(kindSelectionText(kinds)).toBe("已选 2 项");
    expect(withKind(kinds, "order_cancel", false)).toEqual(["address_change"]);
    kinds = withAllKinds(true);
    expect(kinds).toEqual(["*"]);
    expect(kindSelectionText(kinds)).toBe("当前覆盖全部类型");
    kinds = withAllKinds(false);
    expect(kinds).toEqual([]);
    expect(canSavePolicy({ name: "兜底", task_types: kinds })).toBe(false);
  });

  it.each([
    ["兜底", ["*"], true],
    ["   ", ["*"], false],
    ["兜底", [], false],
  ])("saving %j with %j is enabled: %s", (name, kinds, enabled) => {
    expect(canSavePolicy({ name, task_types: kinds })).toBe(enabled);
  });
});
