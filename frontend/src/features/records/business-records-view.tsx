// The business records: a filterable table of the application snapshot's
// audit entries. It reads the snapshot and changes nothing.
import { useMemo, useState } from "react";
import { EmptyState } from "../../components/empty-state";
import { PageHeader } from "../../components/page-header";
import { StatusBadge } from "../../components/status-badge";
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import { formatDateTime } from "../../lib/format-time";
import { LinkedText } from "../../lib/linked-text";
import { auditDecisionBadge, auditEventLabel, auditSourceLabel, confidenceCell, filterAudit, kAuditDecisions } from "./audit-labels";
import "./records.css";

export interface BusinessRecordsViewProps {
  snapshot: AppSnapshot;
}

export function BusinessRecordsView({ snapshot }: BusinessRecordsViewProps) {
  const [search, setSearch] = useState("");
  const [decision, setDecision] = useState("ALL");
  const entries = useMemo(() => snapshot.audit ?? [], [snapshot.audit]);
  const listed = useMemo(() => filterAudit(entries, search, decision), [entries, search, decision]);

  return (
    <section className="records-view">
      <PageHeader
        title="业务记录"
        description="AI 员工做过的每一步都在这里：回复了哪些客户、哪一步转人工、什么时候改过设置。"
      />
      <div className="records-toolbar">
        <input
          type="search"
          className="records-input"
          aria-label="搜索业务记录"
          placeholder="搜索店铺、会话或决策来源"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select className="records-input" aria-label="决策" value={decision} onChange={(event) => setDecision(event.target.value)}>
          <option value="ALL">全部决策</option>
          {kAuditDecisions.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </div>
      {/* The snapshot holds the newest records only: the seller reads how many the page looks through. */}
      {entries.length > 0 ? (
        <p className="records-count">
          {listed.length === entries.length ? `最近 ${entries.length} 条记录` : `最近 ${entries.length} 条记录中的 ${listed.length} 条`}
        </p>
      ) : null}
      <div className="records-table-wrap">
        <table className="records-table">
          <thead>
            <tr>
              <th>时间</th>
              <th>做了什么</th>
              <th>店铺 / 会话</th>
              <th>处理方式</th>
              <th>把握度</th>
              <th>结果</th>
            </tr>
          </thead>
          <tbody>
            {listed.map((entry) => {
              const cell = confidenceCell(entry.confidence);
              const badge = auditDecisionBadge(entry.decision);
              return (
                <tr key={entry.id}>
                  <td className="records-time">{formatDateTime(entry.created_at)}</td>
                  <td>
                    <span className="records-main">
                      <LinkedText text={entry.summary} />
                    </span>
                    <small className="records-sub">{auditEventLabel(entry.event_type)}</small>
                  </td>
                  <td>
                    <span className="records-main">{entry.store_name}</span>
                    <small className="records-sub">{entry.conversation_name}</small>
                  </td>
                  <td>{auditSourceLabel(entry.source)}</td>
                  <td>
                    {cell ? (
                      <span className={`records-confidence records-confidence--${cell.level}`} title={cell.tooltip}>
                        <span className="records-confidence__track">
                          <span className="records-confidence__bar" style={{ width: `${cell.percent}%` }} />
                        </span>
                        <span className="records-confidence__text">{cell.text}</span>
                      </span>
                    ) : (
                      "-"
                    )}
                  </td>
                  <td>
                    <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {entries.length === 0 ? (
          // Nothing recorded yet: no search or filter is blamed for it.
          <EmptyState title="还没有业务记录" text="AI 员工接待、发送和审批后，每一步都会记在这里。" />
        ) : listed.length === 0 ? (
          <EmptyState title="没有匹配的记录" text={`只在最近 ${entries.length} 条记录中查找；换个关键词或决策筛选再试。`} />
        ) : null}
      </div>
    </section>
  );
}
