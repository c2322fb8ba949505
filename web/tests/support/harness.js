// Shared fixtures of the launcher page tests: a loopback static server that
// serves the page files with the program's content security policy, and a
// Debian Chromium driven by playwright-core.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFile, mkdir } from "node:fs/promises";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { after, afterEach, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = resolve(here, "..", "..");
export const PAGE_DIR = join(WEB_DIR, "launcher");
export const REPO_DIR = resolve(WEB_DIR, "..");
export const SCRIPT_PATH = "/assets/index-CqPpVv0J.js";
export const STYLE_PATH = "/assets/index-BzFtc0PZ.css";
export const MARK_PATH = "/assets/emberquaint-mark-C0gAQyzw.png";
export const SERVICE_ORIGIN = "https://app.emberquaint.com";
// The shell's command bridge origin on Linux (custom ipc scheme).
const IPC_ORIGIN = "ipc://localhost";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
};

export async function scriptHashSource() {
  const script = await readFile(join(PAGE_DIR, SCRIPT_PATH));
  return `'sha256-${createHash("sha256").update(script).digest("base64")}'`;
}

export async function contentSecurityPolicy() {
  return (
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; " +
    `script-src 'self' ${await scriptHashSource()}; connect-src 'self' ipc: ${IPC_ORIGIN}`
  );
}

// Serves web/launcher on 127.0.0.1 at a free port. Returns { origin, close, requests }.
// The files are sent with "no-store", which also keeps pages out of the back-forward cache,
// unless `cacheable` is set.
export async function startServer({ cacheable = false } = {}) {
  const policy = await contentSecurityPolicy();
  const requests = [];
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    requests.push(path);
    const relative = path === "/" ? "/index.html" : path;
    const file = normalize(join(PAGE_DIR, relative));
    if (!file.startsWith(PAGE_DIR + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": policy,
        ...(cacheable ? {} : { "Cache-Control": "no-store" }),
      });
      res.end(body);
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    }
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((done) => server.close(done)),
  };
}

// playwright-core turns Chromium's back-forward cache off; `backForwardCache` keeps it on.
export async function launchBrowser({ backForwardCache = false } = {}) {
  // playwright-core gives every launch a fresh, temporary user-data dir.
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: backForwardCache ? ["--disable-back-forward-cache"] : [],
    args: [
      // Chromium evicts a cached page whose renderer takes over 3 s to acknowledge freezing,
      // even while Back is restoring it; on a loaded machine that is a fresh load, not a restore.
      ...(backForwardCache ? ["--disable-features=BackForwardCacheEntryTimeout"] : []),
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
    ],
  });
}

const SERVICE_PAGE = "<!doctype html><title>service</title><p>service review page</p>";

// A context whose navigations to the service origin are answered locally and
// recorded. Every page records policy violations and console policy errors.
export async function newContext(browser, options = {}) {
  const { locale = "en-US", colorScheme = "dark", reducedMotion = "no-preference", viewport, ...rest } = options;
  const context = await browser.newContext({
    locale,
    colorScheme,
    reducedMotion,
    viewport: viewport ?? { width: 1280, height: 900 },
    ...rest,
  });
  // Waits are for page states, not for time: the bound only ends a test that would hang,
  // and must hold on a loaded two-core machine.
  context.setDefaultTimeout(120_000);
  context.serviceRequests = [];
  await context.route(`${SERVICE_ORIGIN}/**`, (route) => {
    context.serviceRequests.push(route.request().url());
    return route.fulfill({ status: 200, contentType: "text/html", body: SERVICE_PAGE });
  });
  context.policyErrors = [];
  context.on("page", (page) => watchPolicy(context, page));
  await context.addInitScript(() => {
    window.__policyViolations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return context;
}

function watchPolicy(context, page) {
  page.on("console", (message) => {
    if (/content security policy/i.test(message.text())) context.policyErrors.push(message.text());
  });
  page.on("pageerror", (error) => context.policyErrors.push(`page error: ${error.message}`));
}

// Opens the launcher page. `init` runs in the page before the page script
// (for the launch global); `query` is appended to the page address.
export async function openLauncher(context, server, { query = "", init } = {}) {
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForFunction(() => document.documentElement.hasAttribute("data-theme") && document.getElementById("language-label")?.textContent !== "");
  await page.waitForLoadState("load");
  return page;
}

export async function policyViolations(page) {
  if (page.isClosed()) return [];
  try {
    return await page.evaluate(() => window.__policyViolations ?? []);
  } catch {
    return [];
  }
}

// Runs fn(module, arg) in the page with the page script's module (the same
// instance that drives the page). The call goes through the debugging
// protocol, so the page's policy (no eval) does not apply to it.
export function withModule(page, fn, arg = null) {
  const source = `(async () => {
    const m = await import(${JSON.stringify(SCRIPT_PATH)});
    return (${fn.toString()})(m, ${JSON.stringify(arg)});
  })()`;
  return page.evaluate(source);
}

export async function artifactDir(...parts) {
  const base = process.env.EQ_TEST_ARTIFACTS ?? join(REPO_DIR, "build", "test-artifacts");
  const dir = join(base, "launcher", ...parts);
  await mkdir(dir, { recursive: true });
  return dir;
}

// Fills the identity form of the access screen and waits for the viewer
// (real time: the two steps take 900 ms).
export async function enterViewer(page, { name = "Ada Lovelace", email = "ada@example.com" } = {}) {
  await page.fill("#guest-name", name);
  await page.fill("#guest-email", email);
  if (!(await page.isChecked("#guest-consent"))) await page.click(".custom-check");
  await page.click("#enter-button");
  await page.waitForSelector("#viewer-view:not([hidden])");
  // autoFitPreview runs at the next animation frame
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The hooks of a test file that opens pages: one server and one browser for the file, and
// after each test every context it opened is checked for policy violations and closed.
// Tests push the contexts they open onto `suite.contexts`.
export function launcherSuite() {
  const suite = { server: null, browser: null, contexts: [] };
  before(async () => {
    suite.server = await startServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  afterEach(async () => {
    for (const context of suite.contexts.splice(0)) {
      for (const page of context.pages()) {
        assert.deepEqual(await policyViolations(page), [], "policy violations");
      }
      assert.deepEqual(context.policyErrors, [], "console policy errors");
      await context.close();
    }
  });
  return suite;
}
