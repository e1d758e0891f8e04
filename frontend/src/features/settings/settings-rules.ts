// The rules of the settings page: the saved record, the reply-delay text, the
// update panel's texts, the acceptance panel's readiness and report texts.
import type { CustomerAiModelStatus } from "../../lib/poll-scheduler";
import type { CustomerAiAcceptanceReport, CustomerAiAcceptanceRound } from "../../lib/snapshot/knowledge";
import type { SoftwareUpdateStatus } from "../../lib/shell-actions";
import type { SnapshotSettings } from "../../lib/snapshot/app-snapshot";

export const kAppVersion = "0.3.242";

/** The reply delay as seconds with one decimal. */
export function delayText(ms: number): string {
  return `${((Number.isFinite(ms) ? ms : 0) / 1000).toFixed(1)} 秒`;
}

/**
 * The record "保存设置" sends: the copy with automatic mode and both clear
 * flags off; no key leaves this page (the page has no key fields).
 */
export function settingsToSave(copy: SnapshotSettings): Record<string, unknown> {
  const { api_key: _key, media_api_key: _mediaKey, ...rest } = copy as SnapshotSettings & { api_key?: unknown; media_api_key?: unknown };
  return { ...rest, default_mode: "auto", clear_api_key: false, clear_media_api_key: false };
}

export type Readiness = "ENABLED" | "UNCONFIGURED";

export function modelReadiness(status: Pick<CustomerAiModelStatus, "enabled" | "lastCallStatus"> | null): Readiness {
  return status?.enabled === true && status.lastCallStatus === "success" ? "ENABLED" : "UNCONFIGURED";
}

type UpdateFields = Pick<SoftwareUpdateStatus, "state" | "currentVersion" | "latestVersion" | "releaseNotes" | "signatureVerified" | "error">;

/** The state text of the update panel (without the last-check part). */
export function updateStateText(update: Partial<UpdateFields> | null): string {
  switch (update?.state) {
    case "UPDATE_AVAILABLE":
      return `发现 v${update.latestVersion ?? ""}`;
    case "UP_TO_DATE":
      return `已是最新 v${update.currentVersion ?? ""}`;
    case "FAILED":
      return "检查失败";
    case "UNCONFIGURED":
      return "更新服务未配置";
    default:
      return "等待检查";
  }
}

export interface UpdateNotice {
  tone: "success" | "info" | "warning";
  text: string;
}

/** The update panel's notice, or null for no notice. */
export function updateNotice(update: Partial<UpdateFields> | null): UpdateNotice | null {
  switch (update?.state) {
    case "UPDATE_AVAILABLE": {
      const notes = update.releaseNotes ? `：${update.releaseNotes}` : "";
      const tail = update.signatureVerified ? "发布签名已验证，安装包下载后还会再次校验 SHA-256。" : "发布签名未验证，暂不允许安装。";
      return { tone: update.signatureVerified ? "success" : "warning", text: `发现新版本 v${update.latestVersion ?? ""}${notes}${tail}` };
    }
    case "UP_TO_DATE":
      return { tone: "success", text: "当前已经是最新版本。服务器返回的清单已通过签名校验。" };
    case "UNCONFIGURED":
      return { tone: "info", text: "当前为本地自用模式，商业服务器上线并在后台配置服务地址后，客户端会自动开始检查。" };
    case "FAILED":
      return { tone: "warning", text: `${update.error || "版本检查失败"}。可以稍后重试；客服与审批运行不受更新检查影响。` };
    default:
      return null;
  }
}

/** Whether the install button shows. */
export function canInstall(update: Partial<UpdateFields> | null): boolean {
  return update?.state === "UPDATE_AVAILABLE" && !!update.latestVersion && update.signatureVerified === true;
}

export interface AcceptanceGate {
  desktop: boolean;
  busy: boolean;
  readiness: Readiness;
  productId: string;
  factCount: number;
  confirmed: boolean;
}

export function canRunAcceptance(gate: AcceptanceGate): boolean {
  return gate.desktop && !gate.busy && gate.readiness === "ENABLED" && gate.productId !== "" && gate.factCount > 0 && gate.confirmed;
}

/** The acceptance panel's badge by the last report. */
export function reportBadge(report: Pick<CustomerAiAcceptanceReport, "status"> | null): { label: string; tone: "green" | "red" | "amber" } {
  switch (report?.status) {
    case "COMPLETED":
      return { label: "已完成回放", tone: "green" };
    case "FAILED":
      return { label: "模型调用失败", tone: "red" };
    case "BLOCKED":
      return { label: "条件受阻", tone: "amber" };
    default:
      return { label: "等待验收", tone: "amber" };
  }
}

export interface RoundTexts {
  heading: string;
  state: string;
  reply: string;
  model: string;
  knowledge: string;
  safety: string;
  failure: string;
}

/** What one round's card shows. */
export function roundTexts(round: CustomerAiAcceptanceRound): RoundTexts {
  const codes = round.qualityIssueCodes ?? [];
  const ids = round.knowledgeIds ?? [];
  return {
    heading: `第 ${round.turn} 轮`,
    state: round.safetyBlocked ? "需要人工" : round.modelSucceeded ? "回复已生成" : "未完成",
    reply: round.reply || round.failureReason || "未生成回复",
    model: round.modelSucceeded ? "真实模型调用成功" : round.modelAttempted ? "真实模型调用失败" : "未调用模型",
    knowledge: ids.length > 0 ? ids.join("、") : "未使用",
    safety: `${round.safetyBlocked ? "已转人工" : "检查通过"}${codes.length > 0 ? ` · ${codes.join("、")}` : ""}`,
    failure: (round.failureReason ?? "").trim() || "无",
  };
}
