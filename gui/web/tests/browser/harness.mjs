// Shared harness of the browser tests: builds the page into a temporary
// folder, serves it on localhost with the window's content security policy,
// and drives Debian's chromium with a fresh, empty profile through
// playwright-core. The shell is replaced by a stub bridge whose commands and
// dialogs are answered from Node by each test.
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

export const WEB_ROOT = fileURLToPath(new URL("../../", import.meta.url));
export const ARTIFACTS = join(WEB_ROOT, "test-artifacts");
const CHROMIUM = process.env.KORVANE_CHROMIUM ?? "/usr/bin/chromium";

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self' ipc: korvane://localhost; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// How long one step may take before a test gives up on it: far beyond what
// a busy machine takes. Every wait of the tests uses it; nothing asserts a
// speed.
export const PATIENCE_MS = 300_000;

// Polls `cond` (which may be async) until it is true; for state kept on
// this side, such as the stub host's record of calls and dialogs.
export async function until(what, cond) {
  const deadline = Date.now() + PATIENCE_MS;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error(`${what}: not so after ${PATIENCE_MS / 1000} s`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

export async function startHarness() {
  const scratch = mkdtempSync(join(tmpdir(), "korvane-web-"));
  const outDir = join(scratch, "dist");
  await build({ root: WEB_ROOT, logLevel: "silent", build: { outDir, emptyOutDir: true } });

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    const rel = url.pathname === "/" ? "index.html" : normalize(decodeURIComponent(url.pathname)).replace(/^[/\\]+/, "");
    const file = join(outDir, rel);
    if (!file.startsWith(outDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-security-policy": CSP });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}/`;

  const context = await chromium.launchPersistentContext(join(scratch, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 960, height: 760 },
    timeout: PATIENCE_MS,
  });
  context.setDefaultTimeout(PATIENCE_MS);
  mkdirSync(ARTIFACTS, { recursive: true });

  return {
    base,
    context,
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The stub bridge, installed before the page's script runs. Command answers
// travel as {ok, value | error} so that a rejection keeps its text.
function installStub() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__korvaneBridge = {
    invoke: (command, args) => window.__hostInvoke(command, args).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
    openDialog: (options) => window.__hostDialog(options),
    onDragDrop: (listener) => {
      window.__dragDrop = listener;
    },
  };
}

// One page with its own stub host. `handlers[command](args)` answers a
// command (throw a string to reject); `dialogAnswers` is a queue of dialog
// results (undefined when empty means cancelled).
export async function openPage(harness) {
  const host = { calls: [], dialogs: [], handlers: {}, dialogAnswers: [], console: [], errors: [] };
  const page = await harness.context.newPage();
  page.on("console", (m) => host.console.push(m.text()));
  page.on("pageerror", (e) => host.errors.push(String(e)));
  await page.exposeFunction("__hostInvoke", async (command, args) => {
    host.calls.push({ command, args });
    const h = host.handlers[command];
    try {
      return { ok: true, value: h ? await h(args) : null };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : String(e?.message ?? e) };
    }
  });
  await page.exposeFunction("__hostDialog", async (options) => {
    host.dialogs.push(options);
    const answer = host.dialogAnswers.shift();
    return answer === undefined ? null : answer;
  });
  await page.addInitScript(installStub);
  await page.goto(harness.base);
  await page.waitForSelector("#app header");
  return { page, host };
}

export async function dragDrop(page, type, paths = []) {
  await page.evaluate(([t, p]) => window.__dragDrop({ type: t, paths: p }), [type, paths]);
}

export async function screenshot(page, name) {
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
}
