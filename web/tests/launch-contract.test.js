// How a review link reaches the page (launch global, deep-link event, `invite`,
// the link form) and where it leads: the service's review page for a review
// token, a local screen otherwise. Each link is taken exactly once.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  SERVICE_ORIGIN,
  launcherSuite,
  newContext,
  openLauncher,
  withModule,
} from "./support/harness.js";

const suite = launcherSuite();

async function context(options) {
  const created = await newContext(suite.browser, options);
  suite.contexts.push(created);
  return created;
}

const token = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822c";
const launchScript = (url) => {
  const quoted = JSON.stringify(url);
  return `window.__EMBERQUAINT_LAUNCH_URL__ = ${quoted};window.dispatchEvent(new CustomEvent('emberquaint:deep-link', { detail: ${quoted} }));`;
};

async function screenOf(page) {
  return page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      access: shown("access-view"),
      launch: shown("access-view") && shown("launch-stage"),
      identity: shown("access-view") && shown("identity-stage"),
      status: shown("invite-state-view"),
      viewer: shown("viewer-view"),
    };
  });
}

async function stateOf(page) {
  return withModule(page, (m) => ({
    screen: m.pageState.screen,
    invite: m.pageState.invite.id,
    status: m.pageState.invite.status,
    locale: m.pageState.locale,
    theme: m.pageState.theme,
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    dataTheme: document.documentElement.dataset.theme,
    themeColor: document.querySelector('meta[name="theme-color"]').content,
    colorScheme: document.querySelector('meta[name="color-scheme"]').content,
  }));
}

async function serviceNavigation(page, ctx) {
  await page.waitForURL((url) => url.origin === SERVICE_ORIGIN);
  // Give a second navigation, if there were one, the chance to show up.
  await page.waitForTimeout(150);
  return ctx.serviceRequests;
}

describe("at start", () => {
  test("without a link the launch screen shows with the launch texts", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    assert.deepEqual(await screenOf(page), { access: true, launch: true, identity: false, status: false, viewer: false });
    const texts = await page.evaluate(() => ({
      chip: document.querySelector(".session-chip b").textContent,
      sender: document.getElementById("invite-sender").textContent,
      asset: document.getElementById("invite-asset").textContent,
      status: document.querySelector(".invite-context-status b").textContent,
      fromHidden: document.querySelector(".invite-context-copy small").hidden,
      labelledBy: document.getElementById("access-view").getAttribute("aria-labelledby"),
      connection: document.getElementById("connection-title").textContent,
      // The link section starts closed, so its summary holds the focus.
      focus: document.activeElement.localName,
      focusInSection: document.getElementById("manual-link-fallback").contains(document.activeElement),
      sectionOpen: document.getElementById("manual-link-fallback").open,
    }));
    assert.deepEqual(texts, {
      chip: "No link opened",
      sender: "Emberquaint Secure Viewer",
      asset: "Waiting for a review link",
      status: "Waiting",
      fromHidden: true,
      labelledBy: "launch-title",
      connection: "Open a shared file",
      focus: "summary",
      focusInSection: true,
      sectionOpen: false,
    });
    assert.equal((await stateOf(page)).screen, "launch");
  });

  test("the browser's language and colour preference pick the start language and theme", async () => {
    const ctx = await context({ locale: "ar-EG", colorScheme: "light" });
    const page = await openLauncher(ctx, suite.server);
    const state = await stateOf(page);
    assert.deepEqual(
      [state.locale, state.theme, state.lang, state.dir, state.dataTheme, state.themeColor, state.colorScheme],
      ["ar", "light", "ar", "rtl", "light", "#edf4ff", "light"],
    );
    assert.equal(await page.textContent("#language-label"), "English");
    assert.equal(await page.getAttribute("#theme-toggle", "aria-label"), "التبديل إلى الوضع الداكن");
  });

  const startCases = [
    { name: "invite opens its sample", query: "?invite=local-demo", expect: { screen: "access", invite: "local-demo" } },
    { name: "invite with an encoded query applies its language", query: "?invite=larchmere-review%3Flocale%3Dar", expect: { screen: "access", invite: "larchmere-review", locale: "ar" } },
    { name: "an empty invite shows the launch screen", query: "?invite=", expect: { screen: "launch" } },
    { name: "a malformed invite is a link not found", query: "?invite=%E0%A4%A..%2", expect: { screen: "status", status: "missing", invite: "invalid-link" } },
    { name: "invite naming no sample is not found", query: "?invite=constructor", expect: { screen: "status", status: "missing", invite: "constructor" } },
    { name: "the global wins over invite", query: "?invite=local-demo", global: "emberquaint://review/denied-sample", expect: { screen: "status", status: "denied" } },
    { name: "an empty global suppresses invite", query: "?invite=local-demo", global: "", expect: { screen: "launch" } },
    { name: "a null global leaves invite in charge", query: "?invite=expired-sample", global: null, expect: { screen: "status", status: "expired" } },
    { name: "a global that is not text is no link", query: "?invite=local-demo", global: 42, expect: { screen: "launch" } },
  ];
  for (const item of startCases) {
    test(item.name, async () => {
      const ctx = await context();
      const init = "global" in item ? `window.__EMBERQUAINT_LAUNCH_URL__ = ${JSON.stringify(item.global)};` : undefined;
      const page = await openLauncher(ctx, suite.server, { query: item.query, init });
      const state = await stateOf(page);
      for (const [key, value] of Object.entries(item.expect)) assert.equal(state[key], value, key);
      const screens = await screenOf(page);
      assert.equal(screens.launch, state.screen === "launch");
      assert.equal(screens.identity, state.screen === "access");
      assert.equal(screens.status, state.screen === "status");
    });
  }
});

describe("review tokens leave for the service", () => {
  test("the launch script run before the page script is taken once, from the global", async () => {
    const ctx = await context();
    const page = await ctx.newPage();
    await page.addInitScript(launchScript(`emberquaint://review/${token.toUpperCase()}`));
    await page.goto(`${suite.server.origin}/index.html`);
    const requests = await serviceNavigation(page, ctx);
    assert.deepEqual(requests, [`${SERVICE_ORIGIN}/en/view/${token}?desktop=1&theme=dark`]);
  });

  test("the launch script run after the page started is taken once, from the event", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.evaluate(launchScript(`emberquaint://review/${token}?locale=ar&theme=light`));
    const requests = await serviceNavigation(page, ctx);
    assert.deepEqual(requests, [`${SERVICE_ORIGIN}/ar/view/${token}?desktop=1&theme=light`]);
  });

  test("the page's own language and theme apply when the link has none", async () => {
    const ctx = await context({ locale: "ar", colorScheme: "light" });
    const page = await ctx.newPage();
    await page.goto(`${suite.server.origin}/index.html?invite=${token}`);
    const requests = await serviceNavigation(page, ctx);
    assert.deepEqual(requests, [`${SERVICE_ORIGIN}/ar/view/${token}?desktop=1&theme=light`]);
  });

  test("a pasted web address of the service goes through the link form", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.click(".manual-link-fallback summary");
    await page.fill("#protected-link", `  ${SERVICE_ORIGIN}/ar/view/${token.toUpperCase()}?theme=  `);
    await page.click(".launch-button");
    const requests = await serviceNavigation(page, ctx);
    assert.deepEqual(requests, [`${SERVICE_ORIGIN}/ar/view/${token}?desktop=1&theme=dark`]);
  });

  test("the identity form under a review token replaces the page by the desktop address, without theme or history entry", async () => {
    const ctx = await context({ colorScheme: "light" });
    const page = await openLauncher(ctx, suite.server, { query: "?invite=local-demo" });
    await page.waitForSelector("#identity-stage:not([hidden])");
    // The review page answers 204 No Content, so the window stays on the identity form
    // as it does while that navigation is under way.
    await page.route(`${SERVICE_ORIGIN}/**`, (route) => (route.request().url().includes("theme=") ? route.fulfill({ status: 204 }) : route.fallback()));
    const pending = page.waitForRequest((request) => request.url().startsWith(SERVICE_ORIGIN));
    await page.evaluate(launchScript(`emberquaint://review/${token}`));
    assert.equal((await pending).url(), `${SERVICE_ORIGIN}/en/view/${token}?desktop=1&theme=light`);
    assert.deepEqual(await withModule(page, (m) => [m.pageState.invite.kind, m.pageState.screen]), ["remote", "access"]);
    const entries = await page.evaluate(() => history.length);

    await page.fill("#guest-name", "Ada");
    await page.fill("#guest-email", "ada@example.com");
    await page.click(".custom-check");
    await page.click("#enter-button");
    await page.waitForURL(`${SERVICE_ORIGIN}/en/view/${token}?desktop=1`);
    assert.deepEqual(ctx.serviceRequests, [`${SERVICE_ORIGIN}/en/view/${token}?desktop=1`]);
    assert.equal(await page.evaluate(() => history.length), entries, "the launcher's history entry was replaced");
  });

  test("toggled language and theme go with the link", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.click("#theme-toggle");
    await page.click("#language-toggle");
    await page.evaluate(launchScript(`emberquaint://review/${token}`));
    const requests = await serviceNavigation(page, ctx);
    assert.deepEqual(requests, [`${SERVICE_ORIGIN}/ar/view/${token}?desktop=1&theme=light`]);
  });
});

describe("deep-link events", () => {
  test("an event whose detail is not text changes nothing", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    const before = await page.evaluate(() => document.body.innerHTML);
    await page.evaluate(() => {
      for (const detail of [42, null, undefined, { toString: () => "emberquaint://review/local-demo" }, ["x"]]) {
        window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail }));
      }
      window.dispatchEvent(new Event("emberquaint:deep-link"));
    });
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);
    assert.equal((await stateOf(page)).screen, "launch");
  });

  test("a sample link with preferences switches language and theme and opens the access screen", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.evaluate(launchScript("emberquaint://review/Larchmere-Review?locale=ar&theme=light"));
    const state = await stateOf(page);
    assert.deepEqual(
      [state.screen, state.invite, state.lang, state.dir, state.dataTheme, state.themeColor],
      ["access", "larchmere-review", "ar", "rtl", "light", "#edf4ff"],
    );
    const texts = await page.evaluate(() => ({
      sender: document.getElementById("invite-sender").textContent,
      asset: document.getElementById("invite-asset").textContent,
      chip: document.querySelector(".session-chip b").textContent,
      title: document.getElementById("access-title").textContent,
      fromHidden: document.querySelector(".invite-context-copy small").hidden,
      labelledBy: document.getElementById("access-view").getAttribute("aria-labelledby"),
    }));
    assert.deepEqual(texts, {
      sender: "استوديو لارشمير",
      asset: "اتجاه الحملة — المراجعة 01",
      chip: "معاينة تجريبية",
      title: "أدخل بياناتك للمشاهدة",
      fromHidden: false,
      labelledBy: "access-title",
    });
  });

  test("an empty locale in the link leaves the language as it is", async () => {
    const ctx = await context({ locale: "ar" });
    const page = await openLauncher(ctx, suite.server);
    await page.evaluate(launchScript("emberquaint://review/local-demo?locale=&theme="));
    const state = await stateOf(page);
    assert.deepEqual([state.screen, state.locale, state.theme], ["access", "ar", "dark"]);
  });

  test("a web address with a path locale opens in that language unless the query names one", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.evaluate(launchScript(`${SERVICE_ORIGIN}/ar/view/local-demo`));
    assert.equal((await stateOf(page)).locale, "ar");
    await page.click("#language-toggle");
    await page.evaluate(launchScript(`${SERVICE_ORIGIN}/ar/view/local-demo?locale=`));
    assert.equal((await stateOf(page)).locale, "en");
  });

  test("links that name no sample show the status screen for each status", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    const cases = [
      ["emberquaint://review/expired-sample", "expired", "This invitation has expired", "This review link has expired. Ask the file owner for a new link."],
      ["emberquaint://review/denied-sample", "denied", "Access is unavailable", "This review is unavailable. Contact the file owner to request access."],
      ["emberquaint://review/constructor", "missing", "Invitation not found", "We could not open this link. Check that you copied the full Emberquaint link and try again."],
      ["<img src=x onerror=alert(1)>", "missing", "Invitation not found", "We could not open this link. Check that you copied the full Emberquaint link and try again."],
    ];
    for (const [link, status, title, copy] of cases) {
      await page.evaluate(launchScript(link));
      const shown = await page.evaluate(() => ({
        state: document.getElementById("invite-state-icon").dataset.state,
        title: document.getElementById("invite-state-title").textContent,
        copy: document.getElementById("invite-state-copy").textContent,
        code: document.getElementById("invite-state-code").textContent,
        images: document.querySelectorAll("img").length,
      }));
      assert.deepEqual(shown, { state: status, title, copy, code: title, images: 2 }, link);
      assert.deepEqual(await screenOf(page), { access: false, launch: false, identity: false, status: true, viewer: false });
    }
    await page.click("#language-toggle");
    assert.equal(await page.textContent("#invite-state-title"), "لم يتم العثور على الدعوة");
    assert.equal(await page.textContent("#invite-state-copy"), "تعذّر فتح الرابط. تأكد من نسخ رابط Emberquaint كاملًا ثم حاول مجددًا.");
  });
});

describe("the link form", () => {
  test("text that is no link shows the error, marks the field and keeps the focus; typing clears it", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.click(".manual-link-fallback summary");
    await page.fill("#protected-link", "https://example.com/view/local-demo");
    await page.press("#protected-link", "Enter");
    assert.equal(await page.textContent("#launch-error"), "Paste a valid Emberquaint review link.");
    assert.equal(await page.getAttribute("#protected-link", "aria-invalid"), "true");
    assert.equal(await page.evaluate(() => document.activeElement.id), "protected-link");
    assert.equal((await stateOf(page)).screen, "launch");
    await page.click("#language-toggle");
    assert.equal(await page.textContent("#launch-error"), "الصق رابط مراجعة صحيحًا من Emberquaint.");
    await page.type("#protected-link", "x");
    assert.equal(await page.textContent("#launch-error"), "");
    assert.equal(await page.getAttribute("#protected-link", "aria-invalid"), "false");
  });

  test("an expired sample leads to the status screen, whose demo button opens the access screen", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.click(".manual-link-fallback summary");
    await page.fill("#protected-link", "  emberquaint://review/expired-sample  ");
    await page.click(".launch-button");
    assert.equal(await page.textContent("#launch-error"), "");
    assert.equal(await page.textContent("#invite-state-title"), "This invitation has expired");
    await page.click("#open-demo-invite");
    const state = await stateOf(page);
    assert.deepEqual([state.screen, state.invite], ["access", "local-demo"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "guest-name");
    assert.equal(await page.textContent("#invite-asset"), "Protected client handoff preview");
  });

  test("user text is never read as markup", async () => {
    const ctx = await context();
    const page = await openLauncher(ctx, suite.server);
    await page.click(".manual-link-fallback summary");
    await page.fill("#protected-link", "<b id=injected>x</b>");
    await page.click(".launch-button");
    assert.equal(await page.$("#injected"), null);
  });
});
