// Text that came from outside the program (audit summaries, release notes,
// knowledge and product texts, model replies) shown as plain text. Only
// http(s) addresses become links; they open in a new browser window with no
// opener, never in the main window. Nothing is ever read as markup.
import type { MouseEvent } from "react";

export type TextPart = { kind: "text"; text: string } | { kind: "link"; text: string; href: string };

const kAddress = /https?:\/\/[^\s<>"'，。；！？、）】]+/gi;

/** Splits a text into plain runs and http(s) addresses, in order. */
export function splitLinks(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let last = 0;
  for (const match of text.matchAll(kAddress)) {
    const start = match.index ?? 0;
    if (start > last) parts.push({ kind: "text", text: text.slice(last, start) });
    parts.push({ kind: "link", text: match[0], href: match[0] });
    last = start + match[0].length;
  }
  if (last < text.length) parts.push({ kind: "text", text: text.slice(last) });
  return parts;
}

function openOutside(event: MouseEvent<HTMLAnchorElement>, href: string): void {
  event.preventDefault();
  window.open(href, "_blank", "noopener,noreferrer");
}

export function LinkedText({ text }: { text: string | null | undefined }) {
  return (
    <>
      {splitLinks(text ?? "").map((part, index) =>
        part.kind === "text" ? (
          part.text
        ) : (
          <a key={index} href={part.href} target="_blank" rel="noopener noreferrer" onClick={(event) => openOutside(event, part.href)}>
            {part.text}
          </a>
        ),
      )}
    </>
  );
}
