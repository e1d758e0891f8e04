// The product library and the training page under one tab bar. The tab
// choice is local and starts at the product library each time.
import { useState } from "react";
import { BookOpen, Package } from "lucide-react";
import type { ProductKnowledgeRecord, UpsertProductInput } from "../../lib/snapshot/knowledge";
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import type { KnowledgeDraft } from "./knowledge-rules";
import { ProductLibraryView, type ProductKnowledgeHandlers } from "./product-library-view";
import { TrainingView } from "./training-view";
import "./knowledge.css";

export interface CustomerToolsViewProps extends ProductKnowledgeHandlers {
  snapshot: AppSnapshot;
  productKnowledge: readonly ProductKnowledgeRecord[];
  onCreateProduct: (input: UpsertProductInput) => Promise<unknown>;
  onUpsertKnowledge: (input: KnowledgeDraft) => Promise<unknown>;
  onDeleteKnowledge: (knowledgeId: string) => Promise<void>;
}

export function CustomerToolsView(props: CustomerToolsViewProps) {
  const [tab, setTab] = useState<"products" | "training">("products");
  return (
    <div className="kn-tools">
      <div className="kn-tabs" role="tablist" aria-label="客服与商品功能">
        <button type="button" role="tab" aria-selected={tab === "products"} className="kn-tab" onClick={() => setTab("products")}>
          <Package size={15} aria-hidden="true" /> 产品库
        </button>
        <button type="button" role="tab" aria-selected={tab === "training"} className="kn-tab" onClick={() => setTab("training")}>
          <BookOpen size={15} aria-hidden="true" /> 培训学习
        </button>
      </div>
      {tab === "products" ? (
        <ProductLibraryView
          snapshot={props.snapshot}
          productKnowledge={props.productKnowledge}
          onCreateProduct={props.onCreateProduct}
          onAnalyzeProductKnowledge={props.onAnalyzeProductKnowledge}
          onSaveProductKnowledge={props.onSaveProductKnowledge}
          onDeleteProductKnowledge={props.onDeleteProductKnowledge}
        />
      ) : (
        <TrainingView snapshot={props.snapshot} onUpsert={props.onUpsertKnowledge} onDelete={props.onDeleteKnowledge} />
      )}
    </div>
  );
}
