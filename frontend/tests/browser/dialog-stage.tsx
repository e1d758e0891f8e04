// A stand-alone stage for the customer-service dialogs, loaded only by the
// browser tests (never imported by the application): it mounts one dialog
// behind an opener button, with the real shell actions over the page's
// bridge, so that a test can open it, use it and watch the commands it sends.
import { useMemo, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createCustomerServiceActions } from "../../src/features/customer-service/api/customer-service-commands";
import { createCommandAppliers } from "../../src/app/start-sequence";
import { callCommand, callOperationsCommand } from "../../src/lib/ipc";
import type { AppSnapshot } from "../../src/lib/snapshot/app-snapshot";
import { CustomerServiceTestDialog } from "../../src/features/customer-service/dialogs/customer-service-test-dialog";
import { PageAdaptationDialog } from "../../src/features/customer-service/dialogs/page-adaptation-panel";
import { RoleSettingsDialog } from "../../src/features/customer-service/dialogs/role-settings-dialog";
import { TrainReplyDialog } from "../../src/features/customer-service/dialogs/train-reply-dialog";
import type { TrainingTarget } from "../../src/features/customer-service/dialogs/training-form";

export type DialogKind = "page-adaptation" | "role" | "test" | "train";

export interface DialogStageOptions {
  kind: DialogKind;
  snapshot: AppSnapshot;
  target?: TrainingTarget;
  storeId?: string;
}

declare global {
  var __dialogStageToasts: Array<[string, string]> | undefined;
}

function DialogStage({ kind, snapshot: initial, target, storeId }: DialogStageOptions) {
  const [open, setOpen] = useState(false);
  const [snapshot, setSnapshot] = useState(initial);
  const snapshotRef = useRef(snapshot);
  snapshotRef.current = snapshot;

  const actions = useMemo(() => {
    const showToast = (text: string, tone: "success" | "error" | "info" = "success") => {
      globalThis.__dialogStageToasts = [...(globalThis.__dialogStageToasts ?? []), [text, tone]];
    };
    const ignore = () => undefined;
    const parts = { desktop: true, callCommand, callOperationsCommand, runBusy: <T,>(_command: string, operation: () => Promise<T>) => operation(), showToast };
    const appliers = createCommandAppliers({ ...parts, setSnapshot, setOperations: ignore });
    return createCustomerServiceActions({
      ...parts,
      ...appliers,
      confirm: async () => true,
      getSnapshot: () => snapshotRef.current,
      setSnapshot,
      setOperations: ignore,
      setSelectedId: ignore,
      setView: ignore,
      setAutoOpenAccountId: ignore,
      fullLoad: async () => undefined,
    });
  }, []);

  const close = () => setOpen(false);
  const store = snapshot.stores.find((entry) => entry.id === storeId) ?? null;
  return (
    <div className="dialog-stage">
      <button type="button" onClick={() => setOpen(true)}>
        打开对话框
      </button>
      {open && kind === "page-adaptation" ? <PageAdaptationDialog onClose={close} /> : null}
      {open && kind === "role" ? <RoleSettingsDialog onClose={close} /> : null}
      {open && kind === "test" ? (
        <CustomerServiceTestDialog
          stores={snapshot.stores}
          conversations={snapshot.conversations}
          messages={snapshot.messages}
          onClose={close}
          onSubmit={actions.onSimulate}
          onTrain={actions.onTrain}
        />
      ) : null}
      {open && kind === "train" && target ? (
        <TrainReplyDialog
          store={store}
          stores={snapshot.stores}
          target={target}
          onClose={close}
          onSubmit={async (input) => {
            await actions.onTrain(input);
            close();
          }}
        />
      ) : null}
    </div>
  );
}

let stageRoot: Root | null = null;

/** Replaces the page's content (or the previous stage) with the stage of one dialog. */
export function mountDialogStage(options: DialogStageOptions): void {
  globalThis.__dialogStageToasts = [];
  stageRoot?.unmount();
  for (const child of Array.from(document.body.children)) child.remove();
  const host = document.createElement("div");
  host.id = "dialog-stage";
  document.body.append(host);
  stageRoot = createRoot(host);
  stageRoot.render(<DialogStage {...options} />);
}
