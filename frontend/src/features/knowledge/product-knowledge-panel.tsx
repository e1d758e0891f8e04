// The product knowledge sheets of the products shown: figures, one row per
// sheet, and the editor that analyses pasted text and confirms its facts.
import { memo, useMemo, useState } from "react";
import { Check, Pencil, Plus, Trash2 } from "lucide-react";
import { EmptyState } from "../../components/empty-state";
import { IconButton } from "../../components/icon-button";
import { StatusBadge } from "../../components/status-badge";
import { formatDateTime } from "../../lib/format-time";
import { LinkedText } from "../../lib/linked-text";
import type { ProductKnowledgeRecord, ProductRecord } from "../../lib/snapshot/knowledge";
import { KnowledgeFigures } from "./knowledge-figures";
import { sheetExcerpt } from "./knowledge-rules";
import { ProductKnowledgeEditor } from "./product-knowledge-editor";
import type { ProductKnowledgeHandlers } from "./product-library-view";

export interface ProductKnowledgePanelProps extends ProductKnowledgeHandlers {
  products: readonly ProductRecord[];
  sheets: readonly ProductKnowledgeRecord[];
}

interface SheetRowProps {
  sheet: ProductKnowledgeRecord;
  productTitle: string | undefined;
  onEdit: (sheet: ProductKnowledgeRecord) => void;
  onDelete: (knowledgeId: string) => Promise<void>;
}

function sameSheetRow(before: SheetRowProps, after: SheetRowProps): boolean {
  const a = before.sheet;
  const b = after.sheet;
  return (
    before.productTitle === after.productTitle &&
    before.onEdit === after.onEdit &&
    before.onDelete === after.onDelete &&
    a.id === b.id &&
    a.name === b.name &&
    a.status === b.status &&
    a.knowledge_version === b.knowledge_version &&
    a.category === b.category &&
    a.updated_at === b.updated_at &&
    a.raw_content === b.raw_content &&
    (a.items?.length ?? 0) === (b.items?.length ?? 0) &&
    JSON.stringify(a.items) === JSON.stringify(b.items)
  );
}

// A poll brings new objects for every sheet; a row redraws only when what it shows changed.
const SheetRow = memo(function SheetRow({ sheet, productTitle, onEdit, onDelete }: SheetRowProps) {
  const isConfirmed = sheet.status === "confirmed";
  return (
    <li className="kn-row kn-row--sheet">
      <div className="kn-row__main">
        <div className="kn-row__line">
          <span className="kn-row__title">{sheet.name}</span>
          <StatusBadge tone={isConfirmed ? "green" : "amber"}>{isConfirmed ? "已确认" : "待人工确认"}</StatusBadge>
          <StatusBadge>{`版本 ${sheet.knowledge_version}`}</StatusBadge>
        </div>
        <span className="kn-row__meta">
          {`${productTitle || sheet.category || "未关联商品"} · ${sheet.items?.length ?? 0} 条事实 · 更新于 ${formatDateTime(sheet.updated_at)}`}
        </span>
        <p className="kn-row__excerpt">
          <LinkedText text={sheetExcerpt(sheet.raw_content)} />
        </p>
      </div>
      <div className="kn-row__actions">
        <button type="button" className="kn-button" onClick={() => onEdit(sheet)}>
          {isConfirmed ? <Pencil size={14} aria-hidden="true" /> : <Check size={14} aria-hidden="true" />}
          {isConfirmed ? " 修改" : " 确认"}
        </button>
        <IconButton
          label="删除产品知识"
          tone="danger"
          icon={<Trash2 size={16} />}
          onClick={() => void onDelete(sheet.id).catch(() => undefined)}
        />
      </div>
    </li>
  );
}, sameSheetRow);

export function ProductKnowledgePanel({ products, sheets, ...handlers }: ProductKnowledgePanelProps) {
  // "new" for a new sheet, a sheet to edit, or closed.
  const [editing, setEditing] = useState<ProductKnowledgeRecord | "new" | null>(null);
  const titles = useMemo(() => new Map(products.map((product) => [product.id, product.title])), [products]);
  const needsReview = sheets.filter((sheet) => sheet.status === "needs_review").length;
  const confirmed = sheets.filter((sheet) => sheet.status === "confirmed").length;
  const facts = sheets.reduce((sum, sheet) => sum + (sheet.items?.length ?? 0), 0);

  return (
    <section className="kn-panel" aria-label="产品知识大脑">
      <div className="kn-panel__head">
        <div>
          <h2 className="kn-panel__title">商品资料</h2>
          <p className="kn-panel__text">把产品资料整理成可核验事实；已确认并关联店铺商品的内容可用于客服回复，未确认内容不会进入客户答复。</p>
        </div>
        <button type="button" className="kn-button kn-button--primary" onClick={() => setEditing("new")}>
          <Plus size={15} aria-hidden="true" /> 添加产品资料
        </button>
      </div>
      <KnowledgeFigures
        figures={[
          [sheets.length, "份产品知识"],
          [needsReview, "待人工确认"],
          [confirmed, "已确认"],
          [facts, "条结构化事实"],
        ]}
      />
      {sheets.length === 0 ? (
        <EmptyState title="还没有产品知识" text="导入一段产品资料，自动整理后逐条确认。" />
      ) : (
        <ul className="kn-rows">
          {sheets.map((sheet) => (
            <SheetRow
              key={sheet.id}
              sheet={sheet}
              productTitle={sheet.product_id ? titles.get(sheet.product_id) : undefined}
              onEdit={setEditing}
              onDelete={handlers.onDeleteProductKnowledge}
            />
          ))}
        </ul>
      )}
      {editing ? (
        <ProductKnowledgeEditor
          sheet={editing === "new" ? null : editing}
          products={products}
          onAnalyze={handlers.onAnalyzeProductKnowledge}
          onSave={handlers.onSaveProductKnowledge}
          onClose={() => setEditing(null)}
        />
      ) : null}
    </section>
  );
}
