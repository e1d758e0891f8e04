// The dialog in which pasted product text is analysed into facts, and the
// facts are corrected and confirmed. Any edit of the text drops the analysed
// facts; one busy flag covers analysing and saving.
import { useState } from "react";
import { LoaderCircle, Plus, RefreshCw, Trash2 } from "lucide-react";
import { IconButton } from "../../components/icon-button";
import { InlineNotice } from "../../components/inline-notice";
import { ModalDialog } from "../../components/modal-dialog";
import { errorText } from "../../lib/ipc";
import type {
  ProductKnowledgeInput,
  ProductKnowledgeRecord,
  ProductKnowledgeSaveInput,
  ProductRecord,
} from "../../lib/snapshot/knowledge";
import { factSourceLabel, kItemTypes, newFact } from "./knowledge-rules";

export interface ProductKnowledgeEditorProps {
  sheet: ProductKnowledgeRecord | null;
  products: readonly ProductRecord[];
  onAnalyze: (input: ProductKnowledgeInput) => Promise<unknown>;
  onSave: (input: ProductKnowledgeSaveInput) => Promise<unknown>;
  onClose: () => void;
}

const kPlaceholder = [
  "直接从商品页、详情页或说明书整段复制粘贴就行，一次可以粘多段。",
  "",
  "例如：",
  "【卖点】双层保温，杯盖防漏",
  "【规格】500ml 黑色",
  "【发货】现货 48 小时内发出，以订单状态为准",
  "【售后】质量问题先核实订单和图片，再转人工处理",
].join("\n");

/** The form's analyse input: a blank name or category falls back to the chosen product's. */
export function analyseInput(
  form: ProductKnowledgeInput,
  product: Pick<ProductRecord, "title" | "category"> | undefined,
): ProductKnowledgeInput {
  return {
    ...form,
    name: form.name.trim() || product?.title || "",
    category: form.category.trim() || product?.category || "",
  };
}

export function ProductKnowledgeEditor({ sheet, products, onAnalyze, onSave, onClose }: ProductKnowledgeEditorProps) {
  const [form, setForm] = useState<ProductKnowledgeInput>(() => ({
    ...(sheet ? { id: sheet.id, knowledge_version: sheet.knowledge_version } : {}),
    product_id: sheet?.product_id ?? "",
    name: sheet?.name ?? "",
    category: sheet?.category ?? "",
    raw_content: sheet?.raw_content ?? "",
  }));
  const [analysed, setAnalysed] = useState<ProductKnowledgeRecord | null>(sheet);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const product = products.find((entry) => entry.id === form.product_id);
  const chosen = form.product_id !== "";

  const chooseProduct = (productId: string) => {
    const next = products.find((entry) => entry.id === productId);
    setForm((current) => ({
      ...current,
      product_id: productId,
      name: current.name || next?.title || "",
      category: current.category || next?.category || "",
    }));
  };

  const analyse = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const result = (await onAnalyze(analyseInput(form, product))) as ProductKnowledgeRecord;
      setAnalysed(result);
      if (result?.id) setForm((current) => ({ ...current, id: result.id, knowledge_version: result.knowledge_version }));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (busy || !analysed) return;
    setBusy(true);
    setError("");
    try {
      await onSave({
        id: analysed.id,
        items: analysed.items.map((item) => ({ id: item.id, item_type: item.item_type, content: item.content })),
        knowledge_version: analysed.knowledge_version,
      });
      setBusy(false);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  const updateItem = (index: number, change: Partial<ProductKnowledgeRecord["items"][number]>) =>
    setAnalysed((current) =>
      current ? { ...current, items: current.items.map((item, at) => (at === index ? { ...item, ...change } : item)) } : current,
    );

  const canAnalyse =
    !busy && chosen && (form.name.trim() !== "" || (product?.title ?? "") !== "") && form.raw_content.trim() !== "";
  const canSave = !busy && !!analysed && analysed.items.length > 0 && chosen;
  const spinner = busy ? <LoaderCircle className="kn-spin" size={15} aria-hidden="true" /> : null;

  return (
    <ModalDialog
      width="large"
      title={sheet ? "编辑商品资料" : "录入商品资料"}
      subtitle="粘贴商品资料 → AI 自动分段整理 → 你逐条确认；确认后才用于回复客户。"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="kn-button" onClick={onClose}>
            取消
          </button>
          {analysed ? (
            <button type="button" className="kn-button kn-button--primary" disabled={!canSave} onClick={() => void save()}>
              {spinner} 人工确认并保存
            </button>
          ) : (
            <button type="button" className="kn-button kn-button--primary" disabled={!canAnalyse} onClick={() => void analyse()}>
              {spinner} 整理待确认资料
            </button>
          )}
        </>
      }
    >
      <div className="kn-form">
        <label className="kn-field">
          <span className="kn-field__label">这批资料是哪个商品</span>
          <select className="kn-input" value={form.product_id} onChange={(event) => chooseProduct(event.target.value)}>
            <option value="">请选择商品</option>
            {products.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.title}
              </option>
            ))}
          </select>
        </label>
        <label className="kn-field">
          <span className="kn-field__label">把商品资料粘贴到这里</span>
          <textarea
            className="kn-input kn-textarea"
            rows={12}
            placeholder={kPlaceholder}
            value={form.raw_content}
            onChange={(event) => {
              const raw_content = event.target.value;
              setForm((current) => ({ ...current, raw_content }));
              setAnalysed(null);
            }}
          />
          <span className="kn-field__hint">复制多少就识别多少：AI 会自动分段分类，整理成逐条事实让你确认，确认后才用于回复客户。</span>
        </label>
        {analysed ? (
          <section className="kn-review" aria-label="结构化事实（逐条确认）">
            <div className="kn-review__head">
              <div>
                <h3 className="kn-review__title">结构化事实（逐条确认）</h3>
                <p className="kn-field__hint">{`当前来源：${factSourceLabel(analysed.items[0]?.source)} · 置信度仅供参考，不代表事实已确认。`}</p>
              </div>
              <button type="button" className="kn-button kn-button--ghost" disabled={busy} onClick={() => void analyse()}>
                <RefreshCw size={14} aria-hidden="true" /> 重新整理
              </button>
            </div>
            <ul className="kn-facts">
              {analysed.items.map((item, index) => (
                <li key={item.id} className="kn-fact">
                  <select
                    className="kn-input"
                    aria-label="知识条目类型"
                    value={item.item_type}
                    onChange={(event) => updateItem(index, { item_type: event.target.value })}
                  >
                    {kItemTypes.map(([value, label]) => (
                      <option key={value} value={value}>
                        {label}
                      </option>
                    ))}
                  </select>
                  <textarea
                    className="kn-input kn-textarea"
                    rows={2}
                    aria-label="事实内容"
                    value={item.content}
                    onChange={(event) => updateItem(index, { content: event.target.value })}
                  />
                  <span className="kn-fact__confidence">{`${Math.round((item.confidence ?? 0) * 100)}%`}</span>
                  <IconButton
                    label="删除知识条目"
                    tone="danger"
                    icon={<Trash2 size={16} />}
                    onClick={() =>
                      setAnalysed((current) => (current ? { ...current, items: current.items.filter((_, at) => at !== index) } : current))
                    }
                  />
                </li>
              ))}
            </ul>
            <button
              type="button"
              className="kn-button"
              onClick={() =>
                setAnalysed((current) => (current ? { ...current, items: [...current.items, newFact(current.id, Date.now())] } : current))
              }
            >
              <Plus size={14} aria-hidden="true" /> 添加事实
            </button>
          </section>
        ) : null}
        {error ? (
          <InlineNotice tone="warning" text={error} />
        ) : chosen ? (
          <InlineNotice tone="info" text="AI 会先把资料分段整理成待确认条目；只有你点“人工确认并保存”之后，这些事实才会用于回答客户。" />
        ) : (
          <InlineNotice tone="warning" text="先在上面选一个商品；如果列表里没有，请到「产品库」先添加商品。" />
        )}
      </div>
    </ModalDialog>
  );
}
