// Text that came from outside (platform pages, stored tasks, a seller's
// notes) shown as text. Only http and https addresses inside it become
// links, and a link never navigates the main window: a click hands the
// address to `onOpenLink`, which opens it in the system browser.
import type { MouseEvent } from "react";

export type TextPart = { kind: "text"; text: string } | { kind: "link"; text: string };

// An address runs up to a blank, a quote or angle bracket, or a full-width
// punctuation mark that ends a Chinese sentence.
const kAddress = /https?:\/\/[^\s"'<>，。；！？、）】》]+/giu;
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

export interface LinkedTextProps {
  text: string;
  onOpenLink: (address: string) => void;
}

export function LinkedText({ text, onOpenLink }: LinkedTextProps) {
  const parts = splitLinks(String(text ?? ""));
  return (
    <>
      {parts.map((part, index) =>
        part.kind === "text" ? (
          part.text
        ) : (
          <a
            key={index}
            className="ap-link"
            href={part.text}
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
