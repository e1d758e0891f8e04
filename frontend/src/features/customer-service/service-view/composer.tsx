// The reply composer under the message stream. Its text starts as the
// conversation's prepared draft and is replaced whenever the conversation or
// its draft changes (composer-state.ts). Sending trims the text, waits for
// the shell's send action and clears the box only when the send succeeded;
// a failure keeps the text (the shell shows the error).
import { forwardRef, useImperativeHandle, useState, type FormEvent } from "react";
import { LoaderCircle, Send } from "lucide-react";
import { canSubmit, followDraft, type ComposerState } from "./composer-state";
import "./controls.css";
import "./service-view.css";

export interface ComposerProps {
  conversationId: string;
  draft: string | null | undefined;
  draftOptions: readonly string[] | null | undefined;
  real: boolean;
  onSend: (conversationId: string, text: string) => Promise<unknown> | void;
}

/** Lets the message stream put a suggestion into the box. */
export interface ComposerHandle {
  setText(text: string): void;
}

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(props, ref) {
  const { conversationId, draft, real } = props;
  const [stored, setStored] = useState<ComposerState>(() => followDraft(null, conversationId, draft));
  // Replacing the state during render (not in an effect) means the stale
  // text is never painted for the new conversation or draft.
  const state = followDraft(stored, conversationId, draft);
  if (state !== stored) setStored(state);

  useImperativeHandle(ref, () => ({ setText: (text: string) => setStored((current) => ({ ...current, text })) }), []);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit(state)) return;
    const origin = state.origin;
    const text = state.text.trim();
    // A reply only lands on the state it was typed in; if the conversation
    // or its draft has moved on meanwhile, the new state stands.
    const settle = (next: (current: ComposerState) => ComposerState) =>
      setStored((current) => (current.origin === origin ? next(current) : current));
    setStored({ ...state, sending: true });
    Promise.resolve()
      .then(() => props.onSend(conversationId, text))
      .then(
        () => settle((current) => ({ ...current, text: "", sending: false })),
        () => settle((current) => ({ ...current, sending: false })),
      );
  };

  const options = props.draftOptions ?? [];
  return (
    <form className="sv-composer" onSubmit={submit}>
      {options.length > 0 ? (
        <div className="sv-composer__options">
          <span className="sv-caption">候选回复</span>
          <div className="sv-composer__option-list">
            {options.map((option, index) => (
              <button
                key={`${index}-${option}`}
                type="button"
                className="sv-option"
                disabled={state.sending}
                onClick={() => setStored((current) => ({ ...current, text: option }))}
              >
                {option}
              </button>
            ))}
          </div>
        </div>
      ) : null}
      {draft ? (
        <p className="sv-composer__draft">
          <strong>已准备回复建议</strong>，发送前可以直接修改
        </p>
      ) : null}
      <textarea
        className="sv-composer__text"
        aria-label="回复内容"
        placeholder="输入回复内容，或编辑回复建议"
        rows={3}
        value={state.text}
        disabled={state.sending}
        onChange={(event) => {
          const text = event.target.value;
          setStored((current) => ({ ...current, text }));
        }}
      />
      <div className="sv-composer__foot">
        <span className="sv-composer__note">{real ? "发送结果以平台回读为准" : "本机测试内容不会发送给真实客户"}</span>
        <button type="submit" className="sv-button sv-button--primary" disabled={!canSubmit(state)}>
          {state.sending ? (
            <>
              <LoaderCircle size={15} className="sv-spin" aria-hidden="true" />
              正在发送
            </>
          ) : (
            <>
              <Send size={15} aria-hidden="true" />
              {real ? "发送回复" : "记录回复"}
            </>
          )}
        </button>
      </div>
    </form>
  );
});
