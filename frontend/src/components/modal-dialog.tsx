// The one dialog frame of the front end, on the page's own <dialog> element
// opened with showModal(): the browser puts it in the top layer, makes the
// rest of the page inert, sends Escape to it as a "cancel" and gives the focus
// back to the element that had it when the dialog closes. The owner opens a
// dialog by rendering it and closes it by no longer rendering it, so Escape
// and a press on the backdrop ask the owner (onClose) instead of closing the
// element themselves.
//
// The <dialog> covers the whole window and is the backdrop; the panel inside
// it holds the title, body and footer. Initial focus: the first element marked
// `data-autofocus` (or `autofocus`), else the first enabled field, select,
// text area, button or link, else the dialog itself.
import { useId, useLayoutEffect, useRef, type MouseEvent, type ReactNode, type Ref } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { IconButton } from "./icon-button";
import "./components.css";

export type ModalDialogWidth = "small" | "medium" | "large";

export interface ModalDialogProps {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
  /** The dialog's buttons, shown below the body. */
  footer?: ReactNode;
  width?: ModalDialogWidth;
  className?: string;
}

const kAutofocusSelector = "[data-autofocus], [autofocus]";
const kFirstFocusSelector = [
  'input:not([type="hidden"]):not([disabled])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "button:not([disabled])",
  "a[href]",
].join(", ");

function focusInitial(dialog: HTMLDialogElement): void {
  const target =
    dialog.querySelector<HTMLElement>(kAutofocusSelector) ?? dialog.querySelector<HTMLElement>(kFirstFocusSelector);
  (target ?? dialog).focus();
}

export interface ModalDialogFrameProps extends ModalDialogProps {
  titleId: string;
  subtitleId: string;
  dialogRef?: Ref<HTMLDialogElement>;
}

/** The markup of a dialog without its behaviour; `ModalDialog` adds the rest. */
export function ModalDialogFrame({
  title,
  subtitle,
  onClose,
  children,
  footer,
  width = "medium",
  className,
  titleId,
  subtitleId,
  dialogRef,
}: ModalDialogFrameProps) {
  const onBackdropMouseDown = (event: MouseEvent<HTMLDialogElement>) => {
    // Only a press on the backdrop itself; a drag that starts inside the
    // dialog (selecting text) and ends outside must not close it.
    if (event.target !== event.currentTarget) return;
    // Otherwise the press would move the focus to the page body right after
    // the closing dialog handed it back to its opener.
    event.preventDefault();
    onClose();
  };
  return (
    // The element is the backdrop too: a press on it is the pointer's way to
    // close, beside Escape and the close button. Its role is said outright
    // for the page checks below.
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions, jsx-a11y/no-redundant-roles
    <dialog
      className="modal-backdrop"
      // Said outright as well, so "[role=dialog]" finds every dialog of the
      // page, as the program's own page checks look for it.
      role="dialog"
      aria-labelledby={titleId}
      aria-describedby={subtitle ? subtitleId : undefined}
      tabIndex={-1}
      ref={dialogRef}
      onMouseDown={onBackdropMouseDown}
    >
      <div className={`modal modal--${width}${className ? ` ${className}` : ""}`}>
        <header className="modal__header">
          <div className="modal__heading">
            <h2 className="modal__title" id={titleId}>
              {title}
            </h2>
            {subtitle ? (
              <p className="modal__subtitle" id={subtitleId}>
                {subtitle}
              </p>
            ) : null}
          </div>
          <IconButton label="关闭" icon={<X size={18} strokeWidth={2} />} onClick={onClose} />
        </header>
        <div className="modal__body">{children}</div>
        {footer ? <footer className="modal__footer">{footer}</footer> : null}
      </div>
    </dialog>
  );
}

export function ModalDialog(props: ModalDialogProps) {
  const titleId = useId();
  const subtitleId = useId();
  const dialogRef = useRef<HTMLDialogElement>(null);
  const onCloseRef = useRef(props.onClose);
  onCloseRef.current = props.onClose;

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return undefined;
    // The element to hand the focus back to; the browser does the same on
    // close(), but only when the focus is still inside the dialog then.
    const returnTo = document.activeElement;
    // Escape is answered on its key press, before the browser's own cancel,
    // so an Escape sent to the dialog by a script closes it too.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      onCloseRef.current();
    };
    const onCancel = (event: Event) => {
      // Escape: the owner decides, and closes by no longer rendering us.
      event.preventDefault();
      onCloseRef.current();
    };
    // The browser closes the dialog on its own when Escape comes again
    // without a user action in between (it no longer lets the page cancel).
    // The owner is asked as for any Escape; a dialog it keeps, for example
    // while its work runs, opens again.
    const onNativeClose = () => {
      // The event comes a task after the closing. A close of our own (this
      // effect undone and run again, as React does when it hides and shows
      // a tree) has opened the dialog again by then: nothing to ask.
      if (dialog.open) return;
      onCloseRef.current();
      if (dialog.isConnected && !dialog.open) {
        dialog.showModal();
        focusInitial(dialog);
      }
    };
    dialog.addEventListener("keydown", onKeyDown);
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("close", onNativeClose);
    dialog.showModal();
    focusInitial(dialog);
    return () => {
      dialog.removeEventListener("keydown", onKeyDown);
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("close", onNativeClose);
      if (dialog.open) dialog.close();
      if (returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus();
    };
  }, []);

  return createPortal(
    <ModalDialogFrame {...props} titleId={titleId} subtitleId={subtitleId} dialogRef={dialogRef} />,
    document.body,
  );
}
