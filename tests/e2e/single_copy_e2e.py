#!/usr/bin/python3
"""Later starts of the viewer program against the copy that runs: one that arrives while that
copy is still starting (before its main window exists) keeps its link; one that faces a copy
that is hung, or whose socket a cleaner of the runtime folder removed, says so on standard
error and as a desktop notification and ends at once; one that meets a copy on its way out
becomes the running copy once that one has ended; and a desktop whose xdg-mime hangs holds
up neither the window nor later starts. Runs under xvfb-run and dbus-run-session (see
CMakeLists.txt) with the loopback test service as the service origin."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    WAIT_BOUND, TestService, check, exception, failures, notes, pids_in, program_env, program_options, read_peer_log,
    report, running, stand_in_tool, stop_program, visible_windows, wait_until)

APP_ID = "com.emberquaint.secureviewer"
NOT_ANSWERING = "already running but not answering"
NOTE_TITLE = "Emberquaint Secure Viewer is not responding"
# Review tokens: each start below asks for its own review page.
EARLY, STALE, LATER, ORPHANED, SLOW_DESKTOP, AFTER_QUIT, TAKEN_OVER = (
    "%048x" % n for n in (0xe1, 0x57a1e, 0x1a7e, 0x0ff, 0x5104, 0xaf7e, 0x7a4e))
TITLE = "Emberquaint Secure Viewer"
# The program's limit on one run of the registration's tool, and its failure line.
REGISTRATION_TIMED_OUT = "deep-link registration failed: xdg-mime did not finish within 10000 ms"
# A slow xdg-mime, far beyond the program's limit: it notes its own and its child's process
# numbers, then waits for its child.
SLOW_XDG_MIME = """#!/bin/sh
echo $$ >> "$EQ_TEST_FAKE_XDG_MIME_PIDS"
sleep 25 &
echo $! >> "$EQ_TEST_FAKE_XDG_MIME_PIDS"
wait
"""

def link(token):
    return "emberquaint://review/" + token


def review_target(token):
    return "/en/view/%s?desktop=1&theme=dark" % token


def open_fifo(path, mode, timeout):
    """Opens a FIFO, which blocks until the other end opens it; gives up after `timeout`."""
    done = threading.Event()

    def run():
        with open(path, mode):
            done.set()
    threading.Thread(target=run, daemon=True).start()
    return done.wait(timeout)


def handover_wait_seconds():
    """How long a later start waits for the running copy to take its hand-over: the
    program's own limit, read from its source."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "shell_gtk",
                          "single_instance.h")
    with open(header) as f:
        return int(re.search(r"kHandoverWaitSeconds\s*=\s*(\d+)", f.read()).group(1))


def quitting_notice():
    """The line a later start writes when the running copy says it is quitting."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "shell_gtk",
                           "single_instance.h")) as f:
        return re.search(r'kQuittingNotice\s*=\s*"([^"]*)"', f.read()).group(1)


def start(args, env):
    """Runs a start to its end: the result and its duration in seconds, or None for a start
    that hangs."""
    began = time.monotonic()
    try:
        result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=WAIT_BOUND)
    except subprocess.TimeoutExpired:
        return None, None
    return result, time.monotonic() - began


def later_start(program, env, token):
    return start([program, link(token)], env)


# Beyond the program's limit and the time an ordinary start takes here, a start that gives
# up also shows a notification and writes its message.
MARGIN_SECONDS = 5


def check_not_answering(outcome, what, peer_log, notes_before, ordinary_start):
    """`ordinary_start`: the duration of a start that handed over, measured in this run, so
    that the program's limit is checked against this machine's speed."""
    result, took = outcome
    if not check(result is not None, "%s: the later start ends" % what):
        return
    allowed = handover_wait_seconds() + ordinary_start + MARGIN_SECONDS
    check(took <= allowed, "%s: it ends within the program's limit of %d s after an ordinary start's %.1f s "
          "(%.1f s, at most %.1f s)" % (what, handover_wait_seconds(), ordinary_start, took, allowed))
    check(result.returncode == 101, "%s: it ends with exit code 101 (%d)" % (what, result.returncode))
    check(NOT_ANSWERING in result.stderr, "%s: standard error says a copy runs but does not answer (%r)"
          % (what, result.stderr.strip()))

    def shown():
        return [n for n in notes(peer_log)[notes_before:] if n["summary"] == NOTE_TITLE]
    wait_until(shown, WAIT_BOUND)
    note = shown()
    check(len(note) == 1 and NOT_ANSWERING in note[0]["body"] and note[0]["hints"].get("desktop-entry") == APP_ID,
          "%s: a desktop notification says so (%s)" % (what, note))


def record_screen(folder, name):
    """What the display and the service saw when a check failed, for finding the cause."""
    subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def tray_of(peer_log, pid):
    return any(r["kind"] == "tray" and r["service"] == "org.kde.StatusNotifierItem-%d-1" % pid
               for r in read_peer_log(peer_log))


def check_later_start_meets_a_quitting_copy(opts, tmp, service, peer_log, log):
    """A copy whose exit is carried out, held after its loop as a stop that waits on something
    would be: a later start is told that it is quitting (neither confirmed and dropped nor
    refused), waits for it to end and then runs as the copy, and takes further starts."""
    gate = os.path.join(tmp, "stop-gate")
    os.makedirs(gate, mode=0o700)
    env = program_env(os.path.join(tmp, "quitting"), opts.lsan_suppressions, EQ_SERVICE_ORIGIN=service.origin)
    asan = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o]
    held_env = dict(env, LD_PRELOAD=opts.stop_gate, EQ_TEST_STOP_GATE=gate,
                    ASAN_OPTIONS=":".join(asan + ["verify_asan_link_order=0"]))
    quitting = subprocess.Popen([opts.program], env=held_env, stdout=log, stderr=subprocess.STDOUT)
    later = None
    try:
        check(bool(wait_until(lambda: tray_of(peer_log, quitting.pid), WAIT_BOUND)), "quitting copy: it runs")
        quitting.send_signal(signal.SIGTERM)
        check(bool(wait_until(lambda: os.path.exists(os.path.join(gate, "held")), WAIT_BOUND)),
              "quitting copy: its loop has ended and its stop is held")
        later_log = os.path.join(tmp, "later-start.txt")
        with open(later_log, "w") as out:
            later = subprocess.Popen([opts.program, link(AFTER_QUIT)], env=env, stdout=out, stderr=subprocess.STDOUT)
        # The stop is let go only once the later start has been told that the copy is quitting.
        def told_quitting():
            with open(later_log) as f:
                return quitting_notice() in f.read()
        wait_until(lambda: told_quitting() or later.poll() is not None, WAIT_BOUND)
        if not check(told_quitting() and later.poll() is None,
                     "quitting copy: the later start is told that it is quitting, and waits (%s)" % later.returncode):
            with open(later_log) as f:
                print(f.read(), flush=True)
        # The stop ends; the later start takes over.
        quitting.send_signal(signal.SIGTERM)
        quitting.wait(timeout=WAIT_BOUND)
        if not check(bool(wait_until(lambda: later.poll() is not None or tray_of(peer_log, later.pid), WAIT_BOUND))
                     and later.poll() is None, "quitting copy: the later start runs as the copy once it has ended (%s)"
                     % later.poll()):
            with open(later_log) as f:
                print(f.read(), flush=True)
            return
        further, _ = later_start(opts.program, env, TAKEN_OVER)
        check(further is not None and further.returncode == 0, "quitting copy: a further start hands over to it")
        got = service.cmd(cmd="wait_requests", path="/en/view/" + TAKEN_OVER, count=1,
                          timeout_ms=WAIT_BOUND * 1000)["count"]
        check(got == 1, "quitting copy: the further start's review page opens")
    finally:
        stop_program(quitting, grace=0)
        stop_program(later)


def check_slow_xdg_mime(opts, tmp, service, peer_log, log):
    """The desktop's xdg-mime hangs during the registration: the window shows and a later start
    is taken meanwhile, and the program's limit ends the tool and everything it started."""
    bin_dir = stand_in_tool(os.path.join(tmp, "slow-bin"), "xdg-mime", SLOW_XDG_MIME)
    pids_file = os.path.join(tmp, "xdg-mime-pids")
    env = program_env(os.path.join(tmp, "slow-desktop"), opts.lsan_suppressions, EQ_SERVICE_ORIGIN=service.origin,
                      PATH=bin_dir + os.pathsep + os.environ["PATH"], EQ_TEST_FAKE_XDG_MIME_PIDS=pids_file)
    stderr_path = os.path.join(opts.artifacts, "program-stderr-slow-xdg-mime.txt")
    with open(stderr_path, "w") as err:
        copy = subprocess.Popen([opts.program], env=env, stdout=err, stderr=subprocess.STDOUT)
    tool = []
    try:
        def tool_pids():
            return pids_in(pids_file)
        tool = wait_until(lambda: len(tool_pids()) == 2 and tool_pids(), WAIT_BOUND) or []
        if not check(len(tool) == 2, "slow xdg-mime: the registration runs it"):
            return
        later, _ = later_start(opts.program, env, SLOW_DESKTOP)
        handed = check(later is not None and later.returncode == 0,
                       "slow xdg-mime: a later start meanwhile hands over (%s)"
                       % (repr((later.returncode, later.stderr.strip())) if later else "it hangs",))
        check(bool(wait_until(lambda: visible_windows(TITLE, copy.pid), WAIT_BOUND)), "slow xdg-mime: the window shows")
        if handed:
            got = service.cmd(cmd="wait_requests", path="/en/view/" + SLOW_DESKTOP, count=1,
                              timeout_ms=WAIT_BOUND * 1000)["count"]
            check(got == 1, "slow xdg-mime: the later start's review page opens")

        def logged():
            with open(stderr_path) as f:
                return REGISTRATION_TIMED_OUT in f.read()
        check(bool(wait_until(logged, WAIT_BOUND)), "slow xdg-mime: the registration fails at the program's limit")
        check(bool(wait_until(lambda: not any(running(p) for p in tool), WAIT_BOUND)),
              "slow xdg-mime: the tool and its child are ended (%s)" % [p for p in tool if running(p)])
        check(copy.poll() is None, "slow xdg-mime: the program goes on")
    finally:
        stop_program(copy)
        for pid in tool:
            if running(pid):
                os.kill(pid, signal.SIGKILL)


def main():
    opts = program_options("--start-gate", "--stop-gate")
    program = opts.program

    tmp = tempfile.mkdtemp(prefix="eq-e2e-single-copy-")
    service = TestService(opts.test_service, opts.test_ca)
    env = program_env(tmp, opts.lsan_suppressions, EQ_SERVICE_ORIGIN=service.origin)
    runtime = env["XDG_RUNTIME_DIR"]
    gate = os.path.join(tmp, "gate")
    os.makedirs(gate, mode=0o700)
    os.mkfifo(os.path.join(gate, "reached"))
    os.mkfifo(os.path.join(gate, "open"))
    gated_env = dict(env)
    asan = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o]
    gated_env.update({
        "LD_PRELOAD": opts.start_gate,
        "EQ_TEST_START_GATE": gate,
        # The sanitizer runtime comes after the preloaded gate.
        "ASAN_OPTIONS": ":".join(asan + ["verify_asan_link_order=0"]),
    })

    service.page("/en/view/", "<!doctype html><title>Review test page</title><p>Review test page</p>", prefix=True)
    peer_log = os.path.join(tmp, "peers.jsonl")
    peers = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "desktop_peers.py"), peer_log],
                             env=env)
    program_log = open(os.path.join(opts.artifacts, "program-stderr.txt"), "w")
    first = None
    try:
        check(wait_until(lambda: os.path.exists(peer_log) and "ready" in open(peer_log).read(), WAIT_BOUND),
              "the test notification server runs")

        # A later start while the first copy is still starting: the first copy listens for
        # later starts but has no window yet. Its link reaches the window once it exists.
        first = subprocess.Popen([program], env=gated_env, stdout=program_log, stderr=subprocess.STDOUT)
        check(open_fifo(os.path.join(gate, "reached"), "r", WAIT_BOUND), "the first copy starts and waits at the gate")
        # The copy's listener runs: this start is an ordinary hand-over, and its duration is
        # what a start takes on this machine now.
        early, ordinary_start = later_start(program, env, EARLY)
        check(early is not None and early.returncode == 0, "a start during the first copy's start-up hands over (%s)"
              % (repr((early.returncode, early.stderr.strip())) if early else "it hangs",))
        ordinary_start = ordinary_start or WAIT_BOUND
        check(open_fifo(os.path.join(gate, "open"), "w", WAIT_BOUND), "the first copy goes on")
        got = service.cmd(cmd="wait_requests", path="/en/view/", count=1, timeout_ms=WAIT_BOUND * 1000)["count"]
        targets = [r["target"] for r in service.requests("/en/view/")]
        early_opened = got >= 1 and targets[0] == review_target(EARLY)
        check(early_opened, "the early start's link opens its review page once the window exists (%s)" % targets)
        if not early_opened:
            record_screen(opts.artifacts, "early-link")
            print("requests the service saw: %s" % [r["target"] for r in service.requests("/")], flush=True)

        # The running copy hangs: a later start gives up after a few seconds and says why.
        before = len(notes(peer_log))
        os.kill(first.pid, signal.SIGSTOP)
        try:
            hung = later_start(program, env, STALE)
        finally:
            os.kill(first.pid, signal.SIGCONT)
        check_not_answering(hung, "hung copy", peer_log, before, ordinary_start)

        # The copy answers again. A start that works now opens its page; the start that gave
        # up, and said so, is not acted on behind its user's back.
        later, _ = later_start(program, env, LATER)
        check(later is not None and later.returncode == 0, "a start after the copy recovered hands over")
        got = service.cmd(cmd="wait_requests", path="/en/view/", count=2, timeout_ms=WAIT_BOUND * 1000)["count"]
        targets = [r["target"] for r in service.requests("/en/view/")]
        check(got >= 2 and targets[1] == review_target(LATER), "its review page opens (%s)" % targets)
        check(review_target(STALE) not in targets, "the link of the start that gave up is not opened (%s)" % targets)

        # A cleaner of the runtime folder removed the socket while the copy runs.
        before = len(notes(peer_log))
        os.unlink(os.path.join(runtime, APP_ID + ".sock"))
        orphaned = later_start(program, env, ORPHANED)
        check_not_answering(orphaned, "socket removed", peer_log, before, ordinary_start)
        check(first.poll() is None, "the running copy is left alone")
    except Exception:
        exception()
    try:
        for scenario in (check_later_start_meets_a_quitting_copy, check_slow_xdg_mime):
            try:
                scenario(opts, tmp, service, peer_log, program_log)
            except Exception:
                exception()
    finally:
        stop_program(first)
        stop_program(peers, grace=0)
        program_log.close()
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
