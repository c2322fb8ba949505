#!/usr/bin/python3
"""Failed page loads in the real program: a review link handed to a fresh copy whose first
connections to the service are reset is still followed, and a service that stays
unreachable ends on the program's own error page, whose "Try again" loads the page once the
service answers; a page whose process ends is loaded again. Every failed load is one line on
standard error. The page is read and driven through the accessibility tree (AT-SPI). Runs
under xvfb-run and dbus-run-session (see CMakeLists.txt) with the loopback test service as
the service origin."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from accessible_tree import Atspi, find_all as find_nodes, text_of  # noqa: E402
from e2e_support import (  # noqa: E402
    WAIT_BOUND, TestService, check, exception, failures, processes_where, program_env, program_options, report,
    stop_program, wait_until)

APP_ID = "com.emberquaint.secureviewer"
RESET_TOKEN, DOWN_TOKEN = ("%048x" % n for n in (0x4e5e7, 0xd0e1))
ERROR_HEADING = "The page could not be loaded"
PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review</title></head><body><p>Review</p></body></html>"


def review_path(token):
    return "/en/view/" + token


def shows(text):
    def match(node):
        return node.get_state_set().contains(Atspi.StateType.SHOWING) and any(
            text.lower() in t.lower() for t in (node.get_name() or "", text_of(node)))
    return bool(find_nodes(match))


def link_named(name):
    nodes = find_nodes(lambda n: n.get_role() == Atspi.Role.LINK and (n.get_name() or "").strip() == name)
    return nodes[0] if nodes else None


def page_processes(program_pid):
    """The program's WebKit web processes (their names are cut to 15 characters)."""
    def named_web_process(pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                return f.read().strip() == "WebKitWebProces"
        except OSError:
            return False
    return [pid for pid in processes_where(lambda fields: int(fields[1]) == program_pid) if named_web_process(pid)]


def stderr_lines(path, needle):
    with open(path, errors="replace") as f:
        return [line for line in f if needle in line]


def main():
    opts = program_options()
    tmp = tempfile.mkdtemp(prefix="eq-load-retry-")
    service = TestService(opts.test_service, opts.test_ca)
    env = program_env(tmp, opts.lsan_suppressions, EQ_SERVICE_ORIGIN=service.origin, NO_AT_BRIDGE=None)
    # Each page on a connection of its own: a connection kept open would carry the next load
    # past the resets.
    service.cmd(cmd="route", method="GET", path="/en/view/", prefix=True,
                reply={"status": 200, "body": PAGE, "close": True,
                       "headers": [["Content-Type", "text/html; charset=utf-8"], ["Cache-Control", "no-store"]]})
    log_path = os.path.join(opts.artifacts, "load-retry-program.txt")
    log = open(log_path, "w")
    program = None

    def hand_over(token):
        r = subprocess.run([opts.program, "emberquaint://review/" + token], env=env, capture_output=True, text=True,
                           timeout=WAIT_BOUND)
        return r.returncode

    try:
        # A fresh copy whose first connections to the service are reset, with a link that
        # reaches it while it starts.
        service.cmd(cmd="reset_connections", count=2)
        program = subprocess.Popen([opts.program], env=env, stdout=log, stderr=subprocess.STDOUT)
        # Its socket for later starts is there from early in its start, before its window.
        check(wait_until(lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], APP_ID + ".sock")), WAIT_BOUND),
              "the fresh copy listens for later starts")
        check(hand_over(RESET_TOKEN) == 0, "the later start hands its link over")
        check(wait_until(lambda: service.requests(review_path(RESET_TOKEN)), WAIT_BOUND),
              "the link is followed although the first connections were reset")
        resets = service.cmd(cmd="reset_connections", count=0)["reset"]
        check(resets == 2, "both resets met a connection of the program (%d)" % resets)
        failed = stderr_lines(log_path, review_path(RESET_TOKEN))
        check(any("page load failed" in line for line in failed),
              "the failed load is a line on standard error: %r" % failed[:1])

        # The service stays unreachable: the retries end on the program's error page.
        service.cmd(cmd="reset_connections", count=-1)
        check(hand_over(DOWN_TOKEN) == 0, "the second link is handed over")
        check(wait_until(lambda: shows(ERROR_HEADING), WAIT_BOUND), "the error page shows")
        check(service.requests(review_path(DOWN_TOKEN)) == [], "the page was not reached meanwhile")
        check(link_named("Back to the launcher") is not None, "the error page offers the launcher")
        shown = stderr_lines(log_path, "showing the error page")
        check(any(review_path(DOWN_TOKEN) in line for line in shown), "standard error says the error page shows")

        # The service is back: the page's retry loads the failed address.
        service.cmd(cmd="reset_connections", count=0)
        retry = link_named("Try again")
        check(retry is not None and retry.do_action(0), "the error page's retry is pressed")
        check(wait_until(lambda: service.requests(review_path(DOWN_TOKEN)), WAIT_BOUND),
              "the retry loads the page once the service answers")
        check(wait_until(lambda: not shows(ERROR_HEADING), WAIT_BOUND), "the error page is gone")

        # The process that draws the page ends, as when it crashes: the window loads the page
        # again instead of freezing on its last picture.
        before = len(service.requests(review_path(DOWN_TOKEN)))
        web_processes = page_processes(program.pid)
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        check(bool(web_processes), "the page's process is ended (%s)" % web_processes)
        check(wait_until(lambda: len(service.requests(review_path(DOWN_TOKEN))) > before, WAIT_BOUND),
              "the page is loaded again in a new process")
        ended = stderr_lines(log_path, "the page's process ended")
        check(any(review_path(DOWN_TOKEN) in line and "crashed" in line for line in ended),
              "standard error says the page's process ended: %r" % ended[:1])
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
