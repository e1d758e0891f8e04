// The model centre as the AI service page shows it, and the page's actions.
// The record stays with the shell between visits, so a page shown again
// starts from what it showed last while the model centre is read again.
import { useCallback, useMemo, useState } from "react";
import type { ShellCommands } from "../../../lib/shell-actions";
import type { AiModelCenterView } from "../../../lib/snapshot/ai-service";
import { createModelCenterActions, type ModelCenterActions } from "../api/model-center-commands";

export interface ModelCenter {
  /** The last record read; null until the page was first shown. */
  modelCenter: AiModelCenterView | null;
  actions: ModelCenterActions;
  /** The page is being shown: reads the model centre (the browser demo has none: an empty one stands in). */
  show(): void;
}

const kEmptyModelCenter: AiModelCenterView = { providers: [], models: [], recentCalls: [] };

export function useModelCenter(shell: ShellCommands): ModelCenter {
  const [modelCenter, setModelCenter] = useState<AiModelCenterView | null>(null);
  const actions = useMemo(() => createModelCenterActions(shell, setModelCenter), [shell]);
  const show = useCallback(() => {
    if (shell.desktop) void actions.onModelCenterRefresh();
    else setModelCenter(kEmptyModelCenter);
  }, [shell, actions]);
  return { modelCenter, actions, show };
}
