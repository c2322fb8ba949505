#!/usr/bin/python3
"""A return to the launcher page by history in the real program's WebKitGTK window, whose page
cache keeps the launcher whole. From each screen the window goes to the service's review page,
sent by the program (a review token from a second start) or by the page (a review page address
pasted into its form), and that page sends it back: with history.back(), and, after
return_to_launcher made the launcher a later entry, with history.forward() from an earlier
review page. Each time one screen shows, in one language, with the focus on a shown control,
and the identity form is empty; the language button then turns the whole page over at its
first press. The page is read and driven through the accessibility tree (AT-SPI)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from accessible_tree import Atspi, find_all, text_of  # noqa: E402
from e2e_support import (  # noqa: E402
    WAIT_BOUND, TestService, check, exception, failures, program_env, program_options, report, stop_program,
    visible_window, wait_until)

TITLE = "Emberquaint Secure Viewer"
PAGE_SCRIPT = os.path.join(HERE, "..", "..", "web", "launcher", "assets", "index-CqPpVv0J.js")
# The last digit tells the review page what to do once it has loaded.
BACK_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcde0"  # history.back()
RETURN_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcde1"  # return_to_launcher; history.forward() when come back to
AWAY_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcde2"  # history.go(-2)

REVIEW_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Review test page</title></head>
<body><h1>Review test page</h1><script>
const step = location.pathname.slice(-1);
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify({step, what})});
addEventListener("pageshow", async (event) => {
  const returned = event.persisted || performance.getEntriesByType("navigation")[0].type === "back_forward";
  await report(returned ? "returned" : "loaded");
  if (step === "0" && !returned) history.back();
  if (step === "1" && !returned) await window.__EMBERQUAINT__.invoke("return_to_launcher", {});
  if (step === "1" && returned) history.forward();
  if (step === "2" && !returned) history.go(-2);
});
</script></body></html>"""


def launcher_tables():
    """The page's two text tables, each with the invites' senders and titles added, read from
    the page script: {"en": {key: text}, "ar": {key: text}}."""
    with open(PAGE_SCRIPT, encoding="utf-8") as f:
        source = f.read()
    en = source.index("\n  en: {")
    ar = source.index("\n  ar: {")
    end = source.index("\n});", ar)
    pair = re.compile(r'(\w+):\s*"((?:[^"\\]|\\.)*)"')
    tables = {"en": dict(pair.findall(source[en:ar])), "ar": dict(pair.findall(source[ar:end]))}
    for lang, text in re.findall(r'\b(en|ar): "([^"]*)"', source):
        tables[lang]["record " + text] = text
    return tables


TABLES = launcher_tables()
ARTIFACTS = "."
OTHER = {"en": "ar", "ar": "en"}


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def page_texts():
    """The names and texts of the shown nodes; nodes that go while they are read are skipped."""
    out = []

    def shown_texts(node):
        if showing(node):
            out.extend(t for t in (node.get_name() or "", text_of(node)) if t)
        return False

    find_all(shown_texts)
    return out


def shows(text):
    return any(text.lower() in t.lower() for t in page_texts())


# The brand block and the window carry the product's name in every language.
SAME_IN_EVERY_LANGUAGE = {TITLE.lower()}


def texts_by_language():
    """The shown texts that are texts of exactly one table, by language (the style sheet may
    show a text in capitals)."""
    values = {lang: {text.lower() for text in table.values()} - SAME_IN_EVERY_LANGUAGE
              for lang, table in TABLES.items()}
    found = {}
    for text in page_texts():
        langs = [lang for lang in values if text.strip().lower() in values[lang]]
        if len(langs) == 1:
            found.setdefault(langs[0], set()).add(text.strip())
    return found


def languages_shown():
    return set(texts_by_language())


# A text that each screen alone shows.
SCREEN_MARKS = {"launch": "launchTitle", "access": "accessTitle", "status": "inviteCheckLabel", "viewer": "endSession"}


def screens_shown():
    texts = {t.strip().lower() for t in page_texts()}
    return sorted(screen for screen, key in SCREEN_MARKS.items()
                  if any(table[key].lower() in texts for table in TABLES.values()))


def control(name):
    """The shown focusable node with this accessible name (any case), or None."""
    nodes = find_all(lambda n: (n.get_name() or "").lower() == name.lower() and showing(n)
                     and n.get_state_set().contains(Atspi.StateType.FOCUSABLE))
    return nodes[0] if nodes else None


def focused():
    """The names of the focused nodes inside the page, and whether each is shown."""
    nodes = find_all(lambda n: n.get_state_set().contains(Atspi.StateType.FOCUSED)
                     and n.get_role() not in (Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.DOCUMENT_WEB,
                                              Atspi.Role.SCROLL_PANE, Atspi.Role.FILLER))
    return [(n.get_name() or "", showing(n)) for n in nodes]


NAME = "nameLabel"
EMAIL = "emailLabel"
CONSENT = "consentText"


def form_state(lang):
    """The identity form as shown, or None while it is not (or its nodes change under the read)."""
    try:
        name, email, consent = (control(TABLES[lang][key]) for key in (NAME, EMAIL, CONSENT))
        if name is None or email is None or consent is None:
            return None
        return {"name": text_of(name), "email": text_of(email),
                "consent": consent.get_state_set().contains(Atspi.StateType.CHECKED),
                "invalid": [n.get_state_set().contains(Atspi.StateType.INVALID_ENTRY) for n in (name, email, consent)],
                "error shown": shows(TABLES[lang]["emailInvalid"])}
    except Exception:
        return None


def focus(name):
    """Asks for the focus on the control until it has it: a page that has just come back may
    still answer with nodes of its tree as it was."""
    def has_focus():
        try:
            node = control(name)
            if node is None:
                return False
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                return True
            Atspi.Component.grab_focus(node)
        except Exception:
            pass
        return False
    return wait_until(has_focus, WAIT_BOUND, step=0.5)


def show_failure(name):
    """What the window showed instead, for the failure's report: the page's texts and a picture."""
    print("shown texts: %s" % page_texts()[:40], flush=True)
    print("focused: %s" % focused(), flush=True)
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name + ".png")])


def press(name, keys=None, text=None):
    """Focuses the control, then types the text and presses the keys. Typed text is waited for
    in the control: keys reach the page in a queue of their own, and a focus asked for through
    the accessibility tree can overtake them, sending the rest of the text to the next control."""
    subprocess.run(["xdotool", "windowfocus", "--sync", visible_window(TITLE)])
    if not check(bool(focus(name)), "the control %r takes the focus" % name):
        return False
    if text is not None:
        subprocess.run(["xdotool", "type", "--delay", "20", text])
        typed = wait_until(lambda: text_of(control(name)).endswith(text) if control(name) else False, WAIT_BOUND)
        if not check(bool(typed), "the control %r holds the typed %r (%r)"
                     % (name, text, text_of(control(name)) if control(name) else None)):
            show_failure("typed-text-missing")
            return False
    if keys is not None:
        subprocess.run(["xdotool", "key", "--delay", "50"] + keys)
    return True


def checked(name):
    node = control(name)
    return node is not None and node.get_state_set().contains(Atspi.StateType.CHECKED)


def fill_form(what, lang, email):
    """Enters a name, the e-mail address and the consent, and submits."""
    T = TABLES[lang]
    check(bool(wait_until(lambda: control(T[NAME]) is not None, WAIT_BOUND)), "%s: the identity form shows" % what)
    press(T[NAME], text="Ada Lovelace")
    press(T[EMAIL], text=email)
    press(T[CONSENT], keys=["space"])
    # The space ticks the box before the focus moves on, or the e-mail field would take it.
    check(bool(wait_until(lambda: checked(T[CONSENT]), WAIT_BOUND)), "%s: the consent box is ticked" % what)
    press(T[EMAIL], keys=["Return"])


def fill_faulty_form(what, lang):
    """The form filled, with an e-mail address that the submission marks invalid."""
    fill_form(what, lang, "ada@example")
    filled = wait_until(lambda: (form_state(lang) or {}).get("error shown") and form_state(lang), WAIT_BOUND)
    check(bool(filled) and filled["name"] == "Ada Lovelace" and filled["email"] == "ada@example"
          and filled["consent"], "%s: the form is filled and its e-mail address marked (%s)" % (what, filled))


def enter_viewer(what, lang):
    fill_form(what, lang, "ada@example.com")
    check(bool(wait_until(lambda: screens_shown() == ["viewer"], WAIT_BOUND)), "%s: the viewer shows" % what)


def check_return(case):
    """The launcher is back on one screen, in one language, with the focus on a shown control,
    and with nothing of what was entered; its language button works at the first press."""
    what, screen, lang = case["name"], case["screen"], case["lang"]
    T = TABLES[lang]
    back = wait_until(lambda: not shows("Review test page") and screens_shown() == [screen]
                      and languages_shown() == {lang} and screens_shown(), WAIT_BOUND)
    shown = texts_by_language()
    if not check(back == [screen] and set(shown) == {lang},
                 "%s: the page is back on one screen (%s) in one language (%s, texts of another: %s); %s"
                 % (what, screens_shown(), sorted(shown), sorted(shown.get(OTHER[lang], [])), case["kept"])):
        show_failure("history-return-failed")
    # The page took the focus when it came back: nothing here moved it.
    now = [(name.lower(), shown) for name, shown in focused()]
    check(now == [(T[case["focus"]].lower(), True)], "%s: the focus is on %r, shown (%s)" % (what, T[case["focus"]], now))
    if screen == "access":
        # Whatever the engine restores comes with the page; typed text comes after it.
        press(T[NAME], text="Z")
        state = wait_until(lambda: "Z" in (form_state(lang) or {}).get("name", "") and form_state(lang), WAIT_BOUND)
        check(state == {"name": "Z", "email": "", "consent": False, "invalid": [False, False, False],
                        "error shown": False},
              "%s: the form is empty, unticked and without error marks (%s)" % (what, state))
    for now in (OTHER[lang], lang):
        button = control(TABLES[OTHER[now]]["switchLanguage"])
        if not check(button is not None, "%s: the language button shows" % what):
            return
        button.do_action(0)
        switched = wait_until(lambda: languages_shown() == {now} and screens_shown() == [screen], WAIT_BOUND)
        shown = texts_by_language()
        check(bool(switched), "%s: the language button turns the page to %s (%s, texts of another: %s, %s)"
              % (what, now, sorted(shown), sorted(shown.get(OTHER[now], [])), screens_shown()))


def main():
    global ARTIFACTS
    opts = program_options()
    ARTIFACTS = opts.artifacts
    tmp = tempfile.mkdtemp(prefix="eq-e2e-history-")
    service = TestService(opts.test_service, opts.test_ca)
    # The page is read through the accessibility bus, so the bridge to it stays on.
    env = program_env(tmp, opts.lsan_suppressions, NO_AT_BRIDGE=None,
                      EQ_TEST_CA_FILE=os.path.join(opts.test_ca, "ca.pem"), EQ_SERVICE_ORIGIN=service.origin)
    for lang in ("en", "ar"):
        service.page("/%s/view/" % lang, REVIEW_PAGE, prefix=True)
    service.cmd(cmd="route", method="POST", path="/report", reply={"status": 204})
    log = open(os.path.join(opts.artifacts, "history-program-stderr.txt"), "w")
    program = None

    def hand_over(link):
        r = subprocess.run([opts.program, link], env=env, capture_output=True, text=True, timeout=WAIT_BOUND)
        check(r.returncode == 0, "the start with %s hands over (%d)" % (link, r.returncode))

    def reported(step, what, count=1):
        return wait_until(lambda: len([r for r in service.requests("/report")
                                       if json.loads(r["body"]) == {"step": step, "what": what}]) >= count, WAIT_BOUND)

    def program_sends_token(case):
        """A second start with a review token: the program sends the window itself."""
        before = len(service.requests("/report"))
        hand_over("emberquaint://review/" + BACK_TOKEN)
        check(bool(wait_until(lambda: len(service.requests("/report")) > before, WAIT_BOUND)),
              "%s: the review page loaded" % case["name"])

    def page_follows_pasted_address(case):
        """The user pastes a review page address into the launch form, and the page follows it."""
        en = TABLES["en"]
        before = len(service.requests("/report"))
        press(en["manualLinkSummary"], keys=["Return"])
        press(en["launchLinkLabel"], text="%s/ar/view/%s?theme=light" % (service.origin, BACK_TOKEN), keys=["Return"])
        check(bool(wait_until(lambda: len(service.requests("/report")) > before, WAIT_BOUND)),
              "%s: the review page loaded" % case["name"])

    def until_screen(screen, lang):
        def shown(what):
            wait_until(lambda: screens_shown() == [screen] and languages_shown() == {lang}, WAIT_BOUND)
            texts = texts_by_language()
            check(screens_shown() == [screen] and set(texts) == {lang}, "%s: the %s screen shows in %s (%s, %s)"
                  % (what, screen, lang, screens_shown(), {k: sorted(v)[:5] for k, v in texts.items() if k != lang}))
        return shown

    def sample(link, screen, lang):
        def reach(what):
            hand_over("emberquaint://review/" + link)
            until_screen(screen, lang)(what)
        return reach

    def viewer_then_end(what):
        enter_viewer(what, "en")
        control(TABLES["en"]["endSession"]).do_action(0)
        until_screen("launch", "en")(what)

    # Run in this order in one program: each case starts where the one before it ended.
    cases = [
        {"name": "Back to the access screen of the command line's sample, after a token from a second start",
         "reach": lambda what: fill_faulty_form(what, "en"), "leave": program_sends_token,
         "screen": "access", "lang": "en", "focus": NAME,
         "kept": "a load would show the launch screen (no link in the page address, none handed over again)"},
        {"name": "Back to the status screen of an expired sample in Arabic and the light theme",
         "reach": sample("expired-sample?locale=ar&theme=light", "status", "ar"), "leave": program_sends_token,
         "screen": "status", "lang": "ar", "focus": "openDemoInvite",
         "kept": "a load would show the launch screen in English"},
        {"name": "Back to the viewer of a sample in English",
         "reach": lambda what: (sample("larchmere-review?locale=en", "access", "en")(what), enter_viewer(what, "en")),
         "leave": program_sends_token,
         "screen": "access", "lang": "en", "focus": NAME,
         "kept": "a load would show the launch screen"},
        {"name": "Back to the launch screen, after a pasted review page address in Arabic that the page followed",
         "reach": lambda what: (sample("local-demo", "access", "en")(what), viewer_then_end(what)),
         "leave": page_follows_pasted_address,
         "screen": "launch", "lang": "ar", "focus": "launchLinkLabel",
         "kept": "a load would show the launch screen in English with the link section closed"},
    ]

    try:
        program = subprocess.Popen([opts.program, "emberquaint://review/local-demo"], env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        check(bool(wait_until(lambda: visible_window(TITLE), WAIT_BOUND)), "the main window appears")

        for case in cases:
            case["reach"](case["name"])
            case["leave"](case)
            check_return(case)

        # Forward: a review page makes the launcher a later entry (return_to_launcher), the
        # sample is handed over again and filled in, and a second review page goes two entries
        # back, to the first one, which goes forward to the launcher.
        hand_over("emberquaint://review/" + RETURN_TOKEN)
        check(bool(reported("1", "loaded")), "the return_to_launcher page loaded")
        check(bool(wait_until(lambda: screens_shown() == ["launch"] and not shows("Review test page"), WAIT_BOUND)),
              "return_to_launcher brings the launcher back")
        forward = {"name": "Forward to the access screen of a sample", "screen": "access", "lang": "en", "focus": NAME,
                   "kept": "a load would show the launch screen"}
        sample("local-demo", "access", "en")(forward["name"])
        fill_faulty_form(forward["name"], "en")
        hand_over("emberquaint://review/" + AWAY_TOKEN)
        check(bool(reported("2", "loaded")), "the page that goes two entries back loaded")
        check(bool(reported("1", "returned")), "the return_to_launcher page was come back to")
        check_return(forward)
        check(program.poll() is None, "the program is still running")
    except Exception:
        exception()
    finally:
        stop_program(program)
        log.close()
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
