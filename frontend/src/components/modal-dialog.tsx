// The one dialog frame of the front end. Every dialog is modal: it is placed at
// the end of the document, the rest of the page is made inert and hidden from
// assistive technology while it is open, Tab and Shift+Tab cycle within it,
// Escape and a press on the backdrop close it, and on closing the focus goes
// back to the element that had it before. The owner opens a dialog by
// rendering it and closes it by no longer rendering it.
//
// Initial focus: an element that took the focus itself (React's `autoFocus`)
// keeps it; otherwise the first element marked `data-autofocus`, else the first
// enabled field, select, text area, button or link, else the dialog itself.
import {
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";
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
const kTabbableSelector = [
  'input:not([type="hidden"])',
  "select",
  "textarea",
  "button",
  "a[href]",
  "[tabindex]",
  '[contenteditable="true"]',
].join(", ");

/**
 * Where Tab (or Shift+Tab with `backwards`) moves the focus among `count`
 * tabbable elements when the element at `current` has it (-1: none of them).
 * Wraps around at both ends; -1 means "focus the dialog itself".
 */
export function trapTabIndex(count: number, current: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  if (backwards) return current === 0 ? count - 1 : current - 1;
  return current === count - 1 ? 0 : current + 1;
}

export type DialogKeyAction = "close" | "next" | "previous";

/**
 * What a key press inside the dialog does: Escape closes, Tab and Shift+Tab
 * move within the dialog, anything else is left to the page. Escape while an
 * input method is composing only cancels the composition.
 */
export function dialogKeyAction(key: string, shiftKey: boolean, isComposing: boolean): DialogKeyAction | null {
  if (key === "Escape") return isComposing ? null : "close";
  if (key === "Tab") return shiftKey ? "previous" : "next";
  return null;
}

/** The parts of an element that `makeSiblingsInert` touches. */
export interface InertTarget {
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
}

/**
 * Makes every child of `root` except `keep` inert and hidden from assistive
 * technology; the returned function puts back the attributes each had before,
 * so that stacked dialogs unwind correctly when closed in reverse order.
 */
export function makeSiblingsInert<T extends InertTarget>(children: Iterable<T>, keep: T): () => void {
  const saved: { el: T; inert: string | null; hidden: string | null }[] = [];
  for (const el of children) {
    if (el === keep) continue;
    saved.push({ el, inert: el.getAttribute("inert"), hidden: el.getAttribute("aria-hidden") });
    el.setAttribute("inert", "");
    el.setAttribute("aria-hidden", "true");
  }
  return () => {
    for (const { el, inert, hidden } of saved) {
      if (inert === null) el.removeAttribute("inert");
      else el.setAttribute("inert", inert);
      if (hidden === null) el.removeAttribute("aria-hidden");
      else el.setAttribute("aria-hidden", hidden);
    }
  };
}

function tabbableWithin(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(kTabbableSelector)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      el.closest("[inert]") === null &&
      el.getClientRects().length > 0,
  );
}

function focusInitial(panel: HTMLElement): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== panel && panel.contains(active)) return;
  const target =
    panel.querySelector<HTMLElement>(kAutofocusSelector) ?? panel.querySelector<HTMLElement>(kFirstFocusSelector);
  (target ?? panel).focus();
}

export interface ModalDialogFrameProps extends ModalDialogProps {
  titleId: string;
  subtitleId: string;
  panelRef?: Ref<HTMLDivElement>;
  backdropRef?: Ref<HTMLDivElement>;
  onPanelKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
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
  panelRef,
  backdropRef,
  onPanelKeyDown,
}: ModalDialogFrameProps) {
  const onBackdropMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    // Only a press on the backdrop itself; a drag that starts inside the
    // dialog (selecting text) and ends outside must not close it.
    if (event.target !== event.currentTarget) return;
    // Otherwise the press would move the focus to the page body right after
    // the closing dialog handed it back to its opener.
    event.preventDefault();
    onClose();
  };
  return (
    <div className="modal-backdrop" ref={backdropRef} onMouseDown={onBackdropMouseDown}>
      <div
        className={`modal modal--${width}${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={subtitle ? subtitleId : undefined}
        tabIndex={-1}
        ref={panelRef}
        onKeyDown={onPanelKeyDown}
      >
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
    </div>
  );
}

export function ModalDialog(props: ModalDialogProps) {
  const titleId = useId();
  const subtitleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const backdropRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(props.onClose);
  onCloseRef.current = props.onClose;
  // Read during the first render: a child with `autoFocus` takes the focus
  // before any effect of this component runs.
  const [returnTo] = useState<Element | null>(() => document.activeElement);

  useLayoutEffect(() => {
    const backdrop = backdropRef.current;
    const panel = panelRef.current;
    if (!backdrop || !panel) return undefined;
    const restoreSiblings = makeSiblingsInert(Array.from(document.body.children), backdrop as Element);
    focusInitial(panel);
    return () => {
      restoreSiblings();
      if (returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus();
    };
  }, [returnTo]);

  const onPanelKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const panel = panelRef.current;
    // Key presses in a dialog opened from inside this one reach this handler
    // through the component tree; they belong to that dialog.
    if (!panel || !(event.target instanceof Node) || !panel.contains(event.target)) return;
    const action = dialogKeyAction(event.key, event.shiftKey, event.nativeEvent.isComposing);
    if (action === null) return;
    event.preventDefault();
    if (action === "close") {
      event.stopPropagation();
      onCloseRef.current();
      return;
    }
    const tabbable = tabbableWithin(panel);
    const next = trapTabIndex(tabbable.length, tabbable.indexOf(document.activeElement as HTMLElement), action === "previous");
    (next < 0 ? panel : tabbable[next]).focus();
  };

  return createPortal(
    <ModalDialogFrame
      {...props}
      titleId={titleId}
      subtitleId={subtitleId}
      panelRef={panelRef}
      backdropRef={backdropRef}
      onPanelKeyDown={onPanelKeyDown}
    />,
    document.body,
  );
}
