// The policy editor: a working copy of one policy (or of the new-policy
// template) that is saved whole. Saving is enabled once the policy has a
// name and at least one task type; the back end checks the rest and a
// refusal keeps the editor open with what was entered.
import { useState } from "react";
import { Plus, Save, Trash2 } from "lucide-react";
import { IconButton } from "../../components/icon-button";
import { ModalDialog } from "../../components/modal-dialog";
import { ToggleSwitch } from "../../components/toggle-switch";
import type { ApprovalPolicy, ApprovalPolicyInput, PolicyCondition } from "../../lib/snapshot/approvals";
import { kindLabel } from "./approval-rules";
import {
  canSavePolicy,
  editorCopy,
  kAllKinds,
  kConditionFields,
  kConditionOperators,
  kindSelectionText,
  kKindGroups,
  kPolicyActions,
  kUnreadablePolicyText,
  newCondition,
  priorityFromInput,
  withAllKinds,
  withKind,
} from "./policy-rules";

interface PolicyConditionRowProps {
  condition: PolicyCondition;
  onChange: (condition: PolicyCondition) => void;
  onRemove: () => void;
}

export function PolicyConditionRow({ condition, onChange, onRemove }: PolicyConditionRowProps) {
  return (
    <div className="ap-condition">
      <select
        className="ap-input"
        aria-label="条件字段"
        value={condition.field}
        onChange={(event) => onChange({ ...condition, field: event.target.value })}
      >
        {kConditionFields.map(([key, label]) => (
          <option key={key} value={key}>{label}</option>
        ))}
      </select>
      <select
        className="ap-input"
        aria-label="条件运算"
        value={condition.operator}
        onChange={(event) => onChange({ ...condition, operator: event.target.value })}
      >
        {kConditionOperators.map(([key, label]) => (
          <option key={key} value={key}>{label}</option>
        ))}
      </select>
      <input
        className="ap-input"
        aria-label="条件值"
        placeholder="例如：not_shipped"
        value={condition.value ?? ""}
        onChange={(event) => onChange({ ...condition, value: event.target.value })}
      />
      <IconButton label="删除条件" tone="danger" icon={<Trash2 size={15} />} onClick={onRemove} />
    </div>
  );
}

type Group = "all" | "any";

export interface ApprovalPolicyEditorProps {
  policy: ApprovalPolicy;
  onSave: (input: ApprovalPolicyInput) => Promise<unknown>;
  /** Called after a successful save. */
  onSaved: () => void;
  onClose: () => void;
}

export function ApprovalPolicyEditor({ policy, onSave, onSaved, onClose }: ApprovalPolicyEditorProps) {
  const [draft, setDraft] = useState<ApprovalPolicyInput>(() => editorCopy(policy));
  const [saving, setSaving] = useState(false);
  const allKinds = draft.task_types.includes(kAllKinds);
  const change = (patch: Partial<ApprovalPolicyInput>) => setDraft((current) => ({ ...current, ...patch }));
  const changeGroup = (group: Group, list: PolicyCondition[]) =>
    setDraft((current) => ({ ...current, conditions: { ...current.conditions, [group]: list } }));

  const save = () => {
    if (!canSavePolicy(draft) || saving) return;
    setSaving(true);
    // The working copy goes as it is (the name is not trimmed here), but for a
    // priority typed with decimals: the program keeps whole priorities and
    // refuses any other, so 3.6 is saved as 4, as the list then shows it.
    onSave({ ...draft, priority: Math.round(draft.priority) }).then(
      () => {
        setSaving(false);
        onSaved();
      },
      () => setSaving(false),
    );
  };

  const conditionGroup = (group: Group, heading: string, emptyHint: string) => {
    const list = draft.conditions[group];
    return (
      <section className="ap-conditions" role="group" aria-label={heading}>
        <div className="ap-conditions__head">
          <h3>{heading}</h3>
          <button type="button" className="ap-button" onClick={() => changeGroup(group, [...list, newCondition()])}>
            <Plus size={15} aria-hidden="true" /> 添加条件
          </button>
        </div>
        {list.map((condition, index) => (
          <PolicyConditionRow
            key={index}
            condition={condition}
            onChange={(next) => changeGroup(group, list.map((entry, at) => (at === index ? next : entry)))}
            onRemove={() => changeGroup(group, list.filter((_, at) => at !== index))}
          />
        ))}
        {list.length === 0 ? <p className="ap-hint">{emptyHint}</p> : null}
      </section>
    );
  };

  return (
    <ModalDialog
      title={policy.id ? "编辑审批策略" : "新建审批策略"}
      subtitle="条件只影响本地审批结果；处方、审方和高风险任务仍建议保留人工闸门。"
      width="large"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ap-button" onClick={onClose}>
            取消
          </button>
          <button type="button" className="ap-button ap-button--primary" disabled={!canSavePolicy(draft) || saving} onClick={save}>
            <Save size={15} aria-hidden="true" /> 保存策略
          </button>
        </>
      }
    >
      <div className="ap-editor">
        {policy.unreadable ? <p className="ap-policy__damaged" role="alert">{kUnreadablePolicyText}</p> : null}
        <div className="ap-editor__row">
          <label className="ap-field ap-field--wide">
            <span className="ap-field__label">策略名称</span>
            <input
              className="ap-input"
              value={draft.name}
              placeholder="例如：未发货地址自动通过"
              onChange={(event) => change({ name: event.target.value })}
              data-autofocus=""
            />
          </label>
          <label className="ap-field">
            <span className="ap-field__label">优先级</span>
            <input
              className="ap-input"
              type="number"
              min={0}
              max={10000}
              value={draft.priority}
              onChange={(event) => change({ priority: priorityFromInput(event.target.value) })}
            />
          </label>
          <label className="ap-field">
            <span className="ap-field__label">命中后的处理</span>
            <select className="ap-input" value={draft.action} onChange={(event) => change({ action: event.target.value })}>
              {kPolicyActions.map((action) => (
                <option key={action.key} value={action.key}>{action.label}</option>
              ))}
            </select>
          </label>
        </div>
        <ToggleSwitch label="启用策略" checked={draft.enabled} onChange={(on) => change({ enabled: on })} />
        <fieldset className="ap-kinds">
          <legend>适用审批类型</legend>
          <div className="ap-kinds__all">
            <label className="ap-check">
              <input type="checkbox" checked={allKinds} onChange={(event) => change({ task_types: withAllKinds(event.target.checked) })} />
              <span>全部审批类型</span>
            </label>
            <span className="ap-hint">用于全局兜底策略；勾选后其他类型会自动清空。</span>
            <span className="ap-kinds__status">{kindSelectionText(draft.task_types)}</span>
          </div>
          {kKindGroups.map((group) => (
            <div key={group.label} className="ap-kinds__group" role="group" aria-label={group.label}>
              <div className="ap-kinds__group-head">
                <strong>{group.label}</strong>
                <span className="ap-hint">{group.hint}</span>
              </div>
              <div className="ap-kinds__boxes">
                {group.kinds.map((kind) => (
                  <label key={kind} className="ap-check">
                    <input
                      type="checkbox"
                      disabled={allKinds}
                      checked={draft.task_types.includes(kind)}
                      onChange={(event) => setDraft((current) => ({ ...current, task_types: withKind(current.task_types, kind, event.target.checked) }))}
                    />
                    <span>{kindLabel(kind)}</span>
                  </label>
                ))}
              </div>
            </div>
          ))}
        </fieldset>
        {conditionGroup("all", "必须同时满足", "不添加则表示不限条件。")}
        {conditionGroup("any", "至少满足一个（可选）", "不添加则忽略这一组。")}
        <label className="ap-field">
          <span className="ap-field__label">备注</span>
          <textarea
            className="ap-input"
            rows={3}
            value={draft.note}
            placeholder="记录适用范围、例外和复核要求"
            onChange={(event) => change({ note: event.target.value })}
          />
        </label>
      </div>
    </ModalDialog>
  );
}
