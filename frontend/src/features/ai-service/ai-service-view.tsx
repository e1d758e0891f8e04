// The AI service page: the model centre's figures, the one-key quick set-up,
// the shared image service, and under a collapsed section the role tabs with
// their model and relay lists, key fields, connection tests and the forms
// that add models and providers. It keeps only form fields and what it
// fetched itself (billing summary, shared image service status); every change
// goes through the shell's actions, which reload the model centre.
import { ExternalLink, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { InlineNotice } from "../../components/inline-notice";
import { useConfirmDialog } from "../../components/confirm-dialog";
import { PageHeader } from "../../components/page-header";
import { StatusBadge } from "../../components/status-badge";
import { callCommand, errorText } from "../../lib/ipc";
import type {
  AiBillingSummary,
  AiConnectionTestResult,
  AiModelCenterView,
  SaveAiModelKeyInput,
  SaveAiModelProfileInput,
  SaveAiProviderInput,
  SaveAiProviderKeyInput,
  SharedImageServiceStatus,
} from "../../lib/snapshot/ai-service";
import {
  autoConfigureText,
  balanceFigure,
  centerFigures,
  followedModelId,
  groupedNumber,
  kDeepSeekConsoleUrl,
  modelsOfRole,
  relaysOf,
  roleTab,
  type AiModelRole,
} from "./ai-service-model";
import { AdvancedSection, blankModelForm, blankProviderForm, type ModelForm, type ProviderForm } from "./advanced-section";
import "./ai-service-view.css";

export const kBillingIntervalMs = 300_000;

export interface AiServiceViewProps {
  /** Only `settings.ai_provider` is read, while the answering model is not known. */
  snapshot: { settings: { ai_provider: string } };
  /**
   * The model that answers buyers (the customer model status, the intake's
   * own choice); absent until it has been read.
   */
  answeringModel?: { enabled: boolean; model: string } | null;
  /**
   * How many stores send replies right now (the top bar's count); absent in
   * callers that do not know it, which then name no running reception.
   */
  storesServing?: number;
  modelCenter: AiModelCenterView | null;
  onModelCenterRefresh: () => Promise<void>;
  onSaveModelProvider: (input: SaveAiProviderInput) => Promise<unknown>;
  onSaveModelProfile: (input: SaveAiModelProfileInput) => Promise<AiModelCenterView>;
  onSaveModelKey: (input: SaveAiModelKeyInput) => Promise<void>;
  onSaveProviderKey: (input: SaveAiProviderKeyInput) => Promise<void>;
  onTestModel: (modelProfileId: string) => Promise<AiConnectionTestResult>;
  onTestProvider: (providerProfileId: string, modelId: string) => Promise<AiConnectionTestResult>;
  onDeleteModel: (modelProfileId: string) => Promise<unknown>;
  onDeleteProvider: (providerProfileId: string) => Promise<unknown>;
  onAutoConfigure: (apiKey: string) => Promise<AiModelCenterView>;
  /** A confirmation of the caller's; the page's own dialog when absent. */
  confirm?: (text: string) => boolean | Promise<boolean>;
}

function notProvided(): SharedImageServiceStatus {
  return { provided: false, imageModel: null, visionModel: null };
}

export function AiServiceView(props: AiServiceViewProps) {
  const { modelCenter } = props;
  // A question waits in the page's own dialog until the seller answers it.
  const asking = useConfirmDialog();
  const confirm =
    props.confirm ?? ((text: string) => asking.confirm({ text, confirmLabel: "确定删除", danger: true }));

  const [tab, setTab] = useState<AiModelRole>("text");
  const [selectedModelId, setSelectedModelId] = useState<string | null>(null);
  const [selectedRelayId, setSelectedRelayId] = useState<string | null>(null);
  const [quickKey, setQuickKey] = useState("");
  const [relayKey, setRelayKey] = useState("");
  const [modelKey, setModelKey] = useState("");
  const [newModelKey, setNewModelKey] = useState("");
  const [providerKey, setProviderKey] = useState("");
  const [presetId, setPresetId] = useState("custom");
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  // The quick panel's own failure: the advanced section that shows `error`
  // is usually closed.
  const [quickError, setQuickError] = useState("");
  const [testResult, setTestResult] = useState<AiConnectionTestResult | null>(null);
  const [success, setSuccess] = useState("");
  const [billing, setBilling] = useState<AiBillingSummary | null>(null);
  const [billingLoading, setBillingLoading] = useState(false);
  const [imageService, setImageService] = useState<SharedImageServiceStatus | null>(null);
  const [modelForm, setModelForm] = useState<ModelForm>(() => blankModelForm());
  const [providerForm, setProviderForm] = useState<ProviderForm>(() => blankProviderForm());
  // Only the text model is made with a new provider unless the seller ticks
  // the image scope: the image models cost money per picture and a relay
  // need not serve them at all.
  const [providerScopes, setProviderScopes] = useState<string[]>(["text"]);

  // Shown once: the shared image service.
  useEffect(() => {
    let live = true;
    callCommand<SharedImageServiceStatus>("get_shared_image_service_status").then(
      (status) => live && setImageService(status && typeof status === "object" ? status : notProvided()),
      () => live && setImageService(notProvided()),
    );
    return () => {
      live = false;
    };
  }, []);

  // The balance at once and every five minutes, and again whenever another
  // model starts or stops answering buyers (a model that passed its test
  // here, say): the summary names the source that answers, and the one read
  // before it would say so of a source no longer in use.
  const answeringKey = props.answeringModel ? `${props.answeringModel.enabled}|${props.answeringModel.model}` : "";
  useEffect(() => {
    let live = true;
    const fetchBilling = () => {
      setBillingLoading(true);
      callCommand<AiBillingSummary>("get_ai_billing").then(
        (summary) => {
          if (!live) return;
          if (summary && typeof summary === "object") setBilling(summary);
          setBillingLoading(false);
        },
        () => live && setBillingLoading(false),
      );
    };
    fetchBilling();
    const timer = window.setInterval(fetchBilling, kBillingIntervalMs);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [answeringKey]);

  const tabModels = useMemo(() => modelsOfRole(modelCenter, tab), [modelCenter, tab]);
  const relays = useMemo(() => relaysOf(modelCenter), [modelCenter]);
  const providers = modelCenter?.providers ?? [];

  // The form follows the record: a provider when it has none, the provider's
  // default model id in place of a preset default, and selections that exist.
  useEffect(() => {
    if (!modelCenter) return;
    let providerId = modelForm.providerId;
    if (!providerId && modelCenter.providers.length > 0) providerId = modelCenter.providers[0].id;
    const provider = modelCenter.providers.find((entry) => entry.id === providerId);
    const modelId = followedModelId(modelForm.modelId, provider);
    if (providerId !== modelForm.providerId || modelId !== modelForm.modelId) {
      setModelForm((form) => ({ ...form, providerId, modelId }));
    }
    if (tabModels.length > 0 && !tabModels.some((model) => model.id === selectedModelId)) setSelectedModelId(tabModels[0].id);
    if (relays.length > 0 && !relays.some((relay) => relay.id === selectedRelayId)) setSelectedRelayId(relays[0].id);
  }, [modelCenter, tabModels, relays, modelForm.providerId, modelForm.modelId, selectedModelId, selectedRelayId]);

  const chooseTab = (next: AiModelRole) => {
    setTab(next);
    if (next === "relay") return;
    const role = roleTab(next);
    setModelForm((form) => ({ ...form, modelType: role.modelType, capabilities: [...role.capabilities], callScopes: [...role.scopes] }));
  };

  const run = useCallback(async (key: string, work: () => Promise<void>) => {
    setBusy(key);
    setError("");
    setTestResult(null);
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy("");
    }
  }, []);

  const autoConfigure = (key: string, place: "quick" | "relay") =>
    run(key, async () => {
      setQuickError("");
      try {
        const center = await props.onAutoConfigure(quickKey.trim());
        setQuickKey("");
        setSuccess(autoConfigureText(center, place));
      } catch (failure) {
        if (place === "quick") setQuickError(errorText(failure));
        throw failure;
      }
    });

  const figures = centerFigures(modelCenter);
  const balance = balanceFigure(billing, billingLoading);
  const answering = props.answeringModel;
  const rulesRunning = answering ? !answering.enabled : props.snapshot.settings.ai_provider === "rules";
  // Only a store that sends replies makes any reception run: with none, the
  // note says what will answer once one does, not that it answers now.
  const serving = (props.storesServing ?? 0) > 0;
  const fallbackNote = rulesRunning
    ? serving
      ? "基础接待运行中"
      : "店铺接通后使用基础接待"
    : answering?.model
      ? serving
        ? `${answering.model} 接待中，模型异常仍可接待`
        : `店铺接通后由 ${answering.model} 接待，模型异常仍可接待`
      : "模型异常仍可接待";
  const anyBusy = busy !== "";

  return (
    <div className="ai-service">
      <PageHeader
        title="AI 服务"
        description="统一管理模型角色、API Key、中转站和真实调用状态。保存配置不等于已启用，只有连接测试成功的模型才会进入业务路由。"
        actions={
          <button type="button" className="action-button" onClick={() => void props.onModelCenterRefresh()}>
            <RefreshCw size={15} aria-hidden="true" /> 刷新状态
          </button>
        }
      />

      <section className="ai-figures" aria-label="模型概况">
        <Figure caption="已验证模型" value={String(figures.verified)} note="真实连接测试成功" />
        <Figure caption="今日调用" value={groupedNumber(figures.calls)} note="模型中心可追溯" />
        <Figure caption="今日 Token" value={groupedNumber(figures.tokens)} note="服务商回执优先" />
        <Figure caption="本地兜底" value="Rules" note={fallbackNote} />
        <Figure caption="账户余额" value={balance.value} note={balance.note} />
      </section>

      <section className="ai-card ai-quick">
        <div className="ai-card__head">
          <h2 className="ai-card__title">① 填你自己的 DeepSeek API Key</h2>
          <a className="ai-link-button" href={kDeepSeekConsoleUrl} target="_blank" rel="noopener noreferrer">
            <ExternalLink size={14} aria-hidden="true" /> 去申请 Key
          </a>
        </div>
        <p className="ai-card__text">识别商品、写文案、客服回复都用这一个 Key。填完点右边按钮，软件会自动配好，不用管模型和地址。</p>
        <div className="ai-quick__row">
          <label className="ai-field ai-quick__field">
            <span className="ai-field__label">DeepSeek API Key</span>
            <input
              type="password"
              autoComplete="off"
              placeholder="粘贴以 sk- 开头的 DeepSeek API Key"
              value={quickKey}
              onChange={(event) => setQuickKey(event.target.value)}
            />
          </label>
          <button
            type="button"
            className="action-button action-button--primary"
            disabled={anyBusy || quickKey.trim() === ""}
            onClick={() => void autoConfigure("primary-key", "quick")}
          >
            {busy === "primary-key" ? "正在配置…" : "保存并配好"}
          </button>
        </div>
        {busy === "primary-key" ? (
          <InlineNotice tone="info" text="正在配置…正在依次向已知的模型服务商验证这个 Key；连不上时会直接告诉你原因。" />
        ) : null}
        {quickError ? <InlineNotice tone="warning" text={quickError} /> : null}
        {success ? <InlineNotice tone="success" text={success} /> : null}
      </section>

      <ImageServicePanel status={imageService} />

      <details className="ai-advanced">
        <summary className="ai-advanced__summary">高级设置（一般不用动）</summary>
        <AdvancedSection
          props={props}
          confirm={confirm}
          tab={tab}
          onTab={chooseTab}
          tabModels={tabModels}
          relays={relays}
          providers={providers}
          selectedModelId={selectedModelId}
          onSelectModel={setSelectedModelId}
          selectedRelayId={selectedRelayId}
          onSelectRelay={setSelectedRelayId}
          keys={{ quickKey, relayKey, modelKey, newModelKey, providerKey }}
          setKeys={{ setQuickKey, setRelayKey, setModelKey, setNewModelKey, setProviderKey }}
          presetId={presetId}
          onPreset={setPresetId}
          busy={busy}
          error={error}
          testResult={testResult}
          onTestResult={setTestResult}
          success={success}
          modelForm={modelForm}
          setModelForm={setModelForm}
          providerForm={providerForm}
          setProviderForm={setProviderForm}
          providerScopes={providerScopes}
          setProviderScopes={setProviderScopes}
          run={run}
          onAutoConfigure={() => void autoConfigure("auto-configure", "relay")}
        />
      </details>
      {asking.dialog}
    </div>
  );
}

function Figure({ caption, value, note }: { caption: string; value: string; note: string }) {
  return (
    <div className="ai-figure">
      <span className="ai-figure__caption">{caption}</span>
      <strong className="ai-figure__value">{value}</strong>
      <span className="ai-figure__note">{note}</span>
    </div>
  );
}

function ImageServicePanel({ status }: { status: SharedImageServiceStatus | null }) {
  const provided = status?.provided === true;
  return (
    <section className="ai-card ai-image">
      <div className="ai-card__head">
        <h2 className="ai-card__title">② 商品图片能力</h2>
        <StatusBadge tone={provided ? "green" : "amber"}>{provided ? "已开通" : "待开通"}</StatusBadge>
      </div>
      <p className="ai-card__text">生成商品图需要的能力由我们统一开通，你不需要填任何图片服务 Key。</p>
      {provided ? (
        <dl className="ai-rows">
          <div className="ai-rows__row">
            <dt>生图模型</dt>
            <dd>{status?.imageModel || "—"}</dd>
          </div>
          <div className="ai-rows__row">
            <dt>识别与质检</dt>
            <dd>{status?.visionModel || "—"}</dd>
          </div>
        </dl>
      ) : (
        <div className="inline-notice inline-notice--info ai-image__notice" role="status">
          <span className="inline-notice__text">
            还没拿到统一开通的图片能力。统一开通由我们按你的<strong>客户编号</strong>在云端完成；开通后这里会自动变成「已开通」，不需要你做其它操作。在此之前，可以在下面「高级设置」的「图片模型」里配自己的图片模型。
          </span>
        </div>
      )}
    </section>
  );
}
