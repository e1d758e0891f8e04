// The sensitive-word alert: when a buyer's new message contains one of the
// seller's alert words, the page chimes, shows a toast and, when the seller
// has already allowed it, a system notification. Messages present in the
// first snapshot count as seen, so opening the program never alerts on old
// history. At most one alert per snapshot. Runs on the page's script thread.
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import { playChime } from "./chime";
import { isolatedText, textAsShown } from "../../lib/isolated-text";

/** The seller's alert words: split at "，", ",", "|" and line feeds, trimmed, blanks dropped. */
export function sensitiveKeywords(text: string | null | undefined): string[] {
  return (text ?? "")
    .split(/[，,|\n]/)
    .map((word) => word.trim())
    .filter((word) => word.length > 0);
}

/** What the alert found: the text after "敏感词提醒：". */
export interface SensitiveAlert {
  messageId: string;
  keyword: string;
  text: string;
}

export interface SensitiveAlertOutputs {
  playChime(): void;
  showToast(text: string, tone: "info"): void;
  notify(title: string, body: string): void;
}

type AlertSnapshot = Pick<AppSnapshot, "messages" | "conversations" | "settings">;
type AlertMessage = AppSnapshot["messages"][number];

/** Remembers which messages were checked and raises the alert for new ones. */
export class SensitiveWordAlert {
  private seen_: Set<string> | null = null;

  constructor(private readonly outputs: SensitiveAlertOutputs) {}

  /**
   * Checks a new snapshot and the messages that arrived with it beyond those
   * the snapshot lists (the poll names every buyer message since the last
   * answer); gives back the alert it raised, or null.
   */
  observe(snapshot: AlertSnapshot | null | undefined, arrived: readonly AlertMessage[] = []): SensitiveAlert | null {
    if (!snapshot) return null;
    const messages = [...arrived, ...(Array.isArray(snapshot.messages) ? snapshot.messages : [])];
    if (this.seen_ === null) {
      this.seen_ = new Set(messages.map((message) => message.id));
      return null;
    }
    const seen = this.seen_;
    const fresh: AlertMessage[] = [];
    for (const message of messages) {
      if (seen.has(message.id)) continue;
      seen.add(message.id);
      fresh.push(message);
    }

    if (snapshot.settings?.sensitive_alert_enabled !== true || fresh.length === 0) return null;
    const keywords = sensitiveKeywords(snapshot.settings.sensitive_alert_keywords);
    if (keywords.length === 0) return null;

    for (const message of fresh) {
      if (message.role !== "customer") continue;
      // The words as stored and as the seller reads them on the screen,
      // whatever marks hide them from a plain search.
      const body = String(message.text ?? "");
      const shown = textAsShown(body);
      const keyword = keywords.find((word) => body.includes(word) || shown.includes(word));
      if (keyword === undefined) continue;
      const conversation = (snapshot.conversations ?? []).find((entry) => entry.id === message.conversation_id);
      const name = isolatedText(conversation?.customer_name || "顾客");
      const alert: SensitiveAlert = { messageId: message.id, keyword, text: `${name} 提到“${keyword}”` };
      this.raise(alert);
      return alert;
    }
    return null;
  }

  private raise(alert: SensitiveAlert): void {
    // Sound and notification are extras; their failures must not cost the toast.
    try {
      this.outputs.playChime();
    } catch {
      // ignored
    }
    this.outputs.showToast(`敏感词提醒：${alert.text}`, "info");
    try {
      this.outputs.notify("Lumora敏感词提醒", alert.text);
    } catch {
      // ignored
    }
  }
}

/** The page's notification facility as far as the alert uses it. */
export interface NotificationFacility {
  readonly permission: string;
  new (title: string, options?: { body?: string }): unknown;
}

/**
 * Shows a system notification when the page has the facility and the seller
 * granted it before; the alert never asks for the permission itself.
 */
export function notifyIfGranted(
  title: string,
  body: string,
  facility: NotificationFacility | undefined = (globalThis as { Notification?: NotificationFacility }).Notification,
): boolean {
  try {
    if (!facility || facility.permission !== "granted") return false;
    new facility(title, { body });
    return true;
  } catch {
    return false;
  }
}

/** The alert as the shell uses it: the page's chime, toast stack and system notification. */
export function createPageSensitiveWordAlert(showToast: (text: string, tone: "info") => void): SensitiveWordAlert {
  return new SensitiveWordAlert({
    playChime: () => void playChime(),
    showToast,
    notify: (title, body) => void notifyIfGranted(title, body),
  });
}
