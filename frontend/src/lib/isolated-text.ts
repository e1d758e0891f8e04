// Outside text (a buyer's name, a product title from a platform page or an
// ERP) set into a sentence of the program's own. Direction marks in it (a
// right-to-left override, an isolate left open) would otherwise run on past
// the outside text and turn the program's words around, so that the
// sentence reads differently from what it says. Such a text is wrapped in a
// first-strong isolate, which closes every mark opened inside it; a stray
// isolate end in the text, which would close the wrapper early, is dropped.
// A text without direction marks is returned as it is.

const kDirectionMark = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;
const kIsolateStart = new Set(["\u2066", "\u2067", "\u2068"]);
const kIsolateEnd = "\u2069";

export function isolatedText(text: string): string {
  if (!kDirectionMark.test(text)) return text;
  let open = 0;
  let kept = "";
  for (const character of text) {
    if (kIsolateStart.has(character)) open += 1;
    else if (character === kIsolateEnd) {
      if (open === 0) continue;
      open -= 1;
    }
    kept += character;
  }
  return `\u2068${kept}\u2069`;
}
