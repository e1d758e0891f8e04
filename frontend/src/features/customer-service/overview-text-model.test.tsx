// @vitest-environment jsdom
// The overview of a home whose stores the background cycle stopped because no
// text model serves customers (a key removed, say): a login would start none of
// them, so neither the store rows nor the banner send the seller to log in.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { reactTestRoot } from "../../lib/react-test-root";
import { OverviewView } from "./overview-view";
import { kTextModelMissingMessage } from "./service-view/store-bar-state";
import { testAccount as account, testStats as stats, testStore as store } from "./test-snapshot";
import type { AppSnapshot, OperationsSnapshot, StoreSummary } from "../../lib/snapshot/app-snapshot";
import type { ViewId } from "../../lib/view-id";

const page = reactTestRoot();

function show(stores: StoreSummary[], alerts: number): (view: ViewId) => void {
  const onNavigate = vi.fn<(view: ViewId) => void>();
  const snapshot = { stats: stats({ adapter_alerts: alerts }), stores, conversations: [], messages: [] } as unknown as AppSnapshot;
  const operations = {
    accounts: stores.map((entry) => account({ id: `a-${entry.id}`, store_id: entry.id })),
  } as unknown as OperationsSnapshot;
  act(() =>
    page.root.render(
      <OverviewView snapshot={snapshot} operations={operations} textAiReady={false} onNavigate={onNavigate} onToggleStore={() => {}} />,
    ),
  );
  return onNavigate;
}

const stoppedForModel = (id: string) =>
  store({ id, runtime_state: "BLOCKED", can_start: false, health_message: kTextModelMissingMessage });

function banner(): HTMLButtonElement {
  return page.host.querySelector<HTMLButtonElement>(".overview-alert")!;
}

function healthLines(): string[] {
  return Array.from(page.host.querySelectorAll(".overview-store__health"), (line) => line.textContent ?? "");
}

describe("the overview while no text model serves customers", () => {
  it("names the missing text model on each stopped store and sends the banner to the AI service", () => {
    const onNavigate = show([stoppedForModel("s1"), stoppedForModel("s2")], 2);
    expect(healthLines()).toEqual(Array(2).fill("文字模型未接入，请到「AI 服务」接入并通过连接测试"));
    expect(banner().textContent).toBe("2 个店铺需要处理 请先在「AI 服务」接入文字模型并通过连接测试。");
    act(() => banner().click());
    expect(onNavigate).toHaveBeenCalledWith("ai_service");
  });

  it("keeps the login words for a store stopped for another reason, and on the banner when it is among them", () => {
    const lapsed = store({ id: "s2", runtime_state: "BLOCKED", can_start: false, health_message: "登录已失效" });
    const onNavigate = show([stoppedForModel("s1"), lapsed], 2);
    expect(healthLines()).toEqual(["文字模型未接入，请到「AI 服务」接入并通过连接测试", "请重新登录或检查店铺连接"]);
    expect(banner().textContent).toBe("2 个店铺需要处理 请重新登录或检查店铺连接。");
    act(() => banner().click());
    expect(onNavigate).toHaveBeenCalledWith("inbox");
  });
});
