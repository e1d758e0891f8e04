// Text that came from outside the program (platform pages, stored tasks,
// audit summaries, release notes, knowledge and product texts, a seller's
// notes) shown as plain text: nothing is ever read as markup. Only http(s)
// addresses become links, and a link never navigates the main window: a
// click hands the address to `onOpenLink`, or by default to the desktop
// program, which opens it in the system browser (in the browser demo, a new
// tab with no opener).
import type { MouseEvent } from "react";
import { callCommand, isDesktopMode } from "./ipc";

export type TextPart = { kind: "text"; text: string } | { kind: "link"; text: string };

// An address runs up to a blank, a quote or angle bracket, a full-width
// punctuation mark that ends a Chinese sentence, or a direction mark (which
// would draw the rest of it in another order than it opens).
const kAddress = /https?:\/\/[^\s"'<>，。；！？、）】》\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]+/giu;
// Closing punctuation that belongs to the sentence, not to the address.
const kTrailing = /[.,;:!?)\]]+$/u;

/** Splits a text into plain parts and http(s) addresses, in order. */
export function splitLinks(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const match of text.matchAll(kAddress)) {
    const start = match.index ?? 0;
    const address = match[0].replace(kTrailing, "");
    // "http://" alone has no host and stays text.
    if (address.length <= address.indexOf("//") + 2) continue;
    if (start > at) parts.push({ kind: "text", text: text.slice(at, start) });
    parts.push({ kind: "link", text: address });
    at = start + address.length;
  }
  if (at < text.length) parts.push({ kind: "text", text: text.slice(at) });
  return parts;
}

/** Opens an address outside the main window. */
export function openWebAddress(address: string): void {
  if (isDesktopMode()) {
    void callCommand("open_web_address", { address }).catch(() => undefined);
  } else {
    window.open(address, "_blank", "noopener,noreferrer");
  }
}

export interface LinkedTextProps {
  text: string | null | undefined;
  onOpenLink?: (address: string) => void;
}

export function LinkedText({ text, onOpenLink = openWebAddress }: LinkedTextProps) {
  const parts = splitLinks(String(text ?? ""));
  return (
    <>
      {parts.map((part, index) =>
        part.kind === "text" ? (
          part.text
        ) : (
          <a
            key={index}
            className="outside-link"
            href={part.text}
            // Laid out on its own from left to right: a direction mark in the
            // text around it never turns the address round on the screen.
            dir="ltr"
            rel="noreferrer noopener"
            onClick={(event: MouseEvent<HTMLAnchorElement>) => {
              event.preventDefault();
              onOpenLink(part.text);
            }}
            // A middle click would open the address in a window of the program's own browser.
            onAuxClick={(event: MouseEvent<HTMLAnchorElement>) => event.preventDefault()}
          >
            {part.text}
          </a>
        ),
      )}
    </>
  );
}
