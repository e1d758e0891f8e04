// The approval records of the operations snapshot, typed as the back end
// writes them: approval items (workflow tasks waiting for or past a person's
// decision), the per-account approval channels and the approval policies.
// Members are snake_case as they arrive; optional values are null.

/** One change of an approval item: a field's value before and after. */
export interface ApprovalChange {
  field: string;
  before: string;
  after: string;
}

/** One approval item (a workflow task as the approvals view shows it). */
export interface ApprovalItem {
  id: string;
  title: string;
  /** An approval-kind key such as "refund_after_sales"; kept open for unknown kinds. */
  kind: string;
  /** "pending", "approved" or "rejected". */
  status: string;
  /** "high", "medium" or "low". */
  risk: string;
  execution_status: string;
  platform: string;
  store_id: string | null;
  store_label: string;
  order_ref: string;
  product_title: string;
  customer_name?: string;
  customer_summary?: string;
  requested_by: string;
  amount: string | null;
  risk_reasons: string[];
  basis: string[];
  changes: ApprovalChange[];
  /** RFC 3339. */
  created_at: string;
  reviewed_at: string | null;
  reviewer: string | null;
  rejection_reason: string | null;
}

/** One per platform account that has a prescription approval window. */
export interface ApprovalChannel {
  id: string;
  account_id: string;
  store_id: string;
  platform: string;
  store_label: string;
  channel_kind?: string;
  display_name: string;
  target_url?: string;
  /** MONITORING, CHECKING, WAITING, NEEDS_LOGIN, BLOCKED, ERROR, STOPPED (or another text). */
  connection_state: string;
  pending_count: number;
  last_checked_at: string | null;
  last_success_at?: string | null;
  monitor_enabled: boolean;
  auto_approve_enabled: boolean;
  status_message: string;
  last_error: string | null;
  updated_at?: string;
}

/** One condition of a policy. */
export interface PolicyCondition {
  field: string;
  operator: string;
  value: string;
}

/** The two condition groups of a policy; either may be missing in stored data. */
export interface PolicyConditions {
  all?: PolicyCondition[];
  any?: PolicyCondition[];
}

/** One stored approval policy. */
export interface ApprovalPolicy {
  id: string;
  name: string;
  enabled: boolean;
  priority: number;
  /** Approval-kind keys, or the single key "*" for every kind. */
  task_types: string[];
  conditions?: PolicyConditions | null;
  /** "auto_approve", "human" or "auto_reject". */
  action: string;
  note: string;
  created_at?: string;
  updated_at: string;
  /**
   * Its stored task types or conditions no longer read: the lists above are
   * empty stand-ins, not what the seller saved, and the policy decides
   * nothing (a task it would be asked about goes to a person).
   */
  unreadable?: boolean;
}

/** What the policy editor saves: a policy without its time stamps (`id` absent for a new one). */
export interface ApprovalPolicyInput {
  id?: string;
  name: string;
  enabled: boolean;
  priority: number;
  task_types: string[];
  conditions: { all: PolicyCondition[]; any: PolicyCondition[] };
  action: string;
  note: string;
}

/** A decision on one approval item. */
export interface ApprovalReviewInput {
  id: string;
  decision: "approve" | "reject";
  reason?: string;
}
