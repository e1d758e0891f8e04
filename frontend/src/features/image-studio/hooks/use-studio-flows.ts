// The studio view's actions and the state they drive: starting a task (from
// a photo or from its name), confirming its facts and then running research,
// planning and generation by itself, making or redoing a set, adding a
// same-product image address, deleting, downloading, and the facts dialog,
// which also opens by itself once per task while the view is shown.
//
// One action of the cards or the dialog runs at a time (the busy keys); each
// step ends with a fresh read of the list, since the back end keeps what it
// has saved. A research or generation call the bridge stopped waiting for is
// not a failure: the flow waits until the task has left the generating
// statuses and goes on as if the call had answered.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, isBridgeWaitLimit } from "../../../lib/ipc";
import type { EditableFacts, ImageStudioTask } from "../api/studio-records";
import * as studio from "../api/studio-commands";
import { kExtraPhotoAngles, type ExtraPhotoAngle } from "../studio-labels";
import { normaliseFacts, setLeadsOnByReplan, sourceImagesFrom, taskForAutomaticFacts } from "../studio-rules";
import { useStartForm } from "./use-start-form";
import { useStudioTasks } from "./use-studio-tasks";

export const kResearchProgress = "正在联网找这款商品的真实资料…";
export const kPlanProgress = "正在根据拿到的资料排整套图分镜…";
export const kGenerateProgress = "正在逐张生成整套图并检查商品一致性…";
export const kNoPhotoText =
  "没有可用的商品照片：这款商品既没有上传实拍图，网上也没能核验到同款图。请上传一张商品图，或把品牌和型号填准确再试。";
export const kNoIdentityText = "请至少填写商品名，或者品牌和型号，软件才能去找同款图。";
export const kNoReferenceText = "请先粘贴同款商品的图片地址（在浏览器里右键图片→复制图片地址）。";

// Ends a flow whose view is gone; nobody is shown it.
const kViewLeft = new Error("view left");

export interface FactsDialogState {
  taskId: string;
  facts: EditableFacts;
}

export interface PendingReference {
  url: string;
  angle: string;
}

export interface StudioFlowsOptions {
  /** Shows a short success notice (the shell's toast). */
  showToast?: (text: string) => void;
}

export function useStudioFlows({ showToast }: StudioFlowsOptions) {
  const form = useStartForm();
  // The busy keys of the actions running now: a start may run beside a card
  // action, and each clears only its own key.
  const [busyKeys, setBusyKeys] = useState<readonly string[]>([]);
  const [error, setError] = useState("");
  const [runningId, setRunningId] = useState<string | null>(null);
  const [progress, setProgress] = useState("");
  const [dialog, setDialog] = useState<FactsDialogState | null>(null);
  const [references, setReferences] = useState<Record<string, PendingReference>>({});
  const { tasks, read, readFailure, hints, refresh, untilSettled } = useStudioTasks(runningId);
  const autoOpened = useRef(new Set<string>());
  const busyRef = useRef<readonly string[]>([]);

  const begin = (key: string) => {
    busyRef.current = [...busyRef.current, key];
    setBusyKeys(busyRef.current);
  };
  const finish = (key: string) => {
    busyRef.current = busyRef.current.filter((entry) => entry !== key);
    setBusyKeys(busyRef.current);
  };
  const anyBusy = () => busyRef.current.length > 0;

  useEffect(() => {
    if (dialog) return;
    const next = taskForAutomaticFacts(tasks, autoOpened.current);
    if (!next?.facts) return;
    autoOpened.current.add(next.id);
    setDialog({ taskId: next.id, facts: normaliseFacts(next.facts) });
  }, [tasks, dialog]);

  const longStep = async (step: studio.LongStep, taskId: string) => {
    try {
      await studio.runStep(step, taskId);
    } catch (failure) {
      if (!isBridgeWaitLimit(failure)) throw failure;
      // The view was left while the back end still worked: no later step
      // may start on a guess.
      if (!(await untilSettled(taskId))) throw kViewLeft;
    }
  };

  // Research (its failure never stops the run), plan, and the whole set.
  const researchPlanGenerate = async (taskId: string, checkSourceImages: boolean) => {
    setProgress(kResearchProgress);
    await longStep("research_image_studio_angles", taskId).catch((failure) => {
      if (failure === kViewLeft) throw failure;
    });
    setProgress(kPlanProgress);
    await studio.runStep("plan_image_studio_task", taskId);
    const planned = await refresh();
    if (checkSourceImages) {
      const task = planned.find((entry) => entry.id === taskId);
      if (task && (task.sourceImages ?? []).length === 0) {
        setError(kNoPhotoText);
        return;
      }
    }
    setProgress(kGenerateProgress);
    await longStep("generate_image_studio_set", taskId);
    await refresh();
  };

  const openFacts = (task: ImageStudioTask) => {
    if (task.facts) setDialog({ taskId: task.id, facts: normaliseFacts(task.facts) });
  };

  const startFromPhoto = async () => {
    if (busyRef.current.includes("start")) return;
    setError("");
    let photo: string | null;
    try {
      photo = await studio.pickProductPhoto();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    if (photo === null) return;
    begin("start");
    try {
      const extra = kExtraPhotoAngles.map((angle) => [angle, form.extraPhotos[angle]] as const);
      const created = await studio.createTask(form.input(photo, sourceImagesFrom([["front", photo], ...extra])));
      const analyzed = await studio.analyzeTask(created.id);
      // A recognition that failed leaves the task where confirming its facts
      // is refused: a dialog would take the seller's edits only to drop them.
      // The card leads such a task on with the facts it has.
      if (analyzed?.facts && !setLeadsOnByReplan(analyzed)) {
        setDialog({ taskId: analyzed.id ?? created.id, facts: normaliseFacts(analyzed.facts) });
      } else if (analyzed?.error) setError(analyzed.error);
      form.clear();
      await refresh();
    } catch (failure) {
      setError(errorText(failure));
      // The task the create stored stays though a later step failed: the
      // list shows it (with its facts it is confirmed from its card), and a
      // second try is not taken for the first.
      void refresh().catch(() => undefined);
    } finally {
      finish("start");
    }
  };

  const startWithoutPhoto = async () => {
    if (busyRef.current.includes("start-facts")) return;
    setError("");
    if (form.lacksIdentity()) {
      setError(kNoIdentityText);
      return;
    }
    begin("start-facts");
    try {
      const created = await studio.createTask(form.input(null, []));
      form.clear();
      const list = await refresh();
      const task = list.find((entry) => entry.id === created.id) ?? created;
      if (task?.facts) setDialog({ taskId: task.id, facts: normaliseFacts(task.facts) });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      finish("start-facts");
    }
  };

  const pickExtraPhoto = async (angle: ExtraPhotoAngle) => {
    try {
      const path = await studio.pickProductPhoto();
      if (path !== null) form.setExtraPhoto(angle, path);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  // A card or dialog action: one at a time, with the error cleared first.
  const cardAction = async (key: string, body: () => Promise<void>, onEnd?: () => void) => {
    if (anyBusy()) return;
    begin(key);
    setError("");
    try {
      await body();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      onEnd?.();
      finish(key);
    }
  };

  const endRun = () => {
    setProgress("");
    setRunningId(null);
  };

  const confirmFacts = (facts: EditableFacts) => {
    const taskId = dialog?.taskId;
    if (!taskId || anyBusy()) return Promise.resolve();
    // Confirmed: the dialog must not open again by itself while the task
    // still reads as waiting for its facts.
    autoOpened.current.add(taskId);
    setDialog(null);
    return cardAction(
      `facts:${taskId}`,
      async () => {
        await studio.confirmFacts(taskId, facts);
        setRunningId(taskId);
        await researchPlanGenerate(taskId, true);
      },
      endRun,
    );
  };

  const generateSet = (taskId: string) =>
    cardAction(
      `gen:${taskId}`,
      async () => {
        setRunningId(taskId);
        await researchPlanGenerate(taskId, false);
      },
      endRun,
    );

  const redoSet = (taskId: string) =>
    cardAction(
      `regen:${taskId}`,
      async () => {
        setRunningId(taskId);
        await studio.runStep("replan_image_studio_task", taskId);
        await refresh();
        await longStep("generate_image_studio_set", taskId);
        await refresh();
      },
      endRun,
    );

  const setReference = useCallback(
    (taskId: string, change: Partial<PendingReference>) =>
      setReferences((current) => ({ ...current, [taskId]: { ...(current[taskId] ?? { url: "", angle: "side" }), ...change } })),
    [],
  );

  const addReference = (taskId: string) => {
    const pending = references[taskId];
    if (!pending || pending.url.trim() === "") {
      setError(kNoReferenceText);
      return Promise.resolve();
    }
    return cardAction(`ref:${taskId}`, async () => {
      await studio.addReferenceUrl(taskId, pending.url.trim(), pending.angle || "side");
      setReference(taskId, { url: "" });
      await refresh();
    });
  };

  const deleteTask = (taskId: string) =>
    cardAction(`delete:${taskId}`, async () => {
      await studio.deleteTask(taskId);
      await refresh();
    });

  // A download never leaves the page: the seller picks a place (the dialog offers a name the seller reads and
  // starts in the pictures folder), the back end copies the file.
  const download = async (outputPath: string, saveName: string) => {
    try {
      const destination = await studio.pickSaveDestination(saveName);
      if (destination === null) return;
      await studio.exportImage(outputPath, destination);
      showToast?.("图片已保存");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return {
    form,
    tasks,
    /** Whether the list has been read once since the view was shown. */
    read,
    /** The last read's failure while none has answered, or null. */
    readFailure,
    hints,
    /** The busy key of the action started last, or null. */
    busy: busyKeys.length > 0 ? busyKeys[busyKeys.length - 1] : null,
    busyKeys,
    error,
    runningId,
    progress,
    dialog,
    references,
    startFromPhoto,
    startWithoutPhoto,
    pickExtraPhoto,
    openFacts,
    closeFacts: () => setDialog(null),
    confirmFacts,
    generateSet,
    redoSet,
    setReference,
    addReference,
    deleteTask,
    download,
  };
}

export type StudioFlows = ReturnType<typeof useStudioFlows>;
