// Opens the front end in headless Chromium with a scripted program bridge.
//
// The page is served by a Vite dev server on 127.0.0.1 (a free port) and
// loaded in Debian's Chromium through playwright-core. Before any page script
// runs, `window.__LUMORA_IPC__` is defined; its `invoke` hands every command
// to Node, where the test's handlers answer it and every call is recorded.
// One harness per test (or per `describe` with beforeAll); close it at the end.
// A view file's tests share one Vite server and one Chromium: each harness
// gets a browser context of its own (its own storage, bridge, clock and
// viewport), and closing the harness closes that context. The server and the
// browser close after the file's last test.
//
// `openDemoApp` instead serves the built front end as static files on
// 127.0.0.1 and opens it with no bridge at all: the page then runs as the
// browser demo on its own local storage.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, statSync } from "node:fs";
import { createServer as createHttpServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { build, createServer, optimizeDeps, resolveConfig, type InlineConfig, type ViteDevServer } from "vite";
import { afterAll } from "vitest";
import type { AppSnapshot, OperationsSnapshot } from "../../src/lib/snapshot/app-snapshot";
import { seededOperations, seededSnapshot } from "./fixtures";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export interface OpenAppOptions {
  snapshot?: AppSnapshot;
  operations?: OperationsSnapshot;
  handlers?: Record<string, CommandHandler>;
  viewport?: { width: number; height: number };
  /** Device pixels per CSS pixel of the page's screen (default 1). */
  deviceScaleFactor?: number;
  /** Waits until the shell has left its loading page (default true). */
  waitForShell?: boolean;
  /** False opens the page with no bridge at all: it runs as the browser demo (default true). */
  bridge?: boolean;
  /**
   * Installs Playwright's clock before the page loads: time runs as usual
   * until the test pauses it (page.clock.pauseAt) and moves it on itself.
   */
  fakeClock?: boolean;
  /** Installs Playwright's clock starting at this time; time runs as usual from there. */
  clockAt?: number;
}

export interface OpenedApp {
  page: Page;
  calls(command?: string): RecordedCall[];
  /** How many answers to `command` the page has received since it was (re)loaded. */
  answered(command: string): Promise<number>;
  setSnapshot(snapshot: AppSnapshot): void;
  setOperations(operations: OperationsSnapshot): void;
  /** Adds or replaces a handler after the page is open. */
  handle(command: string, handler: CommandHandler): void;
  /** Reloads the page in the same context (bridge and recorded calls stay) and waits for the shell. */
  reload(): Promise<void>;
  close(): Promise<void>;
}

const kShellReady = ".app-shell:not(.app-shell--page)";

const kFrontendRoot = fileURLToPath(new URL("../..", import.meta.url));
const kChromiumCandidates = ["/usr/bin/chromium", "/usr/bin/chromium-browser"];

// The build draws the brand mark into its build folder; the dev server gets
// its own copy, drawn once per machine by the same script. (The ambient clip
// is left out: a missing clip changes nothing on the page.) View files run
// side by side: the mark is drawn beside its place and renamed into it, so no
// server ever serves a half-written one.
function publicFolder(): string {
  const folder = join(tmpdir(), "lumora-browser-test-public");
  const mark = join(folder, "velloa-mark.png");
  if (!existsSync(mark)) {
    mkdirSync(folder, { recursive: true });
    const script = fileURLToPath(new URL("../../../scripts/brand-assets/make-mark.mjs", import.meta.url));
    const drawn = `${mark}.${process.pid}`;
    execFileSync(process.execPath, [script, drawn]);
    renameSync(drawn, mark);
  }
  return folder;
}

// Each view file (LUMORA_BROWSER_VIEW, set by the test runner) bundles the
// dependencies into its own cache folder: view files run side by side, and
// two runs writing one cache folder at once would replace each other's files.
const kDependencyCache = join(kFrontendRoot, "node_modules", ".vite-browser", process.env.LUMORA_BROWSER_VIEW ?? "all");

export function chromiumPath(): string {
  const found = [process.env.LUMORA_CHROMIUM, ...kChromiumCandidates].find((path) => path && existsSync(path));
  if (!found) throw new Error("Chromium was not found; run scripts/install-deps.sh");
  return found;
}

// Answers of the commands every shell start calls, so tests only script what
// they look at. A handler given by the test replaces any of these.
function quietDefaults(): Record<string, CommandHandler> {
  return {
    get_runtime_supervisor: () => ({}),
    cloud_client_status: () => ({}),
    get_customer_ai_model_status: () => ({
      provider: "rules",
      model: "qwen2.5:7b",
      enabled: false,
      route: "RULES_ONLY",
      readinessReason: "当前为 rules 基础接待，尚未启用真实文字模型",
      lastCallStatus: null,
      lastCallErrorKind: null,
      lastCallOperation: null,
      lastCallAt: null,
    }),
    get_customer_engine_summary: () => ({}),
    check_for_update: () => ({ state: "UP_TO_DATE" }),
    // The seeded conversations are whole in the snapshot: nothing is older.
    load_older_messages: () => ({ messages: [], has_more: false }),
  };
}

// The page counts the answers it has received per command
// (window.__lumoraTestAnswered), so a test can wait for an answer to arrive.
const kBridgeScript = `
  (() => {
    const send = (command, args) => window.__lumoraTestInvoke(command, args ?? {});
    const answered = (window.__lumoraTestAnswered = {});
    window.__LUMORA_IPC__ = {
      invoke(command, args) {
        return send(command, args).then((answer) => {
          answered[command] = (answered[command] ?? 0) + 1;
          return answer.ok ? answer.value : Promise.reject(answer.error);
        });
      },
    };
  })();
`;

function serverConfig(): InlineConfig {
  return {
    root: kFrontendRoot,
    configFile: `${kFrontendRoot}/vite.config.ts`,
    logLevel: "error",
    publicDir: publicFolder(),
    cacheDir: kDependencyCache,
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
    optimizeDeps: { noDiscovery: true, include: ["react", "react-dom", "react-dom/client", "react/jsx-runtime", "react/jsx-dev-runtime", "lucide-react"] },
  };
}

// The dependencies are bundled once per run before the first server starts.
// Left to the dev server, a cold cache (a fresh clone) is bundled while the
// first page already runs, and the server then reloads that page, losing
// whatever the test had opened in it.
let prebundled: Promise<unknown> | undefined;
function prebundledDependencies(): Promise<unknown> {
  prebundled ??= resolveConfig(serverConfig(), "serve", "development").then((config) => optimizeDeps(config));
  return prebundled;
}

// The bridge lives in the context, so it is there again after a reload.
async function installScriptedBridge(context: BrowserContext, handlers: Record<string, CommandHandler>, recorded: RecordedCall[]): Promise<void> {
  await context.exposeFunction("__lumoraTestInvoke", async (command: string, args: Record<string, unknown>) => {
    recorded.push({ command, args });
    const handler = handlers[command];
    if (!handler) return { ok: false, error: `Command ${command} not found` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
  });
  await context.addInitScript(kBridgeScript);
  await context.addInitScript(kToastRecorderScript);
}

// Every toast the page shows, in `window.__lumoraShownToasts`: a toast
// stays 3.2 s, which a test on a loaded machine may spend before it looks.
const kToastRecorderScript = `(() => {
  const shown = (window.__lumoraShownToasts = []);
  const note = (node) => {
    if (!(node instanceof Element)) return;
    const toasts = node.matches(".shell-toast") ? [node] : [...node.querySelectorAll(".shell-toast")];
    for (const toast of toasts) shown.push(toast.textContent ?? "");
  };
  new MutationObserver((changes) => {
    for (const change of changes) change.addedNodes.forEach(note);
  }).observe(document, { childList: true, subtree: true });
})();`;

/** Whether a toast holding `text` has been shown since the page opened, gone again or not. */
export async function toastWasShown(page: Page, text: string): Promise<boolean> {
  return page.evaluate(
    (wanted) => ((window as unknown as { __lumoraShownToasts?: string[] }).__lumoraShownToasts ?? []).some((shown) => shown.includes(wanted)),
    text,
  );
}

// The file's Vite server and Chromium, started by the first harness that
// needs them. A browser that has gone (crashed or closed) is started again.
let sharedServer: Promise<{ server: ViteDevServer; port: number }> | undefined;
let sharedBrowser: Promise<Browser> | undefined;

function devServer(): Promise<{ server: ViteDevServer; port: number }> {
  sharedServer ??= (async () => {
    await prebundledDependencies();
    const server = await createServer(serverConfig());
    try {
      await server.listen();
      const address = server.httpServer?.address();
      if (!address || typeof address === "string") throw new Error("the Vite server has no port");
      return { server, port: address.port };
    } catch (error) {
      await server.close();
      throw error;
    }
  })();
  sharedServer.catch(() => (sharedServer = undefined));
  return sharedServer;
}

async function chromiumBrowser(): Promise<Browser> {
  const running = sharedBrowser && (await sharedBrowser.catch(() => undefined));
  if (running?.isConnected()) return running;
  sharedBrowser = chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--lang=zh-CN"],
  });
  return sharedBrowser;
}

afterAll(async () => {
  const browser = sharedBrowser && (await sharedBrowser.catch(() => undefined));
  const server = sharedServer && (await sharedServer.catch(() => undefined));
  sharedBrowser = undefined;
  sharedServer = undefined;
  await browser?.close();
  await server?.server.close();
});

/**
 * How `text` is laid out inside the element: "left-to-right" when its first
 * character stands left of its last, "right-to-left" when a direction mark
 * of another text turned it around, "not found" when no text node holds it.
 */
export async function textDirection(element: Locator, text: string): Promise<string> {
  return element.evaluate((root, wanted) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(wanted);
      if (at < 0) continue;
      const left = (offset: number) => {
        const range = document.createRange();
        range.setStart(node!, offset);
        range.setEnd(node!, offset + 1);
        return range.getBoundingClientRect().left;
      };
      return left(at) < left(at + wanted.length - 1) ? "left-to-right" : "right-to-left";
    }
    return "not found";
  }, text);
}

export async function openApp(options: OpenAppOptions = {}): Promise<OpenedApp> {
  let snapshot = options.snapshot ?? seededSnapshot();
  let operations = options.operations ?? seededOperations();
  const handlers: Record<string, CommandHandler> = {
    ...quietDefaults(),
    poll_platform_sessions: () => ({ app: snapshot, operations }),
    ...options.handlers,
  };
  const recorded: RecordedCall[] = [];

  const { port } = await devServer();
  const context = await (await chromiumBrowser()).newContext({
    viewport: options.viewport ?? { width: 1280, height: 820 },
    deviceScaleFactor: options.deviceScaleFactor,
    locale: "zh-CN",
    timezoneId: "Asia/Shanghai",
  });
  try {
    if (options.bridge ?? true) await installScriptedBridge(context, handlers, recorded);
    if (options.clockAt !== undefined) await context.clock.install({ time: options.clockAt });
    else if (options.fakeClock) await context.clock.install();
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    if (options.waitForShell ?? true) {
      await page.waitForSelector(kShellReady, { timeout: 30_000 });
    }

    return {
      page,
      calls: (command) => recorded.filter((call) => command === undefined || call.command === command),
      answered: (command) =>
        page.evaluate((name) => (globalThis as { __lumoraTestAnswered?: Record<string, number> }).__lumoraTestAnswered?.[name] ?? 0, command),
      setSnapshot: (next) => void (snapshot = next),
      setOperations: (next) => void (operations = next),
      handle: (command, handler) => void (handlers[command] = handler),
      async reload() {
        await page.reload();
        await page.waitForSelector(kShellReady, { timeout: 30_000 });
      },
      async close() {
        await context.close();
      },
    };
  } catch (error) {
    await context.close();
    throw error;
  }
}

// --- The browser demo: the built front end, no bridge -----------------------

export interface OpenDemoOptions {
  viewport?: { width: number; height: number };
  /** Waits until the shell has left its loading page (default true). */
  waitForShell?: boolean;
}

export interface OpenedDemo {
  page: Page;
  context: BrowserContext;
  /** Every request the page made, as "METHOD path" (the static files and anything else). */
  requests(): string[];
  /** Reloads the page in the same context, so local storage stays, and waits for the shell. */
  reload(): Promise<void>;
  close(): Promise<void>;
}

const kContentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".mp4": "video/mp4",
  ".json": "application/json",
};

// The front end is built once per run into a temporary folder.
let builtFolder: Promise<string> | undefined;
function builtFrontEnd(): Promise<string> {
  builtFolder ??= (async () => {
    const outDir = mkdtempSync(join(tmpdir(), "lumora-demo-build-"));
    await build({
      root: kFrontendRoot,
      configFile: `${kFrontendRoot}/vite.config.ts`,
      logLevel: "error",
      publicDir: publicFolder(),
      build: { outDir, emptyOutDir: true },
    });
    return outDir;
  })();
  return builtFolder;
}

// A plain static file server on 127.0.0.1; unknown paths answer 404.
function serveStatic(root: string, requests: string[]): Promise<{ server: Server; port: number }> {
  const server = createHttpServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    requests.push(`${request.method} ${path}`);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": kContentTypes[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      if (!address || typeof address === "string") reject(new Error("the static server has no port"));
      else resolve({ server, port: address.port });
    });
  });
}

/**
 * The built front end (built once per run, as the browser demo uses it) on a
 * static server of its own on 127.0.0.1, for a test that opens it with a
 * bridge of its own.
 */
export async function serveBuiltFrontEnd(): Promise<{ port: number; close(): Promise<void> }> {
  const { server, port } = await serveStatic(await builtFrontEnd(), []);
  return {
    port,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

export async function openDemoApp(options: OpenDemoOptions = {}): Promise<OpenedDemo> {
  const requests: string[] = [];
  const root = await builtFrontEnd();
  const { server, port } = await serveStatic(root, requests);
  // The shared browser may keep its connections open after the context has
  // gone; the server drops them rather than wait for them to time out.
  const closeServer = () =>
    new Promise<void>((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    });
  let context: BrowserContext | undefined;
  try {
    context = await (await chromiumBrowser()).newContext({
      viewport: options.viewport ?? { width: 1280, height: 820 },
      locale: "zh-CN",
      timezoneId: "Asia/Shanghai",
    });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    if (options.waitForShell ?? true) await page.waitForSelector(kShellReady, { timeout: 30_000 });
    const openedContext = context;
    return {
      page,
      context: openedContext,
      requests: () => [...requests],
      async reload() {
        await page.reload();
        await page.waitForSelector(kShellReady, { timeout: 30_000 });
      },
      async close() {
        await openedContext.close();
        await closeServer();
      },
    };
  } catch (error) {
    await context?.close();
    await closeServer();
    throw error;
  }
}
