// The page's look as far as the script and style sheet drive it: fitted zoom,
// pointer glow, blocked context menu, drag and selection, themes, breakpoints,
// right-to-left layout, status icons and reduced motion.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  enterViewer,
  launcherSuite,
  newContext,
  openLauncher,
  withModule,
} from "./support/harness.js";

const suite = launcherSuite();

// Under reduced motion every property of every element transitions for
// .01 ms, so a size or colour set from a test reads back one frame late; the
// tests therefore run with motion allowed unless they test reduced motion.
async function launcher({ query = "", ...options } = {}) {
  const context = await newContext(suite.browser, { reducedMotion: "no-preference", ...options });
  suite.contexts.push(context);
  return openLauncher(context, suite.server, { query });
}

const fitStateOf = (page) =>
  page.evaluate(() => {
    const stage = document.querySelector(".viewer-stage");
    const button = document.getElementById("fit-document");
    const box = document.querySelector(".document-page").getBoundingClientRect();
    return {
      scale: stage.style.getPropertyValue("--fit-scale"),
      fit: stage.classList.contains("is-fit"),
      pressed: button.getAttribute("aria-pressed"),
      label: button.textContent,
      width: Math.round(box.width * 10) / 10,
      height: Math.round(box.height * 10) / 10,
    };
  });

// Gives the stage an exact client size (no scroll bars, padding included).
const sizeStage = (page, width, height) =>
  page.evaluate(
    ([w, h]) => {
      const stage = document.querySelector(".viewer-stage");
      Object.assign(stage.style, { width: `${w}px`, height: `${h}px`, overflow: "hidden", justifySelf: "start", alignSelf: "start" });
      return [stage.clientWidth, stage.clientHeight];
    },
    [width, height],
  );

describe("fitted zoom", () => {
  test("computeFitScale and autoFitPreview over stage sizes", async () => {
    const page = await launcher({ query: "?invite=local-demo" });
    await enterViewer(page);
    const cases = [
      [776, 626, "1.000", false],
      [700, 600, "0.894", true],
      [765, 1000, "0.985", false], // 709 / 720 is written as 0.985: actual size
      [900, 617, "0.984", true], // 561 / 570 is written as 0.984: fitted
      [2000, 2000, "1.000", false],
      [56, 56, "0.001", true], // nothing left after the 28px padding: the floor of 1px
    ];
    for (const [width, height, scale, fit] of cases) {
      assert.deepEqual(await sizeStage(page, width, height), [width, height]);
      await withModule(page, (m) => m.autoFitPreview());
      const state = await fitStateOf(page);
      assert.deepEqual(
        [state.scale, state.fit, state.pressed, state.label],
        [scale, fit, String(fit), fit ? "Actual size" : "Fit preview"],
        `${width} x ${height}`,
      );
    }
  });

  test("entering the viewer in a small stage fits the page; the button toggles and resizing refits", async () => {
    const page = await launcher({ query: "?invite=local-demo" });
    await sizeStage(page, 700, 600);
    await enterViewer(page);
    let state = await fitStateOf(page);
    assert.deepEqual(
      [state.scale, state.fit, state.pressed, state.label],
      ["0.894", true, "true", "Actual size"],
    );
    // The zoom shrinks the layout box with it.
    assert.ok(Math.abs(state.width - 720 * 0.894) < 1 && Math.abs(state.height - 570 * 0.894) < 1, JSON.stringify(state));

    await page.click("#fit-document");
    state = await fitStateOf(page);
    assert.deepEqual([state.fit, state.pressed, state.label, state.width, state.height, state.scale], [false, "false", "Fit preview", 720, 570, "0.894"]);

    await page.click("#fit-document");
    await sizeStage(page, 400, 400);
    await page.waitForFunction(() => document.querySelector(".viewer-stage").style.getPropertyValue("--fit-scale") === "0.478", null, { polling: 50 });
    await page.click("#language-toggle");
    assert.equal(await page.textContent("#fit-document"), "الحجم الفعلي");
  });

  test("a scale of 0.5 gives a 360 x 285 layout box", async () => {
    const page = await launcher({ query: "?invite=local-demo" });
    await enterViewer(page);
    await page.evaluate(() => {
      const stage = document.querySelector(".viewer-stage");
      stage.classList.add("is-fit");
      stage.style.setProperty("--fit-scale", "0.5");
    });
    const state = await fitStateOf(page);
    assert.deepEqual([state.width, state.height], [360, 285]);
  });
});

describe("pointer glow", () => {
  test("the centre of the card sets 50.0 %; leaving restores 78 % / 12 %", async () => {
    const page = await launcher();
    const glow = () =>
      page.$eval(".form-card", (card) => [
        card.style.getPropertyValue("--pointer-x"),
        card.style.getPropertyValue("--pointer-y"),
        getComputedStyle(card, "::after").opacity,
      ]);
    // Let the entry animation of the screen settle before measuring.
    await page.waitForFunction(() => document.getElementById("access-view").getAnimations().every((a) => a.playState === "finished"));
    const box = await page.$eval(".form-card", (card) => {
      const r = card.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    await page.mouse.move(5, 5);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual((await glow()).slice(0, 2), ["50.0%", "50.0%"]);
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".form-card"), "::after").opacity === "0.86");
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.1);
    assert.deepEqual((await glow()).slice(0, 2), ["25.0%", "10.0%"]);
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".form-card"), "::after").opacity === "0.58");
    assert.deepEqual((await glow()).slice(0, 2), ["78%", "12%"]);
  });
});

describe("context menu, dragging and selection", () => {
  test("are blocked outside the inputs", async () => {
    const page = await launcher({ query: "?invite=local-demo" });
    const prevented = await page.evaluate(() => {
      const fire = (target, type, init = {}) => {
        const event = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const fireSelect = (target) => {
        const event = new Event("selectstart", { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const title = document.querySelector(".trust-copy h1");
      const name = document.getElementById("guest-name");
      return {
        menuOnText: fire(title, "contextmenu"),
        menuOnInput: fire(name, "contextmenu"),
        dragImage: fire(document.querySelector(".vault-mark"), "dragstart"),
        selectText: fireSelect(title.firstChild),
        selectInput: fireSelect(name),
        selectEmail: fireSelect(document.getElementById("guest-email")),
        selectLink: fireSelect(document.getElementById("protected-link")),
      };
    });
    assert.deepEqual(prevented, {
      menuOnText: true,
      menuOnInput: true,
      dragImage: true,
      selectText: true,
      selectInput: false,
      selectEmail: false,
      selectLink: false,
    });

    // With real input: a drag across the heading selects nothing; text in an input can be selected.
    const heading = await page.$eval(".trust-copy h1", (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    await page.mouse.move(heading.x + 4, heading.y + heading.height / 3);
    await page.mouse.down();
    await page.mouse.move(heading.x + heading.width - 4, heading.y + heading.height / 2, { steps: 8 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => String(window.getSelection())), "");
    await page.fill("#guest-name", "Ada Lovelace");
    await page.click("#guest-name", { clickCount: 3 });
    assert.equal(await page.$eval("#guest-name", (el) => el.selectionEnd - el.selectionStart), 12);
    const menu = page.evaluate(
      () =>
        new Promise((done) => window.addEventListener("contextmenu", (event) => done(event.defaultPrevented), { once: true })),
    );
    await page.click(".trust-copy h1", { button: "right" });
    assert.equal(await menu, true);
  });
});

describe("themes", () => {
  test("the theme button swaps tokens, meta colours, icon and label", async () => {
    const page = await launcher();
    const theme = () =>
      page.evaluate(() => {
        const root = document.documentElement;
        const style = getComputedStyle(root);
        return {
          attr: root.dataset.theme,
          scheme: style.colorScheme,
          background: style.backgroundColor,
          ink: style.getPropertyValue("--ink").trim(),
          meta: [document.querySelector('meta[name="color-scheme"]').content, document.querySelector('meta[name="theme-color"]').content],
          sun: getComputedStyle(document.querySelector(".sun-icon")).display,
          moon: getComputedStyle(document.querySelector(".moon-icon")).display,
          label: document.getElementById("theme-toggle").getAttribute("aria-label"),
        };
      });
    assert.deepEqual(await theme(), {
      attr: "dark", scheme: "dark", background: "rgb(11, 25, 52)", ink: "#f7f9ff", meta: ["dark", "#0b1934"], sun: "block", moon: "none", label: "Switch to light mode",
    });
    await page.click("#theme-toggle");
    assert.deepEqual(await theme(), {
      attr: "light", scheme: "light", background: "rgb(237, 244, 255)", ink: "#0b1831", meta: ["light", "#edf4ff"], sun: "none", moon: "block", label: "Switch to dark mode",
    });
    await page.click("#language-toggle");
    assert.equal((await theme()).label, "التبديل إلى الوضع الداكن");
  });

  // Reads a field's frame once its transitions have ended, with what the theme's
  // tokens resolve to on a bare probe element.
  const fieldFrame = async (page, inputId) => {
    await page.waitForFunction(
      (id) => document.getElementById(id).closest(".input-shell").getAnimations().length === 0,
      inputId,
      { timeout: 10_000 },
    );
    return page.evaluate((id) => {
      const resolve = (property, value) => {
        const probe = document.createElement("div");
        probe.style.setProperty(property, value);
        document.body.append(probe);
        const resolved = getComputedStyle(probe).getPropertyValue(property);
        probe.remove();
        return resolved;
      };
      const style = getComputedStyle(document.getElementById(id).closest(".input-shell"));
      return {
        border: style.borderTopColor,
        background: style.backgroundColor,
        accent: resolve("border-top-color", "var(--accent)"),
        elevated: resolve("background-color", "var(--panel-elevated)"),
        danger: resolve("border-top-color", "color-mix(in srgb, var(--danger) 65%, transparent)"),
        focused: document.activeElement.id === id,
      };
    }, inputId);
  };

  for (const colorScheme of ["dark", "light"]) {
    test(`in the ${colorScheme} theme a focused field shows the accent border and raised fill, an invalid one the danger border`, async () => {
      const page = await launcher({ colorScheme, query: "?invite=local-demo" });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), colorScheme);

      const resting = await fieldFrame(page, "guest-email");
      assert.notEqual(resting.border, resting.accent);
      await page.focus("#guest-email");
      const focused = await fieldFrame(page, "guest-email");
      assert.deepEqual([focused.focused, focused.border, focused.background], [true, focused.accent, focused.elevated]);

      // An empty submission marks every field; the name field takes the focus.
      await page.click("#enter-button");
      const email = await fieldFrame(page, "guest-email");
      const name = await fieldFrame(page, "guest-name");
      assert.deepEqual([email.focused, email.border], [false, email.danger]);
      assert.deepEqual([name.focused, name.border], [true, name.danger]);

      // The review-link field, marked invalid while it keeps the focus.
      const launch = await launcher({ colorScheme });
      await launch.click("#manual-link-fallback > summary");
      await launch.fill("#protected-link", "not a link");
      await launch.press("#protected-link", "Enter");
      await launch.waitForFunction(() => document.getElementById("protected-link").getAttribute("aria-invalid") === "true");
      const link = await fieldFrame(launch, "protected-link");
      assert.deepEqual([link.focused, link.border], [true, link.danger]);
    });
  }

  test("both themes define the same 22 tokens", async () => {
    const page = await launcher();
    const tokens = await page.evaluate(() => {
      const names = [
        "--ink", "--ink-soft", "--muted", "--muted-strong", "--line", "--line-strong", "--accent", "--accent-bright",
        "--accent-soft", "--panel", "--panel-elevated", "--field", "--page-bg", "--page-ink", "--shadow", "--danger",
        "--success", "--focus", "--glass-sheen", "--glass-edge", "--glass-glow", "--glass-reflection",
      ];
      const read = () => names.map((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim());
      const dark = read();
      document.documentElement.dataset.theme = "light";
      const light = read();
      document.documentElement.dataset.theme = "dark";
      return { dark, light };
    });
    assert.equal(tokens.dark.filter(Boolean).length, 22);
    assert.equal(tokens.light.filter(Boolean).length, 22);
    const same = tokens.dark.filter((value, index) => value === tokens.light[index]);
    assert.deepEqual(same, ["#101a33"], "only --page-ink is shared");
  });
});

describe("breakpoints and right-to-left", () => {
  const probe = (page) =>
    page.evaluate(() => ({
      chip: getComputedStyle(document.querySelector(".protection-status")).display,
      columns: getComputedStyle(document.getElementById("access-view")).gridTemplateColumns.split(" ").length,
      subline: getComputedStyle(document.querySelector(".brand-subline")).display,
    }));

  const cases = [
    [{ width: 1280, height: 900 }, { chip: "flex", columns: 2, subline: "flex" }],
    [{ width: 901, height: 900 }, { chip: "flex", columns: 1, subline: "flex" }], // one column from 940px
    [{ width: 941, height: 900 }, { chip: "flex", columns: 2, subline: "flex" }],
    [{ width: 900, height: 900 }, { chip: "none", columns: 1, subline: "flex" }],
    [{ width: 1280, height: 661 }, { chip: "flex", columns: 2, subline: "flex" }],
    [{ width: 1280, height: 660 }, { chip: "flex", columns: 2, subline: "none" }],
  ];
  for (const [viewport, expected] of cases) {
    test(`at ${viewport.width} x ${viewport.height}`, async () => {
      const page = await launcher({ viewport });
      assert.deepEqual(await probe(page), expected);
    });
  }

  // The compact rule (width <= 1080px and height <= 820px) sits between the width
  // rules and the height rules, and of the rules that apply the later one wins.
  const sizes = (page) =>
    page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        shell: style("#identity-stage .input-shell").height,
        primary: style("#enter-button").height,
        launch: [style(".launch-button").minWidth, style(".launch-button").height],
        heading: style("#identity-stage h2").fontSize,
        title: style(".trust-copy h1").fontSize,
        vault: style(".brand-vault").minHeight,
        columns: style("#access-view").gridTemplateColumns.split(" ").length,
        trustColumn: style(".trust-panel").gridTemplateColumns.split(" ")[0],
      };
    });
  const wide = { shell: "50px", primary: "52px", launch: ["152px", "50px"], heading: "30px", title: "32px", vault: "184px", columns: 2, trustColumn: "116px" };
  const compact = { shell: "42px", primary: "44px", launch: ["142px", "44px"], heading: "23px", title: "27px", vault: "146px", columns: 2, trustColumn: "116px" };
  const sizeCases = [
    [{ width: 1081, height: 820 }, wide],
    [{ width: 1080, height: 821 }, wide],
    [{ width: 1080, height: 820 }, compact],
    // The short-window rule comes later than the compact one and wins where both set a size.
    [{ width: 1080, height: 780 }, { ...compact, shell: "45px", primary: "47px", launch: ["142px", "45px"], heading: "25px", title: "29px" }],
    // The 940px rule comes later than the compact two columns: one column.
    [{ width: 940, height: 820 }, { ...compact, columns: 1, trustColumn: "104px" }],
    // The 940px rule also beats the earlier 900px rule's 118px vault column.
    [{ width: 900, height: 900 }, { ...wide, columns: 1, trustColumn: "104px" }],
  ];
  for (const [viewport, expected] of sizeCases) {
    test(`sizes at ${viewport.width} x ${viewport.height}`, async () => {
      const page = await launcher({ viewport, query: "?invite=local-demo" });
      assert.deepEqual(await sizes(page), expected);
    });
  }

  test("right-to-left typography and mirrored arrows", async () => {
    // Each primary button's arrow, read on the screen that shows it: where the
    // arrow's head is drawn, and its transform once transitions have ended.
    const arrowOf = (page, button) =>
      page.evaluate(async (sel) => {
        const arrow = document.querySelector(`${sel} .button-arrow`);
        await Promise.all(arrow.getAnimations().map((a) => a.finished));
        const box = arrow.getBoundingClientRect();
        const path = arrow.querySelector("path");
        const head = new DOMPoint(path.getPointAtLength(path.getTotalLength()).x, 12).matrixTransform(path.getScreenCTM());
        return { shown: box.width > 0, transform: getComputedStyle(arrow).transform, head: head.x > box.left + box.width / 2 ? "right" : "left" };
      }, button);
    const read = async (page) => {
      await page.click("#manual-link-fallback > summary");
      const launch = await arrowOf(page, ".launch-button");
      const typography = await page.evaluate(() => {
        const style = (sel) => getComputedStyle(document.querySelector(sel));
        const ratio = (sel) => Math.round((parseFloat(style(sel).lineHeight) / parseFloat(style(sel).fontSize)) * 100) / 100;
        const spacing = (sel) => Math.round((parseFloat(style(sel).letterSpacing) / parseFloat(style(sel).fontSize) || 0) * 1000) / 1000;
        return {
          font: style("body").fontFamily.split(",")[0].replaceAll('"', "").trim(),
          heading: [spacing(".trust-copy h1") < 0, ratio(".trust-copy h1")],
          eyebrow: spacing(".trust-copy .eyebrow"),
          chip: spacing(".session-chip"),
          footer: spacing(".app-footer"),
          pill: [style(".trust-state").textTransform, spacing(".trust-state")],
        };
      });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: "emberquaint://review/expired-sample" })));
      await page.waitForSelector("#invite-state-view:not([hidden])");
      typography.statusHeading = await page.$eval("#invite-state-title", (el) => Math.round((parseFloat(getComputedStyle(el).lineHeight) / parseFloat(getComputedStyle(el).fontSize)) * 100) / 100);
      const demo = await arrowOf(page, "#open-demo-invite");
      await page.click("#open-demo-invite");
      await page.waitForSelector("#identity-stage:not([hidden])");
      const enter = await arrowOf(page, "#enter-button");
      return { ...typography, arrows: [launch, demo, enter] };
    };
    const ltr = await read(await launcher());
    const rtl = await read(await launcher({ locale: "ar" }));
    assert.deepEqual(ltr.arrows, Array(3).fill({ shown: true, transform: "none", head: "right" }));
    assert.equal(ltr.heading[0], true, "negative heading spacing in left-to-right");
    assert.equal(ltr.pill[0], "uppercase");
    assert.deepEqual(rtl, {
      font: "Tahoma",
      heading: [false, 1.28],
      statusHeading: 1.32,
      eyebrow: 0.07,
      chip: 0.07,
      footer: 0.07,
      pill: ["none", 0],
      arrows: Array(3).fill({ shown: true, transform: "matrix(-1, 0, 0, 1, 0, 0)", head: "left" }),
    });
  });

  test("in Arabic the rail is on the right while the page, brand, inputs and watermark stay left-to-right", async () => {
    const page = await launcher({ locale: "ar", query: "?invite=local-demo" });
    const inputs = await page.evaluate(() =>
      ["protected-link", "guest-email"].map((id) => {
        const style = getComputedStyle(document.getElementById(id));
        return [style.direction, style.textAlign];
      }),
    );
    assert.deepEqual(inputs, [["ltr", "left"], ["ltr", "left"]]);
    await enterViewer(page, { name: "ليلى حداد", email: "layla@example.com" });
    const layout = await page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      const view = document.getElementById("viewer-view");
      return {
        dir: document.documentElement.dir,
        railRight: box(".file-rail").left > box(".viewer-stage").left,
        page: getComputedStyle(document.querySelector(".document-page")).direction,
        brand: getComputedStyle(document.querySelector(".brand")).direction,
        watermark: getComputedStyle(document.querySelector("#watermark-layer span")).direction,
        viewer: [getComputedStyle(view).display, getComputedStyle(view).flexDirection],
      };
    });
    assert.deepEqual(layout, { dir: "rtl", railRight: true, page: "ltr", brand: "ltr", watermark: "ltr", viewer: ["flex", "column"] });
  });
});

describe("status icons and motion", () => {
  test("the status icon shows per state in its colour, and none without a state", async () => {
    const page = await launcher({ query: "?invite=expired-sample" });
    const icon = () =>
      page.evaluate(() => {
        const host = document.getElementById("invite-state-icon");
        const shown = [...host.querySelectorAll("svg")].filter((svg) => getComputedStyle(svg).display !== "none").map((svg) => svg.getAttribute("class"));
        return { shown, color: getComputedStyle(host).color };
      });
    assert.deepEqual(await icon(), { shown: ["state-expired-icon"], color: "rgb(255, 145, 135)" });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: "emberquaint://review/denied-sample" })));
    assert.deepEqual(await icon(), { shown: ["state-denied-icon"], color: "rgb(255, 145, 135)" });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail: "nothing" })));
    assert.deepEqual(await icon(), { shown: ["state-missing-icon"], color: "rgb(38, 215, 239)" });
    await page.evaluate(() => delete document.getElementById("invite-state-icon").dataset.state);
    assert.deepEqual((await icon()).shown, []);
  });

  test("reduced motion finishes every animation at once and runs endless ones once", async () => {
    const read = (page) =>
      page.evaluate(() =>
        [".vault-mark", ".vault-halo", ".vault-scan", ".access-view", ".status-dot", ".ambient-orb-one"].map((sel) => {
          const style = getComputedStyle(document.querySelector(sel));
          return [sel, style.animationName, style.animationDuration, style.animationIterationCount];
        }),
      );
    const moving = await launcher({ reducedMotion: "no-preference" });
    const still = await launcher({ reducedMotion: "reduce" });
    const normal = await read(moving);
    assert.deepEqual(normal[0].slice(1), ["mark-in, mark-float", "0.72s, 7.5s", "1, infinite"]);
    assert.deepEqual(normal[1].slice(1), ["halo-breathe", "8s", "infinite"]);
    assert.deepEqual(normal[2].slice(1), ["vault-scan", "6.8s", "infinite"]);
    for (const [sel, , duration, count] of await read(still)) {
      for (const part of duration.split(", ")) assert.ok(Number.parseFloat(part) < 0.001, `${sel} ${duration}`);
      assert.ok(count.split(", ").every((c) => c === "1"), `${sel} ${count}`);
    }
    const cardRing = await still.$eval(".form-card", (el) => getComputedStyle(el, "::before").animationIterationCount);
    assert.equal(cardRing, "1");
  });
});
