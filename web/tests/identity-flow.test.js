// The identity form of the access screen: its three checks, the two timed
// steps into the viewer (on a controlled clock), the race with a deep-link
// event, the watermark and the end of a session.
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

// The access screen of a sample, optionally on a controlled clock.
// With the clock, time stands still until the test moves it.
const CLOCK_START = Date.parse("2026-01-05T09:00:00Z");

async function accessScreen({ sample = "local-demo", clock = false, ...options } = {}) {
  const context = await newContext(suite.browser, { reducedMotion: "reduce", ...options });
  suite.contexts.push(context);
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: CLOCK_START });
  await page.goto(`${suite.server.origin}/index.html?invite=${sample}`);
  await page.waitForSelector("#identity-stage:not([hidden])");
  if (clock) await page.clock.pauseAt(CLOCK_START + 60_000);
  return page;
}

async function fill(page, { name = "", email = "", consent = false }) {
  await page.fill("#guest-name", name);
  await page.fill("#guest-email", email);
  if (consent !== (await page.isChecked("#guest-consent"))) await page.click(".custom-check");
}

const errorsOf = (page) =>
  page.evaluate(() => ({
    name: document.getElementById("name-error").textContent,
    email: document.getElementById("email-error").textContent,
    consent: document.getElementById("consent-error").textContent,
    invalid: ["guest-name", "guest-email", "guest-consent"].map((id) => document.getElementById(id).getAttribute("aria-invalid")),
    groups: [...document.querySelectorAll("#guest-form .field-group")].map((g) => g.classList.contains("has-error")),
    focus: document.activeElement?.id,
  }));

const sequenceOf = (page) =>
  page.evaluate(() => ({
    verifying: document.querySelector(".form-card").classList.contains("is-verifying"),
    success: document.querySelector(".form-card").classList.contains("is-success"),
    disabled: document.getElementById("enter-button").disabled,
    label: document.getElementById("enter-label").textContent,
    viewer: !document.getElementById("viewer-view").hidden,
    access: !document.getElementById("access-view").hidden,
  }));

const ENGLISH_ERRORS = {
  name: "Enter your full name.",
  emailRequired: "Enter your email address.",
  emailInvalid: "Enter a valid email address.",
  consent: "Confirm before continuing.",
};

describe("the identity form's checks", () => {
  test("all three problems show at once and the name field takes the focus", async () => {
    const page = await accessScreen();
    await fill(page, { name: "   ", email: "not-an-address" });
    await page.click("#enter-button");
    assert.deepEqual(await errorsOf(page), {
      name: ENGLISH_ERRORS.name,
      email: ENGLISH_ERRORS.emailInvalid,
      consent: ENGLISH_ERRORS.consent,
      invalid: ["true", "true", "true"],
      groups: [true, true],
      focus: "guest-name",
    });
    await page.waitForFunction(() => document.querySelector("#guest-form .field-group.has-error .input-shell").getAnimations().length === 0);
    const border = await page.$eval("#guest-form .field-group.has-error .input-shell", (el) => getComputedStyle(el).borderTopColor);
    const danger = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--danger").trim());
    assert.equal(danger, "#ff9187");
    // --danger at 65 %
    assert.match(border, /^color\(srgb 1 0\.568\d* 0\.529\d* \/ 0\.65\)$/, `danger-tinted border ${border}`);
  });

  test("e-mail shapes", async () => {
    const page = await accessScreen();
    const cases = [
      ["", ENGLISH_ERRORS.emailRequired],
      ["   ", ENGLISH_ERRORS.emailRequired],
      ["a@b", ENGLISH_ERRORS.emailInvalid],
      ["a@bc", ENGLISH_ERRORS.emailInvalid],
      ["a b@c.de", ENGLISH_ERRORS.emailInvalid],
      ["a@b@c.de", ENGLISH_ERRORS.emailInvalid],
      ["@c.de", ENGLISH_ERRORS.emailInvalid],
      ["a@.bc", ENGLISH_ERRORS.emailInvalid],
      ["a@bc.", ENGLISH_ERRORS.emailInvalid],
      ["a@b.c", ""],
      ["  Ada.L+x@mail.example.org  ", ""],
    ];
    for (const [email, expected] of cases) {
      await fill(page, { name: "Ada", email, consent: false });
      await page.click("#enter-button");
      assert.equal(await page.textContent("#email-error"), expected, JSON.stringify(email));
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), "guest-consent");
  });

  test("typing clears a field's error at once; the next submission shows it again", async () => {
    const page = await accessScreen();
    await page.click("#enter-button");
    await page.type("#guest-email", "x");
    let errors = await errorsOf(page);
    assert.equal(errors.email, "");
    assert.equal(errors.invalid[1], "false");
    assert.equal(errors.name, ENGLISH_ERRORS.name);
    await page.click(".custom-check");
    errors = await errorsOf(page);
    assert.equal(errors.consent, "");
    assert.equal(errors.invalid[2], "true", "ticking keeps the box's aria-invalid");
    await page.click("#enter-button");
    errors = await errorsOf(page);
    assert.deepEqual([errors.name, errors.email, errors.consent], [ENGLISH_ERRORS.name, ENGLISH_ERRORS.emailInvalid, ""]);
  });

  test("switching the language while one error shows brings every current error, in the new language", async () => {
    const page = await accessScreen();
    await page.click("#enter-button");
    await page.type("#guest-name", "Ada");
    await page.type("#guest-email", "x");
    // Only the consent error is showing now.
    assert.deepEqual(Object.values(await errorsOf(page)).slice(0, 3), ["", "", ENGLISH_ERRORS.consent]);
    await page.click("#language-toggle");
    const errors = await errorsOf(page);
    assert.deepEqual([errors.name, errors.email, errors.consent], ["", "أدخل بريدًا إلكترونيًا صحيحًا.", "أكّد قبل المتابعة."]);
    assert.equal(await page.getAttribute("#guest-email", "placeholder"), "name@example.com");
    assert.equal(await page.getAttribute("#guest-name", "placeholder"), "اسمك الكامل");
  });
});

describe("resets after a failed submission", () => {
  const deepLink = (page, link) =>
    page.evaluate((detail) => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail })), link);

  // Every invalid mark, message and the drawn box's border, once transitions have ended.
  const marksOf = async (page) => {
    await page.waitForFunction(() => document.querySelector(".custom-check").getAnimations().length === 0, null, { timeout: 10_000 });
    return page.evaluate(() => ({
      invalid: [...document.querySelectorAll('#guest-form [aria-invalid="true"]')].map((el) => el.id),
      groups: document.querySelectorAll("#guest-form .has-error").length,
      messages: [...document.querySelectorAll("#guest-form .field-error")].map((line) => line.textContent).join(""),
      box: getComputedStyle(document.querySelector(".custom-check")).borderTopColor,
      consent: document.getElementById("guest-consent").checked,
    }));
  };

  const resets = {
    "a deep link to another sample": (page) => deepLink(page, "emberquaint://review/larchmere-review"),
    "Try a demo preview": async (page) => {
      await deepLink(page, "emberquaint://review/denied-sample");
      await page.click("#open-demo-invite");
    },
    "leaving and re-entering": async (page) => {
      await deepLink(page, "emberquaint://review/constructor");
      await deepLink(page, "emberquaint://review/local-demo");
    },
  };
  for (const [name, reset] of Object.entries(resets)) {
    test(`${name} clears every invalid mark`, async () => {
      const page = await accessScreen();
      const fresh = await marksOf(page);
      assert.deepEqual(fresh, { invalid: [], groups: 0, messages: "", box: fresh.box, consent: false });
      await page.click("#enter-button");
      const marked = await marksOf(page);
      assert.deepEqual(marked.invalid, ["guest-name", "guest-email", "guest-consent"]);
      assert.notEqual(marked.box, fresh.box, "the unticked box shows the danger border");

      await reset(page);
      await page.waitForSelector("#identity-stage:not([hidden])");
      assert.deepEqual(await marksOf(page), fresh);
    });
  }
});

describe("the identity sequence", () => {
  test("480 ms of verifying, 420 ms of success, then the viewer with the guest's details", async () => {
    const page = await accessScreen({ sample: "larchmere-review", clock: true });
    await fill(page, { name: "  Ada Lovelace ", email: " ada@example.com ", consent: true });
    await page.click("#enter-button");
    assert.deepEqual(await sequenceOf(page), {
      verifying: true, success: false, disabled: true, label: "Preparing preview…", viewer: false, access: true,
    });
    await page.clock.runFor(470);
    assert.equal((await sequenceOf(page)).verifying, true);
    // A second submission while the button is disabled starts nothing.
    await page.press("#guest-email", "Enter");
    await page.clock.runFor(20);
    assert.deepEqual(await sequenceOf(page), {
      verifying: false, success: true, disabled: true, label: "Preview ready", viewer: false, access: true,
    });
    // The language switch relabels the button in the new language mid-sequence.
    await page.click("#language-toggle");
    assert.equal((await sequenceOf(page)).label, "المعاينة جاهزة");
    await page.click("#language-toggle");
    assert.equal((await sequenceOf(page)).label, "Preview ready");
    await page.clock.runFor(400);
    assert.equal((await sequenceOf(page)).viewer, false);
    await page.clock.runFor(40);
    assert.deepEqual(await sequenceOf(page), {
      verifying: false, success: false, disabled: false, label: "View preview", viewer: true, access: false,
    });
    const viewer = await page.evaluate(() => ({
      name: document.getElementById("viewer-name").textContent,
      email: document.getElementById("viewer-email").textContent,
      title: document.getElementById("viewer-title").textContent,
      entering: document.getElementById("viewer-view").classList.contains("is-entering"),
      focus: document.activeElement.id,
    }));
    assert.deepEqual(viewer, {
      name: "Ada Lovelace",
      email: "ada@example.com",
      title: "Campaign direction — Review 01",
      entering: true,
      focus: "end-session",
    });
    assert.equal((await withModule(page, (m) => m.pageState.screen)), "viewer");
    assert.deepEqual(await withModule(page, (m) => m.pageState.guest), { name: "Ada Lovelace", email: "ada@example.com" });
  });

  test("a deep-link event between the steps resets the guest: no viewer, and the form works again", async () => {
    const page = await accessScreen({ clock: true });
    await fill(page, { name: "Ada", email: "ada@example.com", consent: true });
    await page.click("#enter-button");
    await page.clock.runFor(200);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: "emberquaint://review/larchmere-review" })));
    assert.deepEqual(await sequenceOf(page), {
      verifying: false, success: false, disabled: false, label: "View preview", viewer: false, access: true,
    });
    assert.equal(await page.inputValue("#guest-name"), "");
    await page.clock.runFor(3000);
    assert.equal((await sequenceOf(page)).viewer, false);
    assert.equal(await withModule(page, (m) => m.pageState.guest), null);

    // Also between the second step and the viewer.
    await fill(page, { name: "Grace", email: "grace@example.com", consent: true });
    await page.click("#enter-button");
    await page.clock.runFor(600);
    assert.equal((await sequenceOf(page)).success, true);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: "emberquaint://review/expired-sample" })));
    await page.clock.runFor(3000);
    const afterExpired = await sequenceOf(page);
    assert.equal(afterExpired.viewer, false);
    assert.equal(afterExpired.disabled, false);
    assert.equal(await page.textContent("#invite-state-title"), "This invitation has expired");

    // The page stays usable: the demo invite leads all the way to the viewer.
    await page.click("#open-demo-invite");
    await fill(page, { name: "Linus", email: "linus@example.com", consent: true });
    await page.click("#enter-button");
    await page.clock.runFor(900);
    assert.equal((await sequenceOf(page)).viewer, true);
    assert.equal(await page.textContent("#viewer-name"), "Linus");
    assert.match(await page.textContent("#watermark-layer span"), /LOCAL-DEMO$/);
  });

  test("a review token arriving mid-sequence never shows the viewer, even if the navigation fails", async () => {
    const page = await accessScreen({ clock: true });
    await page.route(`${SERVICE_ORIGIN}/**`, (route) => route.abort("aborted"));
    await fill(page, { name: "Ada", email: "ada@example.com", consent: true });
    await page.click("#enter-button");
    await page.clock.runFor(100);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: `emberquaint://review/${"ab".repeat(24)}` })));
    await page.clock.runFor(3000);
    const state = await sequenceOf(page);
    assert.equal(state.viewer, false);
    assert.equal(state.disabled, false);
    assert.equal(state.verifying || state.success, false);
  });
});

describe("the viewer", () => {
  test("the watermark is seven left-to-right lines of text with isolated name and address", async () => {
    const page = await accessScreen({ clock: true, locale: "ar" });
    const name = "ليلى <b>حداد</b>";
    await fill(page, { name, email: "layla@example.com", consent: true });
    await page.click("#enter-button");
    await page.clock.runFor(900);
    const lines = await page.$$eval("#watermark-layer > *", (spans) =>
      spans.map((s) => ({ tag: s.localName, dir: s.dir, text: s.textContent, children: s.children.length, pointer: getComputedStyle(s).pointerEvents, direction: getComputedStyle(s).direction })),
    );
    const expected = `EMBERQUAINT  •  \u2068${name}\u2069  •  \u2068layla@example.com\u2069  •  LOCAL-DEMO`;
    assert.equal(lines.length, 7);
    for (const line of lines) {
      assert.deepEqual(line, { tag: "span", dir: "ltr", text: expected, children: 0, pointer: "none", direction: "ltr" });
    }
    // The layer is clipped by the page and never takes pointer input.
    const layer = await page.$eval("#watermark-layer", (el) => {
      const style = getComputedStyle(el);
      return { pointer: style.pointerEvents, z: style.zIndex, clip: getComputedStyle(el.parentElement).overflow };
    });
    assert.deepEqual(layer, { pointer: "none", z: "5", clip: "hidden" });
    assert.equal(await page.textContent("#viewer-name"), name);
  });

  // Where each character of the watermark line is drawn: the centre of its box
  // along the (turned) line, per part, for all seven lines.
  const drawnParts = (page, parts) =>
    page.$$eval(
      "#watermark-layer > span",
      (spans, parts) =>
        spans.map((span) => {
          const node = span.firstChild;
          let from = 0;
          return parts.map((part) => {
            const start = node.data.indexOf(part, from);
            if (start < 0) return null;
            from = start + part.length;
            const centres = [];
            for (let at = start; at < from; at += 1) {
              if (node.data[at] === " ") continue;
              const range = document.createRange();
              range.setStart(node, at);
              range.setEnd(node, at + 1);
              const box = range.getBoundingClientRect();
              centres.push(box.left + box.width / 2);
            }
            return centres;
          });
        }),
      parts,
    );

  const hostileNames = [
    // The name closes the isolate itself, then overrides the rest of the line to right-to-left.
    { name: "Eve\u2069\u202e", email: "eve@example.com", shownName: "Eve", shownEmail: "eve@example.com" },
    // An isolate and an embedding left open, marks and the Arabic letter mark.
    { name: "\u2067Mallory\u202b \u200fX\u061c", email: "m\u2066al\u200e@example.com\u202d", shownName: "Mallory X", shownEmail: "mal@example.com" },
    // Arabic script alone is held in its isolate.
    { name: "ليلى حداد", email: "layla@example.com", shownName: "ليلى حداد", shownEmail: "layla@example.com" },
  ];
  for (const { name, email, shownName, shownEmail } of hostileNames) {
    test(`the watermark keeps its order left to right for the name ${JSON.stringify(name)}`, async () => {
      const page = await accessScreen({ clock: true, sample: "larchmere-review" });
      await fill(page, { name, email, consent: true });
      await page.click("#enter-button");
      await page.clock.runFor(900);
      await page.waitForSelector("#viewer-view:not([hidden])");
      const lines = await drawnParts(page, ["EMBERQUAINT", shownName, shownEmail, "LARCHMERE-REVIEW"]);
      assert.equal(lines.length, 7);
      assert.ok(lines.flat().every(Boolean), "every part is on every line");
      for (const [index, [product, shown, address, id]] of lines.entries()) {
        const increasing = (centres) => centres.every((x, i) => i === 0 || x > centres[i - 1]);
        assert.ok(increasing(product) && increasing(address) && increasing(id), `line ${index}: left-to-right parts read left to right`);
        const parts = [product, shown, address, id];
        for (let i = 1; i < parts.length; i += 1) {
          assert.ok(Math.max(...parts[i - 1]) < Math.min(...parts[i]), `line ${index}: part ${i} follows part ${i - 1}`);
        }
      }

      const expected = `EMBERQUAINT  •  \u2068${shownName}\u2069  •  \u2068${shownEmail}\u2069  •  LARCHMERE-REVIEW`;
      const texts = await page.$$eval("#watermark-layer > span", (spans) => spans.map((span) => span.textContent));
      assert.deepEqual(texts, Array(7).fill(expected));
    });
  }

  // The manual-link section keeps the state the user left it in; focus lands on
  // the link field only when the section is open, on its summary otherwise.
  for (const [sectionOpen, focus] of [[true, "protected-link"], [false, "summary"]]) {
    test(`ending the session with the link section ${sectionOpen ? "open" : "closed"} returns to the launch screen, focus on the ${focus}`, async () => {
      const page = await accessScreen({ clock: true });
      await fill(page, { name: "Ada", email: "ada@example.com", consent: true });
      await page.click("#enter-button");
      await page.clock.runFor(900);
      await page.evaluate((open) => (document.getElementById("manual-link-fallback").open = open), sectionOpen);
      await page.click("#end-session");
      const state = await page.evaluate(() => ({
        launch: !document.getElementById("launch-stage").hidden && !document.getElementById("access-view").hidden,
        viewer: !document.getElementById("viewer-view").hidden,
        watermark: document.getElementById("watermark-layer").childElementCount,
        name: document.getElementById("guest-name").value,
        consent: document.getElementById("guest-consent").checked,
        fit: document.querySelector(".viewer-stage").classList.contains("is-fit"),
        entering: document.getElementById("viewer-view").classList.contains("is-entering"),
        pressed: document.getElementById("fit-document").getAttribute("aria-pressed"),
        focus: document.activeElement.id || document.activeElement.localName,
        focusInSection: document.getElementById("manual-link-fallback").contains(document.activeElement),
        sectionOpen: document.getElementById("manual-link-fallback").open,
      }));
      assert.deepEqual(state, {
        launch: true, viewer: false, watermark: 0, name: "", consent: false, fit: false, entering: false, pressed: "false",
        focus, focusInSection: true, sectionOpen,
      });
      assert.equal(await withModule(page, (m) => [m.pageState.screen, m.pageState.guest]).then(JSON.stringify), '["launch",null]');
      // The focused control works from the keyboard: Enter on the summary opens the section.
      if (!sectionOpen) {
        await page.keyboard.press("Enter");
        assert.equal(await page.evaluate(() => document.getElementById("manual-link-fallback").open), true);
      }
    });
  }
});
