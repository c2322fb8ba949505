"""What the end-to-end test scripts share: checks that print as they run and collect the
failures, waiting on a condition, the program's environment in a temporary home, the loopback
test service, stopping the program and the closing summary."""
import argparse
import json
import os
import subprocess
import sys
import threading
import time
import traceback

failures = []
started = time.monotonic()

# The bound of a wait for an event: it only ends a wait that would otherwise hang, so it is
# far above what a loaded machine needs (an ASan build of the program starting WebKit under
# Xvfb on oversubscribed cores takes tens of seconds).
WAIT_BOUND = 180


def check(condition, what):
    # The time since the start says, for a failure, what else was going on then.
    print("%6.1fs %s%s" % (time.monotonic() - started, "ok   " if condition else "FAIL ", what), flush=True)
    if not condition:
        failures.append(what)
    return condition


def exception():
    """Counts an exception out of the checks as a failure, with its trace."""
    traceback.print_exc()
    failures.append("exception")


def wait_until(predicate, timeout, step=0.2):
    """The predicate's first true value, or its value once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def visible_windows(title, pid=None):
    """The ids of the mapped windows named exactly `title` (of process `pid` when given).

    xdotool ends a search with an X error when a window it is looking at goes away (a program
    that is starting makes and drops windows), and prints nothing: that empty answer says
    nothing about the window sought, so the search is asked again."""
    # Without --all, xdotool takes a window that meets any one of the conditions.
    command = ["xdotool", "search", "--onlyvisible"] + (["--all", "--pid", str(pid)] if pid is not None else []) + [
        "--name", "^%s$" % title]
    for _ in range(50):
        r = subprocess.run(command, capture_output=True, text=True)
        if r.returncode == 0 or "X Error" not in r.stderr:
            return r.stdout.split()
    raise RuntimeError("xdotool's window search keeps failing: %s" % r.stderr.strip())


def visible_window(title):
    """The first of visible_windows(title), or None."""
    ids = visible_windows(title)
    return ids[0] if ids else None


def program_options(*extra):
    """The command line of a script that runs the program: the common options and its own
    `extra` ones, all required. The program's path is made absolute and the artifacts
    folder exists."""
    ap = argparse.ArgumentParser()
    for name in ("--program", "--artifacts", "--lsan-suppressions", "--test-service", "--test-ca") + extra:
        ap.add_argument(name, required=True)
    opts = ap.parse_args()
    opts.program = os.path.realpath(opts.program)
    os.makedirs(opts.artifacts, exist_ok=True)
    return opts


def program_env(tmp, lsan_suppressions, **changes):
    """The environment for the program with HOME and the XDG folders below `tmp`. `changes`
    adds variables or, given None, leaves one out."""
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    for folder in (home, runtime):
        os.makedirs(folder, mode=0o700)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % lsan_suppressions,
        # Full stacks for allocations: libVLC's plug-ins are unloaded before the leak check at
        # exit, and only a full stack still names the library that loaded them.
        "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "fast_unwind_on_malloc=0"])),
        "NO_AT_BRIDGE": "1",
        "GTK_USE_PORTAL": "0",
    })
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


class TestService:
    """One copy of tests/test_service/test_service.py on a port the system chose, scripted over
    its standard input. `origin` is what the program under test gets as EQ_SERVICE_ORIGIN."""

    def __init__(self, script, ca_dir, certificate="server"):
        self.proc = subprocess.Popen([sys.executable, script, "--cert", "%s/%s.pem" % (ca_dir, certificate),
                                      "--key", "%s/%s.key" % (ca_dir, certificate)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        ready = json.loads(line) if line.strip() else {}
        if not ready.get("ready"):
            stop_program(self.proc, grace=0)
            raise RuntimeError("the test service did not start (%r)" % line)
        self.port = ready["port"]
        self.origin = "https://localhost:%d" % self.port
        self.lock = threading.Lock()

    def cmd(self, **fields):
        with self.lock:
            self.proc.stdin.write(json.dumps(fields) + "\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError("test service: %s" % answer)
        return answer

    def page(self, path, html, prefix=False):
        self.cmd(cmd="route", method="GET", path=path, prefix=prefix,
                 reply={"status": 200, "body": html, "headers": [["Content-Type", "text/html; charset=utf-8"],
                                                                  ["Cache-Control", "no-store"]]})

    def requests(self, path):
        return self.cmd(cmd="requests", path=path)["requests"]

    def reports(self):
        """What test pages posted to /report: each name's latest value."""
        out = {}
        for r in self.requests("/report"):
            try:
                msg = json.loads(r["body"])
                out[msg["name"]] = msg.get("value")
            except (ValueError, KeyError, TypeError):
                pass
        return out

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def stand_in_tool(folder, name, script):
    """Writes `script` as the executable `name` in `folder` (made if missing), to stand first
    on PATH in place of the desktop's own tool; returns `folder`."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)
    return folder


def pids_in(path):
    """The process ids that a stand-in tool wrote into `path`, one per word; none while the
    file is missing or half written."""
    try:
        with open(path) as f:
            return [int(p) for p in f.read().split()]
    except (OSError, ValueError):
        return []


def process_stat(pid):
    """The fields of /proc/PID/stat after the command name (state first, then parent and
    process group), or None when the process is gone."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def running(pid):
    """True while `pid` runs (a zombie has ended)."""
    fields = process_stat(pid)
    return fields is not None and fields[0] != "Z"


def processes_where(match):
    """The running processes whose stat fields (see process_stat) `match` accepts."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = process_stat(entry)
            if fields is not None and fields[0] != "Z" and match(fields):
                found.append(int(entry))
    return found


def stop_program(proc, grace=20):
    """Ends a process that still runs: a termination request first, so that it can clean up,
    then a kill after `grace` seconds (at once for 0)."""
    if proc is None or proc.poll() is not None:
        return
    if grace:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            pass
    proc.kill()
    proc.wait()


def read_peer_log(path):
    """The records tests/e2e/desktop_peers.py wrote so far."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def notes(path):
    """The notifications the test notification server was shown."""
    return [r for r in read_peer_log(path) if r["kind"] == "notify"]


def report(failures):
    """Prints the summary; the script's exit code."""
    if failures:
        print("%d check(s) failed:" % len(failures))
        for what in failures:
            print("  FAIL", what)
        return 1
    print("all checks passed")
    return 0
