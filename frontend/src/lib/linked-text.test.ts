import { describe, expect, it } from "vitest";
import { splitLinks } from "./linked-text";

describe("outside text links", () => {
  it("links only http(s) addresses and keeps the rest as text", () => {
    expect(splitLinks("见 https://example.com/a?b=1，然后 javascript:alert(1) 与 file:///etc/passwd <b>x</b>")).toEqual([
      { kind: "text", text: "见 " },
      { kind: "link", text: "https://example.com/a?b=1", href: "https://example.com/a?b=1" },
      { kind: "text", text: "，然后 javascript:alert(1) 与 file:///etc/passwd <b>x</b>" },
    ]);
    expect(splitLinks("")).toEqual([]);
    expect(splitLinks("HTTP://A.test")).toEqual([{ kind: "link", text: "HTTP://A.test", href: "HTTP://A.test" }]);
  });
});
