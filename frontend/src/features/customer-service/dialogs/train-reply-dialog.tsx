// Teaching the AI a correction: the seller writes what the AI should do the
// next time a buyer asks this, for one store, several or all of them. The
// opener saves it (and closes the dialog when that worked); a failed save
// leaves the dialog open with what was typed, the shell having shown why.
import { useId, useState } from "react";
import { Loader2 } from "lucide-react";
import { ModalDialog } from "../../../components/modal-dialog";
import { StoreScopePicker, primaryStoreId, type ScopeStore, type StoreScope } from "../../../components/store-scope-picker";
import type { StoreSummary } from "../../../lib/snapshot/app-snapshot";
import {
  canSubmitTraining,
  initialTrainingForm,
  trainingSubmission,
  type TrainingForm,
  type TrainingTarget,
} from "./training-form";
import "./dialogs.css";

export interface TrainReplyDialogProps {
  /** The store the correction is for; may be missing. */
  store?: Pick<StoreSummary, "id"> | null;
  stores: readonly ScopeStore[];
  target: TrainingTarget;
  onClose: () => void;
  /** Saves the entry (the view's `onTrain`); the opener closes the dialog when it succeeds. */
  onSubmit: (input: TrainingForm) => Promise<unknown> | void;
}

export function TrainReplyDialog({ store, stores, target, onClose, onSubmit }: TrainReplyDialogProps) {
  const [form, setForm] = useState<TrainingForm>(() => initialTrainingForm(store, target));
  const [submitting, setSubmitting] = useState(false);
  const answerId = useId();

  const changeScope = (scope: StoreScope) =>
    setForm((current) => ({
      ...current,
      applies_to_all_stores: scope.applies_to_all_stores,
      store_ids: scope.store_ids,
      store_id: primaryStoreId(scope, current.store_id),
    }));

  const submit = async () => {
    if (!canSubmitTraining(form) || submitting) return;
    setSubmitting(true);
    try {
      await onSubmit(trainingSubmission(form));
    } catch {
      // The shell has shown the failure; the seller's text stays for another try.
    } finally {
      setSubmitting(false);
    }
  };

  const footer = (
    <>
      <button type="button" className="csd-button" onClick={onClose}>
        取消
      </button>
      <button
        type="button"
        className="csd-button csd-button--primary"
        disabled={!canSubmitTraining(form) || submitting}
        onClick={() => void submit()}
      >
        {submitting ? <Loader2 className="csd-spin" size={14} aria-hidden="true" /> : null}
        保存，让 AI 记住
      </button>
    </>
  );

  return (
    <ModalDialog
      title="教 AI 以后怎么做"
      subtitle="下面写的是给 AI 看的处理要求，不会当成话术直接发给客户；AI 会按它自己组织回复。"
      onClose={onClose}
      width="large"
      footer={footer}
    >
      <div className="csd-train">
        <StoreScopePicker
          stores={stores}
          value={{ applies_to_all_stores: form.applies_to_all_stores, store_ids: form.store_ids }}
          onChange={changeScope}
        />
        <div className="csd-train__context">
          <div className="csd-quote">
            <span className="csd-quote__label">顾客问的是</span>
            <p className="csd-quote__text">{target.customerQuestion || "（本轮没有客户提问）"}</p>
          </div>
          <div className="csd-quote csd-quote--reply">
            <span className="csd-quote__label">AI 刚才这样回答（不对才需要教它）</span>
            <p className="csd-quote__text">{target.incorrectReply || "（没有可参考的回答）"}</p>
          </div>
        </div>
        <div className="csd-field csd-field--wide">
          <label className="csd-field__label" htmlFor={answerId}>
            以后遇到这种情况，AI 应该怎么做
          </label>
          <textarea
            id={answerId}
            className="csd-input csd-textarea"
            rows={7}
            data-autofocus
            value={form.answer}
            placeholder="写给 AI 看的要求，例如：问快递就说我们默认发申通、从重庆发出，不要承诺具体到达时间；客户着急时先安抚再让他发订单号。"
            onChange={(event) => {
              const answer = event.target.value;
              setForm((current) => ({ ...current, answer }));
            }}
          />
        </div>
      </div>
    </ModalDialog>
  );
}
