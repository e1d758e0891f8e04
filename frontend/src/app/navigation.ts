// The shell's views and its sidebar: which views exist, how the navigation
// groups them, and the numbers shown as badges. There is no router: the
// current view is a member of the shell's state.
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import type { ViewId } from "../lib/view-id";
import { listingDraftsAwaitingReview } from "../features/image-studio/listing-review";

export type NavIcon = "LayoutDashboard" | "Inbox" | "ListChecks" | "PackagePlus" | "Sparkles" | "ClipboardCheck" | "Settings";

export interface NavItem {
  view: ViewId;
  label: string;
  icon: NavIcon;
}

export interface NavGroup {
  label: string;
  items: readonly NavItem[];
}

export const kInitialView: ViewId = "overview";

/** The sidebar, in display order. customer_tools has no entry of its own. */
export const kNavGroups: readonly NavGroup[] = [
  {
    label: "日常工作",
    items: [
      { view: "overview", label: "经营总览", icon: "LayoutDashboard" },
      { view: "inbox", label: "AI 客服", icon: "Inbox" },
      { view: "approvals", label: "业务审批", icon: "ListChecks" },
      { view: "listing_studio", label: "商品图生成器", icon: "PackagePlus" },
    ],
  },
  {
    label: "管理设置",
    items: [
      { view: "ai_service", label: "AI 服务", icon: "Sparkles" },
      { view: "audit", label: "业务记录", icon: "ClipboardCheck" },
      { view: "settings", label: "系统设置", icon: "Settings" },
    ],
  },
];

/**
 * The breadcrumb's last part: the view's navigation label; the product
 * library and training view, reached from "商品设置" and not from the
 * sidebar, by that button's name, so the breadcrumb never reads
 * "Lumora › Lumora".
 */
export function breadcrumbLabel(view: ViewId): string {
  for (const group of kNavGroups) {
    const item = group.items.find((entry) => entry.view === view);
    if (item) return item.label;
  }
  return view === "customer_tools" ? "商品设置" : "Lumora";
}

type StatusList = readonly unknown[] | undefined;

function countWithStatus(list: StatusList, status: string): number {
  let count = 0;
  for (const entry of list ?? []) {
    if (entry && typeof entry === "object" && (entry as { status?: unknown }).status === status) count += 1;
  }
  return count;
}

/** The badge number of a navigation entry; a badge is drawn only above 0. */
export function navBadge(
  view: ViewId,
  snapshot: Pick<AppSnapshot, "stats"> | null | undefined,
  operations: Pick<OperationsSnapshot, "approvals" | "listing_drafts"> | null | undefined,
): number {
  switch (view) {
    case "inbox":
      return Number(snapshot?.stats?.human_conversations ?? 0) || 0;
    case "approvals":
      return countWithStatus(operations?.approvals, "pending");
    case "listing_studio":
      // The drafts the studio view lists as waiting for review.
      return listingDraftsAwaitingReview(operations?.listing_drafts).length;
    default:
      return 0;
  }
}
