// The approval policies: collapsed to one line at first, expanded to one row
// per policy, highest priority first. A row's switch saves the whole policy
// with `enabled` changed; editing and creating open the policy editor.
import { forwardRef } from "react";
import { ChevronDown, Pencil, Plus, Trash2 } from "lucide-react";
import { EmptyState } from "../../components/empty-state";
import { IconButton } from "../../components/icon-button";
import { StatusBadge } from "../../components/status-badge";
import { ToggleSwitch } from "../../components/toggle-switch";
import type { ApprovalPolicy } from "../../lib/snapshot/approvals";
import { LinkedText } from "../../lib/linked-text";
import { actionBadge, conditionSummary, kUnreadablePolicyText, sortPolicies, taskTypesText } from "./policy-rules";

export interface ApprovalPolicyPanelProps {
  policies: readonly ApprovalPolicy[];
  expanded: boolean;
  confirm: (text: string) => boolean | Promise<boolean>;
  onExpand: () => void;
  onNew: () => void;
  onEdit: (policy: ApprovalPolicy) => void;
  onUpsert: (policy: ApprovalPolicy) => Promise<unknown>;
  onDelete: (policyId: string) => Promise<unknown>;
  onOpenLink: (address: string) => void;
}

function PolicyRow({ policy, confirm, onEdit, onUpsert, onDelete, onOpenLink }: Omit<ApprovalPolicyPanelProps, "policies" | "expanded" | "onExpand" | "onNew"> & { policy: ApprovalPolicy }) {
  const summary = conditionSummary(policy);
  const action = actionBadge(policy.action);
  return (
    <li className="ap-policy">
      <span className="ap-policy__priority" title="优先级">{policy.priority}</span>
      <div className="ap-policy__body">
        <strong className="ap-policy__name">{policy.name}</strong>
        <span className="ap-policy__kinds">{taskTypesText(policy.task_types)}</span>
        <span className="ap-policy__conditions">
          {summary.none ? <span>{summary.none}</span> : summary.shown.map((text, index) => <span key={index} className="ap-policy__condition">{text}</span>)}
          {summary.more ? <span className="ap-policy__more">{summary.more}</span> : null}
        </span>
        {policy.unreadable ? <span className="ap-policy__damaged" role="alert">{kUnreadablePolicyText}</span> : null}
        {policy.note ? (
          <span className="ap-policy__note">
            <LinkedText text={policy.note} onOpenLink={onOpenLink} />
          </span>
        ) : null}
      </div>
      {policy.unreadable ? <StatusBadge tone="red">策略已损坏</StatusBadge> : <StatusBadge tone={action.tone}>{action.label}</StatusBadge>}
      <ToggleSwitch
        label="启用"
        checked={policy.enabled}
        // Saved from its row a damaged policy would keep the empty stand-ins
        // and fit every task: only the editor, with types chosen anew, saves it.
        disabled={policy.unreadable === true}
        // A failure is the shell's toast; the switch keeps the snapshot's value.
        onChange={(on) => void onUpsert({ ...policy, enabled: on }).catch(() => undefined)}
      />
      <IconButton label="编辑审批策略" icon={<Pencil size={15} />} onClick={() => onEdit(policy)} />
      <IconButton
        label="删除审批策略"
        tone="danger"
        icon={<Trash2 size={15} />}
        onClick={async () => {
          if (await confirm("确定删除这条审批策略？")) void onDelete(policy.id).catch(() => undefined);
        }}
      />
    </li>
  );
}

export const ApprovalPolicyPanel = forwardRef<HTMLElement, ApprovalPolicyPanelProps>(function ApprovalPolicyPanel(props, ref) {
  const { policies, expanded, onExpand, onNew } = props;
  const damaged = policies.filter((policy) => policy.unreadable === true).length;
  return (
    <section ref={ref} className="ap-panel ap-policies" aria-label="审批策略">
      <header className="ap-panel__head">
        <div>
          <span className="ap-eyebrow">自动化边界</span>
          <h2 className="ap-panel__title">审批策略</h2>
          <p className="ap-panel__text">按优先级匹配条件；平台任务命中后提交并核验回执，所有判断与结果保留审计记录。</p>
        </div>
        <div className="ap-panel__actions">
          {!expanded ? (
            <button type="button" className="ap-button" onClick={onExpand}>
              <ChevronDown size={15} aria-hidden="true" /> 展开策略
            </button>
          ) : null}
          <button type="button" className="ap-button" onClick={onNew}>
            <Plus size={15} aria-hidden="true" /> 新建策略
          </button>
        </div>
      </header>
      {!expanded ? (
        <p className="ap-policies__summary">
          {`已配置 ${policies.length} 条策略，处方与审方默认转人工。`}
          {damaged > 0 ? <span className="ap-policy__damaged">{`其中 ${damaged} 条已损坏，无法读取，轮到它的任务都转人工：请展开策略处理。`}</span> : null}
        </p>
      ) : policies.length === 0 ? (
        <EmptyState title="还没有审批策略" text="创建一条条件策略后，新的任务会在本地自动评估。" />
      ) : (
        <ul className="ap-policies__list">
          {sortPolicies(policies).map((policy) => (
            <PolicyRow key={policy.id} policy={policy} {...props} />
          ))}
        </ul>
      )}
    </section>
  );
});
