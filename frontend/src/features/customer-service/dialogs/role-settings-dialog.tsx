// The AI role: what the customer-service AI calls itself, how it speaks and
// where its limits are. One profile serves every store. The dialog loads and
// saves it itself, without the busy indicator or toasts; failures stay in
// the dialog.
import { useEffect, useId, useRef, useState } from "react";
import { Check, Loader2 } from "lucide-react";
import { InlineNotice } from "../../../components/inline-notice";
import { ModalDialog } from "../../../components/modal-dialog";
import { callCommand, errorText } from "../../../lib/ipc";
import { loadWhileOpen } from "./load-while-open";
import {
  canSaveRoleProfile,
  kEmojiPolicies,
  kReplyLengths,
  kServiceStyles,
  listTextsOf,
  profileForSave,
  type RoleListTexts,
  type StoreCustomerProfile,
} from "./role-profile";
import "./dialogs.css";

export interface RoleSettingsDialogProps {
  onClose: () => void;
}

interface ListFieldProps {
  label: string;
  rows: number;
  value: string;
  placeholder: string;
  note: string;
  onChange: (value: string) => void;
}

function ListField({ label, rows, value, placeholder, note, onChange }: ListFieldProps) {
  const noteId = useId();
  return (
    <label className="csd-field csd-field--wide">
      <span className="csd-field__label">{label}</span>
      <textarea
        className="csd-input csd-textarea"
        rows={rows}
        value={value}
        placeholder={placeholder}
        aria-describedby={noteId}
        onChange={(event) => onChange(event.target.value)}
      />
      <span className="csd-field__note" id={noteId}>
        {note}
      </span>
    </label>
  );
}

export function RoleSettingsDialog({ onClose }: RoleSettingsDialogProps) {
  const [profile, setProfile] = useState<StoreCustomerProfile | null>(null);
  const [texts, setTexts] = useState<RoleListTexts>({ customRules: "", servicePrinciples: "", prohibitedPromises: "" });
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const openRef = useRef(true);
  const nameNoteId = useId();
  const addressNoteId = useId();

  useEffect(() => {
    openRef.current = true;
    setLoading(true);
    setError("");
    const cancel = loadWhileOpen(
      () => callCommand<StoreCustomerProfile>("get_ai_role_profile"),
      (loaded) => {
        setProfile(loaded);
        setTexts(listTextsOf(loaded));
        setLoading(false);
      },
      (text) => {
        setError(text);
        setLoading(false);
      },
    );
    return () => {
      openRef.current = false;
      cancel();
    };
  }, []);

  const edit = (changes: Partial<StoreCustomerProfile>) => setProfile((current) => (current ? { ...current, ...changes } : current));
  const editText = (changes: Partial<RoleListTexts>) => setTexts((current) => ({ ...current, ...changes }));

  const save = async () => {
    if (!profile || !canSaveRoleProfile(profile, loading, saving)) return;
    setSaving(true);
    setError("");
    try {
      await callCommand<StoreCustomerProfile>("save_ai_role_profile", { profile: profileForSave(profile, texts) });
      if (!openRef.current) return;
      onClose();
    } catch (failure) {
      if (openRef.current) setError(errorText(failure));
    } finally {
      if (openRef.current) setSaving(false);
    }
  };

  const footer = (
    <>
      <button type="button" className="csd-button" onClick={onClose}>
        取消
      </button>
      <button
        type="button"
        className="csd-button csd-button--primary"
        disabled={!canSaveRoleProfile(profile, loading, saving)}
        onClick={() => void save()}
      >
        {saving ? (
          <>
            <Loader2 className="csd-spin" size={14} aria-hidden="true" />
            正在保存
          </>
        ) : (
          "保存设置"
        )}
      </button>
    </>
  );

  return (
    <ModalDialog
      title="AI 角色设置"
      subtitle="设定 AI 客服是什么样的人：称呼、性格、说话方式和分寸。所有店铺通用，只需设置一次。"
      onClose={onClose}
      width="large"
      footer={footer}
    >
      {loading ? (
        <div className="csd-loading" role="status">
          <Loader2 className="csd-spin" size={18} aria-hidden="true" />
          正在读取角色设置
        </div>
      ) : null}
      {!loading && profile ? (
        <div className="csd-role-form">
          <div className="csd-form-grid">
            <label className="csd-field">
              <span className="csd-field__label">客服称呼</span>
              <input
                className="csd-input"
                value={profile.serviceName}
                maxLength={40}
                placeholder="例如：小露、药房客服"
                aria-describedby={nameNoteId}
                onChange={(event) => edit({ serviceName: event.target.value })}
              />
              <span className="csd-field__note" id={nameNoteId}>
                首次问候会自然使用该称呼，不会在每轮重复自我介绍。
              </span>
            </label>
            <label className="csd-field">
              <span className="csd-field__label">回复长度</span>
              <select className="csd-input" value={profile.replyLength} onChange={(event) => edit({ replyLength: event.target.value })}>
                {kReplyLengths.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="csd-field">
              <span className="csd-field__label">表情策略</span>
              <select className="csd-input" value={profile.emojiPolicy} onChange={(event) => edit({ emojiPolicy: event.target.value })}>
                {kEmojiPolicies.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="csd-field">
              <span className="csd-field__label">客户称呼习惯</span>
              <input
                className="csd-input"
                value={profile.customerAddress}
                maxLength={20}
                placeholder="例如：您、朋友、顾客"
                aria-describedby={addressNoteId}
                onChange={(event) => edit({ customerAddress: event.target.value })}
              />
              <span className="csd-field__note" id={addressNoteId}>
                只用于自然称呼，不会强制在每句话前重复使用。
              </span>
            </label>
          </div>
          <div className="csd-field csd-field--wide" role="group" aria-label="客服性格">
            <span className="csd-field__label">客服性格</span>
            <div className="csd-choices">
              {kServiceStyles.map((style) => {
                const chosen = profile.serviceStyle === style.value;
                return (
                  <button
                    key={style.value}
                    type="button"
                    className={`csd-choice${chosen ? " csd-choice--chosen" : ""}`}
                    aria-pressed={chosen}
                    onClick={() => edit({ serviceStyle: style.value })}
                  >
                    <span className="csd-choice__title">
                      {style.label}
                      {chosen ? <Check size={14} aria-hidden="true" /> : null}
                    </span>
                    <span className="csd-choice__hint">{style.hint}</span>
                  </button>
                );
              })}
            </div>
          </div>
          <ListField
            label="服务原则"
            rows={4}
            value={texts.servicePrinciples}
            placeholder={"每行一条，例如：\n先理解客户当前问题，再给出可确认的简短答复\n涉及药品使用时提醒以说明书或医嘱为准"}
            note="会参与智能回复，帮助保持本店一致的服务方式。"
            onChange={(value) => editText({ servicePrinciples: value })}
          />
          <ListField
            label="禁止承诺"
            rows={4}
            value={texts.prohibitedPromises}
            placeholder={"每行一条，例如：\n不承诺具体到货时间\n不承诺退款、改地址或补发已经完成"}
            note="没有真实订单或平台回执时，系统不会把这些事项说成已经完成。"
            onChange={(value) => editText({ prohibitedPromises: value })}
          />
          <ListField
            label="服务要求"
            rows={5}
            value={texts.customRules}
            placeholder={"每行一条，例如：\n药品问题必须提醒按说明书或医嘱使用\n不承诺具体到货时间"}
            note="这些要求会参与每次回复；价格、库存、物流等实时信息仍需真实依据。"
            onChange={(value) => editText({ customRules: value })}
          />
          <InlineNotice
            tone="success"
            text="这套角色对所有店铺生效；系统还会记住同一客户的最近对话，避免重复介绍。投诉、退款和无依据承诺仍会转人工确认。"
          />
        </div>
      ) : null}
      {error ? <InlineNotice tone="warning" text={error} className="csd-panel__warning" /> : null}
    </ModalDialog>
  );
}
