// The three ways the AI may answer a store's buyers, in the order the store
// bar offers them. The hint explains the mode wherever it is described.
import type { ReplyMode } from "../../../lib/snapshot/app-snapshot";

export interface ReplyModeOption {
  value: ReplyMode;
  label: string;
  hint: string;
}

export const replyModeOptions: readonly ReplyModeOption[] = [
  { value: "auto", label: "自动回复", hint: "AI 直接回复并发送给客户" },
  { value: "semi_auto", label: "半自动建议", hint: "AI 给 3-5 条建议，您选一条改好后手动发送" },
  { value: "draft", label: "仅人工确认", hint: "AI 只准备草稿，不自动发送" },
];

/** The hint of a reply mode; a mode this build does not know has none. */
export function replyModeHint(mode: string): string {
  return replyModeOptions.find((option) => option.value === mode)?.hint ?? "";
}
