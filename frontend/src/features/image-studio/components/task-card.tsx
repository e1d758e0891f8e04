// One task of the studio as a card: its head, facts, plan and cost route,
// the running progress, the gathered material, the field for a pasted
// same-product image, the images, and the actions that fit its state.
import { ClipboardCheck, Loader2, RefreshCw, Sparkles, Trash2 } from "lucide-react";
import { IconButton } from "../../../components/icon-button";
import { InlineNotice } from "../../../components/inline-notice";
import { StatusBadge } from "../../../components/status-badge";
import { LinkedText } from "../../../lib/linked-text";
import type { ImageStudioCostHint, ImageStudioTask } from "../api/studio-records";
import type { PendingReference } from "../hooks/use-studio-flows";
import { kReferenceAngles, statusLabel } from "../studio-labels";
import { costRouteLine, doneCount, factsAwaitConfirmation, planSummary, setLeadsOnByReplan } from "../studio-rules";
import { MaterialSection } from "./material-section";
import { type DownloadImage, StudioImages } from "./studio-images";

export interface TaskCardProps {
  task: ImageStudioTask;
  hint: ImageStudioCostHint | undefined;
  running: boolean;
  progress: string;
  /** True while any card or dialog action runs. */
  busy: boolean;
  reference: PendingReference | undefined;
  onReferenceChange: (change: Partial<PendingReference>) => void;
  onAddReference: () => void;
  onOpenFacts: () => void;
  onGenerate: () => void;
  onRedo: () => void;
  onDelete: () => void;
  onDownload: DownloadImage;
}

function statusTone(status: string, running: boolean) {
  if (running) return "blue" as const;
  if (status === "COMPLETED") return "green" as const;
  if (status === "FAILED" || status === "BLOCKED") return "red" as const;
  if (status === "FACTS_REVIEW" || status === "SAMPLE_REVIEW") return "amber" as const;
  return "neutral" as const;
}

function ReferenceField({ reference, busy, onChange, onAdd }: { reference: PendingReference | undefined; busy: boolean; onChange: TaskCardProps["onReferenceChange"]; onAdd: () => void }) {
  return (
    <details className="is-reference">
      <summary>同款实拍图不够？粘贴图片地址补充（选填）</summary>
      <div className="is-reference__row">
        <input
          className="is-input is-reference__url"
          aria-label="同款图片地址"
          value={reference?.url ?? ""}
          placeholder="在淘宝搜到同款真图？右键图片→复制图片地址，粘到这里就能当真实角度用"
          onChange={(event) => onChange({ url: event.target.value })}
        />
        <select
          className="is-input is-reference__angle"
          aria-label="图片角度"
          value={reference?.angle ?? "side"}
          onChange={(event) => onChange({ angle: event.target.value })}
        >
          {kReferenceAngles.map((angle) => (
            <option key={angle.id} value={angle.id}>
              {angle.label}
            </option>
          ))}
        </select>
        <button type="button" className="is-button" disabled={busy} onClick={onAdd}>
          添加
        </button>
      </div>
    </details>
  );
}

export function TaskCard(props: TaskCardProps) {
  const { task, hint, running, busy } = props;
  const plan = task.plan ?? [];
  const facts = task.facts;
  const materials = task.knowledge?.materials ?? [];
  return (
    <article className={`is-card${running ? " is-card--running" : ""}`} aria-label={task.productName || "未命名商品"}>
      <header className="is-card__head">
        <h3 className="is-card__title">{task.productName || "未命名商品"}</h3>
        <StatusBadge tone={statusTone(task.status, running)}>{running ? "正在出图" : statusLabel(task.status)}</StatusBadge>
        <IconButton label="删除任务" tone="danger" icon={<Trash2 size={16} />} disabled={busy} onClick={props.onDelete} className="is-card__delete" />
      </header>
      {task.error ? <InlineNotice tone="warning" text={<LinkedText text={task.error} />} /> : null}
      {facts ? (
        <dl className="is-facts">
          {(
            [
              ["品牌：", facts.brand],
              ["型号：", facts.model],
              ["材质：", facts.material],
            ] as const
          ).map(([caption, value]) => (
            <div key={caption} className="is-facts__item">
              <dt>{caption}</dt>
              <dd>{value || "未确认"}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {plan.length > 0 ? <p className="is-card__text">{`整套 ${plan.length} 张：${planSummary(plan)}`}</p> : null}
      {hint ? <p className="is-card__route">{costRouteLine(hint)}</p> : null}
      {task.planNote ? <InlineNotice tone="info" text={<LinkedText text={task.planNote} />} /> : null}
      {running ? (
        <p className="is-card__progress" role="status">
          <Loader2 className="is-spin" size={15} aria-hidden="true" />
          <strong>{props.progress || "正在处理…"}</strong>
          <span>{`已出 ${doneCount(task)} / ${plan.length} 张。可以先去忙别的，完成前不用管它。`}</span>
        </p>
      ) : null}
      {materials.length > 0 && task.knowledge ? <MaterialSection knowledge={task.knowledge} missingAngles={task.missingAngles ?? []} /> : null}
      {facts ? <ReferenceField reference={props.reference} busy={busy} onChange={props.onReferenceChange} onAdd={props.onAddReference} /> : null}
      <StudioImages productName={task.productName} sample={task.sampleAsset} assets={task.remainingAssets ?? []} onDownload={props.onDownload} />
      <footer className="is-card__actions">
        {factsAwaitConfirmation(task) ? (
          <button type="button" className="is-button is-button--primary" disabled={busy} onClick={props.onOpenFacts}>
            <ClipboardCheck size={15} aria-hidden="true" />
            {" 确认资料"}
          </button>
        ) : null}
        {facts && plan.length === 0 && !factsAwaitConfirmation(task) ? (
          <button
            type="button"
            className="is-button is-button--primary"
            disabled={busy}
            onClick={setLeadsOnByReplan(task) ? props.onRedo : props.onGenerate}
          >
            <Sparkles size={15} aria-hidden="true" />
            {" 生成整套图"}
          </button>
        ) : null}
        {plan.length > 0 ? (
          <button type="button" className="is-button" disabled={busy} title="重新策划并重新生成整套图；已有的图会作废" onClick={props.onRedo}>
            <RefreshCw size={15} aria-hidden="true" />
            {" 重新生成整套"}
          </button>
        ) : null}
      </footer>
    </article>
  );
}
