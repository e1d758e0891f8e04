// @vitest-environment jsdom
// The overview of a home whose stores the seller switched off after logging
// in (for the night, say): their logins are verified and each could start at
// once, so nothing on the screen sends the seller to log in again.
import { act } from "react";
import { describe, expect, it } from "vitest";
import { reactTestRoot } from "../../lib/react-test-root";
import { OverviewView } from "./overview-view";
import { testAccount as account, testStats as stats, testStore as store } from "./test-snapshot";
import type { AppSnapshot, OperationsSnapshot, PlatformAccountView, StoreSummary } from "../../lib/snapshot/app-snapshot";

const page = reactTestRoot();

// What the stop leaves: the store STOPPED with the stop's words, the account untouched.
const switchedOff = (id: string) =>
  store({ id, platform: "拼多多", runtime_state: "STOPPED", status: "stopped", can_start: true, health_message: "本机已停止店铺运行" });

function show(stores: StoreSummary[], accounts: PlatformAccountView[], alerts: number): void {
  const snapshot = { stats: stats({ adapter_alerts: alerts }), stores, conversations: [], messages: [] } as unknown as AppSnapshot;
  const operations = { accounts } as unknown as OperationsSnapshot;
  act(() =>
    page.root.render(
      <OverviewView snapshot={snapshot} operations={operations} textAiReady onNavigate={() => {}} onToggleStore={() => {}} />,
    ),
  );
}

// The operations snapshot spells the login status in lower case.
const loggedIn = (id: string, storeId: string) =>
  account({ id, store_id: storeId, platform: "拼多多", verification_state: "VERIFIED", login_status: "logged_in" });

const texts = (selector: string) => Array.from(page.host.querySelectorAll(selector), (node) => node.textContent ?? "");

describe("stores switched off with their logins verified", () => {
  it("read as stopped, not as needing a login, on the rows and the banner", () => {
    const stores = [switchedOff("s1"), switchedOff("s2")];
    show(stores, [loggedIn("a1", "s1"), loggedIn("a2", "s2")], 2);
    expect(texts(".overview-store__status .status-badge")).toEqual(["已停止", "已停止"]);
    expect(texts(".overview-store__health")).toEqual(Array(2).fill("店铺已登录，开启接待后即可开始工作"));
    expect(texts(".overview-alert")).toEqual(["2 个店铺需要处理 店铺已登录但未开启接待，可在下方开启。"]);
  });

  it("keep the login words for a store whose login lapsed beside them", () => {
    const lapsed = store({ id: "s2", platform: "拼多多", runtime_state: "STOPPED", can_start: false, health_message: "登录已失效" });
    const stores = [switchedOff("s1"), lapsed];
    show(stores, [loggedIn("a1", "s1"), account({ id: "a2", store_id: "s2", platform: "拼多多", verification_state: "EXPIRED", login_status: "expired" })], 2);
    expect(texts(".overview-store__status .status-badge")).toEqual(["已停止", "需要登录"]);
    expect(texts(".overview-store__health")).toEqual(["店铺已登录，开启接待后即可开始工作", "登录后即可开始工作"]);
    expect(texts(".overview-alert")).toEqual(["2 个店铺需要处理 请重新登录或检查店铺连接。"]);
  });
});
