import { describe, expect, it } from "vitest";
import { splitLinks } from "./linked-text";

describe("splitLinks", () => {
  it.each([
    ["无链接的文字", [{ kind: "text", text: "无链接的文字" }]],
    [
      "详见 https://rx.example.test/a?b=1，请核对。",
      [
        { kind: "text", text: "详见 " },
        { kind: "link", text: "https://rx.example.test/a?b=1" },
        { kind: "text", text: "，请核对。" },
      ],
    ],
    [
      "(see http://x.example.test/p).",
      [
        { kind: "text", text: "(see " },
        { kind: "link", text: "http://x.example.test/p" },
        { kind: "text", text: ")." },
      ],
    ],
    // Only http(s) addresses become links.
    ["javascript:alert(1) file:///etc/passwd ftp://x", [{ kind: "text", text: "javascript:alert(1) file:///etc/passwd ftp://x" }]],
    ["<a href=\"https://x.test\">", [{ kind: "text", text: "<a href=\"" }, { kind: "link", text: "https://x.test" }, { kind: "text", text: "\">" }]],
    ["只有 http:// 前缀", [{ kind: "text", text: "只有 http:// 前缀" }]],
    ["", []],
    ["HTTP://A.test", [{ kind: "link", text: "HTTP://A.test" }]],
    [
      "见 https://example.com/a?b=1，然后 javascript:alert(1) 与 file:///etc/passwd <b>x</b>",
      [
        { kind: "text", text: "见 " },
        { kind: "link", text: "https://example.com/a?b=1" },
        { kind: "text", text: "，然后 javascript:alert(1) 与 file:///etc/passwd <b>x</b>" },
      ],
    ],
  ])("%j", (text, parts) => {
    expect(splitLinks(text)).toEqual(parts);
  });
});
