// The four page files as served: the document's structure and bindings, the
// two text tables, the product mark, and the service origin literal.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  MARK_PATH,
  PAGE_DIR,
  REPO_DIR,
  SCRIPT_PATH,
  launchBrowser,
  newContext,
  openLauncher,
  startServer,
  withModule,
} from "./support/harness.js";

let server;
let browser;
let context;
let page;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  context = await newContext(browser);
  page = await openLauncher(context, server);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test("the script's service origin literal is the production default of the build", () => {
  const script = readFileSync(join(PAGE_DIR, SCRIPT_PATH), "utf8");
  const literals = script.split("\n").filter((line) => /^const SERVICE_ORIGIN = /.test(line));
  assert.equal(literals.length, 1, "exactly one SERVICE_ORIGIN line");
  const match = /^const SERVICE_ORIGIN = "([^"]*)";$/.exec(literals[0]);
  assert.ok(match, `single-line double-quoted form: ${literals[0]}`);
  const cmake = readFileSync(join(REPO_DIR, "CMakeLists.txt"), "utf8");
  const setting = /set\(EQ_SERVICE_ORIGIN\s+"([^"]+)"\s+CACHE/.exec(cmake);
  assert.ok(setting, "EQ_SERVICE_ORIGIN default in CMakeLists.txt");
  assert.equal(match[1], setting[1]);
  assert.equal(match[1], "https://app.emberquaint.com");
  // The literal is the only place the origin is written; everything else derives from it.
  assert.equal(script.split("app.emberquaint.com").length - 1, 1);
});

test("the product mark is a 512 x 512 8-bit RGBA non-interlaced PNG made from its source", (t) => {
  const file = join(PAGE_DIR, MARK_PATH);
  const png = readFileSync(file);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString("latin1", 12, 16), "IHDR");
  assert.deepEqual(
    { width: png.readUInt32BE(16), height: png.readUInt32BE(20), depth: png[24], colour: png[25], interlace: png[28] },
    { width: 512, height: 512, depth: 8, colour: 6, interlace: 0 },
  );
  let rsvg = true;
  try {
    execFileSync("rsvg-convert", ["--version"], { stdio: "ignore" });
  } catch {
    rsvg = false;
  }
  if (!rsvg) {
    t.skip("rsvg-convert (librsvg2-bin) is not installed");
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), "eq-mark-"));
  try {
    const out = join(dir, "mark.png");
    execFileSync(join(REPO_DIR, "scripts", "make-mark.sh"), [out], { stdio: "ignore" });
    assert.ok(readFileSync(out).equals(png), "committed PNG matches scripts/make-mark.sh output");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Reads the document exactly as served (before any script ran).
async function servedDocument(inspect) {
  const source = await (await fetch(`${server.origin}/index.html`)).text();
  return page.evaluate(`(${inspect.toString()})(new DOMParser().parseFromString(${JSON.stringify(source)}, "text/html"))`);
}

test("the served document has the head, hooks and start state the script relies on", async () => {
  const doc = await servedDocument((doc) => {
    const root = doc.documentElement;
    const head = [...doc.head.children].map((node) => {
      const attrs = Object.fromEntries([...node.attributes].map((a) => [a.name, a.value]));
      return { tag: node.localName, ...attrs, text: node.localName === "title" ? node.textContent : undefined };
    });
    const ids = [
      "launch-stage", "launch-form", "protected-link", "launch-error", "identity-stage", "access-view", "viewer-view",
      "guest-form", "guest-name", "guest-email", "guest-consent", "language-toggle", "language-label", "theme-toggle",
      "end-session", "viewer-name", "viewer-email", "watermark-layer", "enter-button", "enter-label", "fit-document",
      "viewer-title", "invite-sender", "invite-asset", "invite-state-view", "invite-state-icon", "invite-state-title",
      "invite-state-copy", "invite-state-code", "open-demo-invite", "access-intro", "privacy-note", "connection-title",
      "connection-text", "connection-state", "consent-text", "name-error", "email-error", "consent-error",
    ];
    const classes = [
      ".skip-link", ".app-shell", ".app-header", ".brand", ".brand-mark", ".brand-wordmark", ".brand-subline",
      ".header-actions", ".protection-status", ".ambient-canvas", ".ambient-orb-one", ".ambient-orb-two",
      ".ambient-beam", ".trust-panel", ".brand-vault", ".vault-grid", ".vault-halo", ".vault-scan", ".trust-list",
      ".access-panel", ".form-card", ".session-chip b", ".flow-steps", ".invite-context", ".invite-context-copy small",
      ".invite-context-status b", ".manual-link-fallback", ".launch-input-shell", ".launch-button", ".custom-check",
      ".button-arrow", ".button-spinner", ".button-check", ".privacy-note", ".invite-state-card",
      ".state-expired-icon", ".state-denied-icon", ".state-missing-icon", ".invite-demo-button", ".viewer-toolbar",
      ".viewer-layout", ".file-rail", ".viewer-stage", ".document-page", ".campaign-art", ".viewer-notice",
      ".app-footer", ".sun-icon", ".moon-icon",
    ];
    const inputs = Object.fromEntries(
      ["protected-link", "guest-name", "guest-email", "guest-consent"].map((id) => {
        const node = doc.getElementById(id);
        return [id, Object.fromEntries([...node.attributes].map((a) => [a.name, a.value]))];
      }),
    );
    return {
      root: { lang: root.lang, dir: root.dir, theme: root.dataset.theme },
      head,
      missingIds: ids.filter((id) => doc.querySelectorAll(`[id="${id}"]`).length !== 1),
      missingClasses: classes.filter((sel) => !doc.querySelector(sel)),
      hidden: ["launch-stage", "identity-stage", "access-view", "invite-state-view", "viewer-view"].map(
        (id) => doc.getElementById(id).hidden,
      ),
      fromLineHidden: doc.querySelector(".invite-context-copy small").hidden,
      detailsOpen: doc.getElementById("manual-link-fallback").open,
      inlineScripts: [...doc.scripts].filter((s) => !s.src || s.textContent.trim() !== "").length,
      styleElements: doc.querySelectorAll("style").length,
      handlerAttributes: [...doc.querySelectorAll("*")].flatMap((el) =>
        [...el.attributes].filter((a) => a.name.startsWith("on")).map((a) => a.name),
      ),
      externalRefs: [...doc.querySelectorAll("[src], [href]")]
        .map((el) => el.getAttribute("src") ?? el.getAttribute("href"))
        .filter((ref) => /^[a-z]+:|^\/\//i.test(ref)),
      inputs,
      thumbs: [...doc.querySelectorAll(".page-thumb")].map((b) => [b.textContent.trim(), b.classList.contains("is-active"), b.getAttribute("aria-current")]),
      documentPage: ["lang", "dir", "translate"].map((a) => doc.querySelector(".document-page").getAttribute(a)),
      brand: ["aria-label", "dir", "translate"].map((a) => doc.querySelector(".brand").getAttribute(a)),
      marks: [...doc.images].map((img) => [img.className, img.getAttribute("alt"), img.getAttribute("width"), img.getAttribute("height")]),
      version: doc.querySelector(".brand-subline i").textContent,
    };
  });
  assert.deepEqual(doc.root, { lang: "en", dir: "ltr", theme: "dark" });
  assert.deepEqual(
    doc.head.map((h) => h.tag),
    ["meta", "meta", "meta", "meta", "title", "script", "link"],
  );
  assert.equal(doc.head[0].charset, "UTF-8");
  assert.equal(doc.head[1].content, "width=device-width, initial-scale=1.0");
  assert.deepEqual([doc.head[2].name, doc.head[2].content], ["color-scheme", "dark"]);
  assert.deepEqual([doc.head[3].name, doc.head[3].content], ["theme-color", "#0b1934"]);
  assert.equal(doc.head[4].text, "Emberquaint Secure Viewer");
  assert.deepEqual([doc.head[5].type, "crossorigin" in doc.head[5], doc.head[5].src], ["module", true, SCRIPT_PATH]);
  assert.ok("crossorigin" in doc.head[6] && doc.head[6].rel === "stylesheet");
  assert.deepEqual(doc.missingIds, []);
  assert.deepEqual(doc.missingClasses, []);
  assert.deepEqual(doc.hidden, [false, true, false, true, true]);
  assert.equal(doc.fromLineHidden, true);
  assert.equal(doc.detailsOpen, false);
  assert.equal(doc.inlineScripts, 0);
  assert.equal(doc.styleElements, 0);
  assert.deepEqual(doc.handlerAttributes, []);
  assert.deepEqual(doc.externalRefs, []);
  assert.deepEqual(doc.inputs["protected-link"], {
    id: "protected-link", type: "url", inputmode: "url", autocomplete: "off", spellcheck: "false",
    "aria-describedby": "launch-error launch-hint", "data-i18n-placeholder": "launchLinkPlaceholder",
  });
  assert.equal(doc.inputs["guest-name"].maxlength, "80");
  assert.equal(doc.inputs["guest-email"].maxlength, "120");
  assert.equal(doc.inputs["guest-email"].type, "email");
  assert.equal(doc.inputs["guest-consent"].type, "checkbox");
  assert.deepEqual(doc.thumbs, [["01", true, "page"], ["02", false, null], ["03", false, null]]);
  assert.deepEqual(doc.documentPage, ["en", "ltr", "no"]);
  assert.deepEqual(doc.brand, ["Emberquaint Secure Viewer", "ltr", "no"]);
  assert.deepEqual(doc.marks, [["brand-mark", "", "44", "44"], ["vault-mark", "", "512", "512"]]);
  assert.equal(doc.version, "0.3.26");
});

test("bindings: 44 texts, 3 placeholders and 3 labels, each key once, English already in place", async () => {
  const bound = await servedDocument((doc) => ({
    text: [...doc.querySelectorAll("[data-i18n]")].map((el) => [el.dataset.i18n, el.textContent]),
    placeholder: [...doc.querySelectorAll("[data-i18n-placeholder]")].map((el) => el.dataset.i18nPlaceholder),
    aria: [...doc.querySelectorAll("[data-i18n-aria-label]")].map((el) => el.dataset.i18nAriaLabel),
    childElementsOfBound: [...doc.querySelectorAll("[data-i18n]")].filter((el) => el.children.length > 0).length,
  }));
  const tables = await withModule(page, (m) => ({ en: m.TEXTS.en, ar: m.TEXTS.ar }));
  assert.equal(bound.text.length, 44);
  assert.deepEqual(bound.placeholder, ["launchLinkPlaceholder", "namePlaceholder", "emailPlaceholder"]);
  assert.deepEqual(bound.aria.sort(), ["flowAria", "pagesAria", "trustAria"]);
  const keys = [...bound.text.map(([key]) => key), ...bound.placeholder, ...bound.aria];
  assert.equal(new Set(keys).size, keys.length, "no key bound twice");
  for (const key of keys) assert.ok(key in tables.en, `bound key ${key} exists`);
  for (const [key, text] of bound.text) assert.equal(text, tables.en[key], `English text of ${key} in the document`);
  // Replacing a bound element's text must not drop icons or other children.
  assert.equal(bound.childElementsOfBound, 0);
  assert.equal(Object.keys(tables.en).length - keys.length, 33, "33 keys are set by the script");
});

test("the English and Arabic tables have the same 83 keys and Arabic translates every text", async () => {
  const { en, ar } = await withModule(page, (m) => ({ en: m.TEXTS.en, ar: m.TEXTS.ar }));
  assert.equal(Object.keys(en).length, 83);
  assert.deepEqual(Object.keys(ar), Object.keys(en));
  const arabicLetters = /[\u0600-\u06ff]/;
  const untranslated = new Set(["switchLanguage", "otherLanguage", "emailPlaceholder"]);
  for (const key of Object.keys(en)) {
    assert.equal(typeof ar[key], "string");
    assert.notEqual(ar[key].trim(), "", `Arabic ${key} is empty`);
    if (untranslated.has(key)) continue;
    assert.notEqual(ar[key], en[key], `Arabic ${key} is a copy of the English`);
    assert.match(ar[key], arabicLetters, `Arabic ${key} has Arabic text`);
  }
  assert.equal(en.launchLinkPlaceholder, "Paste app.emberquaint.com/…/view/…");
  assert.equal(ar.launchLinkPlaceholder, "الصق رابط app.emberquaint.com/…/view/…");
  assert.equal(ar.emailPlaceholder, en.emailPlaceholder);
  assert.match(en.emailPlaceholder, /^[^@\s]+@[^@\s]+\.[a-z]+$/);
  assert.deepEqual(
    [ar.switchLanguage, ar.otherLanguage, en.switchLanguage, en.otherLanguage],
    ["Switch to English", "English", "Switch to Arabic", "العربية"],
  );
  assert.equal(ar.launchIntro, "اختر «فتح في التطبيق» من صفحة المراجعة على Emberquaint، أو الصق رابط المراجعة أدناه.");
  assert.equal(ar.launchError, "الصق رابط مراجعة صحيحًا من Emberquaint.");
  assert.equal(ar.launchSender, "عارض Emberquaint المحمي");
  assert.equal(ar.captureText, "يستخدم العارض حماية Windows من التقاط الشاشة");
  assert.equal(ar.inviteMissingCopy, "تعذّر فتح الرابط. تأكد من نسخ رابط Emberquaint كاملًا ثم حاول مجددًا.");
});

test("served with the program's policy the page runs without a single violation", async () => {
  const response = await fetch(`${server.origin}/index.html`);
  assert.match(response.headers.get("content-security-policy"), /script-src 'self' 'sha256-[A-Za-z0-9+/]+=*';/);
  // the script ran: the start step filled the placeholder and labels
  assert.equal(await page.getAttribute("#protected-link", "placeholder"), "Paste app.emberquaint.com/…/view/…");
  assert.equal(await page.getAttribute(".trust-list", "aria-label"), "Viewer protection status");
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  assert.deepEqual(context.policyErrors, []);

  // The policy is really in force: an injected inline script is refused and reported.
  const probe = await openLauncher(context, server);
  const ran = await probe.evaluate(async () => {
    window.__inlineRan = false;
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true";
    document.body.append(script);
    await new Promise((done) => setTimeout(done, 50));
    return window.__inlineRan;
  });
  assert.equal(ran, false);
  const violations = await probe.evaluate(() => window.__policyViolations);
  assert.ok(violations.some((v) => v.startsWith("script-src")), JSON.stringify(violations));
  await probe.close();
  context.policyErrors.length = 0;
});
