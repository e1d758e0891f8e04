// The detail of one approval item: where it comes from, why it is risky,
// what it changes, and, while it waits, the four ways to decide it.
import { useState } from "react";
import { Check, Play, X } from "lucide-react";
import { StatusBadge } from "../../components/status-badge";
import { formatDateTime } from "../../lib/format-time";
import type { ApprovalItem } from "../../lib/snapshot/approvals";
import { amountText, executionBadge, riskBadge, statusBadge, type ApproveMode } from "./approval-rules";
import { LinkedText } from "../../lib/linked-text";
import { platformDisplayName } from "../../components/platform-mark";

export interface ApprovalDetailPanelProps {
  item: ApprovalItem;
  onApprove: () => void;
  onOpenApprove: (mode: ApproveMode) => void;
  onOpenReject: () => void;
  /** Runs the approved local task; settles when the run has ended. */
  onExecute: () => Promise<unknown>;
  onOpenLink: (address: string) => void;
}

// The approval channel's own approval, as the snapshot names its decider;
// any other approver's platform task is never submitted by the channel
// monitor, which submits its own again at its next cycle.
const kChannelReviewer = "平台审批通道";

/**
 * What a decided item still waits for, when nothing will do it by itself: a
 * platform task approved here whose page step gave no receipt (the window was
 * closed, the button was missing, the program stopped mid-way) is never
 * submitted later; only the channel's own approvals are retried.
 */
export function waitingNoteText(item: Pick<ApprovalItem, "execution_status" | "reviewer">): string | null {
  if (item.execution_status === "approved_pending_platform" && item.reviewer !== kChannelReviewer) {
    return "这一单已在本机批准，但软件没有取得平台回执，也不会再自动提交：请点“显示审批后台”，在平台页面上核对并处理这一单。";
  }
  return null;
}

/** The footer line of the detail. */
export function detailFooterText(item: Pick<ApprovalItem, "reviewed_at" | "reviewer" | "rejection_reason" | "created_at">): string {
  if (item.reviewed_at) {
    const done = `由 ${item.reviewer || "本机管理员"} 于 ${formatDateTime(item.reviewed_at)} 处理`;
    return item.rejection_reason ? `${done}：${item.rejection_reason}` : done;
  }
  return `创建于 ${formatDateTime(item.created_at)} · 只有取得真实结果后才会显示完成`;
}

export function ApprovalDetailPanel({ item, onApprove, onOpenApprove, onOpenReject, onExecute, onOpenLink }: ApprovalDetailPanelProps) {
  const [running, setRunning] = useState(false);
  const waiting = waitingNoteText(item);
  const execute = () => {
    setRunning(true);
    // A failure is the shell's toast; the button is offered again.
    void onExecute().catch(() => undefined).finally(() => setRunning(false));
  };
  const risk = riskBadge(item.risk);
  const execution = executionBadge(item.execution_status);
  const text = (value: string) => <LinkedText text={value} onOpenLink={onOpenLink} />;
  return (
    <article className="ap-detail" aria-label="审批详情">
      <header className="ap-detail__head">
        <div className="ap-detail__heading">
          <span className="ap-eyebrow">审批详情</span>
          <h2 className="ap-detail__title">{item.title}</h2>
          <p className="ap-detail__meta">{[platformDisplayName(item.platform), item.store_label, item.order_ref].join(" · ")}</p>
        </div>
        <StatusBadge tone={risk.tone}>{risk.label}</StatusBadge>
      </header>
      <dl className="ap-detail__figures">
        <div><dt>请求来源</dt><dd>{item.requested_by}</dd></div>
        <div><dt>商品</dt><dd>{item.product_title}</dd></div>
        <div><dt>金额</dt><dd>{amountText(item.amount)}</dd></div>
        <div><dt>当前状态</dt><dd>{statusBadge(item.status, item.execution_status).label}</dd></div>
      </dl>
      <section className="ap-detail__section" aria-label="风险与依据">
        <h3>风险与依据</h3>
        <div className="ap-detail__reasons">
          {(item.risk_reasons ?? []).map((reason, index) => (
            <StatusBadge key={index} tone="red">{text(reason)}</StatusBadge>
          ))}
        </div>
        <ul className="ap-detail__basis">
          {(item.basis ?? []).map((entry, index) => (
            <li key={index}>
              <Check size={14} aria-hidden="true" />
              <span>{text(entry)}</span>
            </li>
          ))}
        </ul>
      </section>
      <section className="ap-detail__section" aria-label="变更前 / 变更后">
        <h3>变更前 / 变更后</h3>
        {(item.changes ?? []).length === 0 ? (
          <p className="ap-changes__none">这项审批没有列出变更前后的内容，请按上面的商品、金额和依据核对。</p>
        ) : (
          <table className="ap-changes">
            <thead>
              <tr><th>字段</th><th>变更前</th><th>变更后</th></tr>
            </thead>
            <tbody>
              {(item.changes ?? []).map((change, index) => (
                <tr key={index}>
                  <td>{change.field}</td>
                  <td>{text(change.before)}</td>
                  <td className="ap-changes__after">{text(change.after)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      <footer className="ap-detail__footer">
        <p className="ap-detail__footer-text">{text(detailFooterText(item))}</p>
        {item.status === "pending" ? (
          <div className="ap-detail__actions">
            <button type="button" className="ap-button ap-button--ghost" onClick={onOpenReject}>
              <X size={15} aria-hidden="true" /> 拒绝
            </button>
            <button type="button" className="ap-button" onClick={() => onOpenApprove("modified")}>
              修改后批准
            </button>
            <button type="button" className="ap-button" onClick={() => onOpenApprove("note")}>
              备注后批准
            </button>
            <button type="button" className="ap-button ap-button--primary" onClick={onApprove}>
              <Check size={15} aria-hidden="true" /> 批准
            </button>
          </div>
        ) : item.execution_status === "queued_local" ? (
          // Nothing runs an approved local task by itself: it waits for the seller.
          <div className="ap-detail__actions ap-detail__actions--queued">
            <StatusBadge tone={execution.tone}>{execution.label}</StatusBadge>
            <button type="button" className="ap-button ap-button--primary" disabled={running} onClick={execute}>
              <Play size={15} aria-hidden="true" /> 执行本地任务
            </button>
          </div>
        ) : (
          <StatusBadge tone={execution.tone}>{execution.label}</StatusBadge>
        )}
        {waiting ? <p className="ap-detail__waiting">{waiting}</p> : null}
      </footer>
    </article>
  );
}
