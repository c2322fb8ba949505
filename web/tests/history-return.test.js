// A return to the launcher by history that loads the page again, after the window went to a
// service page: Back, Forward and a service page calling history.back(). The access screen
// then shows an empty, unticked identity form without error marks, whatever the user had
// entered before leaving. (A page kept whole in the back-forward cache: back-forward-restore.)
import assert from "node:assert/strict";
import { test } from "node:test";
import { SERVICE_ORIGIN, launcherSuite, newContext } from "./support/harness.js";

const suite = launcherSuite();

const TOKEN = "0123456789abcdef".repeat(3);
const SERVICE_PAGE = `${SERVICE_ORIGIN}/en/view/${"f".repeat(48)}?desktop=1`;

async function historyContext(browser) {
  const context = await newContext(browser, { reducedMotion: "reduce" });
  suite.contexts.push(context);
  // Every pageshow of a document, in order, with whether the page came from the cache.
  await context.addInitScript(() => {
    window.__pageshows = [];
    window.addEventListener("pageshow", (event) => window.__pageshows.push(event.persisted));
  });
  return context;
}

// Fills the identity form, with an e-mail address that the submission marks invalid.
async function enterDetails(page) {
  await page.waitForSelector("#identity-stage:not([hidden])");
  await page.fill("#guest-name", "Ada Lovelace");
  await page.fill("#guest-email", "ada@example");
  await page.click(".custom-check");
  await page.click("#enter-button");
  await page.waitForSelector(".field-group.has-error");
  // A page kept in the cache comes back with this document: only a later pageshow counts.
  await page.evaluate(() => (window.__pageshows.length = 0));
}

// The window leaves for the service's review page, as a handed-over review token sends it.
async function leaveForService(page) {
  await page.evaluate((token) => {
    window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: `emberquaint://review/${token}` }));
  }, TOKEN);
  await page.waitForURL(`${SERVICE_ORIGIN}/**`);
}

// The launcher is back: its pageshow has fired (the engine's own form restoration comes
// before it), and one more task has run.
async function launcherShown(page) {
  await page.waitForFunction(() => Array.isArray(window.__pageshows) && window.__pageshows.length > 0 && document.getElementById("guest-form"));
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  return page.evaluate(() => ({
    accessShown: !document.getElementById("access-view").hidden && !document.getElementById("identity-stage").hidden,
    name: document.getElementById("guest-name").value,
    email: document.getElementById("guest-email").value,
    consent: document.getElementById("guest-consent").checked,
    errors: [...document.querySelectorAll("#guest-form .field-error")].map((line) => line.textContent),
    invalid: ["guest-name", "guest-email", "guest-consent"].map((id) => document.getElementById(id).getAttribute("aria-invalid")),
    marked: document.querySelectorAll("#guest-form .has-error").length,
    fromCache: window.__pageshows.at(-1),
  }));
}

const EMPTY = {
  accessShown: true,
  name: "",
  email: "",
  consent: false,
  errors: ["", "", ""],
  invalid: ["false", "false", "false"],
  marked: 0,
};

const cases = [
  {
    name: "Back from the service page",
    async go(page, launcher) {
      await page.goto(launcher);
      await enterDetails(page);
      await leaveForService(page);
      await page.goBack({ waitUntil: "commit" });
    },
    fromCache: false,
  },
  {
    name: "the service page calling history.back()",
    async go(page, launcher) {
      await page.goto(launcher);
      await enterDetails(page);
      await leaveForService(page);
      await page.evaluate(() => history.back());
      await page.waitForURL(launcher);
    },
    fromCache: false,
  },
  {
    name: "Forward from an earlier service page",
    async go(page, launcher) {
      await page.goto(SERVICE_PAGE);
      await page.goto(launcher);
      await enterDetails(page);
      await page.goBack({ waitUntil: "commit" });
      await page.waitForURL(SERVICE_PAGE);
      await page.goForward({ waitUntil: "commit" });
    },
    fromCache: false,
  },
];

for (const c of cases) {
  test(`a return by ${c.name} shows an empty identity form`, async () => {
    const context = await historyContext(suite.browser);
    const page = await context.newPage();
    const launcher = `${suite.server.origin}/index.html?invite=local-demo`;
    await c.go(page, launcher);
    assert.equal(page.url(), launcher);
    const shown = await launcherShown(page);
    assert.equal(shown.fromCache, c.fromCache, "the way the page came back");
    delete shown.fromCache;
    assert.deepEqual(shown, EMPTY);
  });
}
