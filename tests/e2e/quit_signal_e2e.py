#!/usr/bin/python3
"""Signals while the viewer program stops. SIGTERM, SIGINT or SIGHUP asks the running program
to exit; once its loop has ended, the program stops, and a stop that is held up (the preloaded
stop gate holds it there for good) must not swallow the next signal: that signal ends the
process at once. A quit while the desktop's xdg-mime hangs in the start-up's registration
waits for no tool: the program ends the tool with everything it started and ends at once.
Runs under xvfb-run and dbus-run-session (see CMakeLists.txt)."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    WAIT_BOUND, check, exception, failures, pids_in, processes_where, program_env, report, running, stand_in_tool,
    stop_program, wait_until)

# The program's limit on one run of the registration's tool.
REGISTRATION_LIMIT_SECONDS = 10
# An xdg-mime that hangs far beyond that limit: it notes its own and its child's process
# numbers (the child last), then waits for its child.
HANGING_XDG_MIME = """#!/bin/sh
echo $$ >> "$EQ_TEST_FAKE_XDG_MIME_PIDS"
sleep 600 &
echo $! >> "$EQ_TEST_FAKE_XDG_MIME_PIDS"
wait
"""


def one_run(opts, sig, log):
    tmp = tempfile.mkdtemp(prefix="eq-e2e-quit-signal-")
    gate = os.path.join(tmp, "gate")
    os.makedirs(gate, mode=0o700)
    env = program_env(tmp, opts.lsan_suppressions)
    asan = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o]
    env.update({
        "LD_PRELOAD": opts.stop_gate,
        "EQ_TEST_STOP_GATE": gate,
        # The sanitizer runtime comes after the preloaded gate.
        "ASAN_OPTIONS": ":".join(asan + ["verify_asan_link_order=0"]),
    })
    name = signal.Signals(sig).name
    proc = None
    try:
        proc = subprocess.Popen([opts.program], env=env, stdout=log, stderr=subprocess.STDOUT)
        running = wait_until(lambda: os.path.exists(os.path.join(gate, "running")) or proc.poll() is not None, 120)
        if not check(running and proc.poll() is None, "%s: the program runs its loop" % name):
            return
        proc.send_signal(sig)
        held = wait_until(lambda: os.path.exists(os.path.join(gate, "held")) or proc.poll() is not None, 60)
        if not check(held and proc.poll() is None, "%s: the first signal ends the loop, and the stop is held (%s)"
                     % (name, proc.poll())):
            return
        asked = time.monotonic()
        proc.send_signal(sig)
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == -sig, "%s: a second signal during the stop ends the process (%s after %.1f s)"
              % (name, code, time.monotonic() - asked))
    finally:
        stop_program(proc, grace=0)
        shutil.rmtree(tmp, ignore_errors=True)


def quit_beside_hanging_xdg_mime(opts):
    """The quit ends the hanging tool and its child at once; the program's stop then waits for
    nothing, instead of the tool's own limit."""
    tmp = tempfile.mkdtemp(prefix="eq-e2e-quit-xdg-mime-")
    bin_dir = stand_in_tool(os.path.join(tmp, "bin"), "xdg-mime", HANGING_XDG_MIME)
    pids_file = os.path.join(tmp, "xdg-mime-pids")
    env = program_env(tmp, opts.lsan_suppressions, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                      EQ_TEST_FAKE_XDG_MIME_PIDS=pids_file)
    stderr_path = os.path.join(opts.artifacts, "program-stderr-hanging-xdg-mime.txt")
    proc = None
    tool = []

    def tool_pids():
        return pids_in(pids_file)
    try:
        with open(stderr_path, "w") as err:
            proc = subprocess.Popen([opts.program], env=env, stdout=err, stderr=subprocess.STDOUT)
        tool = wait_until(lambda: len(tool_pids()) == 2 and tool_pids(), WAIT_BOUND) or []
        if not check(len(tool) == 2 and proc.poll() is None, "hanging xdg-mime: the registration runs it"):
            return
        seen = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=WAIT_BOUND)
        except subprocess.TimeoutExpired:
            code = None
        ended = time.monotonic()
        left = [p for p in tool if running(p)] + processes_where(lambda f: int(f[2]) == tool[0])
        print("hanging xdg-mime: the program ended %.2f s after the quit (the tool's limit is %d s)"
              % (ended - seen, REGISTRATION_LIMIT_SECONDS))
        check(code == 0, "hanging xdg-mime: the quit ends the program with 0 (%s)" % code)
        # The quit came as soon as the tool was seen running, so a stop that waited for the
        # tool would end about its whole limit later; the margin is for a loaded machine.
        check(ended - seen < REGISTRATION_LIMIT_SECONDS - 2,
              "hanging xdg-mime: the program ends well before the tool's limit (%.2f s after the quit)"
              % (ended - seen))
        check(not left, "hanging xdg-mime: no process of the tool is left (%s)" % sorted(set(left)))
        with open(stderr_path) as f:
            written = f.read()
        check("xdg-mime did not finish within" not in written,
              "hanging xdg-mime: the registration is not left to its limit")
    finally:
        stop_program(proc, grace=0)
        for pid in set(tool + (processes_where(lambda f: int(f[2]) == tool[0]) if tool else [])):
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    for name in ("--program", "--stop-gate", "--artifacts", "--lsan-suppressions"):
        ap.add_argument(name, required=True)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    with open(os.path.join(opts.artifacts, "program-stderr.txt"), "w") as log:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            try:
                one_run(opts, sig, log)
            except Exception:
                exception()
    try:
        quit_beside_hanging_xdg_mime(opts)
    except Exception:
        exception()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
