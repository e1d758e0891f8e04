// The product library: the stores' products, a field to add one, and the
// product knowledge panel for the products shown.
import { memo, useEffect, useMemo, useState } from "react";
import { LoaderCircle, Plus } from "lucide-react";
import { EmptyState } from "../../components/empty-state";
import { InlineNotice } from "../../components/inline-notice";
import { PageHeader } from "../../components/page-header";
import { StatusBadge } from "../../components/status-badge";
import { errorText } from "../../lib/ipc";
import type {
  ProductKnowledgeInput,
  ProductKnowledgeRecord,
  ProductKnowledgeSaveInput,
  UpsertProductInput,
} from "../../lib/snapshot/knowledge";
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import { acceptanceProduct, consideredSheets, kAllStores, listedProducts, productBadges, type ProductBadge } from "./knowledge-rules";
import { ProductKnowledgePanel } from "./product-knowledge-panel";

export interface ProductKnowledgeHandlers {
  onAnalyzeProductKnowledge: (input: ProductKnowledgeInput) => Promise<unknown>;
  onSaveProductKnowledge: (input: ProductKnowledgeSaveInput) => Promise<unknown>;
  onDeleteProductKnowledge: (knowledgeId: string) => Promise<void>;
}

export interface ProductLibraryViewProps extends ProductKnowledgeHandlers {
  snapshot: AppSnapshot;
  productKnowledge: readonly ProductKnowledgeRecord[];
  onCreateProduct: (input: UpsertProductInput) => Promise<unknown>;
}

const kNoSheet: ProductBadge = { label: "还没写资料", tone: "neutral" };

// A row redraws only when what it shows changed: a poll brings new objects
// for every product, most of them unchanged.
const ProductRow = memo(function ProductRow({ title, category, badge }: { title: string; category: string; badge: ProductBadge }) {
  return (
    <li className="kn-row">
      <div className="kn-row__main">
        <span className="kn-row__title">{title}</span>
        <span className="kn-row__meta">{category || "未分类"}</span>
      </div>
      <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>
    </li>
  );
}, (before, after) => before.title === after.title && before.category === after.category && before.badge.label === after.badge.label);

export function ProductLibraryView(props: ProductLibraryViewProps) {
  const { snapshot, productKnowledge, onCreateProduct } = props;
  const stores = snapshot.stores;
  const products = useMemo(() => snapshot.products ?? [], [snapshot.products]);
  const [filter, setFilter] = useState(kAllStores);
  const [target, setTarget] = useState(() => stores[0]?.id ?? "");
  const [name, setName] = useState("");
  const [category, setCategory] = useState("");
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState("");

  useEffect(() => {
    if (filter !== kAllStores && !stores.some((store) => store.id === filter)) setFilter(kAllStores);
    if (!stores.some((store) => store.id === target)) setTarget(stores[0]?.id ?? "");
  }, [stores, filter, target]);

  const storeId = filter === kAllStores ? target : filter;
  const canAdd = !adding && name.trim() !== "" && !(filter === kAllStores && !target);

  const add = async () => {
    if (!storeId || !name.trim() || adding) return;
    setAdding(true);
    setAddError("");
    try {
      await onCreateProduct(acceptanceProduct(storeId, name, category, Date.now()));
      setName("");
      setCategory("");
    } catch (error) {
      setAddError(errorText(error));
    } finally {
      setAdding(false);
    }
  };

  const listed = useMemo(() => listedProducts(products, filter), [products, filter]);
  const sheets = useMemo(() => consideredSheets(productKnowledge, products, filter), [productKnowledge, products, filter]);
  const badges = useMemo(() => productBadges(sheets), [sheets]);
  const store = stores.find((entry) => entry.id === filter);
  const scope = filter === kAllStores ? "全部店铺" : (store?.name ?? "未选择店铺");

  return (
    <section className="kn-page">
      <PageHeader title="产品库" description="先把商品建出来，再把卖点、规格、发货和售后写清楚；人工确认后 AI 才会用来回答客户。" />
      <div className="kn-toolbar">
        <select className="kn-input" aria-label="选择店铺" value={filter} onChange={(event) => setFilter(event.target.value)}>
          <option value={kAllStores}>全部店铺</option>
          {stores.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.name}
            </option>
          ))}
        </select>
        <input
          className="kn-input kn-input--grow"
          aria-label="商品名称"
          placeholder="输入商品名称，填好后点右边“添加商品”"
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) void add();
          }}
        />
        {filter === kAllStores ? (
          <select className="kn-input" aria-label="挂到哪个店铺" value={target} onChange={(event) => setTarget(event.target.value)}>
            {stores.map((entry) => (
              <option key={entry.id} value={entry.id}>{`挂到 ${entry.name}`}</option>
            ))}
          </select>
        ) : null}
        <input
          className="kn-input"
          aria-label="商品分类"
          placeholder="分类（可选）"
          value={category}
          onChange={(event) => setCategory(event.target.value)}
        />
        <button type="button" className="kn-button kn-button--primary" disabled={!canAdd} onClick={() => void add()}>
          {adding ? <LoaderCircle className="kn-spin" size={15} aria-hidden="true" /> : <Plus size={15} aria-hidden="true" />} 添加商品
        </button>
      </div>
      {addError ? <InlineNotice tone="warning" text={addError} className="kn-notice" /> : null}

      <section className="kn-panel" aria-label={filter === kAllStores ? "全部商品" : "本店商品"}>
        <h2 className="kn-panel__title">{filter === kAllStores ? "全部商品" : "本店商品"}</h2>
        <p className="kn-panel__text">{`${scope} · 共 ${listed.length} 个商品；有资料的商品 AI 才能回答具体参数。`}</p>
        {listed.length === 0 ? (
          <EmptyState
            title={filter === kAllStores ? "还没有商品" : "这家店还没有商品"}
            text="在上面的输入框写商品名称，点“添加商品”就会建好，然后补充资料。"
          />
        ) : (
          <ul className="kn-rows">
            {listed.map((product) => (
              <ProductRow key={product.id} title={product.title} category={product.category} badge={badges.get(product.id) ?? kNoSheet} />
            ))}
          </ul>
        )}
      </section>

      <ProductKnowledgePanel
        products={listed}
        sheets={sheets}
        onAnalyzeProductKnowledge={props.onAnalyzeProductKnowledge}
        onSaveProductKnowledge={props.onSaveProductKnowledge}
        onDeleteProductKnowledge={props.onDeleteProductKnowledge}
      />
    </section>
  );
}
