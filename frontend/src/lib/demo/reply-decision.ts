// The demo's answer to a simulated customer message: the conversation it goes
// to, the customer message, and the reply decided by risk keyword, rules,
// approved knowledge or the low-confidence fallback.
import { addAudit, draftOptionsOf } from "./app-state";
import { freshUuid, nowIso, type DemoRecord } from "./storage";

const kFallbackReply = "暂未找到足够可靠的已审核答案，请人工确认后发送。";

function riskReply(keyword: string): string {
  if (keyword.includes("改地址")) return "地址修改需要先核对订单当前状态，我先帮您记下，人工客服确认后再为您处理。";
  if (keyword.includes("退款")) return "退款需要先核对订单和售后条件，我先帮您记录，人工客服会继续确认具体处理方式。";
  if (keyword.includes("投诉")) return "很抱歉给您带来困扰，我先把情况记录下来，人工客服会尽快核对并跟进。";
  return "这类情况需要结合订单和售后规则核对，我先为您记录，人工客服会继续确认。";
}

/** Whether an enabled rule matches the customer's text. */
export function ruleMatches(rule: DemoRecord, text: string): boolean {
  if (rule.enabled === false) return false;
  const pattern = typeof rule.pattern === "string" ? rule.pattern : "";
  const alternatives = pattern
    .split("|")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  switch (rule.match_kind) {
    case "fallback":
      return true;
    case "exact":
      return alternatives.includes(text.trim());
    case "regex":
      try {
        return new RegExp(pattern, "i").test(text);
      } catch {
        return false;
      }
    default:
      return alternatives.some((alternative) => text.includes(alternative));
  }
}

function appliesToStore(record: DemoRecord, storeId: string): boolean {
  return record.applies_to_all_stores === true || (Array.isArray(record.store_ids) && record.store_ids.includes(storeId));
}

function searchTerms(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[\s，。？！、,.!?]+/u)
    .filter((term) => Array.from(term).length >= 2);
}

/** The best approved knowledge entry for the text, with its score (0 when none scores). */
function bestKnowledge(state: DemoRecord, storeId: string, text: string): { entry: DemoRecord | null; score: number } {
  const terms = searchTerms(text);
  let best: DemoRecord | null = null;
  let bestScore = 0;
  for (const entry of state.knowledge as DemoRecord[]) {
    if (entry.approved !== true || !appliesToStore(entry, storeId)) continue;
    const haystack = [entry.question, entry.keywords, entry.answer].map((part) => (typeof part === "string" ? part : "")).join("").toLowerCase();
    const score = terms.filter((term) => haystack.includes(term)).length;
    if (score > bestScore) {
      best = entry;
      bestScore = score;
    }
  }
  return { entry: best, score: bestScore };
}

function applyOutgoingReplacements(state: DemoRecord, text: string): string {
  let reply = text;
  for (const replacement of state.replacements as DemoRecord[]) {
    if (replacement.enabled !== true || (replacement.scope !== "outgoing" && replacement.scope !== "both")) continue;
    const source = typeof replacement.source === "string" ? replacement.source : "";
    if (source === "") continue;
    reply = reply.split(source).join(typeof replacement.target === "string" ? replacement.target : "");
  }
  return reply;
}

function newConversation(input: DemoRecord): DemoRecord {
  return {
    id: freshUuid(),
    store_id: input.store_id,
    customer_name: input.customer_name,
    customer_ref: `LOCAL-${String(Date.now()).slice(-6)}`,
    product_title: input.product_title || "未关联商品",
    mode: "AUTO",
    unread: 0,
    review_pending: false,
    draft: "",
    draft_options: [],
    confidence: null,
    decision_source: "等待决策",
    updated_at: nowIso(),
  };
}

/** Applies a simulated customer message and the demo's reply decision to the state (in place). */
export function simulateIncoming(state: DemoRecord, input: DemoRecord): void {
  const text = typeof input.text === "string" ? input.text : String(input.text ?? "");
  let conversation = (state.conversations as DemoRecord[]).find((item) => input.conversation_id && item.id === input.conversation_id);
  if (!conversation) {
    conversation = newConversation(input);
    state.conversations.unshift(conversation);
  }
  const storeId = String(conversation.store_id ?? "");
  const store = (state.stores as DemoRecord[]).find((item) => item.id === storeId);
  const storeName = store ? String(store.name) : "未知店铺";
  const conversationName = String(conversation.customer_name ?? "");

  conversation.preview = text;
  conversation.updated_at = nowIso();
  conversation.unread = (Number(conversation.unread) || 0) + 1;
  state.messages.push({
    id: freshUuid(),
    conversation_id: conversation.id,
    external_id: `sim-${freshUuid()}`,
    role: "customer",
    text,
    status: "received",
    source: "AI 客服测试",
    confidence: null,
    created_at: nowIso(),
  });

  const replyMode = store ? store.mode : undefined;
  if (conversation.mode === "AUTO") {
    if (replyMode === "semi_auto") conversation.mode = "SEMI_AUTO";
    else if (replyMode === "draft") conversation.mode = "DRAFT_WAIT";
  }
  const riskKeyword = String(state.settings.risk_keywords ?? "")
    .split(",")
    .map((keyword) => keyword.trim())
    .find((keyword) => keyword !== "" && text.includes(keyword));

  if (conversation.mode === "PAUSED" || (conversation.mode === "HUMAN" && !riskKeyword)) {
    conversation.review_pending = conversation.mode === "HUMAN";
    conversation.draft = "";
    conversation.draft_options = [];
    conversation.confidence = null;
    conversation.decision_source = "会话已由人工接管";
    addAudit(state, {
      event_type: "conversation.handoff",
      store_name: storeName,
      conversation_name: conversationName,
      decision: "human_required",
      source: "会话已由人工接管",
      summary: "消息未自动发送，已进入人工队列",
      confidence: null,
    });
    return;
  }

  let reply = "";
  let source = "";
  let confidence = 0;
  let matchedRule: DemoRecord | undefined;
  if (riskKeyword) {
    reply = riskReply(riskKeyword);
    source = `风险提醒：${riskKeyword}`;
    confidence = 0.9;
  } else {
    const rules = (state.rules as DemoRecord[])
      .map((rule, index) => ({ rule, index }))
      .filter(({ rule }) => appliesToStore(rule, storeId))
      .sort((a, b) => (Number(b.rule.priority) || 0) - (Number(a.rule.priority) || 0) || a.index - b.index);
    matchedRule = rules.find(({ rule }) => ruleMatches(rule, text))?.rule;
    if (matchedRule) {
      reply = typeof matchedRule.response === "string" ? matchedRule.response : "";
      source = `规则：${matchedRule.name}`;
      confidence = 1;
    }
    if (!reply) {
      const { entry, score } = bestKnowledge(state, storeId, text);
      if (entry && score > 0) {
        reply = String(entry.answer ?? "");
        confidence = Math.min(0.92, 0.72 + 0.08 * score);
        source = `知识库：${entry.title}`;
      }
    }
    if (!reply) {
      reply = kFallbackReply;
      confidence = 0.35;
      source = "低置信度兜底";
    }
  }
  reply = applyOutgoingReplacements(state, reply);

  const threshold = Number(state.settings.confidence_threshold);
  const sent =
    conversation.mode === "AUTO" &&
    replyMode === "auto" &&
    (!!riskKeyword || matchedRule?.auto_send === true) &&
    confidence >= threshold;

  conversation.confidence = confidence;
  conversation.decision_source = source;
  conversation.draft = sent ? "" : reply;
  conversation.draft_options = !sent && conversation.mode === "SEMI_AUTO" ? draftOptionsOf(reply) : [];
  conversation.mode = sent ? "AUTO" : riskKeyword ? "HUMAN" : "DRAFT_WAIT";
  conversation.review_pending = !!riskKeyword;
  if (matchedRule) matchedRule.hit_count = (Number(matchedRule.hit_count) || 0) + 1;

  state.messages.push({
    id: freshUuid(),
    conversation_id: conversation.id,
    external_id: `decision-${freshUuid()}`,
    role: "assistant",
    text: reply,
    status: sent ? "sent" : "draft",
    source,
    confidence,
    created_at: nowIso(),
  });
  addAudit(state, {
    event_type: sent ? "reply.auto_sent" : "reply.drafted",
    store_name: storeName,
    conversation_name: conversationName,
    decision: sent ? "auto_sent" : "drafted",
    source,
    summary: sent ? "通过白名单规则自动发送" : "已生成草稿，等待人工确认",
    confidence,
  });
}

