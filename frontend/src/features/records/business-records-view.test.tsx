// @vitest-environment jsdom
// What the records page says when its table is empty: a search is blamed
// only when there are records it looked through, and the count line names
// how many of the newest records the page holds.
import { act } from "react";
import { expect, it } from "vitest";
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import type { AuditEntry } from "../../lib/snapshot/knowledge";
import { reactTestRoot } from "../../lib/react-test-root";
import { BusinessRecordsView } from "./business-records-view";

const testRoot = reactTestRoot();

const entry = (id: string, summary: string): AuditEntry => ({
  id,
  created_at: "2026-12-16T10:00:00+08:00",
  summary,
  event_type: "store.created",
  store_name: "甲店",
  conversation_name: "",
  source: null,
  decision: "ignored",
  confidence: null,
});

function render(audit: AuditEntry[], typed: string): string {
  act(() => testRoot.root.render(<BusinessRecordsView snapshot={{ audit } as unknown as AppSnapshot} />));
  const field = document.querySelector(".records-toolbar input") as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(field, typed);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return testRoot.host.textContent ?? "";
}

const two = [entry("a", "创建了新的本地店铺实例"), entry("b", "店铺设置已更新")];

it.each([
  // No records at all: nothing to search, whatever was typed.
  { audit: [], typed: "退款", shows: ["还没有业务记录"], hides: ["没有匹配的记录", "最近 0 条"] },
  // Records the search missed, a search of blanks included.
  { audit: two, typed: "   ", shows: ["没有匹配的记录", "只在最近 2 条记录中查找", "最近 2 条记录中的 0 条"], hides: ["还没有业务记录"] },
  { audit: two, typed: "退款", shows: ["没有匹配的记录", "最近 2 条记录中的 0 条"], hides: ["还没有业务记录"] },
  { audit: two, typed: "设置", shows: ["最近 2 条记录中的 1 条", "店铺设置已更新"], hides: ["没有匹配的记录"] },
  { audit: two, typed: "", shows: ["最近 2 条记录"], hides: ["没有匹配的记录", "还没有业务记录", "记录中的"] },
])("with $audit.length records and $typed typed", ({ audit, typed, shows, hides }) => {
  const text = render(audit, typed);
  for (const words of shows) expect(text).toContain(words);
  for (const words of hides) expect(text).not.toContain(words);
});
