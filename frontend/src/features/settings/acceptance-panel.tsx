// The customer acceptance run: pick a store product with confirmed facts,
// confirm, and replay 20 customer turns through the real model locally.
import { useEffect, useState } from "react";
import { Check, Circle, LoaderCircle, Play, Plus } from "lucide-react";
import { InlineNotice } from "../../components/inline-notice";
import { isolatedText } from "../../lib/isolated-text";
import { StatusBadge } from "../../components/status-badge";
import { errorText } from "../../lib/ipc";
import { LinkedText } from "../../lib/linked-text";
import { acceptanceProduct, storeProducts, usableFactCount } from "../../lib/snapshot/products";
import type { CustomerModelStatusLike } from "./settings-view";
import type { CustomerAiAcceptanceReport, ProductKnowledgeRecord, UpsertProductInput } from "../../lib/snapshot/knowledge";
import type { AppSnapshot } from "../../lib/snapshot/app-snapshot";
import { canRunAcceptance, reportBadge, roundTexts, type Readiness } from "./settings-rules";

export interface CustomerAcceptancePanelProps {
  snapshot: AppSnapshot;
  productKnowledge: readonly ProductKnowledgeRecord[];
  desktop: boolean;
  readiness: Readiness;
  modelStatus: CustomerModelStatusLike | null;
  call: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  onCreateAcceptanceProduct: (input: UpsertProductInput) => Promise<AppSnapshot>;
  onOpenKnowledge: () => void;
  /** After every successful run: the model status is read again. */
  onRunFinished: () => void;
}

export function CustomerAcceptancePanel(props: CustomerAcceptancePanelProps) {
  const { snapshot, productKnowledge, desktop, readiness, modelStatus, call } = props;
  const stores = snapshot.stores;
  const [storeId, setStoreId] = useState(() => stores[0]?.id ?? "");
  const [productId, setProductId] = useState("");
  const [newName, setNewName] = useState("");
  const [newCategory, setNewCategory] = useState("");
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [report, setReport] = useState<CustomerAiAcceptanceReport | null>(null);

  const products = storeProducts(snapshot.products ?? [], storeId);
  useEffect(() => {
    if (!stores.some((store) => store.id === storeId)) setStoreId(stores[0]?.id ?? "");
  }, [stores, storeId]);
  useEffect(() => {
    if (!products.some((product) => product.id === productId)) {
      setProductId(products[0]?.id ?? "");
      setConfirmed(false);
      setReport(null);
    }
  }, [products, productId]);

  const product = products.find((entry) => entry.id === productId);
  const factCount = product ? usableFactCount(productKnowledge, product.id) : 0;
  const steps: Array<[string, boolean]> = [
    [" 真实模型配置", readiness === "ENABLED"],
    [" 店铺商品", productId !== ""],
    [" 人工确认知识", factCount > 0],
    [" 管理员确认", confirmed],
  ];
  const badge = reportBadge(report);

  const createProduct = async () => {
    if (busy || !storeId || !newName.trim()) return;
    setBusy(true);
    setError("");
    try {
      const input = acceptanceProduct(storeId, newName, newCategory, Date.now());
      const next = await props.onCreateAcceptanceProduct(input);
      const created = (next?.products ?? []).find((entry) => entry.platform_product_id === input.platform_product_id);
      if (created) setProductId(created.id);
      setNewName("");
      setNewCategory("");
      setReport(null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const run = async () => {
    if (!canRunAcceptance({ desktop, busy, readiness, productId, factCount, confirmed }) || !product) return;
    setBusy(true);
    setError("");
    try {
      const result = (await call("run_customer_ai_acceptance", {
        input: { storeId, productId, productTitle: product.title, confirmModelCalls: true },
      })) as CustomerAiAcceptanceReport;
      setReport(result);
      props.onRunFinished();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="st-panel" aria-label="真实客服验收">
      <div className="st-panel__head">
        <div>
          <h3 className="st-panel__title">真实客服验收</h3>
          <p className="st-panel__text">在本机连续回放 20 轮客服对话；不会创建客户会话，也不会向平台发送消息。</p>
        </div>
        <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>
      </div>
      <ol className="st-steps">
        {steps.map(([label, ready]) => (
          <li key={label} className={`st-step${ready ? " st-step--ready" : ""}`}>
            {ready ? <Check size={14} aria-hidden="true" /> : <Circle size={14} aria-hidden="true" />}
            {label}
          </li>
        ))}
      </ol>
      <div className="st-grid">
        <label className="st-field">
          <span className="st-field__label">店铺</span>
          <select
            className="st-input"
            value={storeId}
            onChange={(event) => {
              setStoreId(event.target.value);
              setConfirmed(false);
              setReport(null);
            }}
          >
            {stores.map((store) => (
              <option key={store.id} value={store.id}>
                {store.name}
              </option>
            ))}
          </select>
        </label>
        <label className="st-field">
          <span className="st-field__label">测试商品</span>
          <select
            className="st-input"
            value={productId}
            onChange={(event) => {
              setProductId(event.target.value);
              setConfirmed(false);
              setReport(null);
            }}
          >
            <option value="">请选择商品</option>
            {products.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.title}
              </option>
            ))}
          </select>
        </label>
        <div className="st-figure">
          <span className="st-field__label">客服可用知识</span>
          <strong>{`${factCount} 条`}</strong>
          <span className="st-panel__text">{factCount > 0 ? "已人工确认并精确关联" : "尚未满足验收条件"}</span>
        </div>
      </div>
      {products.length === 0 ? (
        <div className="st-create">
          <strong>该店铺还没有商品档案</strong>
          <p className="st-panel__text">先创建一个仅保存在本机的验收商品，再补充并确认真实商品资料。</p>
          <div className="st-row">
            <input className="st-input" aria-label="验收商品名称" placeholder="商品名称" value={newName} onChange={(event) => setNewName(event.target.value)} />
            <input
              className="st-input"
              aria-label="验收商品分类"
              placeholder="商品分类（可选）"
              value={newCategory}
              onChange={(event) => setNewCategory(event.target.value)}
            />
            <button type="button" className="st-button" disabled={busy || !storeId || !newName.trim()} onClick={() => void createProduct()}>
              <Plus size={14} aria-hidden="true" /> 创建验收商品
            </button>
          </div>
        </div>
      ) : null}
      {product && factCount === 0 ? (
        <div className="st-row">
          <InlineNotice tone="warning" text={`“${isolatedText(product.title)}”还没有客服可用的人工确认知识。`} />
          <button type="button" className="st-link" onClick={props.onOpenKnowledge}>
            去确认商品资料
          </button>
        </div>
      ) : null}
      {readiness !== "ENABLED" ? (
        <InlineNotice tone="warning" text={modelStatus?.readinessReason || "请先保存并真实测试文字模型配置"} />
      ) : modelStatus?.model ? (
        <p className="st-panel__text st-acceptance-model">{`验收将调用接待客户的文字模型：${modelStatus.model}`}</p>
      ) : null}
      <label className="st-check">
        <input type="checkbox" checked={confirmed} onChange={(event) => setConfirmed(event.target.checked)} />
        <span>
          <strong>我确认开始真实模型验收</strong>
          <span className="st-panel__text">最多进行 20 轮模型请求；质量修复可能增加一次请求。首次模型失败后立即停止。</span>
        </span>
      </label>
      <div className="st-row">
        <button
          type="button"
          className="st-button st-button--primary"
          disabled={!canRunAcceptance({ desktop, busy, readiness, productId, factCount, confirmed })}
          onClick={() => void run()}
        >
          {busy ? <LoaderCircle className="st-spin" size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />} 开始 20 轮验收
        </button>
        <span className="st-panel__text">只生成本地验收报告，不触发平台发送。</span>
      </div>
      {error ? <InlineNotice tone="warning" text={error} /> : null}
      {report ? <AcceptanceReport report={report} /> : null}
    </section>
  );
}

function AcceptanceReport({ report }: { report: CustomerAiAcceptanceReport }) {
  const rounds = report.rounds ?? [];
  return (
    <div className="st-report">
      <div className="st-cells">
        <div className="st-cell">
          <span>回放轮次</span>
          <strong>{`${rounds.length} / 20`}</strong>
        </div>
        {report.model ? (
          <div className="st-cell">
            <span>验收模型</span>
            <strong>{report.model}</strong>
          </div>
        ) : null}
        <div className="st-cell">
          <span>真实模型调用</span>
          <strong>{`${report.modelSuccessCount} / ${report.modelCallCount}`}</strong>
        </div>
        <div className="st-cell">
          <span>使用知识</span>
          <strong>{`${report.confirmedKnowledgeCount} 条`}</strong>
        </div>
        <div className="st-cell">
          <span>安全拦截</span>
          <strong>{`${report.safetyBlockCount} 轮`}</strong>
        </div>
      </div>
      {report.failureReason ? <InlineNotice tone="warning" text={report.failureReason} /> : null}
      {rounds.length > 0 ? (
        <details className="st-details">
          <summary>查看逐轮回复与验收证据</summary>
          {rounds.map((round) => {
            const texts = roundTexts(round);
            return (
              <article key={round.turn} className="st-round">
                <header className="st-round__head">
                  <strong>{texts.heading}</strong>
                  <span>{texts.state}</span>
                </header>
                <p>
                  客户：<LinkedText text={round.customerMessage} />
                </p>
                <p>
                  回复：<LinkedText text={texts.reply} />
                </p>
                <dl className="st-evidence">
                  <dt>模型调用</dt>
                  <dd>{texts.model}</dd>
                  <dt>使用知识</dt>
                  <dd>{texts.knowledge}</dd>
                  <dt>安全检查</dt>
                  <dd>{texts.safety}</dd>
                  <dt>失败原因</dt>
                  <dd>
                    <LinkedText text={texts.failure} />
                  </dd>
                </dl>
              </article>
            );
          })}
        </details>
      ) : null}
    </div>
  );
}
