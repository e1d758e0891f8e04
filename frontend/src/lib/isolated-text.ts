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

// Marks a screen draws as nothing: the soft hyphen, the Arabic letter mark,
// the Mongolian vowel separator, zero-width spaces and joiners, the
// direction marks, embeddings, overrides and isolates, the word joiner and
// invisible operators, and the zero-width no-break space.
const kInvisibleMark = /[\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/gu;

/**
 * A text as the screen shows it, for finding the words the seller reads:
 * each right-to-left override's run (up to its end mark, a line break or
 * the text's end) turned round, "\u202e款退要我" reading "我要退款", and
 * the marks drawn as nothing left out, "退\u200b款" reading "退款".
 */
export function textAsShown(text: string): string {
  if (!/[\u00ad\u061c\u180e\u200b-\u206f\ufeff]/u.test(text)) return text;
  const points = [...text];
  let shown = "";
  for (let at = 0; at < points.length; ) {
    if (points[at] !== "\u202e") {
      shown += points[at++];
      continue;
    }
    const start = ++at;
    let end = start;
    for (let depth = 1; end < points.length; end += 1) {
      const point = points[end];
      if (point === "\n" || point === "\r" || point === "\u2029") break;
      if (point === "\u202a" || point === "\u202b" || point === "\u202d" || point === "\u202e") depth += 1;
      if (point === "\u202c" && --depth === 0) break;
    }
    shown += points.slice(start, end).reverse().join("");
    at = end;
  }
  return shown.replace(kInvisibleMark, "");
}
