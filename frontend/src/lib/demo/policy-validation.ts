// Checks an approval policy that the demo is asked to store, in a fixed
// order; the first failure is the command's error text.
import { isBlank, refusal, trimmedText, type DemoRecord } from "./storage";

const kActions = ["auto_approve", "human", "auto_reject"];
const kOperators = ["equals", "not_equals", "contains", "in", "not_in", "gt", "gte", "lt", "lte", "exists", "missing"];

/** A finite number, or a text read as one after dropping currency signs, commas and white space; else null. */
export function readNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const cleaned = value.replace(/[¥￥$,\s]/gu, "");
  if (cleaned === "") return 0;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(cleaned)) return null;
  const number = Number(cleaned);
  return Number.isFinite(number) ? number : null;
}

export interface ValidPolicy {
  action: string;
  priority: number;
  task_types: string[];
  conditions: { all: DemoRecord[]; any: DemoRecord[] };
}

function validConditions(list: unknown, which: "all" | "any"): DemoRecord[] {
  if (!Array.isArray(list)) throw refusal(`策略条件 ${which} 必须是数组`);
  return list.map((given, index) => {
    const condition: DemoRecord = given && typeof given === "object" ? (given as DemoRecord) : {};
    const field = trimmedText(condition.field);
    if (!field) throw refusal(`第 ${index + 1} 条${which === "all" ? "必须" : "可选"}条件缺少字段`);
    const operator = trimmedText(condition.operator).toLowerCase();
    if (!kOperators.includes(operator)) throw refusal(`不支持的策略条件操作符：${operator || "空"}`);
    const presence = operator === "exists" || operator === "missing";
    const value = presence ? "" : trimmedText(condition.value);
    if (!presence && isBlank(value)) throw refusal(`策略条件“${field}”必须填写比较值`);
    if ((operator === "in" || operator === "not_in") && !value.split(/[,，|]/u).some((member) => !isBlank(member))) {
      throw refusal(`策略条件“${field}”的集合不能为空`);
    }
    if (["gt", "gte", "lt", "lte"].includes(operator) && readNumber(value) === null) throw refusal(`策略条件“${field}”必须填写数字`);
    return { field, operator, value };
  });
}

/** The validated parts of a policy, or a rejection with the first failure's text. */
export function validatePolicy(input: DemoRecord): ValidPolicy {
  const action = typeof input.action === "string" ? input.action : "";
  if (!kActions.includes(action)) throw refusal("策略动作必须是自动通过、转人工或自动拒绝");
  const priority = readNumber(input.priority);
  if (priority === null || priority < -10000 || priority > 10000) throw refusal("策略优先级必须在 -10000 到 10000 之间");
  const given: unknown[] = Array.isArray(input.task_types) ? input.task_types : [];
  const taskTypes: string[] = [];
  for (const type of given) {
    const text = trimmedText(type);
    if (text && !taskTypes.includes(text)) taskTypes.push(text);
  }
  if (taskTypes.length === 0) throw refusal("至少选择一种审批类型");
  const conditions = input.conditions && typeof input.conditions === "object" ? (input.conditions as DemoRecord) : {};
  const all = validConditions(conditions.all, "all");
  const any = validConditions(conditions.any, "any");
  return { action, priority: Math.round(priority), task_types: taskTypes, conditions: { all, any } };
}
