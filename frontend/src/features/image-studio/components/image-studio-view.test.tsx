// @vitest-environment jsdom
// What the studio's list says before it holds a task: while the first read
// has not answered, that it is reading; when that read failed, that the
// list could not be read, in the failure's words (not 还没有商品任务 over
// tasks nobody has seen); once a read answers an empty list, that there is
// no task.
import { act } from "react";
import { beforeEach, expect, it, vi } from "vitest";
import { reactTestRoot } from "../../../lib/react-test-root";
import { ImageStudioView } from "./image-studio-view";

const reads = vi.hoisted(() => ({ answers: [] as Array<() => Promise<unknown[]>>, count: 0 }));

vi.mock("../api/studio-commands", () => ({
  getTasks: () => {
    const answer = reads.answers[Math.min(reads.count, reads.answers.length - 1)];
    reads.count += 1;
    return answer();
  },
  getCostHint: () => Promise.reject(new Error("no hint")),
}));

const test = reactTestRoot();

beforeEach(() => {
  reads.count = 0;
});

function listText(): string {
  return test.host.querySelector(".is-list")?.textContent ?? "";
}

it.each([
  ["a read still under way", () => new Promise<unknown[]>(() => undefined), "正在读取商品任务…"],
  [
    "a read the bridge gave up on",
    () => Promise.reject(new Error("操作响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。")),
    "商品任务列表读取失败：操作响应超时。后台可能仍在处理",
  ],
  ["an empty list read", () => Promise.resolve([]), "还没有商品任务"],
])("%s", async (_name, answer, said) => {
  reads.answers = [answer];
  await act(async () => test.root.render(<ImageStudioView hasMediaApiKey desktop />));
  expect(listText()).toContain(said);
  for (const other of ["正在读取商品任务…", "商品任务列表读取失败", "还没有商品任务"].filter((text) => !said.startsWith(text))) {
    expect(listText()).not.toContain(other);
  }
});
