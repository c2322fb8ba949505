// Screenshots of every screen in both themes and languages at three window
// sizes, kept as test artifacts; each must render without horizontal overflow
// and without a policy violation.
import assert from "node:assert/strict";
import { join } from "node:path";
import { statSync } from "node:fs";
import { after, before, test } from "node:test";
import { artifactDir, enterViewer, launchBrowser, newContext, openLauncher, policyViolations, startServer } from "./support/harness.js";

let server;
let browser;
let dir;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  dir = await artifactDir("screens");
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const SIZES = [
  { width: 1280, height: 900 },
  { width: 900, height: 900 },
  { width: 760, height: 900 },
];
const THEMES = ["dark", "light"];
const LOCALES = [
  { tag: "en-US", short: "en", name: "Ada Lovelace" },
  { tag: "ar", short: "ar", name: "ليلى حداد" },
];

const deepLink = (page, link) =>
  page.evaluate((detail) => window.dispatchEvent(new CustomEvent("emberquaint:deep-link", { detail })), link);

async function shoot(page, name) {
  // Fonts loaded, and every entry animation at its end state: finished now rather than
  // waited for, since a loaded machine can hold an animation's clock back for a long time.
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => {
    for (const a of document.getAnimations()) if (a.effect.getTiming().iterations !== Infinity) a.finish();
  });
  const overflow = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
  const path = join(dir, `${name}.png`);
  // What the window shows at this size (fixed background layers cover the viewport only).
  await page.screenshot({ path, animations: "disabled" });
  assert.ok(statSync(path).size > 10_000, `${name} is an image`);
  return { name, overflow };
}

async function captureSet(theme, locale, size) {
  const context = await newContext(browser, { colorScheme: theme, locale: locale.tag, viewport: size });
  try {
    const page = await openLauncher(context, server);
    const stem = `${theme}-${locale.short}-${size.width}x${size.height}`;
    const shots = [];
    await page.click(".manual-link-fallback summary");
    shots.push(await shoot(page, `launch-${stem}`));
    await deepLink(page, "emberquaint://review/larchmere-review");
    shots.push(await shoot(page, `access-${stem}`));
    await deepLink(page, "emberquaint://review/expired-sample");
    shots.push(await shoot(page, `status-${stem}`));
    await page.click("#open-demo-invite");
    await enterViewer(page, { name: locale.name, email: "reviewer@example.com" });
    shots.push(await shoot(page, `viewer-${stem}`));
    assert.deepEqual(await policyViolations(page), []);
    assert.deepEqual(context.policyErrors, []);
    return shots;
  } finally {
    await context.close();
  }
}

test("every screen renders in both themes and languages at 1280, 900 and 760 pixels wide", async () => {
  const jobs = [];
  for (const size of SIZES) for (const theme of THEMES) for (const locale of LOCALES) jobs.push([theme, locale, size]);
  const shots = [];
  // A few contexts at a time keep the run short without starving the machine.
  for (let index = 0; index < jobs.length; index += 4) {
    const batch = await Promise.all(jobs.slice(index, index + 4).map((job) => captureSet(...job)));
    shots.push(...batch.flat());
  }
  assert.equal(shots.length, 48);
  const overflowing = shots.filter((shot) => shot.overflow > 0).map((shot) => `${shot.name} (+${shot.overflow}px)`);
  assert.deepEqual(overflowing, [], "no screen scrolls sideways");
});
