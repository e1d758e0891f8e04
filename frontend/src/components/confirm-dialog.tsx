// The page's confirmation question on the one dialog frame (ModalDialog): a
// text, "取消" and the agreeing button. `useConfirmDialog` gives an owner an
// asking function whose promise settles with the seller's answer, and the
// element to render; Escape, the backdrop and "取消" answer no. A question
// asked while another waits answers the waiting one no.
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import type { ConfirmQuestion } from "../lib/shell-actions";
import { ModalDialog } from "./modal-dialog";
import "./components.css";

interface Waiting extends ConfirmQuestion {
  answer(yes: boolean): void;
}

export interface ConfirmDialog {
  confirm(question: ConfirmQuestion): Promise<boolean>;
  /** The dialog while a question waits, else null. */
  dialog: ReactNode;
}

export function useConfirmDialog(): ConfirmDialog {
  const [waiting, setWaiting] = useState<Waiting | null>(null);

  // The question on screen, for a later one to answer it no; the state above
  // only draws it.
  const open = useRef<Waiting | null>(null);

  const confirm = useCallback(
    (question: ConfirmQuestion) =>
      new Promise<boolean>((resolve) => {
        open.current?.answer(false);
        const asked: Waiting = {
          ...question,
          answer: (yes) => {
            if (open.current === asked) open.current = null;
            setWaiting((current) => (current === asked ? null : current));
            resolve(yes);
          },
        };
        open.current = asked;
        setWaiting(asked);
      }),
    [],
  );

  const dialog = useMemo(
    () =>
      waiting ? (
        <ModalDialog
          title="请确认"
          onClose={() => waiting.answer(false)}
          width="small"
          className="confirm-dialog"
          footer={
            <>
              <button type="button" className="action-button" onClick={() => waiting.answer(false)}>
                取消
              </button>
              <button
                type="button"
                className={`action-button action-button--${waiting.danger ? "danger" : "primary"}`}
                data-autofocus
                onClick={() => waiting.answer(true)}
              >
                {waiting.confirmLabel ?? "确定"}
              </button>
            </>
          }
        >
          <p className="confirm-dialog__text">{waiting.text}</p>
        </ModalDialog>
      ) : null,
    [waiting],
  );

  return { confirm, dialog };
}
