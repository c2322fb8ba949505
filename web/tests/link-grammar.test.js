// The page's review-link grammar (parseReviewLink, classifyInvite), run in the
// browser against the page's own module.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { SERVICE_ORIGIN, launchBrowser, newContext, openLauncher, startServer, withModule } from "./support/harness.js";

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

const P = "emberquaint://review/";
const O = SERVICE_ORIGIN;
const id64 = "a".repeat(64);
const link = (id, locale = null, theme = null) => ({ id, locale, theme });

const parseCases = [
  // deep-link form
  ["  EMBERQUAINT://review/Larchmere-Review \n", link("larchmere-review")],
  [`${P}local-demo`, link("local-demo")],
  ["emberquaint://REVIEW/local-demo", null],
  ["emberquaint://Review/local-demo", null],
  [`${P}//local-demo//`, link("local-demo")],
  ["emberquaint://review///local-demo", link("local-demo")],
  [`${P}local-demo/extra`, null],
  [P, null],
  ["emberquaint:review/local-demo", null],
  ["emberquaint://user:secret@review:99/local-demo", link("local-demo")],
  ["emberquaint://viewer/local-demo", null],
  [`${P}x`, link("x")],
  [`${P}${id64}`, link(id64)],
  [`${P}${id64}a`, null],
  [`${P}ab_c`, null],
  [`${P}abc%41`, null],
  [`${P}ab.c`, null],
  [`${P}caf\u00e9`, null],
  // query
  [`${P}abc?`, link("abc")],
  [`${P}abc?&&locale=ar&`, link("abc", "ar")],
  [`${P}abc?theme=light&locale=ar`, link("abc", "ar", "light")],
  [`${P}abc?locale=`, link("abc", "")],
  [`${P}abc?locale`, link("abc", "")],
  [`${P}abc?theme=`, link("abc", null, "")],
  [`${P}abc?locale=%61r`, link("abc", "ar")],
  [`${P}abc?%6Cocale=en`, link("abc", "en")],
  [`${P}abc?theme=li+ght`, null],
  [`${P}abc?locale=AR`, null],
  [`${P}abc?Locale=ar`, null],
  [`${P}abc?locale=fr`, null],
  [`${P}abc?theme=blue`, null],
  [`${P}abc?locale=en&locale=en`, null],
  [`${P}abc?theme=dark&theme=dark`, null],
  [`${P}abc?locale=&locale=ar`, null],
  [`${P}abc?lang=en`, null],
  [`${P}abc?theme=dark&x=1`, null],
  [`${P}abc?locale=en=x`, null],
  // forbidden sequences, anywhere and in either case
  [`${P}a..b`, null],
  [`${P}abc?theme=%2Edark`, null],
  [`${P}abc?theme=%2edark`, null],
  [`${P}abc#top`, null],
  [`${P}abc?locale=en#`, null],
  // web forms of the service's review address
  [`${O}/view/Local-Demo`, link("local-demo")],
  [`${O}/ar/view/local-demo`, link("local-demo", "ar")],
  [`${O}/ar/view/local-demo?locale=`, link("local-demo", "")],
  [`${O}/ar/view/local-demo?locale=en&theme=dark`, link("local-demo", "en", "dark")],
  [`${O}//en//view//local-demo/`, link("local-demo", "en")],
  ["https://APP.EMBERQUAINT.COM:443/view/local-demo", link("local-demo")],
  [`${O}/EN/view/local-demo`, null],
  [`${O}/en/VIEW/local-demo`, null],
  [`${O}/fr/view/local-demo`, null],
  [`${O}/view/local-demo/more`, null],
  [`${O}/review/local-demo`, null],
  [`${O}:8443/view/local-demo`, null],
  ["http://app.emberquaint.com/view/local-demo", null],
  ["https://other.example/view/local-demo", null],
  ["https://user@app.emberquaint.com/view/local-demo", null],
  ["https://:pw@app.emberquaint.com/view/local-demo", null],
  // not links at all
  ["", null],
  ["   ", null],
  ["local-demo", null],
  ["javascript:alert(1)", null],
];

test("parseReviewLink accepts and rejects the grammar's cases", async () => {
  const results = await withModule(
    page,
    (m, texts) => texts.map((text) => m.parseReviewLink(text)),
    parseCases.map(([text]) => text),
  );
  parseCases.forEach(([text, expected], index) => {
    assert.deepEqual(results[index], expected, `parseReviewLink(${JSON.stringify(text)})`);
  });
});

test("parseReviewLink counts length before trimming and ignores non-text", async () => {
  const valid = `${P}${id64}`; // 85 units
  const results = await withModule(
    page,
    (m, { valid }) => [
      m.parseReviewLink(" ".repeat(240 - valid.length) + valid),
      m.parseReviewLink(" ".repeat(241 - valid.length) + valid),
      m.parseReviewLink(`${valid}?locale=en&theme=dark${"&".repeat(240 - valid.length - 21)}`),
      m.parseReviewLink(`${valid}?locale=en&theme=dark${"&".repeat(241 - valid.length - 21)}`),
      m.parseReviewLink(null),
      m.parseReviewLink(undefined),
      m.parseReviewLink(42),
      m.parseReviewLink({ toString: () => "emberquaint://review/local-demo" }),
      m.parseReviewLink(["emberquaint://review/local-demo"]),
    ],
    { valid },
  );
  assert.deepEqual(results[0], link("a".repeat(64)));
  assert.equal(results[1], null);
  assert.deepEqual(results[2], link("a".repeat(64), "en", "dark"));
  assert.equal(results[3], null);
  assert.deepEqual(results.slice(4), [null, null, null, null, null]);
});

test("parseReviewLink compares the web form with the origin argument", async () => {
  const results = await withModule(page, (m) => [
    m.parseReviewLink("https://localhost:47443/en/view/local-demo", "https://localhost:47443"),
    m.parseReviewLink("https://app.emberquaint.com/en/view/local-demo", "https://localhost:47443"),
    m.parseReviewLink("https://localhost:47443/en/view/local-demo"),
    m.parseReviewLink("https://localhost:47443/en/view/local-demo", "not an origin"),
  ]);
  assert.deepEqual(results, [link("local-demo", "en"), null, null, null]);
});

const token = "0123456789abcdef".repeat(3);

test("classifyInvite tells samples, review tokens and missing links apart", async () => {
  const cases = [
    [`${P}Larchmere-Review`, { id: "larchmere-review", status: "valid", preferredLocale: null, preferredTheme: null }],
    [`${P}local-demo?locale=ar`, { id: "local-demo", status: "valid", preferredLocale: "ar", preferredTheme: null }],
    [`${P}expired-sample?theme=light&locale=`, { id: "expired-sample", status: "expired", preferredLocale: "", preferredTheme: "light" }],
    [`${P}denied-sample`, { id: "denied-sample", status: "denied", preferredLocale: null, preferredTheme: null }],
    [`${P}${token.toUpperCase()}`, { id: token, status: "valid", kind: "remote", preferredLocale: null, preferredTheme: null }],
    [`${O}/ar/view/${token}?theme=dark`, { id: token, status: "valid", kind: "remote", preferredLocale: "ar", preferredTheme: "dark" }],
    [`${P}${token.slice(1)}`, { id: token.slice(1), status: "missing" }],
    [`${P}${token}0`, { id: `${token}0`, status: "missing" }],
    [`${P}${token.slice(1)}g`, { id: `${token.slice(1)}g`, status: "missing" }],
    [`${P}constructor`, { id: "constructor", status: "missing" }],
    [`${P}hasownproperty`, { id: "hasownproperty", status: "missing" }],
    [`${P}__proto__`, { id: "invalid-link", status: "missing" }],
    ["not a link", { id: "invalid-link", status: "missing" }],
    [`${P}local-demo#x`, { id: "invalid-link", status: "missing" }],
  ];
  const results = await withModule(
    page,
    (m, texts) => texts.map((text) => m.classifyInvite(text)),
    cases.map(([text]) => text),
  );
  cases.forEach(([text, expected], index) => {
    const record = results[index];
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(record[key], value, `${key} of classifyInvite(${JSON.stringify(text)})`);
    }
    if (expected.status === "missing") {
      assert.ok(!("preferredLocale" in record) && !("preferredTheme" in record), `no preferences on ${text}`);
      assert.deepEqual(record.sender, { en: "Unknown sender", ar: "مرسل غير معروف" });
      assert.ok(!("kind" in record));
    }
    if (expected.kind === "remote") {
      assert.deepEqual(record.asset, { en: "Protected document invitation", ar: "دعوة مستند محمي" });
    }
  });
});

test("the sample table is frozen and lookups see only its own keys", async () => {
  const result = await withModule(page, (m) => {
    Reflect.set(m.SAMPLE_INVITES["local-demo"], "status", "denied");
    return {
      keys: Object.keys(m.SAMPLE_INVITES),
      frozen: Object.isFrozen(m.SAMPLE_INVITES) && Object.isFrozen(m.SAMPLE_INVITES["local-demo"].sender),
      status: m.SAMPLE_INVITES["local-demo"].status,
      copyIsFresh: m.classifyInvite("emberquaint://review/local-demo") !== m.SAMPLE_INVITES["local-demo"],
    };
  });
  assert.deepEqual(result.keys, ["local-demo", "larchmere-review", "expired-sample", "denied-sample"]);
  assert.equal(result.frozen, true);
  assert.equal(result.status, "valid");
  assert.equal(result.copyIsFresh, true);
});

// A deterministic corpus of a few thousand texts built from link-like pieces
// and hostile characters.
function corpus(size, seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (items) => items[Math.floor(next() * items.length)];
  const heads = [
    P, "EMBERQUAINT://Review/", "emberquaint://REVIEW/", "emberquaint://user:pw@review:1/", `${O}/view/`,
    `${O}/ar/view/`, `${O}/en/view/`, "https://app.emberquaint.com.evil/view/", "http://app.emberquaint.com/view/",
    "emberquaint:", "https://", "", " ", "\n\t", "\u00a0", "\ufeff",
  ];
  const pieces = [
    "local-demo", "larchmere-review", "expired-sample", "denied-sample", token, token.toUpperCase(), "constructor",
    "__proto__", "-", "a", "Z9", "/", "//", "?", "&", "=", "#", "%", "%2e", "%2E", "%41", "%", "..", ".", "+", " ",
    "locale=ar", "locale=en", "locale=", "theme=dark", "theme=light", "theme=", "locale=AR", "x=1", "@", ":", "[", "]",
    "\\", "\u0000", "\u202e", "\u2068", "é", "ل", "😀", "\ud800", "<b>", "'", '"', "\r\n",
  ];
  const goodHeads = [P, "  EMBERQUAINT://review/", `${O}/view/`, `${O}/ar/view/`, `${O}/en/view/`];
  const ids = ["local-demo", "Larchmere-Review", "expired-sample", token, token.toUpperCase(), "x", "a-b-c", "constructor"];
  const pairs = ["locale=ar", "locale=en", "locale=", "theme=dark", "theme=light", "theme=", "", "locale=%61r"];
  const mutate = (text) => {
    const at = Math.floor(next() * (text.length + 1));
    const choice = next();
    if (choice < 0.4) return text.slice(0, at) + pick(pieces) + text.slice(at);
    if (choice < 0.7) return text.slice(0, at) + text.slice(at + 1);
    return text.slice(0, at) + text.slice(at).toUpperCase();
  };
  const texts = [];
  for (let n = 0; n < size; n += 1) {
    let text;
    if (next() < 0.5) {
      text = pick(goodHeads) + pick(ids);
      if (next() < 0.6) text += `?${Array.from({ length: Math.floor(next() * 3) }, () => pick(pairs)).join("&")}`;
      const mutations = Math.floor(next() * 3);
      for (let k = 0; k < mutations; k += 1) text = mutate(text);
    } else {
      text = pick(heads);
      const count = Math.floor(next() * 12);
      for (let k = 0; k < count; k += 1) text += pick(pieces);
    }
    if (next() < 0.08) text = text.padEnd(230 + Math.floor(next() * 30), pick(["a", " ", "-"]));
    texts.push(text);
  }
  return texts;
}

test("parseReviewLink never throws on a generated corpus and accepts only grammatical ids", async () => {
  const texts = corpus(4000, 20260111);
  const outcome = await withModule(
    page,
    (m, texts) => {
      const failures = [];
      let accepted = 0;
      for (const text of texts) {
        try {
          const parsed = m.parseReviewLink(text);
          const record = m.classifyInvite(text);
          if (!["valid", "expired", "denied", "missing"].includes(record.status)) failures.push(["status", text]);
          if (parsed === null) continue;
          accepted += 1;
          if (!/^[a-z0-9-]{1,64}$/.test(parsed.id)) failures.push(["id", text, parsed.id]);
          if (![null, "", "ar", "en"].includes(parsed.locale)) failures.push(["locale", text, parsed.locale]);
          if (![null, "", "dark", "light"].includes(parsed.theme)) failures.push(["theme", text, parsed.theme]);
          if (text.length > 240 || /\.\.|%2e|#/i.test(text)) failures.push(["should reject", text]);
        } catch (error) {
          failures.push(["threw", text, String(error)]);
        }
      }
      return { failures: failures.slice(0, 10), accepted };
    },
    texts,
  );
  assert.deepEqual(outcome.failures, []);
  // The corpus must exercise the accepting paths, not only rejections.
  assert.ok(outcome.accepted > 100, `accepted ${outcome.accepted}`);
});

test("no policy violations while the grammar ran", async () => {
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  assert.deepEqual(context.policyErrors, []);
});
