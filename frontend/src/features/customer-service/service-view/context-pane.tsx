// The context pane beside the shown conversation: who is answering, the
// product the conversation is about, its store and the sensitive-word
// reminder. Empty when no conversation is shown.
import type { ConversationSummary, PlatformAccountView, SnapshotSettings, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { storeConnectionStatus } from "../store-status";
import { isAnsweredAutomatically, isRealConversation } from "./message-stream";
import "./service-view.css";
import { platformDisplayName } from "../../../components/platform-mark";

export interface ContextPaneProps {
  conversation: ConversationSummary | undefined;
  store: StoreSummary | undefined;
  accounts: readonly PlatformAccountView[];
  settings: Pick<SnapshotSettings, "sensitive_alert_enabled" | "sensitive_alert_keywords">;
}

interface ContextSectionProps {
  title: string;
  lead: string;
  text: string;
}

function ContextSection({ title, lead, text }: ContextSectionProps) {
  return (
    <section className="sv-context__section">
      <h3 className="sv-context__title">{title}</h3>
      <p className="sv-context__lead">{lead}</p>
      <p className="sv-context__text">{text}</p>
    </section>
  );
}

export function ContextPane({ conversation, store, accounts, settings }: ContextPaneProps) {
  if (!conversation) return <aside className="sv-pane sv-context" aria-label="会话信息" />;
  const running = isAnsweredAutomatically(store, conversation);
  const storeLine = store ? `${platformDisplayName(store.platform)} · ${storeConnectionStatus(store, accounts).label}` : "店铺信息不可用";
  return (
    <aside className="sv-pane sv-context" aria-label="会话信息">
      <ContextSection
        title="本次接待"
        lead={running ? "系统正在协助回复" : "当前由人工接待"}
        text={
          isRealConversation(store, conversation) ? "发送后会等待平台确认，再更新消息状态。" : "这是本机测试对话，不会向外发送。"
        }
      />
      <ContextSection
        title="关联商品"
        lead={conversation.product_title || "未关联商品"}
        text="AI 只使用已确认的商品与店铺知识，不猜测库存、价格或订单状态。"
      />
      <ContextSection title="店铺" lead={store?.name ?? "未知店铺"} text={storeLine} />
      <ContextSection
        title="提醒"
        lead={settings.sensitive_alert_enabled ? "敏感词提醒已开启" : "敏感词提醒未开启"}
        text={settings.sensitive_alert_keywords.trim() || "可在页面顶部配置需要提醒的关键词"}
      />
    </aside>
  );
}
