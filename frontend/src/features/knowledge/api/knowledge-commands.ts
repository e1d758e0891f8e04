// The knowledge page's actions: store knowledge entries, products, and the
// product-knowledge sheets (analysed, confirmed, deleted), after each of which
// the sheet list is read again. Deleting asks first in the page's own dialog.
// Runs on the page's single script thread.
import type { ShellActions, ShellCommands } from "../../../lib/shell-actions";
import type { ProductKnowledgeRecord } from "../../../lib/snapshot/knowledge";

export type KnowledgeActions = Pick<
  ShellActions,
  | "onUpsertKnowledge"
  | "onDeleteKnowledge"
  | "onCreateProduct"
  | "onAnalyzeProductKnowledge"
  | "onSaveProductKnowledge"
  | "onDeleteProductKnowledge"
> & {
  /** Reads the product-knowledge sheets again; a failure keeps the last list. */
  refreshProductKnowledge(): Promise<void>;
};

export function createKnowledgeActions(
  shell: ShellCommands,
  setProductKnowledge: (list: ProductKnowledgeRecord[]) => void,
): KnowledgeActions {
  const { showToast } = shell;
  const app = shell.applyAppCommand;
  const askToDelete = (text: string) => shell.confirm({ text, confirmLabel: "确定删除", danger: true });

  async function refreshProductKnowledge(): Promise<void> {
    try {
      const list = await shell.callCommand("get_product_knowledge");
      setProductKnowledge(Array.isArray(list) ? (list as ProductKnowledgeRecord[]) : []);
    } catch {
      // The list keeps its last content; the next visit loads it again.
    }
  }

  return {
    onUpsertKnowledge: (input) => app("upsert_knowledge", { input }, "知识已保存"),

    async onDeleteKnowledge(knowledgeId) {
      if (!(await askToDelete("确定删除这条知识？"))) return;
      await app("delete_knowledge", { knowledgeId }, "知识已删除");
    },

    onCreateProduct: (input) => app("upsert_product", { input }, "商品已保存"),

    async onAnalyzeProductKnowledge({ knowledge_version: knowledgeVersion, ...input }) {
      const result = await shell.callCommand("analyze_product_knowledge", { input, knowledgeVersion });
      await refreshProductKnowledge();
      showToast("产品资料已自动整理，等待人工确认", "info");
      return result;
    },

    async onSaveProductKnowledge({ knowledge_version: knowledgeVersion, ...input }) {
      const result = await shell.callCommand("save_product_knowledge", { input, knowledgeVersion });
      await refreshProductKnowledge();
      showToast("产品知识已确认并保存", "success");
      return result;
    },

    async onDeleteProductKnowledge(knowledgeId) {
      if (!(await askToDelete("确定删除这份产品知识？已沉淀的旧客服知识不会被删除。"))) return;
      await shell.callCommand("delete_product_knowledge", { knowledgeId });
      await refreshProductKnowledge();
      showToast("产品知识已删除", "info");
    },

    refreshProductKnowledge,
  };
}
