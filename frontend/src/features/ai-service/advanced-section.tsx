// The advanced part of the AI service page: role tabs, the list of the active
// tab's models or relays, the selected model's or relay's card with its key,
// test and delete buttons, and the forms that add a model or a provider. The
// page owns the state; this part draws it and runs the actions through the
// page's runner (one busy key, the error kept, fields cleared on success).
import { ExternalLink, Trash2 } from "lucide-react";
import { useState, type Dispatch, type KeyboardEvent, type MouseEvent, type SetStateAction } from "react";
import { IconButton } from "../../components/icon-button";
import { InlineNotice } from "../../components/inline-notice";
import { StatusBadge } from "../../components/status-badge";
import { newProviderProfileId, type AiConnectionTestResult, type AiModelEntry, type AiProviderEntry } from "../../lib/snapshot/ai-service";
import {
  capabilityText,
  isLocalRouter,
  kExampleProviderAddress,
  kProviderPresets,
  kRoleTabs,
  kSiliconFlowRegisterUrl,
  kZavriRegisterUrl,
  failureKindLabel,
  lastCallText,
  linkAddress,
  modelFailureText,
  modelHealthBadge,
  modelRowBadge,
  providerPreset,
  relayBadge,
  relayTestModel,
  roleTab,
  scopeText,
  suggestedModelIds,
  testResultText,
  usageText,
  type AiModelRole,
  type Badge,
} from "./ai-service-model";
import type { AiServiceViewProps } from "./ai-service-view";

export interface ModelForm {
  displayName: string;
  providerId: string;
  modelId: string;
  description: string;
  modelType: string;
  capabilities: string[];
  callScopes: string[];
}

export interface ProviderForm {
  /** The id the new profile will have; chosen at the first save and kept until one succeeds. */
  id: string;
  displayName: string;
  protocol: string;
  baseUrl: string;
  description: string;
  recommendedConfigUrl: string;
  providerKind: string;
}

/** The add-model form as the page opens it, on the text tab. */
export function blankModelForm(): ModelForm {
  const role = roleTab("text");
  return { displayName: "", providerId: "", modelId: "", description: "", modelType: role.modelType, capabilities: [...role.capabilities], callScopes: [...role.scopes] };
}

export function blankProviderForm(): ProviderForm {
  return { id: "", displayName: "", protocol: "openai_compatible", baseUrl: "", description: "", recommendedConfigUrl: "", providerKind: "relay" };
}

interface KeyTexts {
  quickKey: string;
  relayKey: string;
  modelKey: string;
  newModelKey: string;
  providerKey: string;
}

interface KeySetters {
  setQuickKey(text: string): void;
  setRelayKey(text: string): void;
  setModelKey(text: string): void;
  setNewModelKey(text: string): void;
  setProviderKey(text: string): void;
}

export interface AdvancedSectionProps {
  props: AiServiceViewProps;
  confirm(text: string): boolean | Promise<boolean>;
  tab: AiModelRole;
  onTab(tab: AiModelRole): void;
  tabModels: AiModelEntry[];
  relays: AiProviderEntry[];
  providers: AiProviderEntry[];
  selectedModelId: string | null;
  onSelectModel(id: string | null): void;
  selectedRelayId: string | null;
  onSelectRelay(id: string | null): void;
  keys: KeyTexts;
  setKeys: KeySetters;
  presetId: string;
  onPreset(id: string): void;
  busy: string;
  error: string;
  testResult: AiConnectionTestResult | null;
  onTestResult(result: AiConnectionTestResult | null): void;
  success: string;
  modelForm: ModelForm;
  setModelForm: Dispatch<SetStateAction<ModelForm>>;
  providerForm: ProviderForm;
  setProviderForm: Dispatch<SetStateAction<ProviderForm>>;
  providerScopes: string[];
  setProviderScopes: Dispatch<SetStateAction<string[]>>;
  run(key: string, work: () => Promise<void>): Promise<void>;
  onAutoConfigure(): void;
}

const kProtocolLabels: Record<string, string> = { openai_compatible: "OpenAI-compatible", deepseek: "DeepSeek", ollama: "Ollama" };

/** A protocol as the seller reads it: its label in the provider form, never the stored code. */
export function protocolLabel(protocol: string): string {
  return kProtocolLabels[protocol] ?? protocol;
}

function relayDeleteQuestion(relay: AiProviderEntry): string {
  return `确定删除中转站“${relay.displayName}”？它名下的模型也会一起删除。`;
}

/**
 * A list row that acts as a button: Enter and Space choose it, as they press
 * a button. Keys meant for a button inside the row stay that button's.
 */
function answerRowKey(event: KeyboardEvent<HTMLElement>, choose: () => void): void {
  if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
  // Space would scroll the page as well.
  event.preventDefault();
  choose();
}

function BadgeView({ badge }: { badge: Badge }) {
  return <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>;
}

function LinkButton({ url, children }: { url: string | null | undefined; children: string }) {
  const address = linkAddress(url);
  if (!address) return null;
  return (
    <a className="ai-link-button" href={address} target="_blank" rel="noopener noreferrer">
      <ExternalLink size={14} aria-hidden="true" />
      {children}
    </a>
  );
}

export function AdvancedSection(section: AdvancedSectionProps) {
  const { props, tab, tabModels, relays, busy, keys, setKeys } = section;
  const center = props.modelCenter;
  const activeRole = roleTab(tab);
  const anyBusy = busy !== "";

  const selectedModel = tabModels.find((model) => model.id === section.selectedModelId) ?? tabModels[0] ?? null;
  const selectedRelay = relays.find((relay) => relay.id === section.selectedRelayId) ?? relays[0] ?? null;

  const deleteRelay = async (relay: AiProviderEntry, key: string) => {
    if (!(await section.confirm(relayDeleteQuestion(relay)))) return;
    void section.run(key, async () => {
      await props.onDeleteProvider(relay.id);
      if (key === "delete-provider" || relay.id === section.selectedRelayId) section.onSelectRelay(null);
    });
  };
  const deleteModel = async (model: AiModelEntry, key: string, question: string) => {
    if (!(await section.confirm(question))) return;
    void section.run(key, async () => {
      await props.onDeleteModel(model.id);
      if (key === "delete-model" || model.id === section.selectedModelId) section.onSelectModel(null);
    });
  };

  return (
    <div className="ai-advanced__body">
      <div className="ai-tabs" role="tablist" aria-label="模型角色">
        {kRoleTabs.map((role) => (
          <button
            key={role.id}
            type="button"
            role="tab"
            aria-selected={role.id === tab}
            className={`ai-tab${role.id === tab ? " ai-tab--active" : ""}`}
            onClick={() => section.onTab(role.id)}
          >
            <span className="ai-tab__label">{role.label}</span>
            <span className="ai-tab__note">{role.note}</span>
          </button>
        ))}
      </div>
      <InlineNotice
        tone="info"
        text="正常只要配好「文字模型」和「图片模型」两个，客服回复、知识库、商品识别和商品图生成就都能用。「中转站」是可选的兼容服务，可作为其中任意一种或同时提供两种能力。"
      />

      {tab === "relay" ? (
        <section className="ai-card ai-autoconfig">
          <h3 className="ai-card__title">只填 Key，自动配好</h3>
          <p className="ai-card__text">粘贴 API Key，软件会自动识别是哪家服务商、拉取可用模型，并把文字和图片能力都配好；不需要填地址、模型名或作用范围。</p>
          <div className="ai-autoconfig__links">
            <span className="ai-caption">推荐中转站</span>
            <LinkButton url={kZavriRegisterUrl}> Zavri 中转站（推荐）</LinkButton>
            <LinkButton url={kSiliconFlowRegisterUrl}> 硅基流动</LinkButton>
          </div>
          <p className="ai-hint">点推荐服务商注册拿到 Key，回来粘贴即可一键配好。</p>
          <div className="ai-quick__row">
            <label className="ai-field ai-quick__field">
              <span className="ai-field__label">API Key</span>
              <input type="password" autoComplete="off" placeholder="粘贴 API Key" value={keys.quickKey} onChange={(event) => setKeys.setQuickKey(event.target.value)} />
            </label>
            <button type="button" className="action-button action-button--primary" disabled={anyBusy || keys.quickKey.trim() === ""} onClick={section.onAutoConfigure}>
              {" 一键配置"}
            </button>
          </div>
          {section.success ? <InlineNotice tone="success" text={section.success} /> : null}
        </section>
      ) : null}

      {section.error ? <InlineNotice tone="warning" text={section.error} /> : null}
      {section.testResult ? (
        <InlineNotice tone={section.testResult.ok ? "success" : "warning"} text={testResultText(section.testResult)} />
      ) : null}

      {!center ? (
        <InlineNotice tone="info" text="正在读取模型状态……" />
      ) : (
        <div className="ai-columns">
          <section className="ai-card ai-list">
            <div className="ai-list__head">
              <h3 className="ai-card__title">{activeRole.label}</h3>
              <span className="ai-caption">{tab === "relay" ? `${relays.length} 个中转站` : `${tabModels.length} 个已分配模型`}</span>
            </div>
            {tab === "relay" ? (
              relays.length === 0 ? (
                <InlineNotice tone="info" text="还没有中转站，可在右侧添加兼容服务。" />
              ) : (
                relays.map((relay) => (
                  <div
                    key={relay.id}
                    className={`ai-row${selectedRelay?.id === relay.id ? " ai-row--selected" : ""}`}
                    role="button"
                    tabIndex={0}
                    onClick={() => section.onSelectRelay(relay.id)}
                    onKeyDown={(event) => answerRowKey(event, () => section.onSelectRelay(relay.id))}
                  >
                    <div className="ai-row__main">
                      <strong className="ai-row__name">{relay.displayName}</strong>
                      <span className="ai-row__line">{`${protocolLabel(relay.protocol)} · ${relay.baseUrl || "未配置地址"}`}</span>
                      <span className="ai-row__line">{`${relay.keyConfigured ? "Key 已配置" : "未配置 Key"} · 今日 ${relay.callsToday} 次`}</span>
                    </div>
                    <BadgeView badge={relayBadge(relay, "row")} />
                    <IconButton
                      label="删除这个中转站"
                      tone="danger"
                      icon={<Trash2 size={15} />}
                      disabled={anyBusy}
                      onClick={(event: MouseEvent) => {
                        event.stopPropagation();
                        void deleteRelay(relay, "delete-provider-inline");
                      }}
                    />
                  </div>
                ))
              )
            ) : tabModels.length === 0 ? (
              <InlineNotice tone="info" text="还没有这类模型。在右侧选一个服务商，填 Model ID 和 API Key 就能开始。" />
            ) : (
              tabModels.map((model) => (
                <div
                  key={model.id}
                  className={`ai-row${selectedModel?.id === model.id ? " ai-row--selected" : ""}`}
                  role="button"
                  tabIndex={0}
                  onClick={() => section.onSelectModel(model.id)}
                  onKeyDown={(event) => answerRowKey(event, () => section.onSelectModel(model.id))}
                >
                  <div className="ai-row__main">
                    <strong className="ai-row__name">{model.displayName}</strong>
                    <span className="ai-row__line">{`${model.providerName} · ${model.modelId}`}</span>
                    <span className="ai-row__line">{capabilityText(model.capabilities)}</span>
                  </div>
                  <div className="ai-row__side">
                    <BadgeView badge={modelRowBadge(model)} />
                    <span className="ai-row__line">{usageText(model)}</span>
                  </div>
                  <IconButton
                    label="删除这个模型"
                    tone="danger"
                    icon={<Trash2 size={15} />}
                    disabled={anyBusy}
                    onClick={(event: MouseEvent) => {
                      event.stopPropagation();
                      void deleteModel(model, "delete-model-inline", `确定删除模型“${model.displayName}”？`);
                    }}
                  />
                </div>
              ))
            )}
          </section>

          <div className="ai-side">
            {tab === "relay" && selectedRelay ? (
              <RelayCard key={selectedRelay.id} section={section} relay={selectedRelay} onDelete={() => void deleteRelay(selectedRelay, "delete-provider")} />
            ) : tab !== "relay" && selectedModel ? (
              <ModelCard
                section={section}
                model={selectedModel}
                provider={section.providers.find((provider) => provider.id === selectedModel.providerId) ?? null}
                onDelete={() => void deleteModel(selectedModel, "delete-model", `确定删除模型“${selectedModel.displayName}”？删除后会保留调用历史，但清除该模型 Key。`)}
              />
            ) : null}
            {tab === "relay" ? <ProviderFormCard section={section} /> : <AddModelCard section={section} />}
          </div>
        </div>
      )}
    </div>
  );
}

function KeyField({ label, configured, value, onChange }: { label: string; configured: boolean; value: string; onChange(text: string): void }) {
  return (
    <label className="ai-field">
      <span className="ai-field__label">{label}</span>
      <input
        type="password"
        autoComplete="off"
        placeholder={configured ? "留空则保留当前 Key" : "输入 API Key"}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

function Rows({ rows }: { rows: [string, string][] }) {
  return (
    <dl className="ai-rows">
      {rows.map(([label, value]) => (
        <div key={label} className="ai-rows__row">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The actions of a model's or relay's key card: save the typed key, clear
// the stored one, a real connection test, delete.
function KeyActions(props: {
  busy: boolean;
  typed: string;
  configured: boolean;
  deleteLabel: string;
  onSave(): void;
  onClear(): void;
  onTest(): void;
  onDelete(): void;
}) {
  const { busy, typed, configured, deleteLabel, onSave, onClear, onTest, onDelete } = props;
  return (
    <div className="ai-actions">
      <button type="button" className="action-button action-button--primary" disabled={busy || typed.trim() === ""} onClick={onSave}>
        {" 保存 Key"}
      </button>
      {configured ? (
        <button type="button" className="action-button" disabled={busy} onClick={onClear}>
          清除 Key
        </button>
      ) : null}
      <button type="button" className="action-button" disabled={busy} onClick={onTest}>
        {" 真实连接测试"}
      </button>
      <button type="button" className="action-button action-button--danger" disabled={busy} onClick={onDelete}>
        {` ${deleteLabel}`}
      </button>
    </div>
  );
}

function RelayCard({ section, relay, onDelete }: { section: AdvancedSectionProps; relay: AiProviderEntry; onDelete(): void }) {
  const { props, keys, setKeys, run } = section;
  const anyBusy = section.busy !== "";
  const saveKey = () =>
    void run("provider-key", async () => {
      await props.onSaveProviderKey({ providerProfileId: relay.id, apiKey: keys.relayKey.trim(), clear: false });
      setKeys.setRelayKey("");
    });
  const clearKey = () => void run("provider-clear", () => props.onSaveProviderKey({ providerProfileId: relay.id, clear: true }));
  const test = () =>
    void run("provider-test", async () => {
      const model = relayTestModel(props.modelCenter, relay.id);
      if (!model) throw new Error("请先为中转站添加一个模型 ID");
      section.onTestResult(await props.onTestProvider(relay.id, model.modelId));
    });
  // The address is saved with the relay's other fields as they stand, so
  // that only the address changes.
  const [address, setAddress] = useState(relay.baseUrl);
  const addressChanged = address.trim() !== "" && address.trim() !== relay.baseUrl;
  const saveAddress = () =>
    void run("provider-address", async () => {
      const link = relay.recommendedConfigUrl?.trim() ?? "";
      await props.onSaveModelProvider({
        id: relay.id,
        displayName: relay.displayName,
        protocol: relay.protocol,
        baseUrl: address.trim(),
        description: relay.description,
        providerKind: relay.providerKind,
        ...(link ? { recommendedConfigUrl: link } : {}),
        enabled: true,
        autoScopes: [],
        defaultModelId: "",
      });
    });
  const link = linkAddress(relay.recommendedConfigUrl);
  return (
    <section className="ai-card ai-detail">
      <div className="ai-card__head">
        <h3 className="ai-card__title">{relay.displayName}</h3>
        <BadgeView badge={relayBadge(relay, "card")} />
      </div>
      <p className="ai-card__text">{`${protocolLabel(relay.protocol)} · ${relay.baseUrl || "尚未配置 API 地址"}`}</p>
      <div className="ai-quick__row">
        <label className="ai-field ai-quick__field">
          <span className="ai-field__label">中转站 API 地址</span>
          <input placeholder={`例如 ${kExampleProviderAddress}（填服务商真实地址）`} value={address} onChange={(event) => setAddress(event.target.value)} />
        </label>
        <button type="button" className="action-button" disabled={anyBusy || !addressChanged} onClick={saveAddress}>
          保存地址
        </button>
      </div>
      <KeyField label="中转站 API Key" configured={relay.keyConfigured} value={keys.relayKey} onChange={setKeys.setRelayKey} />
      <KeyActions
        busy={anyBusy}
        typed={keys.relayKey}
        configured={relay.keyConfigured}
        deleteLabel="删除中转站"
        onSave={saveKey}
        onClear={clearKey}
        onTest={test}
        onDelete={onDelete}
      />
      <Rows rows={[["最后调用", lastCallText(relay.lastCallAt, relay.callsToday)], ["失败原因", relay.lastErrorKind ? failureKindLabel(relay.lastErrorKind) : "无"]]} />
      {link ? <LinkButton url={link}> 推荐配置链接</LinkButton> : <InlineNotice tone="info" text="管理员可在下方维护推荐配置链接，前端不会写死服务商地址。" />}
    </section>
  );
}

function ModelCard({ section, model, provider, onDelete }: { section: AdvancedSectionProps; model: AiModelEntry; provider: AiProviderEntry | null; onDelete(): void }) {
  const { props, keys, setKeys, run } = section;
  const anyBusy = section.busy !== "";
  const saveKey = () =>
    void run("model-key", async () => {
      await props.onSaveModelKey({ modelProfileId: model.id, apiKey: keys.modelKey.trim(), clear: false });
      setKeys.setModelKey("");
    });
  const clearKey = () => void run("model-clear", () => props.onSaveModelKey({ modelProfileId: model.id, clear: true }));
  const test = () => void run("model-test", async () => section.onTestResult(await props.onTestModel(model.id)));
  return (
    <section className="ai-card ai-detail">
      <div className="ai-card__head">
        <h3 className="ai-card__title">{model.displayName}</h3>
        <BadgeView badge={modelHealthBadge(model)} />
      </div>
      <p className="ai-card__text">{`${model.providerName} · ${model.modelId}`}</p>
      <KeyField label="专用模型 API Key" configured={model.keyConfigured} value={keys.modelKey} onChange={setKeys.setModelKey} />
      <KeyActions
        busy={anyBusy}
        typed={keys.modelKey}
        configured={model.keyConfigured}
        deleteLabel="删除模型"
        onSave={saveKey}
        onClear={clearKey}
        onTest={test}
        onDelete={onDelete}
      />
      <LinkButton url={provider?.recommendedConfigUrl}> 服务商配置 / 查看余额</LinkButton>
      <Rows
        rows={[
          ["调用范围", scopeText(model.callScopes)],
          ["最后调用", lastCallText(model.lastCallAt, model.callsToday)],
          ["今日用量", usageText(model)],
          ["失败原因", modelFailureText(model)],
        ]}
      />
      <InlineNotice tone="info" text="客服优先使用已测试成功的专用模型；没有专用 Key 时尝试已验证中转站；仍不可用时自动回退本地 rules。" />
    </section>
  );
}

function AddModelCard({ section }: { section: AdvancedSectionProps }) {
  const { props, keys, setKeys, run, modelForm: form, setModelForm } = section;
  const anyBusy = section.busy !== "";
  const provider = section.providers.find((entry) => entry.id === form.providerId) ?? null;
  const suggestions = suggestedModelIds(section.tab, provider);
  const ready =
    form.displayName.trim() !== "" && form.modelId.trim() !== "" && form.providerId !== "" && form.capabilities.length > 0 && form.callScopes.length > 0;
  const save = () =>
    void run("add-model", async () => {
      const center = await props.onSaveModelProfile({
        displayName: form.displayName,
        providerId: form.providerId,
        modelId: form.modelId,
        description: form.description,
        modelType: form.modelType,
        capabilities: form.capabilities,
        callScopes: form.callScopes,
        enabled: true,
      });
      const saved = center.models.find(
        (model) => model.providerId === form.providerId && model.modelId === form.modelId.trim() && model.displayName === form.displayName.trim(),
      );
      if (!saved) throw new Error("模型已保存，但未能确认模型档案");
      if (keys.newModelKey.trim() !== "") {
        await props.onSaveModelKey({ modelProfileId: saved.id, apiKey: keys.newModelKey.trim(), clear: false });
      }
      setKeys.setNewModelKey("");
      setModelForm((current) => ({ ...current, displayName: "", modelId: "", description: "" }));
    });
  return (
    <section className="ai-card ai-form">
      <h3 className="ai-card__title">{`添加${section.tab === "image" ? "图片" : "文字"}模型`}</h3>
      <p className="ai-card__text">只需选服务商、填 Model ID 和 API Key；能力和调用范围会按当前类别自动设置。</p>
      <label className="ai-field">
        <span className="ai-field__label">模型名称</span>
        <input placeholder="例如 客服 DeepSeek" value={form.displayName} onChange={(event) => setModelForm((current) => ({ ...current, displayName: event.target.value }))} />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">Provider</span>
        <select value={form.providerId} onChange={(event) => setModelForm((current) => ({ ...current, providerId: event.target.value }))}>
          {section.providers.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.displayName}
            </option>
          ))}
        </select>
      </label>
      <label className="ai-field">
        <span className="ai-field__label">常用模型（直接选）</span>
        <select
          value=""
          onChange={(event) => {
            const chosen = event.target.value;
            if (!chosen) return;
            setModelForm((current) => ({ ...current, modelId: chosen, displayName: current.displayName === "" ? chosen : current.displayName }));
          }}
        >
          <option value="">{suggestions.length === 0 ? "该服务商没有可用的这类模型" : "选择常用模型"}</option>
          {suggestions.map((id) => (
            <option key={id} value={id}>
              {id}
            </option>
          ))}
        </select>
      </label>
      <label className="ai-field">
        <span className="ai-field__label">Model ID</span>
        <input placeholder="选常用模型或手填服务商模型 ID" value={form.modelId} onChange={(event) => setModelForm((current) => ({ ...current, modelId: event.target.value }))} />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">新增模型 API Key</span>
        <input
          type="password"
          autoComplete="off"
          placeholder="可选；保存后使用本机用户密钥加密存储"
          value={keys.newModelKey}
          onChange={(event) => setKeys.setNewModelKey(event.target.value)}
        />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">说明</span>
        <input placeholder="用途说明" value={form.description} onChange={(event) => setModelForm((current) => ({ ...current, description: event.target.value }))} />
      </label>
      <button type="button" className="action-button action-button--primary" disabled={anyBusy || !ready} onClick={save}>
        {" 保存模型"}
      </button>
    </section>
  );
}

function ProviderFormCard({ section }: { section: AdvancedSectionProps }) {
  const { props, keys, setKeys, run, providerForm: form, setProviderForm, modelForm, setModelForm } = section;
  const anyBusy = section.busy !== "";
  const set = (field: keyof ProviderForm) => (event: { target: { value: string } }) => setProviderForm((current) => ({ ...current, [field]: event.target.value }));
  const noKeyNeeded = form.protocol === "ollama" || isLocalRouter(form.baseUrl);
  const ready = form.displayName.trim() !== "" && form.baseUrl.trim() !== "";

  const choosePreset = (id: string) => {
    const preset = providerPreset(id);
    section.onPreset(preset.id);
    setProviderForm((current) => ({
      ...current,
      displayName: preset.displayName,
      protocol: preset.protocol,
      baseUrl: preset.baseUrl,
      description: preset.description,
      recommendedConfigUrl: preset.recommendedConfigUrl,
      providerKind: preset.providerKind,
    }));
    if (preset.defaultModelId) {
      setModelForm((current) => ({
        ...current,
        modelId: preset.defaultModelId,
        displayName: current.displayName === "" ? `${preset.displayName} 客服模型` : current.displayName,
      }));
    }
  };

  const toggleScope = (scope: string, on: boolean) =>
    section.setProviderScopes((current) => ["text", "image"].filter((entry) => (entry === scope ? on : current.includes(entry))));

  const save = () =>
    void run("add-provider", async () => {
      const link = form.recommendedConfigUrl.trim();
      const key = keys.providerKey.trim();
      // A retry after a failed key save updates the profile already saved instead of adding another.
      const id = form.id || newProviderProfileId();
      setProviderForm((current) => ({ ...current, id }));
      await props.onSaveModelProvider({
        id,
        displayName: form.displayName,
        protocol: form.protocol,
        baseUrl: form.baseUrl,
        description: form.description,
        providerKind: form.providerKind,
        ...(link ? { recommendedConfigUrl: link } : {}),
        enabled: true,
        ...(key ? { apiKey: key } : {}),
        autoScopes: [...section.providerScopes],
        defaultModelId: modelForm.modelId.trim(),
      });
      setProviderForm(blankProviderForm());
      setKeys.setProviderKey("");
      section.onPreset("custom");
    });

  return (
    <section className="ai-card ai-form">
      <h3 className="ai-card__title">添加 Provider / 中转站</h3>
      <p className="ai-card__text">中转站是一个兼容服务，可同时提供文字和图片能力；选择预设会自动填好地址和协议，只有自定义中转站需要手填。</p>
      <label className="ai-field">
        <span className="ai-field__label">预设服务商</span>
        <select value={section.presetId} onChange={(event) => choosePreset(event.target.value)}>
          {kProviderPresets.map((preset) => (
            <option key={preset.id} value={preset.id}>
              {preset.label}
            </option>
          ))}
        </select>
      </label>
      <label className="ai-field">
        <span className="ai-field__label">名称</span>
        <input placeholder="例如 硅基流动" value={form.displayName} onChange={set("displayName")} />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">类型</span>
        <select value={form.providerKind} onChange={set("providerKind")}>
          <option value="direct">官方直连</option>
          <option value="relay">模型中转站</option>
        </select>
      </label>
      <label className="ai-field">
        <span className="ai-field__label">API 地址</span>
        <input placeholder={`例如 ${kExampleProviderAddress}（填服务商真实地址）`} value={form.baseUrl} onChange={set("baseUrl")} />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">协议</span>
        <select value={form.protocol} onChange={set("protocol")}>
          {Object.entries(kProtocolLabels).map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label className="ai-field">
        <span className="ai-field__label">API Key</span>
        <input
          type="password"
          autoComplete="off"
          placeholder={noKeyNeeded ? "本地路由无需填写，不读取上游 Key" : "输入后将加密保存"}
          value={keys.providerKey}
          onChange={(event) => setKeys.setProviderKey(event.target.value)}
        />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">默认 Model ID（选填）</span>
        <input placeholder="留空则由软件按作用范围自动选择" value={modelForm.modelId} onChange={(event) => setModelForm((current) => ({ ...current, modelId: event.target.value }))} />
      </label>
      <fieldset className="ai-scopes">
        <legend className="ai-field__label">调用范围</legend>
        <label className="ai-check">
          <input type="checkbox" checked={section.providerScopes.includes("text")} onChange={(event) => toggleScope("text", event.target.checked)} />
          文字（客服回复、知识库、文案）
        </label>
        <label className="ai-check">
          <input type="checkbox" checked={section.providerScopes.includes("image")} onChange={(event) => toggleScope("image", event.target.checked)} />
          图片（商品识别、商品图生成）
        </label>
      </fieldset>
      <label className="ai-field">
        <span className="ai-field__label">推荐配置链接</span>
        <input placeholder="https://..." value={form.recommendedConfigUrl} onChange={set("recommendedConfigUrl")} />
      </label>
      <label className="ai-field">
        <span className="ai-field__label">说明</span>
        <input placeholder="服务用途与注意事项" value={form.description} onChange={set("description")} />
      </label>
      <button type="button" className="action-button action-button--primary" disabled={anyBusy || !ready} onClick={save}>
        {" 保存 Provider"}
      </button>
    </section>
  );
}
