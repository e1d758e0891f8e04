// The composer's text follows the shown conversation: whenever the
// conversation or its prepared draft changes, the text becomes that draft and
// any sending flag is dropped, even over what the seller had typed, so the
// box always starts from the newest suggestion. Pure functions; the composer
// component keeps the state.

export interface ComposerState {
  /** Which conversation and draft the text was started from. */
  origin: string;
  text: string;
  sending: boolean;
}

/** Identifies one conversation together with one version of its draft. */
export function composerOrigin(conversationId: string, draft: string | null | undefined): string {
  return JSON.stringify([conversationId, draft ?? ""]);
}

/**
 * The composer state for the conversation and draft now shown: the same
 * object while they are unchanged, else a fresh state holding the draft.
 */
export function followDraft(
  state: ComposerState | null,
  conversationId: string,
  draft: string | null | undefined,
): ComposerState {
  const origin = composerOrigin(conversationId, draft);
  if (state && state.origin === origin) return state;
  return { origin, text: draft ?? "", sending: false };
}

/** Submitting needs a non-blank text and no send in flight. */
export function canSubmit(state: Pick<ComposerState, "text" | "sending">): boolean {
  return !state.sending && state.text.trim() !== "";
}
