// Page adaptation: for each platform account, the reply box and send button
// that automatic sending looks for on the platform's page. When a platform
// changes its page, the seller can enter the two selectors once by hand or
// go back to the built-in matching. The panel talks to the back end itself,
// without the busy indicator or toasts: failures stay in its warning line.
import { useEffect, useRef, useState } from "react";
import { InlineNotice } from "../../../components/inline-notice";
import { ModalDialog } from "../../../components/modal-dialog";
import { StatusBadge } from "../../../components/status-badge";
import { callCommand, errorText } from "../../../lib/ipc";
import { loadWhileOpen } from "./load-while-open";
import {
  canSaveSelectors,
  selectorProfileLine,
  selectorSaveArgs,
  selectorStatusTone,
  type SelectorProfile,
} from "./selector-profiles";
import "./dialogs.css";

/** The accounts' selector profiles; an answer that is no list counts as none. */
async function loadProfiles(): Promise<SelectorProfile[]> {
  const list = await callCommand<SelectorProfile[]>("get_platform_selector_profiles");
  return Array.isArray(list) ? list : [];
}

interface Editor {
  accountId: string;
  composerSelector: string;
  sendButtonSelector: string;
}

export function PageAdaptationPanel() {
  const [profiles, setProfiles] = useState<SelectorProfile[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [warning, setWarning] = useState("");
  const [busy, setBusy] = useState(false);
  const [editor, setEditor] = useState<Editor | null>(null);
  const openRef = useRef(true);

  useEffect(() => {
    openRef.current = true;
    const cancel = loadWhileOpen(
      loadProfiles,
      (list) => {
        setProfiles(list);
        setLoaded(true);
      },
      (text) => {
        setWarning(text);
        setLoaded(true);
      },
    );
    return () => {
      openRef.current = false;
      cancel();
    };
  }, []);

  // Runs one change and reloads the list; a failure of either becomes the warning.
  const runChange = async (change: () => Promise<unknown>, afterChange?: () => void) => {
    setBusy(true);
    setWarning("");
    try {
      await change();
      if (!openRef.current) return;
      afterChange?.();
      const list = await loadProfiles();
      if (openRef.current) setProfiles(list);
    } catch (error) {
      if (openRef.current) setWarning(errorText(error));
    } finally {
      if (openRef.current) setBusy(false);
    }
  };

  const reset = (profile: SelectorProfile) =>
    void runChange(() => callCommand("reset_platform_selector_profile", { accountId: profile.accountId }));

  const save = (profile: SelectorProfile, open: Editor) =>
    void runChange(
      () => callCommand("save_platform_selector_profile", selectorSaveArgs(profile, open.composerSelector, open.sendButtonSelector)),
      () => setEditor(null),
    );

  const toggleEditor = (profile: SelectorProfile) =>
    setEditor((current) =>
      current?.accountId === profile.accountId
        ? null
        : {
            accountId: profile.accountId,
            composerSelector: profile.composerSelector ?? "",
            sendButtonSelector: profile.sendButtonSelector ?? "",
          },
    );

  const warningNotice = warning ? <InlineNotice tone="warning" text={warning} className="csd-panel__warning" /> : null;

  if (!loaded) return <div className="csd-panel" aria-busy="true" />;
  if (profiles.length === 0) {
    return (
      <div className="csd-panel">
        <p className="csd-muted">还没有可适配的店铺登录档案。先添加店铺并完成登录后再回来。</p>
        {warningNotice}
      </div>
    );
  }

  return (
    <div className="csd-panel">
      {profiles.some((profile) => profile.status === "NEEDS_ATTENTION") ? (
        <InlineNotice
          tone="warning"
          text="有店铺的平台页面变了，自动发送已停下并转人工。点「手动指定」填一次新的输入框与发送按钮，或「恢复默认」重新按内置规则匹配。"
        />
      ) : null}
      <ul className="csd-selector-list">
        {profiles.map((profile) => {
          const open = editor?.accountId === profile.accountId ? editor : null;
          return (
            <li className="csd-selector-row" key={profile.accountId}>
              <div className="csd-selector-row__head">
                <div className="csd-selector-row__text">
                  <strong className="csd-selector-row__name">{profile.accountLabel}</strong>
                  <span className="csd-muted">{selectorProfileLine(profile)}</span>
                </div>
                <StatusBadge tone={selectorStatusTone(profile.status)}>{profile.statusLabel}</StatusBadge>
                <div className="csd-selector-row__actions">
                  {profile.status !== "DEFAULT" ? (
                    <button type="button" className="csd-button" disabled={busy} onClick={() => reset(profile)}>
                      恢复默认
                    </button>
                  ) : null}
                  <button
                    type="button"
                    className="csd-button"
                    disabled={busy}
                    aria-expanded={open !== null}
                    onClick={() => toggleEditor(profile)}
                  >
                    手动指定
                  </button>
                </div>
              </div>
              {open ? (
                <div className="csd-selector-editor">
                  <label className="csd-field">
                    <span className="csd-field__label">输入框选择器</span>
                    <input
                      className="csd-input"
                      value={open.composerSelector}
                      placeholder="例如 #replyTextarea"
                      spellCheck={false}
                      onChange={(event) => setEditor({ ...open, composerSelector: event.target.value })}
                    />
                  </label>
                  <label className="csd-field">
                    <span className="csd-field__label">发送按钮选择器</span>
                    <input
                      className="csd-input"
                      value={open.sendButtonSelector}
                      placeholder="例如 [class*=send-btn]"
                      spellCheck={false}
                      onChange={(event) => setEditor({ ...open, sendButtonSelector: event.target.value })}
                    />
                  </label>
                  <button
                    type="button"
                    className="csd-button csd-button--primary"
                    disabled={!canSaveSelectors(open.composerSelector, open.sendButtonSelector, busy)}
                    onClick={() => save(profile, open)}
                  >
                    保存
                  </button>
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      {warningNotice}
    </div>
  );
}

export interface PageAdaptationDialogProps {
  onClose: () => void;
}

/** The dialog "页面适配" around the panel, opened from the store bar. */
export function PageAdaptationDialog({ onClose }: PageAdaptationDialogProps) {
  return (
    <ModalDialog
      title="页面适配"
      subtitle="每个店铺的页面细节略有不同。适配正常就不用管；显示“需要人工适配”时，说明平台页面变了，自动发送会停下并转人工。"
      onClose={onClose}
      footer={
        <button type="button" className="csd-button" onClick={onClose}>
          关闭
        </button>
      }
    >
      <PageAdaptationPanel />
    </ModalDialog>
  );
}
