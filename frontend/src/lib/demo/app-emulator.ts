// The application emulator of the browser demo: it answers the application
// commands that the views send (customer service, older message pages,
// training entries, settings and product knowledge) from the demonstration
// data in local storage.
import { addAudit, appSnapshotOf, loadAppState, storeAppState } from "./app-state";
import { olderMessages } from "./conversation-messages";
import { analyzeProductKnowledge, deleteProductKnowledge, readKnowledgeList, saveProductKnowledge } from "./product-knowledge";
import { simulateIncoming } from "./reply-decision";
import { argument, deepCopy, freshUuid, isRecord, nowIso, refusal, trimmedText, type DemoRecord } from "./storage";

const kReplyModeLabels: Record<string, string> = { auto: "自动回复", semi_auto: "半自动建议", draft: "仅人工确认" };

/** The text a command fails with when the application emulator does not know it. */
export function unknownCommandText(command: string): string {
  return `未知命令：${command}`;
}

function inputOf(args: DemoRecord): DemoRecord {
  return isRecord(args.input) ? args.input : {};
}

function setStoreReplyMode(state: DemoRecord, args: DemoRecord): DemoRecord {
  const mode = trimmedText(args.mode).toLowerCase();
  if (!(mode in kReplyModeLabels)) throw refusal("不支持的客服模式");
  const storeId = argument(args, "storeId", "store_id");
  const store = (state.stores as DemoRecord[]).find((item) => item.id === storeId);
  if (!store) throw refusal("店铺不存在");
  store.mode = mode;
  addAudit(state, {
    event_type: "store.reply_mode_changed",
    store_name: String(store.name),
    conversation_name: "-",
    decision: "ignored",
    source: "人工控制",
    summary: `客服回复方式已切换为${kReplyModeLabels[mode]}`,
    confidence: null,
  });
  return storeAppState(state);
}

function markConversation(state: DemoRecord, args: DemoRecord, reviewed: boolean): DemoRecord {
  const conversationId = argument(args, "conversationId", "conversation_id");
  const conversation = (state.conversations as DemoRecord[]).find((item) => item.id === conversationId);
  if (conversation) {
    conversation.unread = 0;
    if (reviewed) conversation.review_pending = false;
  }
  return storeAppState(state);
}

function upsertKnowledge(state: DemoRecord, input: DemoRecord): DemoRecord {
  const record: DemoRecord = { ...input, id: trimmedText(input.id) || freshUuid(), updated_at: nowIso() };
  const list = state.knowledge as DemoRecord[];
  const at = list.findIndex((entry) => entry.id === record.id);
  if (at >= 0) list[at] = record;
  else list.unshift(record);
  const sourceMessageId = trimmedText(input.source_message_id);
  if (sourceMessageId) {
    state.learning_candidates = (state.learning_candidates as DemoRecord[]).filter((candidate) => !isRecord(candidate) || candidate.id !== sourceMessageId);
  }
  return storeAppState(state);
}

function saveSettings(state: DemoRecord, input: DemoRecord): DemoRecord {
  // Keys never enter the demo's storage: they only switch the "has key" flags.
  const { api_key: apiKey, clear_api_key: clearApiKey, media_api_key: mediaApiKey, clear_media_api_key: clearMediaApiKey, ...rest } = input;
  const settings: DemoRecord = { ...state.settings, ...rest };
  if (clearApiKey === true) settings.has_api_key = false;
  else if (typeof apiKey === "string" && apiKey !== "") settings.has_api_key = true;
  if (clearMediaApiKey === true) settings.has_media_api_key = false;
  else if (typeof mediaApiKey === "string" && mediaApiKey !== "") settings.has_media_api_key = true;
  state.settings = settings;
  return storeAppState(state);
}

function answer(command: string, args: DemoRecord): unknown {
  const state = loadAppState();
  switch (command) {
    case "bootstrap":
      return appSnapshotOf(state);
    case "load_older_messages":
      return deepCopy(
        olderMessages(
          state,
          trimmedText(argument(args, "conversationId", "conversation_id")),
          trimmedText(argument(args, "beforeMessageId", "before_message_id")),
        ),
      );
    case "set_store_reply_mode":
      return setStoreReplyMode(state, args);
    case "simulate_incoming":
      simulateIncoming(state, inputOf(args));
      return storeAppState(state);
    case "mark_conversation_read":
      return markConversation(state, args, false);
    case "mark_conversation_reviewed":
      return markConversation(state, args, true);
    case "upsert_knowledge":
      return upsertKnowledge(state, inputOf(args));
    case "delete_knowledge": {
      const knowledgeId = argument(args, "knowledgeId", "knowledge_id");
      state.knowledge = (state.knowledge as DemoRecord[]).filter((entry) => entry.id !== knowledgeId);
      return storeAppState(state);
    }
    case "save_settings":
      return saveSettings(state, inputOf(args));
    case "get_product_knowledge":
      return readKnowledgeList();
    case "analyze_product_knowledge":
      return analyzeProductKnowledge(inputOf(args));
    case "save_product_knowledge":
      return saveProductKnowledge(inputOf(args));
    case "delete_product_knowledge":
      return deleteProductKnowledge(argument(args, "knowledgeId", "knowledge_id"));
    default:
      throw refusal(unknownCommandText(command));
  }
}

/** Answers an application command in the browser demo, like the back end would: a result or a rejection with its text. */
export async function emulateCommand(command: string, args: DemoRecord = {}): Promise<unknown> {
  return answer(command, isRecord(args) ? args : {});
}
