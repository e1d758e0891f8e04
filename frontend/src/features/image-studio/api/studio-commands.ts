// The studio's calls to the back end, one function per command, and the two
// file dialogs of the window shell (choose a product photo, choose where a
// downloaded image goes). Each resolves with the command's answer or rejects
// with its error, exactly as `callCommand` does; nothing here waits for
// the back end with a time limit of its own.
import { callCommand } from "../../../lib/ipc";
import type { CreateImageStudioInput, EditableFacts, ImageStudioCostHint, ImageStudioTask } from "./studio-records";

export function getTasks(): Promise<ImageStudioTask[]> {
  return callCommand<ImageStudioTask[] | null>("get_image_studio_tasks").then((list) => (Array.isArray(list) ? list : []));
}

export function getCostHint(taskId: string): Promise<ImageStudioCostHint> {
  return callCommand<ImageStudioCostHint>("get_image_studio_cost_hint", { taskId });
}

export function createTask(input: CreateImageStudioInput): Promise<ImageStudioTask> {
  return callCommand<ImageStudioTask>("create_image_studio_task", { input });
}

export function analyzeTask(taskId: string): Promise<ImageStudioTask> {
  return callCommand<ImageStudioTask>("analyze_image_studio_task", { taskId });
}

export function confirmFacts(taskId: string, facts: EditableFacts): Promise<unknown> {
  return callCommand("confirm_image_studio_facts", { input: { taskId, facts } });
}

/** The steps of a run that take minutes: research, planning, generation and the redo's planning. */
export type LongStep =
  | "research_image_studio_angles"
  | "plan_image_studio_task"
  | "generate_image_studio_set"
  | "replan_image_studio_task";

export function runStep(step: LongStep, taskId: string): Promise<unknown> {
  return callCommand(step, { taskId });
}

export function addReferenceUrl(taskId: string, url: string, angle: string): Promise<unknown> {
  return callCommand("add_image_studio_reference_url", { taskId, url, angle });
}

export function deleteTask(taskId: string): Promise<unknown> {
  return callCommand("delete_image_studio_task", { taskId });
}

const kPhotoFilter = { name: "商品图片", extensions: ["jpg", "jpeg", "png", "webp"] };

/** The chosen photo's path, or null when the seller cancelled (or the dialog answered a list). */
export async function pickProductPhoto(): Promise<string | null> {
  const chosen = await callCommand("plugin:dialog|open", {
    options: { title: "选择商品图片", multiple: false, directory: false, filters: [kPhotoFilter] },
  });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** The path the seller chose to save an image under, or null when cancelled. */
export async function pickSaveDestination(fileName: string): Promise<string | null> {
  const chosen = await callCommand("plugin:dialog|save", {
    options: { title: "保存图片", defaultPath: fileName, filters: [{ name: "PNG 图片", extensions: ["png"] }] },
  });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** Copies a generated image to where the seller chose. */
export function exportImage(sourcePath: string, destinationPath: string): Promise<unknown> {
  return callCommand("export_listing_image", { sourcePath, destinationPath });
}
