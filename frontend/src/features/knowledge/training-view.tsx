// The training page: the knowledge entries that steer replies, filtered by
// store, library and search text, and the questions the AI was unsure about.
import { useCallback, useEffect, useMemo, useState } from "react";
import { MessageSquarePlus, Pencil, Plus, Trash2 } from "lucide-react";
import { EmptyState } from "../../components/empty-state";
import { IconButton } from "../../components/icon-button";
import { InlineNotice } from "../../components/inline-notice";
import { PageHeader } from "../../components/page-header";
import { StatusBadge } from "../../components/status-badge";
import { useWindowedRows } from "../../components/windowed-rows";
import { formatDateTime, formatRelativeTime } from "../../lib/format-time";
import { LinkedText } from "../../lib/linked-text";
import type { KnowledgeEntry, LearningCandidate } from "../../lib/snapshot/knowledge";
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import { KnowledgeEditor } from "./knowledge-editor";
import { KnowledgeFigures } from "./knowledge-figures";
import {
  candidateDraft,
  candidatesInScope,
  entriesInScope,
  entryDraft,
  entryScopeLine,
  kAllStores,
  knowledgeKindBadge,
  listedEntries,
  newKnowledgeDraft,
  type KnowledgeDraft,
} from "./knowledge-rules";

export interface TrainingViewProps {
  snapshot: AppSnapshot;
  onUpsert: (input: KnowledgeDraft) => Promise<unknown>;
  onDelete: (knowledgeId: string) => Promise<void>;
}

type Editing = { initial: KnowledgeDraft; candidate: LearningCandidate | null } | null;

function EntryRow({ entry, snapshot, onEdit, onDelete }: { entry: KnowledgeEntry; snapshot: AppSnapshot; onEdit: () => void; onDelete: () => void }) {
  const kind = knowledgeKindBadge(entry.knowledge_type);
  const freeform = kind.label === "自由知识";
  const coaching = entry.knowledge_type === "COACHING" || entry.knowledge_type === "PRINCIPLE";
  return (
    <li className="kn-row kn-row--entry" data-row-key={entry.id}>
      <div className="kn-row__main">
        <div className="kn-row__line">
          <span className="kn-row__title">{freeform ? entry.question : entry.title}</span>
          <StatusBadge tone={kind.tone}>{kind.label}</StatusBadge>
          <StatusBadge tone={entry.approved ? "green" : "amber"}>{entry.approved ? "已生效" : "待确认"}</StatusBadge>
          {freeform ? null : <StatusBadge>{entry.category}</StatusBadge>}
        </div>
        <span className="kn-row__meta">{entryScopeLine(entry, snapshot.stores)}</span>
        {entry.knowledge_type === "PRODUCT" ? <span className="kn-row__meta">{`适用产品：${entry.product_title ?? ""}`}</span> : null}
        {!freeform && entry.question ? (
          <p className="kn-row__excerpt">
            <LinkedText text={entry.question} />
          </p>
        ) : null}
        <p className="kn-row__excerpt">
          {coaching && entry.guidance ? (
            <>
              {entry.knowledge_type === "PRINCIPLE" ? "给 AI 的规则" : "给 AI 的要求"}：<LinkedText text={entry.guidance} />
            </>
          ) : (
            <LinkedText text={entry.answer} />
          )}
        </p>
        {entry.incorrect_reply ? (
          <p className="kn-row__excerpt kn-row__excerpt--muted">
            原错误回答：<LinkedText text={entry.incorrect_reply} />
          </p>
        ) : null}
        <small className="kn-row__meta">
          {`${freeform ? "语义检索已建立" : `关键词：${entry.keywords || "自动分析"}`} · 更新于 ${formatDateTime(entry.updated_at)}`}
        </small>
      </div>
      <div className="kn-row__actions">
        <IconButton label="编辑知识" icon={<Pencil size={16} />} onClick={onEdit} />
        <IconButton label="删除知识" tone="danger" icon={<Trash2 size={16} />} onClick={onDelete} />
      </div>
    </li>
  );
}

/** An entry's height before any was measured. */
const kEntryEstimatePx = 150;

/** The entries of a long list are rendered only near the part of the page in view. */
function EntryRows({
  entries,
  snapshot,
  onEdit,
  onDelete,
}: {
  entries: readonly KnowledgeEntry[];
  snapshot: AppSnapshot;
  onEdit: (entry: KnowledgeEntry) => void;
  onDelete: (entry: KnowledgeEntry) => void;
}) {
  const keyAt = useCallback((index: number) => entries[index].id, [entries]);
  const { listRef, slots } = useWindowedRows<HTMLUListElement>({ count: entries.length, keyAt, estimatePx: kEntryEstimatePx });
  return (
    <ul ref={listRef} className="kn-rows">
      {slots.map((slot) => {
        if (slot.kind === "gap") return <li key={slot.key} aria-hidden="true" style={{ height: slot.height }} />;
        const entry = entries[slot.index];
        return <EntryRow key={entry.id} entry={entry} snapshot={snapshot} onEdit={() => onEdit(entry)} onDelete={() => onDelete(entry)} />;
      })}
    </ul>
  );
}

export function TrainingView({ snapshot, onUpsert, onDelete }: TrainingViewProps) {
  const stores = snapshot.stores;
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState(kAllStores);
  const [library, setLibrary] = useState("ALL");
  const [editing, setEditing] = useState<Editing>(null);

  useEffect(() => {
    if (filter !== kAllStores && !stores.some((store) => store.id === filter)) setFilter(kAllStores);
  }, [stores, filter]);

  const entries = snapshot.knowledge ?? [];
  const scoped = entriesInScope(entries, filter);
  const listed = useMemo(
    () => listedEntries(snapshot.knowledge ?? [], filter, library, search),
    [snapshot.knowledge, filter, library, search],
  );
  const candidates = candidatesInScope(snapshot.learning_candidates ?? [], filter);
  const scopeName = filter === kAllStores ? "全部店铺（全店通用）" : (stores.find((store) => store.id === filter)?.name ?? "未选择店铺");
  const refined = scoped.filter((entry) => entry.approved && (entry.knowledge_type === "COACHING" || entry.knowledge_type === "PRINCIPLE")).length;
  const usable = scoped.filter((entry) => entry.approved).length;

  const save = async (record: KnowledgeDraft) => {
    await onUpsert(record);
    setFilter(record.store_id || kAllStores);
    setEditing(null);
  };

  return (
    <section className="kn-page">
      <PageHeader
        title="培训学习"
        description="把你希望 AI 怎么做写在这里：这类问题怎么答、有哪些要求、哪些话不能说。保存后立即用于该店铺后面的回复。"
        actions={
          <button
            type="button"
            className="kn-button kn-button--primary"
            onClick={() => setEditing({ initial: newKnowledgeDraft(filter, stores), candidate: null })}
          >
            <Plus size={15} aria-hidden="true" /> 教 AI 一条
          </button>
        }
      />
      <div className="kn-toolbar">
        <select className="kn-input" aria-label="适用店铺" value={filter} onChange={(event) => setFilter(event.target.value)}>
          <option value={kAllStores}>全部店铺（全店通用）</option>
          {stores.map((store) => (
            <option key={store.id} value={store.id}>
              {store.name}
            </option>
          ))}
        </select>
        <select className="kn-input" aria-label="知识库" value={library} onChange={(event) => setLibrary(event.target.value)}>
          <option value="ALL">全部</option>
          <option value="FREEFORM">自由知识库</option>
          <option value="PRODUCT">产品知识库</option>
        </select>
        <input
          type="search"
          className="kn-input kn-input--grow"
          aria-label="搜索知识"
          placeholder="搜索产品、问题、回答、思路或关键词"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <StatusBadge tone="green">{`${listed.filter((entry) => entry.approved).length} 已生效`}</StatusBadge>
        {candidates.length > 0 ? <StatusBadge tone="amber">{`${candidates.length} 待学习`}</StatusBadge> : null}
      </div>
      <InlineNotice
        tone="info"
        className="kn-notice"
        text={
          filter === kAllStores
            ? "这里显示全店通用的培训（以后新增的店铺也自动适用）。要看某个店单独的培训，在上面的下拉里选那家店。"
            : `这里显示“${scopeName}”的培训，包含全店通用内容和这家店单独加的内容。`
        }
      />
      <div className="kn-training">
        <section className="kn-panel kn-training__list" aria-label="培训内容">
          {listed.length === 0 ? (
            search.trim() !== "" || library !== "ALL" ? (
              <EmptyState title="没有找到知识" text="换个关键词，或添加新的问答。" />
            ) : (
              <EmptyState title="还没有培训内容" text="添加一条问答，AI 就会按它回答客户。" />
            )
          ) : (
            <EntryRows
              entries={listed}
              snapshot={snapshot}
              onEdit={(entry) => setEditing({ initial: entryDraft(entry), candidate: null })}
              onDelete={(entry) => void onDelete(entry.id).catch(() => undefined)}
            />
          )}
        </section>
        <aside className="kn-panel kn-training__side" aria-label="AI 还不确定的问题">
          <h2 className="kn-panel__title">AI 还不确定的问题</h2>
          <p className="kn-panel__text">{`${scopeName} · 补充一次答案后 AI 就会记住`}</p>
          <KnowledgeFigures
            threeColumns
            figures={[
              [refined, "已完善"],
              [usable, "可用知识"],
              [candidates.length, "待确认"],
            ]}
          />
          {candidates.length === 0 ? (
            <EmptyState title="暂无待确认问题" text="已确认知识会继续用于相似咨询" />
          ) : (
            <ul className="kn-rows">
              {candidates.slice(0, 6).map((candidate) => (
                <li key={candidate.id} className="kn-candidate-row">
                  <span className="kn-row__title">
                    <LinkedText text={candidate.question} />
                  </span>
                  <p className="kn-row__excerpt kn-row__excerpt--muted">
                    <LinkedText text={candidate.ai_reply} />
                  </p>
                  <small className="kn-row__meta">
                    {`${candidate.reason}${candidate.occurrence_count > 1 ? ` · 出现 ${candidate.occurrence_count} 次` : ""} · ${formatRelativeTime(candidate.last_seen_at)}`}
                  </small>
                  <button
                    type="button"
                    className="kn-button kn-button--ghost"
                    onClick={() => setEditing({ initial: candidateDraft(candidate), candidate })}
                  >
                    <MessageSquarePlus size={14} aria-hidden="true" /> 补充答案
                  </button>
                </li>
              ))}
            </ul>
          )}
          <p className="kn-field__hint">未确认候选不会进入客户回复</p>
        </aside>
      </div>
      {editing ? (
        <KnowledgeEditor
          initial={editing.initial}
          candidate={editing.candidate}
          stores={stores}
          onSave={save}
          onClose={() => setEditing(null)}
        />
      ) : null}
    </section>
  );
}
