// The launcher page kept whole in Chromium's back-forward cache and shown again by Back: a
// return from each screen, after the window left by a review token that the page followed
// itself or by the program sending the window to a review page, with links with and without
// a language and a theme. Each time exactly one screen shows, every text is in one language,
// the focus is on a shown control, the identity form is empty and the language button
// switches the whole page at its first press.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { SERVICE_ORIGIN, enterViewer, launchBrowser, newContext, policyViolations, startServer, withModule } from "./support/harness.js";

// Pages sent without "no-store", and a browser with its cache on, so that Back is a restore.
let server;
let browser;
const contexts = [];
before(async () => {
  server = await startServer({ cacheable: true });
  browser = await launchBrowser({ backForwardCache: true });
});
after(async () => {
  for (const context of contexts) {
    for (const page of context.pages()) assert.deepEqual(await policyViolations(page), [], "policy violations");
    assert.deepEqual(context.policyErrors, [], "console policy errors");
  }
  await browser?.close();
  await server?.close();
});

// Why Chromium did not restore the page: the document's NotRestoredReasons, and Chromium's own
// reasons, which the document sees masked (a freeze that timed out shows as "navigation-canceled").
async function watchNotRestored(context, page) {
  const cdp = await context.newCDPSession(page);
  const explanations = [];
  cdp.on("Page.backForwardCacheNotUsed", (event) => explanations.push(...event.notRestoredExplanations.map((e) => e.reason)));
  await cdp.send("Page.enable");
  return async () => {
    const document = await page.evaluate(() => performance.getEntriesByType("navigation")[0]?.notRestoredReasons?.toJSON() ?? null);
    return `not restored: ${JSON.stringify(explanations)}, the document's reasons: ${JSON.stringify(document?.reasons ?? null)}`;
  };
}

const TOKEN = "0123456789abcdef".repeat(3);
const deepLink = (id, query = "") => `emberquaint://review/${id}${query}`;
const AR_LIGHT = "?locale=ar&theme=light";

// How the launcher is reached: the page address's `invite` (a link without its prefix).
const launcherAddress = (invite) =>
  `${server.origin}/index.html${invite === undefined ? "" : `?invite=${encodeURIComponent(invite)}`}`;

// Ways of leaving the launcher for the service.
const leave = {
  // A review token handed to the page (the launch contract's event): the page follows it.
  async pageFollowsToken(page, query = "") {
    await page.evaluate((link) => {
      window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: link }));
    }, deepLink(TOKEN, query));
  },
  // The user pastes a review page address into the launch form.
  async pastedToken(page, address) {
    await page.click("#manual-link-fallback > summary");
    await page.fill("#protected-link", address);
    await page.press("#protected-link", "Enter");
  },
  // The program sends the window to a review page itself (a token from a second start).
  async programSendsWindow(page) {
    await page.goto(`${SERVICE_ORIGIN}/en/view/${TOKEN}?desktop=1&theme=dark`);
  },
};

// Fills the identity form with an e-mail address that the submission marks invalid.
async function enterFaultyDetails(page) {
  await page.fill("#guest-name", "Ada Lovelace");
  await page.fill("#guest-email", "ada@example");
  await page.click(".custom-check");
  await page.click("#enter-button");
  await page.waitForSelector(".field-group.has-error");
}

const cases = [
  {
    name: "the launch screen, a pasted review page address in Arabic and the light theme",
    invite: undefined,
    leave: (page) => leave.pastedToken(page, `${SERVICE_ORIGIN}/ar/view/${TOKEN}?theme=light`),
    expect: { screen: "launch", lang: "ar", theme: "light", focus: "protected-link" },
  },
  {
    name: "the launch screen of an Arabic browser, the window sent by the program",
    browserLocale: "ar-EG",
    invite: undefined,
    leave: leave.programSendsWindow,
    expect: { screen: "launch", lang: "ar", theme: "dark", focus: "summary" },
  },
  {
    name: "the access screen of a sample, a token in Arabic and the light theme",
    invite: "local-demo",
    before: enterFaultyDetails,
    leave: (page) => leave.pageFollowsToken(page, AR_LIGHT),
    expect: { screen: "launch", lang: "ar", theme: "light", focus: "summary" },
  },
  {
    name: "the access screen of a sample, a token without preferences",
    invite: "local-demo",
    before: enterFaultyDetails,
    leave: (page) => leave.pageFollowsToken(page),
    expect: { screen: "launch", lang: "en", theme: "dark", focus: "summary" },
  },
  {
    name: "the access screen of a sample in Arabic and the light theme, the window sent by the program",
    invite: `larchmere-review${AR_LIGHT}`,
    before: enterFaultyDetails,
    leave: leave.programSendsWindow,
    expect: { screen: "access", lang: "ar", theme: "light", focus: "guest-name" },
  },
  {
    name: "the status screen of an expired sample, a token without preferences",
    invite: "expired-sample",
    leave: (page) => leave.pageFollowsToken(page),
    expect: { screen: "launch", lang: "en", theme: "dark", focus: "summary" },
  },
  {
    name: "the status screen of a link not found, a token in Arabic",
    invite: "constructor",
    leave: (page) => leave.pageFollowsToken(page, "?locale=ar"),
    expect: { screen: "launch", lang: "ar", theme: "dark", focus: "summary" },
  },
  {
    name: "the status screen of a denied sample in Arabic, the window sent by the program",
    invite: "denied-sample?locale=ar&theme=light",
    leave: leave.programSendsWindow,
    expect: { screen: "status", lang: "ar", theme: "light", focus: "open-demo-invite" },
  },
  {
    name: "the viewer of a sample, a token without preferences",
    invite: "local-demo",
    before: (page) => enterViewer(page),
    leave: (page) => leave.pageFollowsToken(page),
    expect: { screen: "launch", lang: "en", theme: "dark", focus: "summary" },
  },
  {
    name: "the viewer of a sample, a token in the light theme",
    invite: "larchmere-review",
    before: (page) => enterViewer(page),
    leave: (page) => leave.pageFollowsToken(page, "?theme=light"),
    expect: { screen: "launch", lang: "en", theme: "light", focus: "summary" },
  },
  {
    name: "the viewer of a sample in Arabic and the light theme, the window sent by the program",
    invite: `larchmere-review${AR_LIGHT}`,
    before: (page) => enterViewer(page),
    leave: leave.programSendsWindow,
    expect: { screen: "access", lang: "ar", theme: "light", focus: "guest-name" },
  },
];

// The page as shown: its screens, the language of every text it shows or announces, the
// theme, the focused control and what is left of the guest.
function shownPage(tables) {
  const shown = (element) => element.checkVisibility();
  const byId = (id) => document.getElementById(id);
  const screens = {
    launch: byId("launch-stage"),
    access: byId("identity-stage"),
    status: byId("invite-state-view"),
    viewer: byId("viewer-view"),
  };
  // Texts of the document's bindings and of the script's own elements, and the language
  // each is in ("en", "ar", or "?" for a text of neither table; the tables hold the texts
  // and the invites' senders and titles).
  const values = Object.fromEntries(Object.entries(tables).map(([lang, table]) => [lang, new Set(table)]));
  const languageOf = (text) => Object.keys(values).filter((lang) => values[lang].has(text)).join("+") || "?";
  const texts = [];
  for (const node of document.querySelectorAll("[data-i18n]")) texts.push(node.textContent);
  for (const node of document.querySelectorAll("[data-i18n-placeholder]")) texts.push(node.getAttribute("placeholder"));
  for (const node of document.querySelectorAll("[data-i18n-aria-label]")) texts.push(node.getAttribute("aria-label"));
  for (const id of ["connection-title", "connection-text", "connection-state", "access-intro", "privacy-note", "consent-text", "language-label",
    "invite-sender", "invite-asset", "viewer-title"]) {
    texts.push(byId(id).textContent);
  }
  for (const selector of [".session-chip b", ".invite-context-status b"]) texts.push(document.querySelector(selector).textContent);
  for (const id of ["language-toggle", "theme-toggle"]) texts.push(byId(id).getAttribute("aria-label"));
  if (shown(screens.status)) texts.push(byId("invite-state-title").textContent, byId("invite-state-copy").textContent);
  // Texts that both tables share (the e-mail example, the product's name) say nothing.
  const languages = [...new Set(texts.map(languageOf).filter((lang) => !lang.includes("+")))].sort();

  const focused = document.activeElement;
  return {
    screens: Object.keys(screens).filter((name) => shown(screens[name])),
    root: { lang: document.documentElement.lang, dir: document.documentElement.dir, theme: document.documentElement.dataset.theme },
    languages,
    focus: {
      control: focused.id || focused.localName,
      shown: focused !== document.body && shown(focused),
    },
    form: {
      values: [byId("guest-name").value, byId("guest-email").value, byId("guest-consent").checked],
      errors: [...document.querySelectorAll("#guest-form .field-error")].map((line) => line.textContent).join(""),
      invalid: ["guest-name", "guest-email", "guest-consent"].map((id) => byId(id).getAttribute("aria-invalid")),
      marked: document.querySelectorAll("#guest-form .has-error").length,
      watermark: byId("watermark-layer").childElementCount,
    },
  };
}

const EMPTY_FORM = { values: ["", "", false], errors: "", invalid: ["false", "false", "false"], marked: 0, watermark: 0 };
const otherLanguage = (lang) => (lang === "ar" ? "en" : "ar");
const rootOf = (lang, theme) => ({ lang, dir: lang === "ar" ? "rtl" : "ltr", theme });

for (const c of cases) {
  test(`a return by Back to ${c.name}`, async () => {
    const context = await newContext(browser, { reducedMotion: "reduce", locale: c.browserLocale ?? "en-US" });
    contexts.push(context);
    // Every pageshow of the launcher's document, with its persisted flag.
    await context.addInitScript(() => {
      window.__pageshows = [];
      window.addEventListener("pageshow", (event) => window.__pageshows.push(event.persisted));
    });
    const page = await context.newPage();
    const launcher = launcherAddress(c.invite);
    await page.goto(launcher);
    await page.waitForFunction(() => document.getElementById("language-label")?.textContent !== "");
    const tables = await withModule(page, (m) => {
      const records = [...Object.values(m.SAMPLE_INVITES), m.remoteInvite("x"), m.missingInvite("x")];
      const table = (lang) => [...Object.values(m.TEXTS[lang]), ...records.flatMap((r) => [r.sender[lang], r.asset[lang]])];
      return { en: table("en"), ar: table("ar") };
    });
    if (c.before) await c.before(page);
    // Only a pageshow after the return counts; a restored document keeps this array.
    await page.evaluate(() => (window.__pageshows.length = 0));

    const notRestored = await watchNotRestored(context, page);
    await c.leave(page);
    await page.waitForURL(`${SERVICE_ORIGIN}/**`);
    await page.goBack({ waitUntil: "commit" });
    assert.equal(page.url(), launcher);
    await page.waitForFunction(() => Array.isArray(window.__pageshows) && window.__pageshows.length > 0);
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    assert.deepEqual(await page.evaluate(() => window.__pageshows), [true], `pageshow came from the back-forward cache; ${await notRestored()}`);

    const { expect } = c;
    const shown = await page.evaluate(shownPage, tables);
    assert.deepEqual(
      { screens: shown.screens, root: shown.root, languages: shown.languages, focus: shown.focus, form: shown.form },
      {
        screens: [expect.screen],
        root: rootOf(expect.lang, expect.theme),
        languages: [expect.lang],
        focus: { control: expect.focus, shown: true },
        form: EMPTY_FORM,
      },
    );

    // The language button's first press turns the whole page over to the other language.
    await page.click("#language-toggle");
    const switched = await page.evaluate(shownPage, tables);
    const other = otherLanguage(expect.lang);
    assert.deepEqual(
      { screens: switched.screens, root: switched.root, languages: switched.languages },
      { screens: [expect.screen], root: rootOf(other, expect.theme), languages: [other] },
    );
  });
}

// A page whose renderer takes longer than Chromium's bound on acknowledging a freeze (as on a
// loaded machine) is still kept and restored by Back.
test("a return by Back to a page that is slow to settle into the back-forward cache", async () => {
  const context = await newContext(browser);
  const slowPage = "http://slow-page.test/";
  await context.route(slowPage, (route) =>
    route.fulfill({
      status: 200,
      contentType: "text/html",
      body: `<!doctype html><title>slow</title><script>
        document.addEventListener("freeze", () => { for (const end = Date.now() + 4000; Date.now() < end; ); });
        window.__pageshows = [];
        window.addEventListener("pageshow", (event) => window.__pageshows.push(event.persisted));
      </script>`,
    }),
  );
  const page = await context.newPage();
  await page.goto(slowPage);
  const notRestored = await watchNotRestored(context, page);
  await page.evaluate(() => (window.__pageshows.length = 0));
  await leave.programSendsWindow(page);
  await page.goBack({ waitUntil: "commit" });
  await page.waitForFunction(() => Array.isArray(window.__pageshows) && window.__pageshows.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__pageshows), [true], `pageshow came from the back-forward cache; ${await notRestored()}`);
  await context.close();
});
