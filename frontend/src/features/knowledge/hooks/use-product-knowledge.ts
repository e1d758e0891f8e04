// The product-knowledge sheets and the knowledge page's actions. The shell
// holds the list, because the settings view's acceptance panel shows it too,
// and reads it again each time either view is shown.
import { useMemo, useState } from "react";
import type { ShellCommands } from "../../../lib/shell-actions";
import type { ProductKnowledgeRecord } from "../../../lib/snapshot/knowledge";
import { createKnowledgeActions, type KnowledgeActions } from "../api/knowledge-commands";

export interface ProductKnowledge {
  /** The sheets as last read (empty until the first read). */
  productKnowledge: ProductKnowledgeRecord[];
  actions: KnowledgeActions;
}

export function useProductKnowledge(shell: ShellCommands): ProductKnowledge {
  const [productKnowledge, setProductKnowledge] = useState<ProductKnowledgeRecord[]>([]);
  const actions = useMemo(() => createKnowledgeActions(shell, setProductKnowledge), [shell]);
  return { productKnowledge, actions };
}
