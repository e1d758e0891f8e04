// The dialog that teaches the AI one entry: empty, on an existing entry, or
// as the answer to a question the AI was unsure about.
import { useState } from "react";
import { LoaderCircle } from "lucide-react";
import { ModalDialog } from "../../components/modal-dialog";
import { StoreScopePicker, primaryStoreId } from "../../components/store-scope-picker";
import { LinkedText } from "../../lib/linked-text";
import type { LearningCandidate } from "../../lib/snapshot/knowledge";
import type { StoreSummary } from "../../lib/snapshot/app-snapshot";
import { canSaveKnowledge, draftText, knowledgePayload, type KnowledgeDraft } from "./knowledge-rules";

export interface KnowledgeEditorProps {
  /** The record the dialog opens with. */
  initial: KnowledgeDraft;
  /** Set when answering a candidate. */
  candidate: LearningCandidate | null;
  stores: readonly StoreSummary[];
  onSave: (record: KnowledgeDraft) => Promise<void>;
  onClose: () => void;
}

const kTextPlaceholder = [
  "例如：",
  "客户问有没有优惠，就说活动以页面和结算页为准，不要报具体金额。",
  "客户催发货，先安抚，再让他发订单号，不要承诺到货时间。",
].join("\n");

export function KnowledgeEditor({ initial, candidate, stores, onSave, onClose }: KnowledgeEditorProps) {
  const [draft, setDraft] = useState<KnowledgeDraft>(initial);
  const [text, setText] = useState(() => draftText(initial));
  const [busy, setBusy] = useState(false);
  const isProduct = draft.knowledge_type === "PRODUCT";
  const editing = !candidate && initial.id !== undefined;

  const confirm = async () => {
    if (busy || !canSaveKnowledge(draft, text)) return;
    setBusy(true);
    try {
      await onSave(knowledgePayload(initial, draft, text));
    } catch {
      // The shell has shown the error; the dialog keeps what was typed.
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      width="large"
      title={candidate ? "确认怎么教 AI" : editing ? "修改这条内容" : "教 AI 一条"}
      subtitle={
        candidate
          ? "确认后这条会成为 AI 的处理依据；不是直接发给客户的话术。"
          : "直接写一段话就行：客户会问什么、你希望 AI 怎么答。写得越具体，AI 越准。"
      }
      onClose={onClose}
      footer={
        <>
          <button type="button" className="kn-button" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="kn-button kn-button--primary"
            disabled={busy || !canSaveKnowledge(draft, text)}
            onClick={() => void confirm()}
          >
            {busy ? <LoaderCircle className="kn-spin" size={15} aria-hidden="true" /> : null}
            {candidate ? "确认并记住" : "保存"}
          </button>
        </>
      }
    >
      <div className="kn-form">
        {candidate ? (
          <div className="kn-candidate">
            <span className="kn-field__label">AI 原回答</span>
            <p className="kn-candidate__reply">
              <LinkedText text={candidate.ai_reply} />
            </p>
            {/* The buyer's name keeps its own direction, whatever marks it holds. */}
            <span className="kn-field__hint">
              {`${candidate.reason} · 来源于 `}
              <bdi>{candidate.customer_name}</bdi>
              {" 的会话"}
            </span>
          </div>
        ) : null}
        <StoreScopePicker
          stores={stores}
          value={{ applies_to_all_stores: draft.applies_to_all_stores, store_ids: draft.store_ids }}
          onChange={(scope) =>
            setDraft((current) => ({ ...current, ...scope, store_id: primaryStoreId(scope, current.store_id) }))
          }
        />
        <label className="kn-field">
          <span className="kn-field__label">放到哪个库</span>
          <select
            className="kn-input"
            value={isProduct ? "PRODUCT" : "FREEFORM"}
            onChange={(event) =>
              setDraft((current) =>
                event.target.value === "PRODUCT"
                  ? { ...current, knowledge_type: "PRODUCT" }
                  : { ...current, knowledge_type: initial.knowledge_type === "PRODUCT" ? "FREEFORM" : initial.knowledge_type, product_id: "", product_title: "" },
              )
            }
          >
            <option value="FREEFORM">自由知识库（回复口径、注意事项）</option>
            <option value="PRODUCT">产品知识库（只针对某个商品）</option>
          </select>
        </label>
        {isProduct ? (
          <label className="kn-field">
            <span className="kn-field__label">针对哪个商品</span>
            <input
              className="kn-input"
              placeholder="填写商品名称，例如 飞科 FS367"
              value={draft.product_title ?? ""}
              onChange={(event) => setDraft((current) => ({ ...current, product_title: event.target.value }))}
            />
          </label>
        ) : null}
        <label className="kn-field">
          <span className="kn-field__label">写给 AI 的内容</span>
          <textarea
            className="kn-input kn-textarea"
            rows={9}
            data-autofocus
            placeholder={kTextPlaceholder}
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
      </div>
    </ModalDialog>
  );
}
