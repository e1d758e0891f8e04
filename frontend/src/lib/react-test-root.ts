// The React root of a jsdom unit test: before each test a fresh <div> on the
// page with a root drawn into it, after it the root unmounted and the <div>
// removed, with React told that the test drives it through act().
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach } from "vitest";

export interface ReactTestRoot {
  /** The current test's <div>. */
  readonly host: HTMLDivElement;
  /** The current test's root, drawing into `host`. */
  readonly root: Root;
}

/** Registers the set-up and clean-up of the file's tests; call once at its top level. */
export function reactTestRoot(): ReactTestRoot {
  let current: { host: HTMLDivElement; root: Root } | null = null;
  const take = () => {
    if (!current) throw new Error("the test root exists only while a test runs");
    return current;
  };
  beforeAll(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  });
  beforeEach(() => {
    const host = document.createElement("div");
    document.body.append(host);
    current = { host, root: createRoot(host) };
  });
  afterEach(() => {
    const { host, root } = take();
    act(() => root.unmount());
    host.remove();
    current = null;
  });
  return {
    get host() {
      return take().host;
    },
    get root() {
      return take().root;
    },
  };
}

/**
 * Gives jsdom's dialog element the modal methods it lacks (showModal() opens
 * it, close() closes it) for the file's tests; call once at its top level.
 */
export function standInDialogMethods(): void {
  beforeAll(() => {
    HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
      this.open = true;
    };
    HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
      this.open = false;
    };
  });
}
