#!/usr/bin/python3
"""A return to the launcher page by history in the real program's WebKitGTK window: the user
fills the identity form of a sample (with an e-mail address the page marks invalid), the
window goes to the service's review page, and that page sends it back: with history.back(),
and, after return_to_launcher made the launcher a later entry, with history.forward() from
an earlier service page. Each time the access screen shows an empty, unticked form without
error marks. The page is read and driven through the accessibility tree (AT-SPI)."""
import os
import shutil
import subprocess
import sys
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    TestService, check, exception, failures, program_env, program_options, report, stop_program, wait_until)

PROGRAM_NAME = "emberquaint-secure-viewer"
TITLE = "Emberquaint Secure Viewer"
ACCESS_TITLE = "Enter your details to view"
EMAIL_ERROR = "Enter a valid email address."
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


def program_nodes():
    """The program's accessible applications."""
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == PROGRAM_NAME:
                out.append(app)
        except Exception:
            pass
    return out


def find_all(match):
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            if match(node):
                found.append(node)
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)
        except Exception:  # a node that went away while it was read
            return

    for app in program_nodes():
        walk(app, 0)
    return found


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def text_of(node):
    try:
        count = Atspi.Text.get_character_count(node)
        return Atspi.Text.get_text(node, 0, count) if count else ""
    except Exception:
        return ""


def page_texts():
    """The names and texts of the shown nodes; nodes that go while they are read are skipped."""
    out = []

    def shown_texts(node):
        if showing(node):
            out.extend(t for t in (node.get_name() or "", text_of(node)) if t)
        return False

    find_all(shown_texts)
    return out


def field(label):
    """The shown input of the identity form with this accessible name (the style sheet may
    show a label in capitals), or None."""
    nodes = find_all(lambda n: n.get_role() in (Atspi.Role.ENTRY, Atspi.Role.CHECK_BOX)
                     and (n.get_name() or "").lower() == label.lower() and showing(n))
    return nodes[0] if nodes else None


NAME = "Full name"
EMAIL = "Email address"
CONSENT = "I understand my name and email will appear on this demo preview."


def form_state():
    """The identity form as shown, or None while it is not (or its nodes change under the read)."""
    try:
        name, email, consent = field(NAME), field(EMAIL), field(CONSENT)
        if name is None or email is None or consent is None:
            return None
        return {"name": text_of(name), "email": text_of(email),
                "consent": consent.get_state_set().contains(Atspi.StateType.CHECKED),
                "invalid": [n.get_state_set().contains(Atspi.StateType.INVALID_ENTRY) for n in (name, email, consent)],
                "error shown": any(EMAIL_ERROR.lower() in t.lower() for t in page_texts())}
    except Exception:
        return None


def window():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


def focus(label):
    """Asks for the focus on the field until it has it: a page that has just come back may
    still answer with nodes of its tree as it was."""
    def focused():
        try:
            node = field(label)
            if node is None:
                return False
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                return True
            Atspi.Component.grab_focus(node)
        except Exception:
            pass
        return False
    return wait_until(focused, 30, step=0.5)


def type_into(label, keys=None, text=None):
    subprocess.run(["xdotool", "windowfocus", "--sync", window()])
    if not check(bool(focus(label)), "the field %s takes the focus" % label):
        return False
    if text is not None:
        subprocess.run(["xdotool", "type", "--delay", "20", text])
    if keys is not None:
        subprocess.run(["xdotool", "key", "--delay", "50"] + keys)
    return True


def fill_form(what):
    """Enters a name, an e-mail address that is marked invalid and the consent, and submits."""
    check(bool(wait_until(lambda: field(NAME) is not None, 60)), "%s: the identity form shows" % what)
    type_into(NAME, text="Ada Lovelace")
    type_into(EMAIL, text="ada@example")
    type_into(CONSENT, keys=["space"])
    type_into(EMAIL, keys=["Return"])
    filled = wait_until(lambda: (form_state() or {}).get("error shown") and form_state(), 30)
    check(bool(filled) and filled["name"] == "Ada Lovelace" and filled["email"] == "ada@example"
          and filled["consent"], "%s: the form is filled and its e-mail address marked (%s)" % (what, filled))


def check_empty_after_return(what):
    """The access screen is back; a key typed into the name field then is all it holds."""
    back = wait_until(lambda: any(ACCESS_TITLE.lower() in t.lower() for t in page_texts())
                      and not any("Review test page" in t for t in page_texts()) and field(NAME) is not None, 60)
    if not check(bool(back), "%s: the access screen is back" % what):
        return
    # Whatever the engine restores comes with the page; typed text comes after it.
    type_into(NAME, text="Z")
    state = wait_until(lambda: "Z" in (form_state() or {}).get("name", "") and form_state(), 30)
    check(state == {"name": "Z", "email": "", "consent": False, "invalid": [False, False, False],
                    "error shown": False},
          "%s: the form is empty, unticked and without error marks (%s)" % (what, state))


def main():
    opts = program_options()
    tmp = tempfile.mkdtemp(prefix="eq-e2e-history-")
    service = TestService(opts.test_service, opts.test_ca)
    # The page is read through the accessibility bus, so the bridge to it stays on.
    env = program_env(tmp, opts.lsan_suppressions, NO_AT_BRIDGE=None,
                      EQ_TEST_CA_FILE=os.path.join(opts.test_ca, "ca.pem"), EQ_SERVICE_ORIGIN=service.origin)
    service.page("/en/view/", REVIEW_PAGE, prefix=True)
    service.cmd(cmd="route", method="POST", path="/report", reply={"status": 204})
    log = open(os.path.join(opts.artifacts, "history-program-stderr.txt"), "w")
    program = None

    def hand_over(link):
        r = subprocess.run([opts.program, link], env=env, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "the start with %s hands over (%d)" % (link, r.returncode))

    def reported(step, what, count=1):
        import json
        return wait_until(lambda: len([r for r in service.requests("/report")
                                       if json.loads(r["body"]) == {"step": step, "what": what}]) >= count, 60)

    try:
        program = subprocess.Popen([opts.program, "emberquaint://review/local-demo"], env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        check(bool(wait_until(window, 90)), "the main window appears")

        # Back: the review page calls history.back().
        fill_form("back")
        hand_over("emberquaint://review/" + BACK_TOKEN)
        check(bool(reported("0", "loaded")), "the review page loaded")
        check_empty_after_return("history.back() from the review page")

        # Forward: a review page makes the launcher a later entry (return_to_launcher), the
        # sample is handed over again and filled in, and a second review page goes two entries
        # back, to the first one, which goes forward to the launcher.
        hand_over("emberquaint://review/" + RETURN_TOKEN)
        check(bool(reported("1", "loaded")), "the return_to_launcher page loaded")
        check(bool(wait_until(lambda: any("Open your review" in t for t in page_texts())
                              and not any("Review test page" in t for t in page_texts()), 60)),
              "return_to_launcher brings the launcher back")
        hand_over("emberquaint://review/local-demo")
        fill_form("forward")
        hand_over("emberquaint://review/" + AWAY_TOKEN)
        check(bool(reported("2", "loaded")), "the page that goes two entries back loaded")
        check(bool(reported("1", "returned")), "the return_to_launcher page was come back to")
        check_empty_after_return("history.forward() from an earlier review page")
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
