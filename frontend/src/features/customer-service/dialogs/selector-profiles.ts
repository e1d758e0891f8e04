// The page-adaptation records: per platform account, the CSS selectors of
// the reply box and the send button that automatic sending uses, and how the
// back end judges them.
import { platformDisplayName } from "../../../components/platform-mark";
import type { StatusBadgeTone } from "../../../components/status-badge";
import { formatDateTime } from "../../../lib/format-time";

export interface SelectorProfile {
  accountId: string;
  accountLabel: string;
  platform: string;
  status: "DEFAULT" | "ADAPTED" | "NEEDS_ATTENTION" | (string & {});
  statusLabel: string;
  detail: string;
  learnedAt: string | null;
  composerSelector: string;
  sendButtonSelector: string;
}

export function selectorStatusTone(status: string): StatusBadgeTone {
  if (status === "ADAPTED") return "green";
  if (status === "NEEDS_ATTENTION") return "red";
  return "neutral";
}

/**
 * The row's second line: platform, detail and, when known, the last
 * adaptation. The back end names the platform by its code ("jd"); the seller
 * reads its name, as on every other store line.
 */
export function selectorProfileLine(profile: Pick<SelectorProfile, "platform" | "detail" | "learnedAt">): string {
  const line = `${platformDisplayName(profile.platform)} · ${profile.detail}`;
  return profile.learnedAt ? `${line} · 上次适配 ${formatDateTime(profile.learnedAt)}` : line;
}

/** What "保存" sends: both selectors trimmed; one of them may be empty. */
export function selectorSaveArgs(
  profile: Pick<SelectorProfile, "accountId" | "platform">,
  composerSelector: string,
  sendButtonSelector: string,
): { accountId: string; platform: string; composerSelector: string; sendButtonSelector: string } {
  return {
    accountId: profile.accountId,
    platform: profile.platform,
    composerSelector: composerSelector.trim(),
    sendButtonSelector: sendButtonSelector.trim(),
  };
}

export function canSaveSelectors(composerSelector: string, sendButtonSelector: string, busy: boolean): boolean {
  return !busy && (composerSelector.trim() !== "" || sendButtonSelector.trim() !== "");
}
