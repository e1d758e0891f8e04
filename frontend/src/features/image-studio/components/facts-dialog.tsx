// The dialog in which the seller checks the product facts the back end
// recognised before the set is made. The four lists are edited as one comma
// separated text each and read back on confirming; fields the dialog does not
// show go back unchanged.
import { useState } from "react";
import { Sparkles } from "lucide-react";
import { InlineNotice } from "../../../components/inline-notice";
import { ModalDialog } from "../../../components/modal-dialog";
import type { EditableFacts } from "../api/studio-records";
import { joinList, splitList } from "../studio-rules";

export interface FactsDialogProps {
  facts: EditableFacts;
  error: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: (facts: EditableFacts) => void;
}

type TextKey = "productName" | "category" | "brand" | "model" | "material" | "color" | "function";
type ListKey = "sellingPoints" | "components" | "functions" | "usageScenes";

const kTextFields: ReadonlyArray<{ key: TextKey; label: string; placeholder?: string }> = [
  { key: "productName", label: "商品名" },
  { key: "category", label: "类目" },
  { key: "brand", label: "品牌" },
  { key: "model", label: "型号" },
  { key: "material", label: "材质" },
  { key: "color", label: "颜色", placeholder: "例如：米白机身 + 深蓝侧裙" },
  { key: "function", label: "功能" },
];

const kListFields: ReadonlyArray<{ key: ListKey; label: string; placeholder?: string }> = [
  { key: "sellingPoints", label: "卖点（逗号分隔）" },
  { key: "components", label: "组成部件（逗号分隔）", placeholder: "例如：滚轮，侧键，Type-C 接口" },
  { key: "functions", label: "功能清单（逗号分隔）" },
  { key: "usageScenes", label: "使用场景（逗号分隔）" },
];

export function FactsDialog({ facts, error, busy, onCancel, onConfirm }: FactsDialogProps) {
  const [edited, setEdited] = useState<EditableFacts>(facts);
  const [lists, setLists] = useState<Record<ListKey, string>>(() => ({
    sellingPoints: joinList(facts.sellingPoints),
    components: joinList(facts.components),
    functions: joinList(facts.functions),
    usageScenes: joinList(facts.usageScenes),
  }));
  const setText = (key: TextKey | "structure" | "structureSource", value: string) => setEdited((current) => ({ ...current, [key]: value }));
  const confirm = () =>
    onConfirm({
      ...edited,
      sellingPoints: splitList(lists.sellingPoints),
      components: splitList(lists.components),
      functions: splitList(lists.functions),
      usageScenes: splitList(lists.usageScenes),
    });

  return (
    <ModalDialog
      title="确认商品资料"
      width="large"
      onClose={onCancel}
      footer={
        <>
          <button type="button" className="is-button" onClick={onCancel}>
            取消
          </button>
          <button type="button" className="is-button is-button--primary" disabled={busy} onClick={confirm}>
            <Sparkles size={15} aria-hidden="true" />
            {" 确认并生成整套图"}
          </button>
        </>
      }
    >
      <div className="is-dialog">
        <div className="is-grid is-grid--facts">
          {kTextFields.map((field) => (
            <label key={field.key} className="is-field">
              <span className="is-field__label">{field.label}</span>
              <input
                className="is-input"
                value={String(edited[field.key] ?? "")}
                placeholder={field.placeholder}
                onChange={(event) => setText(field.key, event.target.value)}
              />
            </label>
          ))}
        </div>
        {kListFields.map((field) => (
          <label key={field.key} className="is-field">
            <span className="is-field__label">{field.label}</span>
            <input
              className="is-input"
              value={lists[field.key]}
              placeholder={field.placeholder}
              onChange={(event) => setLists((current) => ({ ...current, [field.key]: event.target.value }))}
            />
          </label>
        ))}
        <label className="is-field">
          <span className="is-field__label">内部结构（没有可靠资料请留空）</span>
          <textarea
            className="is-input is-textarea"
            rows={2}
            value={edited.structure}
            placeholder="只填官方资料/说明书/拆解资料写明的结构"
            onChange={(event) => setText("structure", event.target.value)}
          />
        </label>
        {edited.structure.trim() !== "" ? (
          <label className="is-field">
            <span className="is-field__label">内部结构资料来源</span>
            <input
              className="is-input"
              value={edited.structureSource}
              placeholder="例如：官方说明书 / B 站拆解视频"
              onChange={(event) => setText("structureSource", event.target.value)}
            />
          </label>
        ) : (
          <p className="is-hint">没有内部结构资料：这套图不会编造真实结构；需要结构屏时会生成带「AI 结构示意图」标注的示意画面。</p>
        )}
        {error ? <InlineNotice tone="warning" text={error} /> : null}
      </div>
    </ModalDialog>
  );
}
