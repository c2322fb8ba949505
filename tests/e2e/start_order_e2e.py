#!/usr/bin/python3
"""The order of the viewer's start, read from its start trace (EQ_TEST_START_TRACE, a test-build
switch): the single-copy guard comes before the main window, and nothing that the first paint
does not need runs on the main thread before the launcher's load is asked; the desktop's
registration tool starts only once that first load has finished, and the HTTP client's
libraries (libcurl and OpenSSL) are not loaded by then: nothing of the start sends a request.
A stand-in xdg-mime on PATH writes its own start into the trace. Runs under xvfb-run and
dbus-run-session (see CMakeLists.txt)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    check, exception, failures, program_env, report, stand_in_tool, stop_program, wait_until)

STAND_IN_XDG_MIME = """#!/usr/bin/python3
import os, time
with open(os.environ["EQ_TEST_START_TRACE"], "a") as f:
    f.write("%d %d xdg-mime at registration tool\\n" % (time.monotonic_ns(), os.getpid()))
"""


def read_trace(path):
    """[(ns, thread id, kind, step)] in the order written."""
    if not os.path.exists(path):
        return []
    marks = []
    with open(path) as f:
        for line in f:
            ns, tid, _name, kind, step = line.rstrip("\n").split(" ", 4)
            marks.append((int(ns), tid, kind, step))
    return marks


def first(marks, step, kinds=("begin", "at")):
    return next((m for m in marks if m[3] == step and m[2] in kinds), None)


def last(marks, step, kinds=("end", "at")):
    return next((m for m in reversed(marks) if m[3] == step and m[2] in kinds), None)


def check_order(marks):
    entry = first(marks, "entry point")
    asked = last(marks, "main window and first load asked")
    window = first(marks, "main window and first load asked")
    loaded = first(marks, "load finished")
    if not check(entry and window and asked and loaded, "the trace holds the start, the window and the first load"):
        return
    main_thread = entry[1]
    guard = last(marks, "single-copy guard")
    check(guard is not None and guard[0] <= window[0], "the single-copy guard is held before the main window exists")
    # Steps that serve the tray, the notes, the wipe and the registration: none of them may
    # hold up the main thread before the first load is asked.
    for step in ("session bus", "tray", "setup_app", "wipe"):
        begin = first(marks, step)
        if begin is None:
            continue
        check(begin[1] != main_thread or begin[0] >= asked[0],
              "%s does not run on the main thread before the first load is asked (%.1f ms before it)"
              % (step, (asked[0] - begin[0]) / 1e6))
    check(first(marks, "wipe") is not None, "the wipe of browsing data is requested at start")
    tool = first(marks, "registration tool")
    check(tool is not None and tool[0] >= loaded[0],
          "the registration tool starts after the first load has finished (%s ms after it)"
          % ("%.1f" % ((tool[0] - loaded[0]) / 1e6) if tool else "never"))


def http_libraries_mapped(pid):
    """The HTTP client's libraries that process `pid` has mapped."""
    with open("/proc/%d/maps" % pid) as f:
        paths = {line.split()[-1] for line in f if "/" in line}
    return sorted(os.path.basename(p) for p in paths
                  if os.path.basename(p).startswith(("libcurl.so", "libssl.so", "libcurl-gnutls.so")))


def main():
    ap = argparse.ArgumentParser()
    for name in ("--program", "--artifacts", "--lsan-suppressions"):
        ap.add_argument(name, required=True)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="eq-e2e-start-order-")
    proc = None
    try:
        tools = stand_in_tool(os.path.join(tmp, "tools"), "xdg-mime", STAND_IN_XDG_MIME)
        trace = os.path.join(tmp, "start-trace.txt")
        env = program_env(tmp, opts.lsan_suppressions, EQ_TEST_START_TRACE=trace,
                          PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        with open(os.path.join(opts.artifacts, "start-order-stderr.txt"), "w") as log:
            proc = subprocess.Popen([opts.program], env=env, stdout=log, stderr=subprocess.STDOUT)
            started = wait_until(lambda: (first(read_trace(trace), "load finished") is not None
                                          and first(read_trace(trace), "registration tool") is not None)
                                 or proc.poll() is not None, 180)
            check(started and proc.poll() is None, "the program shows its first page and runs the registration")
            if proc.poll() is None:
                mapped = http_libraries_mapped(proc.pid)
                check(not mapped, "the HTTP client's libraries are not loaded at start (%s)" % (", ".join(mapped) or "none"))
            stop_program(proc)
            proc = None
        if os.path.exists(trace):
            shutil.copy(trace, os.path.join(opts.artifacts, "start-trace.txt"))
        check_order(read_trace(trace))
    except Exception:
        exception()
    finally:
        stop_program(proc, grace=0)
        shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
