// The runtime figures of the advanced diagnostics say what the supervisor
// answered, nothing before it has answered, and no wait in the browser demo
// that has none.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import type { RuntimeSupervisorStatus } from "../../lib/snapshot/knowledge";
import { RuntimeFigures } from "./settings-view";

const text = (runtime: RuntimeSupervisorStatus | null, desktop = true) =>
  renderToStaticMarkup(<RuntimeFigures runtime={runtime} desktop={desktop} />).replace(/<[^>]+>/g, "|");

describe("runtime figures", () => {
  it("claims no counts and no quiet before the supervisor answered", () => {
    const shown = text(null);
    expect(shown).toContain("后台运行状态尚未读到");
    expect(shown).not.toContain("当前没有后台诊断告警");
    expect(shown).not.toContain("0 待执行");
  });

  it("promises the browser demo, which has no supervisor, no refresh", () => {
    const shown = text(null, false);
    expect(shown).toContain("浏览器演示没有后台服务");
    expect(shown).not.toContain("稍后会自动刷新");
  });

  it("shows the answered counts and warnings", () => {
    const runtime: RuntimeSupervisorStatus = {
      system_status: "needs_action",
      last_heartbeat: "",
      execution: { worker_status: "degraded", executor_status: "ok", active_locks: 1, execution_log_count: 4 },
      outbox_counts: { pending: 2, executing: 0, failed: 1 },
      receipt_counts: { confirmed: 5, unknown: 1, failed: 0 },
      task_counts: { total: 9, running: 0, failed: 1 },
      warnings: [{ task_id: "t1", created_at: "2026-12-21T20:00:00Z", message: "任务执行结果未知" }],
    };
    const shown = text(runtime);
    expect(shown).toContain("|需要处理|");
    expect(shown).toContain("|2 待执行|");
    expect(shown).toContain("|5 已核验|");
    expect(shown).toContain("任务执行结果未知");
    expect(shown).not.toContain("当前没有后台诊断告警");
  });
});
