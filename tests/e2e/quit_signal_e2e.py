#!/usr/bin/python3
"""Signals while the viewer program stops. SIGTERM, SIGINT or SIGHUP asks the running program
to exit; once its loop has ended, the program stops, and a stop that is held up (the preloaded
stop gate holds it there for good) must not swallow the next signal: that signal ends the
process at once. Runs under xvfb-run and dbus-run-session (see CMakeLists.txt)."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import check, exception, failures, program_env, report, stop_program, wait_until  # noqa: E402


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
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
