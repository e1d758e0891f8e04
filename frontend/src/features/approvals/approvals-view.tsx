// The approvals view: the seller decides the approval items of the
// operations snapshot, watches and switches each account's approval channel,
// and keeps the policies that decide new tasks by themselves. It renders the
// snapshot it is given and calls no command itself: every change goes
// through a handler of the shell, and the shell's next snapshot shows it.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ChevronRight, Plus, Settings, ShieldCheck } from "lucide-react";
import { useConfirmDialog } from "../../components/confirm-dialog";
import { EmptyState } from "../../components/empty-state";
import { PageHeader } from "../../components/page-header";
import { StatusBadge } from "../../components/status-badge";
import type { OperationsSnapshot } from "../../lib/snapshot/app-snapshot";
import { formatRelativeTime } from "../../lib/format-time";
import type { ApprovalItem, ApprovalPolicy, ApprovalPolicyInput, ApprovalReviewInput } from "../../lib/snapshot/approvals";
import {
  approvalCounters,
  filterApprovals,
  kApprovalKinds,
  kindLabel,
  riskBadge,
  shownItem,
  statusBadge,
  type ApproveMode,
} from "./approval-rules";
import { ApprovalChannelCard } from "./channel-card";
import { ApprovalDetailPanel } from "./detail-panel";
import { ApprovalPolicyEditor } from "./policy-editor";
import { ApprovalPolicyPanel } from "./policy-panel";
import { newPolicyTemplate } from "./policy-rules";
import { ApproveDialog, RejectDialog } from "./review-dialogs";
import { isolatedText } from "../../lib/isolated-text";
import "./approvals-view.css";

export interface ApprovalsViewProps {
  data: OperationsSnapshot;
  onReview: (input: ApprovalReviewInput) => Promise<unknown>;
  /** Runs an approved local task that waits in the local queue. */
  onExecuteTask: (taskId: string) => Promise<unknown>;
  onUpsertPolicy: (input: ApprovalPolicyInput | ApprovalPolicy) => Promise<unknown>;
  onDeletePolicy: (policyId: string) => Promise<unknown>;
  onOpenChannel: (accountId: string) => Promise<unknown>;
  onConfigureChannel: (accountId: string, monitorEnabled: boolean, autoApproveEnabled: boolean) => Promise<unknown>;
  onHideChannel: (accountId: string) => Promise<unknown>;
  /**
   * The add-store dialog, given its close handler. It belongs to the
   * customer-service views; the shell builds it for this view.
   */
  addStoreDialog: (close: () => void) => ReactNode;
  /** Opens an http(s) address found in outside text in the system browser. */
  onOpenLink: (address: string) => void;
  /** A confirmation of the caller's; the page's own dialog when absent. */
  confirm?: (text: string) => boolean | Promise<boolean>;
  /** The clock of "today"; the page's clock when absent. */
  now?: () => Date;
}

const kStatusOptions: ReadonlyArray<readonly [string, string]> = [
  ["ALL", "全部状态"],
  ["pending", "待审批"],
  ["approved", "已批准"],
  ["rejected", "已拒绝"],
];

type Dialog =
  | { kind: "none" }
  | { kind: "approve"; item: ApprovalItem; mode: ApproveMode }
  | { kind: "reject"; item: ApprovalItem }
  | { kind: "policy"; policy: ApprovalPolicy }
  | { kind: "add_store" };

interface QueueRowProps {
  item: ApprovalItem;
  active: boolean;
  /** The clock of the relative creation time. */
  now: number;
  onSelect: (id: string) => void;
}

const kMinuteMs = 60_000;

// A poll replaces every item object, so rows compare what they show: with
// thousands of items only the changed rows are drawn again. The relative
// time is redrawn when the minute changes.
function sameRow(before: QueueRowProps, after: QueueRowProps): boolean {
  const a = before.item;
  const b = after.item;
  return (
    before.active === after.active &&
    before.onSelect === after.onSelect &&
    Math.floor(before.now / kMinuteMs) === Math.floor(after.now / kMinuteMs) &&
    a.id === b.id &&
    a.title === b.title &&
    a.kind === b.kind &&
    a.store_label === b.store_label &&
    a.order_ref === b.order_ref &&
    a.created_at === b.created_at &&
    a.risk === b.risk &&
    a.status === b.status &&
    a.execution_status === b.execution_status
  );
}

const QueueRow = memo(function QueueRow({ item, active, now, onSelect }: QueueRowProps) {
  const risk = riskBadge(item.risk);
  const status = statusBadge(item.status, item.execution_status);
  return (
    <li>
      <button
        type="button"
        className={`ap-row${active ? " ap-row--active" : ""}`}
        aria-current={active ? "true" : undefined}
        onClick={() => onSelect(item.id)}
      >
        <span className={`ap-row__risk ap-row__risk--${risk.tone}`} aria-hidden="true" />
        <span className="ap-row__text">
          <span className="ap-row__title">{item.title}</span>
          <span className="ap-row__line">{[kindLabel(item.kind), item.store_label].join(" · ")}</span>
          <span className="ap-row__line">{[isolatedText(item.order_ref), formatRelativeTime(item.created_at, now)].join(" · ")}</span>
        </span>
        <span className="ap-row__badges">
          <StatusBadge tone={risk.tone}>{risk.label}</StatusBadge>
          <StatusBadge tone={status.tone}>{status.label}</StatusBadge>
        </span>
        <ChevronRight size={16} className="ap-row__chevron" aria-hidden="true" />
      </button>
    </li>
  );
}, sameRow);

export function ApprovalsView(props: ApprovalsViewProps) {
  const { data, onReview, onExecuteTask, onUpsertPolicy, onDeletePolicy, onOpenChannel, onConfigureChannel, onHideChannel, addStoreDialog, onOpenLink } = props;
  const asking = useConfirmDialog();
  const confirm = props.confirm ?? ((text: string) => asking.confirm({ text }));
  const now = props.now ? props.now() : new Date();
  const approvals = useMemo(() => data.approvals ?? [], [data.approvals]);
  const channels = data.approval_channels ?? [];
  const policies = data.approval_policies ?? [];

  const [search, setSearch] = useState("");
  const [statusFilter, setStatusFilter] = useState("ALL");
  const [kindFilter, setKindFilter] = useState("ALL");
  const [selectedId, setSelectedId] = useState(() => approvals[0]?.id ?? "");
  const [dialog, setDialog] = useState<Dialog>({ kind: "none" });
  const [note, setNote] = useState("");
  const [expanded, setExpanded] = useState(false);
  // Every press of "审批规则" brings the panel into view, also when it is open already.
  const [policyCalls, setPolicyCalls] = useState(0);
  const policyRef = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (expanded) policyRef.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [expanded, policyCalls]);

  const counters = approvalCounters(approvals, channels, now);
  const listed = useMemo(
    () => filterApprovals(approvals, { search, status: statusFilter, kind: kindFilter }),
    [approvals, search, statusFilter, kindFilter],
  );
  const shown = shownItem(listed, selectedId);
  const enabledPolicies = policies.filter((policy) => policy.enabled === true).length;
  const close = () => setDialog({ kind: "none" });

  const openApprove = (item: ApprovalItem, mode: ApproveMode) => {
    setNote("");
    setDialog({ kind: "approve", item, mode });
  };
  const openReject = (item: ApprovalItem) => {
    setNote("");
    setDialog({ kind: "reject", item });
  };

  return (
    <section className="ap-view">
      <PageHeader
        title="业务审批中心"
        description="快速处理处方、售后和运营事项，重要动作由您最终确认。"
        actions={
          <>
            <button
              type="button"
              className="ap-button"
              onClick={() => {
                setExpanded(true);
                setPolicyCalls((calls) => calls + 1);
              }}
            >
              <Settings size={15} aria-hidden="true" /> 审批规则
            </button>
            <button type="button" className="ap-button ap-button--primary" onClick={() => setDialog({ kind: "add_store" })}>
              <Plus size={15} aria-hidden="true" /> 添加店铺
            </button>
          </>
        }
      />

      <section className="ap-summary" aria-label="审批概览">
        <article className="ap-summary__card ap-summary__card--amber">
          <span className="ap-summary__label">待审批</span>
          <strong className="ap-summary__value">{counters.pending}</strong>
          <span className="ap-summary__text">{counters.pending > 0 ? "建议优先处理高风险事项" : "当前没有待处理任务"}</span>
        </article>
        <article className="ap-summary__card ap-summary__card--green">
          <span className="ap-summary__label">今日完成</span>
          <strong className="ap-summary__value">{counters.doneToday}</strong>
          <span className="ap-summary__text">包含人工批准和拒绝</span>
        </article>
        <article className="ap-summary__card ap-summary__card--red">
          <span className="ap-summary__label">异常任务</span>
          <strong className="ap-summary__value">{counters.anomalies}</strong>
          <span className="ap-summary__text">{counters.anomalies > 0 ? "需要检查店铺连接或执行结果" : "当前没有异常"}</span>
        </article>
      </section>

      {channels.length > 0 ? (
        <section className="ap-channels" aria-label="处方审批通道">
          {channels.map((channel) => (
            <ApprovalChannelCard
              key={channel.id}
              channel={channel}
              approvals={approvals}
              now={now}
              confirm={confirm}
              onConfigure={onConfigureChannel}
              onOpen={onOpenChannel}
              onHide={onHideChannel}
              onOpenLink={onOpenLink}
            />
          ))}
        </section>
      ) : (
        <section className="ap-panel ap-channels--empty" aria-label="处方审批通道">
          <EmptyState
            title="还没有可用的处方审批通道"
            text="添加并登录京东或美团真实店铺后，软件会为每个账号建立独立审批会话。"
          />
        </section>
      )}

      <div className="ap-boundary" role="note">
        <ShieldCheck size={18} className="ap-boundary__icon" aria-hidden="true" />
        <div className="ap-boundary__text">
          <strong>低风险事项可以自动推进，高风险保留人工</strong>
          <span>处方、退款和结果不明确的事项默认等待人工确认；没有取得真实结果时不会显示完成。</span>
        </div>
        <StatusBadge tone="blue">{`${enabledPolicies} 条策略启用`}</StatusBadge>
      </div>

      <div className="ap-toolbar">
        <input
          className="ap-input ap-toolbar__search"
          type="search"
          aria-label="搜索审批"
          placeholder="搜索订单、商品或店铺"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select className="ap-input" aria-label="审批状态" value={statusFilter} onChange={(event) => setStatusFilter(event.target.value)}>
          {kStatusOptions.map(([key, label]) => (
            <option key={key} value={key}>{label}</option>
          ))}
        </select>
        <select className="ap-input" aria-label="审批类型" value={kindFilter} onChange={(event) => setKindFilter(event.target.value)}>
          <option value="ALL">全部任务</option>
          {kApprovalKinds
            .filter(([key]) => key !== "*")
            .map(([key, label]) => (
              <option key={key} value={key}>{label}</option>
            ))}
        </select>
      </div>

      <ApprovalPolicyPanel
        ref={policyRef}
        policies={policies}
        expanded={expanded}
        confirm={confirm}
        onExpand={() => setExpanded(true)}
        onNew={() => setDialog({ kind: "policy", policy: newPolicyTemplate() })}
        onEdit={(policy) => setDialog({ kind: "policy", policy })}
        onUpsert={onUpsertPolicy}
        onDelete={onDeletePolicy}
        onOpenLink={onOpenLink}
      />

      <div className="ap-work">
        <section className="ap-panel ap-queue" aria-label="审批队列">
          <header className="ap-panel__head">
            <div>
              <h2 className="ap-panel__title">审批队列</h2>
              <p className="ap-panel__text">按风险和更新时间查看待处理动作。</p>
            </div>
          </header>
          {/* A scrolling region takes the focus so that the keyboard can scroll it. */}
          {/* eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex */}
          <div className="ap-queue__list" role="region" aria-label="审批任务列表" tabIndex={0}>
            {listed.length > 0 ? (
              <ul>
                {listed.map((item) => (
                  <QueueRow key={item.id} item={item} active={item.id === shown?.id} now={now.getTime()} onSelect={setSelectedId} />
                ))}
              </ul>
            ) : (
              // Only a filter the seller set is blamed for an empty list.
              search.trim() !== "" || statusFilter !== "ALL" || kindFilter !== "ALL" ? (
                <EmptyState title="没有匹配任务" text="调整筛选条件后再试。" />
              ) : (
                <EmptyState title="还没有审批任务" text="平台上的待审核事项和本机发起的任务会列在这里。" />
              )
            )}
          </div>
        </section>
        <section className="ap-panel ap-detail-panel">
          {shown ? (
            <ApprovalDetailPanel
              item={shown}
              onApprove={() => void onReview({ id: shown.id, decision: "approve" }).catch(() => undefined)}
              onOpenApprove={(mode) => openApprove(shown, mode)}
              onOpenReject={() => openReject(shown)}
              onExecute={() => onExecuteTask(shown.id)}
              onOpenLink={onOpenLink}
            />
          ) : (
            <EmptyState title="选择一项审批" text="从左侧队列查看风险依据和变更明细。" />
          )}
        </section>
      </div>

      {dialog.kind === "approve" ? (
        <ApproveDialog item={dialog.item} mode={dialog.mode} note={note} onNoteChange={setNote} onReview={onReview} onClose={close} />
      ) : dialog.kind === "reject" ? (
        <RejectDialog item={dialog.item} note={note} onNoteChange={setNote} onReview={onReview} onClose={close} />
      ) : dialog.kind === "policy" ? (
        <ApprovalPolicyEditor
          policy={dialog.policy}
          onSave={onUpsertPolicy}
          onSaved={() => {
            close();
            setExpanded(true);
          }}
          onClose={close}
        />
      ) : dialog.kind === "add_store" ? (
        addStoreDialog(close)
      ) : null}
      {asking.dialog}
    </section>
  );
}
