// The content of a view whose page is not in place yet: its header and a
// calm notice, so that every navigation entry leads somewhere.
import { Hourglass } from "lucide-react";
import { EmptyState } from "../components/empty-state";
import { PageHeader } from "../components/page-header";
import type { ViewId } from "../lib/view-id";

interface ViewHead {
  title: string;
  description?: string;
}

const kViewHeads: Record<ViewId, ViewHead> = {
  overview: { title: "经营总览", description: "今天的客户咨询、自动回复和需要你处理的店铺问题，都在这一屏。" },
  inbox: { title: "AI 客服", description: "AI 自动回复客户消息，复杂问题转人工。" },
  approvals: { title: "业务审批中心", description: "快速处理处方、售后和运营事项，重要动作由您最终确认。" },
  listing_studio: { title: "商品图生成器" },
  customer_tools: { title: "产品库" },
  audit: { title: "业务记录", description: "AI 员工做过的每一步都在这里：回复了哪些客户、哪一步转人工、什么时候改过设置。" },
  ai_service: { title: "AI 服务" },
  settings: { title: "系统设置" },
};

export function viewHead(view: ViewId): ViewHead {
  return kViewHeads[view];
}

export function ViewPlaceholder({ view }: { view: ViewId }) {
  const head = viewHead(view);
  return (
    <section className="view-placeholder">
      <PageHeader title={head.title} description={head.description} />
      <div className="view-placeholder__body">
        <EmptyState icon={<Hourglass size={24} strokeWidth={1.75} />} title={head.title} text="此页面将在后续版本提供" />
      </div>
    </section>
  );
}
