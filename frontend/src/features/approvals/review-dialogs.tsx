// The approve dialog (with a note, or after a modification made on the
// platform) and the reject dialog. Each sends one decision and closes when
// the shell has applied it; a failure keeps the dialog open with what was
// typed. The note text belongs to the view, shared by both dialogs.
import { useState } from "react";
import { Check, X } from "lucide-react";
import { InlineNotice } from "../../components/inline-notice";
import { ModalDialog } from "../../components/modal-dialog";
import type { ApprovalItem, ApprovalReviewInput } from "../../lib/snapshot/approvals";
import { approveReason, canConfirmApprove, type ApproveMode } from "./approval-rules";

interface ReviewDialogProps {
  item: ApprovalItem;
  note: string;
  onNoteChange: (note: string) => void;
  onReview: (input: ApprovalReviewInput) => Promise<unknown>;
  onClose: () => void;
}

/** Runs one decision at a time; closes the dialog when it went through. */
function useDecision(onReview: ReviewDialogProps["onReview"], onClose: () => void) {
  const [sending, setSending] = useState(false);
  const decide = (input: ApprovalReviewInput) => {
    if (sending) return;
    setSending(true);
    onReview(input).then(
      () => {
        setSending(false);
        onClose();
      },
      // The shell has shown the error; what was typed stays.
      () => setSending(false),
    );
  };
  return { sending, decide };
}

export function ApproveDialog({ item, mode, note, onNoteChange, onReview, onClose }: ReviewDialogProps & { mode: ApproveMode }) {
  const { sending, decide } = useDecision(onReview, onClose);
  const modified = mode === "modified";
  const confirm = () => {
    const reason = approveReason(mode, note);
    decide(reason === undefined ? { id: item.id, decision: "approve" } : { id: item.id, decision: "approve", reason });
  };
  return (
    <ModalDialog
      title={modified ? "修改后批准" : "添加备注后批准"}
      subtitle={item.title}
      width="small"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ap-button" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="ap-button ap-button--primary"
            disabled={!canConfirmApprove(mode, note) || sending}
            onClick={confirm}
          >
            <Check size={15} aria-hidden="true" /> {modified ? "确认已修改并批准" : "批准"}
          </button>
        </>
      }
    >
      <label className="ap-field">
        <span className="ap-field__label">{modified ? "修改内容与核对说明" : "审批备注（可选）"}</span>
        <textarea
          className="ap-input"
          rows={5}
          value={note}
          placeholder={modified ? "请先在原业务页面完成修改，再记录修改内容" : "记录给后续复核人员的说明"}
          onChange={(event) => onNoteChange(event.target.value)}
        />
      </label>
      {modified ? (
        <InlineNotice
          tone="warning"
          text="软件不会伪造字段修改。请先在平台或原业务页面完成修改并核对，这里只记录说明并执行批准。"
        />
      ) : null}
    </ModalDialog>
  );
}

export function RejectDialog({ item, note, onNoteChange, onReview, onClose }: ReviewDialogProps) {
  const { sending, decide } = useDecision(onReview, onClose);
  return (
    <ModalDialog
      title="拒绝自动化任务"
      subtitle={item.title}
      width="small"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ap-button" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="ap-button ap-button--danger"
            disabled={note.trim() === "" || sending}
            // The reason goes as typed, surrounding blanks included.
            onClick={() => decide({ id: item.id, decision: "reject", reason: note })}
          >
            <X size={15} aria-hidden="true" /> 确认拒绝
          </button>
        </>
      }
    >
      <label className="ap-field">
        <span className="ap-field__label">拒绝原因</span>
        <textarea
          className="ap-input"
          rows={4}
          value={note}
          placeholder="记录给后续复核人员的原因"
          onChange={(event) => onNoteChange(event.target.value)}
        />
      </label>
    </ModalDialog>
  );
}
