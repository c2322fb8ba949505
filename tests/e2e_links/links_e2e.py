#!/usr/bin/python3
"""Review links in the real program: a link on the command line reaches the launcher page,
a second start hands its link to the running copy (to the page, or straight to the
service's review page for a review token), and return_to_launcher brings the launcher page
back without handing the command-line link over again. The page's content is read through
the accessibility tree (AT-SPI) on the session bus of dbus-run-session."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from accessible_tree import find_all, text_of  # noqa: E402
from e2e_support import (  # noqa: E402
    WAIT_BOUND, TestService, check, exception, failures, program_env, program_options, report, stop_program,
    wait_until)

TOKEN = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF"

REVIEW_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Review test page</title></head>
<body><h1>Review test page</h1><script>
(async () => {
  await fetch("/report", {method: "POST", body: JSON.stringify({calling: typeof window.__EMBERQUAINT__})});
  // On success the window leaves this page, so only a failure can be reported.
  try { await window.__EMBERQUAINT__.invoke("return_to_launcher", {}); }
  catch (e) { await fetch("/report", {method: "POST", body: JSON.stringify({err: String(e)})}); }
})();
</script></body></html>"""

def page_texts():
    """Every name and text in the program's accessibility tree (empty when it has none yet)."""
    out = []
    for node in find_all(lambda node: True):
        try:
            out += [t for t in (node.get_name(), text_of(node) if "Text" in node.get_interfaces() else "") if t]
        except Exception:  # a node that went away while it was read
            pass
    return out


def page_shows(text):
    return any(text in t for t in page_texts())


def main():
    opts = program_options()
    program = opts.program

    tmp = tempfile.mkdtemp(prefix="eq-e2e-links-")
    # The page is read through the accessibility bus, so the bridge to it stays on.
    service = TestService(opts.test_service, opts.test_ca)
    env = program_env(tmp, opts.lsan_suppressions, NO_AT_BRIDGE=None,
                      EQ_TEST_CA_FILE=os.path.join(opts.test_ca, "ca.pem"), EQ_SERVICE_ORIGIN=service.origin)
    service.cmd(cmd="route", method="GET", path="/en/view/", prefix=True,
                reply={"status": 200, "body": REVIEW_PAGE,
                       "headers": [["Content-Type", "text/html; charset=utf-8"], ["Cache-Control", "no-store"]]})
    service.cmd(cmd="route", method="POST", path="/report", reply={"status": 204})
    log = open(os.path.join(opts.artifacts, "program-stderr.txt"), "w")
    first = None
    try:
        # A sample link on the command line, after a switch, reaches the first page: the
        # launcher shows that sample's status in the link's language.
        first = subprocess.Popen([program, "--some-switch", "not-a-link",
                                  " EMBERQUAINT://review/Expired-Sample?locale=ar "],
                                 env=env, stdout=log, stderr=subprocess.STDOUT)
        check(bool(wait_until(lambda: page_shows("انتهت صلاحية هذه الدعوة"), WAIT_BOUND)),
              "the command-line link is shown on the launcher page (expired sample, Arabic)")
        check(first.poll() is None, "the program keeps running")

        # A second start with a sample link: handed to the running page, which shows it.
        second = subprocess.run([program, "--flag", "emberquaint://review/denied-sample?locale=en",
                                 "emberquaint://review/expired-sample"],
                                env=env, capture_output=True, text=True, timeout=WAIT_BOUND)
        check(second.returncode == 0, "the second start ends with exit code 0 (%d)" % second.returncode)
        check(bool(wait_until(lambda: page_shows("Access is unavailable"), WAIT_BOUND)),
              "the second start's first link is shown on the running launcher page (denied sample)")

        # A second start with a review token in capitals: the running window goes straight
        # to the service's review page, with the id in lower case and the defaults.
        third = subprocess.run([program, "emberquaint://review/" + TOKEN], env=env, capture_output=True, text=True,
                               timeout=WAIT_BOUND)
        check(third.returncode == 0, "the token start ends with exit code 0 (%d)" % third.returncode)
        target = "/en/view/%s?desktop=1&theme=dark" % TOKEN.lower()
        got = wait_until(lambda: [r for r in service.requests("/en/view/") if r["target"] == target], WAIT_BOUND)
        check(bool(got), "the running window loads the review page %s" % target)

        # The review page calls return_to_launcher: the launcher page comes back, and the
        # command-line link is not handed over a second time.
        reports = wait_until(lambda: service.requests("/report"), WAIT_BOUND)
        first_report = json.loads(reports[0]["body"]) if reports else None
        check(first_report == {"calling": "object"}, "the review page calls return_to_launcher (%s)" % first_report)

        def launcher_back():
            texts = page_texts()
            return (any("Open your review" in t for t in texts)
                    and not any("Review test page" in t or "Access is unavailable" in t for t in texts))
        check(bool(wait_until(launcher_back, WAIT_BOUND)), "the launcher page is back and waits for a link")
        errors = [json.loads(r["body"]) for r in service.requests("/report")[1:]]
        check(not errors, "return_to_launcher reported no error (%s)" % errors)
        time.sleep(2)
        check(not page_shows("انتهت صلاحية هذه الدعوة"), "the command-line link is not handed over again")
        check(first.poll() is None, "the program is still running")
    except Exception:
        exception()
    finally:
        stop_program(first)
        log.close()
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
