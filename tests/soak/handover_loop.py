#!/usr/bin/python3
"""Hand-over loop: starts the real program and then a later start carrying a review link,
many times, and checks that every link is followed (the service is asked for its review
page). Between rounds the running copy is quit at different moments (the tray's "Quit
completely" or SIGTERM; just before the later start, at once or after a pause, or while the
later start is on its way; while the page's video open waits for a HEAD that the service
holds, or with nothing waiting), so that later starts meet a copy that is starting, running,
or on its way out. A later start that the copy took after its quit began counts as lost:
the copy ends, and the link with it.

Run by hand (it takes minutes), from the folder of a `test` build:
  tests/support/run_in_xvfb.sh dbus-run-session -- /usr/bin/python3 tests/soak/handover_loop.py \\
      --program build/test/emberquaint-secure-viewer --rounds 300 \\
      --test-service tests/test_service/test_service.py --test-ca build/test/test-ca \\
      --lsan-suppressions tests/e2e/lsan.supp --artifacts /tmp/handover-loop
Prints one line per round and a summary: rounds, links followed, the slowest follow, and
for each kind of round how many followed. When a link is not followed, the stacks of every
copy that still runs and of its WebKit processes (gdb) and the copies' failed-load lines
from standard error go to round<N>-stacks.txt and round<N>-loads.txt in the artifacts. A
later start that meets a quitting copy runs as the copy itself and follows its link through
its launcher page."""
import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import TestService, processes_where, program_env, read_peer_log, stop_program, wait_until  # noqa: E402

VIDEO = "heldVideo_" + "c" * 40

# The review page opens a video; on "held" rounds the service holds its HEAD for good, so
# the quit that follows meets a request in flight.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Review</title></head><body><p>Review</p>
<script>window.__EMBERQUAINT__.invoke("native_video_open", {token: "%s"}).catch(() => {});</script>
</body></html>""" % VIDEO


def token(n):
    return "%048x" % (0xabc000000 + n)


def review_path(t):
    return "/en/view/" + t


class Copies:
    """Every process the loop started, so that none outlives it."""

    def __init__(self, program, env, artifacts):
        self.program = program
        self.env = env
        self.artifacts = artifacts
        self.all = []

    def start(self, args, name):
        log = open(os.path.join(self.artifacts, "%s.txt" % name), "w")
        proc = subprocess.Popen([self.program] + args, env=self.env, stdout=log, stderr=subprocess.STDOUT)
        proc.log = log
        proc.name = name
        self.all.append(proc)
        return proc

    def stop_all(self):
        for p in self.all:
            stop_program(p, grace=10)
            p.log.close()


def tray_quit(peer_log, pid):
    """Chooses "Quit completely" in the tray menu of process `pid`; False when its tray item
    is not there (yet)."""
    item = "org.kde.StatusNotifierItem-%d-1" % pid
    if not any(r["kind"] == "tray" and r["service"] == item for r in read_peer_log(peer_log)):
        return False
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, iface, method, args, reply=None):
        return bus.call_sync(item, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 10000, None)
    try:
        menu = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
        layout = call(menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                      "(u(ia{sv}av))").unpack()[1]
        quit_id = [c[0] for c in layout[2] if c[1].get("label") == "Quit completely"][0]
        call(menu, "com.canonical.dbusmenu", "Event", GLib.Variant("(isvu)", (quit_id, "clicked",
                                                                             GLib.Variant("s", ""), 0)))
    except GLib.Error:
        return False
    return True


def capture_lost(n, copies, artifacts):
    """What a lost link leaves to look at: every live copy's and its children's stacks, and
    the load failures that the copies wrote on standard error."""
    live = [p for p in copies.all if p.poll() is None]
    with open(os.path.join(artifacts, "round%03d-stacks.txt" % n), "w") as out:
        for proc in live:
            for pid in [proc.pid] + processes_where(lambda f: int(f[1]) == proc.pid):
                try:
                    with open("/proc/%d/comm" % pid) as f:
                        name = f.read().strip()
                except OSError:
                    continue
                out.write("==== %s %d (%s)\n" % (name, pid, proc.name))
                out.flush()
                try:
                    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], stdout=out,
                                   stderr=subprocess.STDOUT, timeout=120)
                except (OSError, subprocess.TimeoutExpired) as e:
                    out.write("gdb: %s\n" % e)
    with open(os.path.join(artifacts, "round%03d-loads.txt" % n), "w") as out:
        for proc in copies.all:
            proc.log.flush()
            with open(os.path.join(artifacts, "%s.txt" % proc.name), errors="replace") as f:
                for line in f:
                    if "page load failed" in line:
                        out.write("%s: %s" % (proc.name, line))


def main():
    ap = argparse.ArgumentParser()
    for name in ("--program", "--test-service", "--test-ca", "--lsan-suppressions", "--artifacts"):
        ap.add_argument(name, required=True)
    ap.add_argument("--rounds", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bound", type=float, default=90, help="seconds a link may take to be followed")
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    rng = random.Random(opts.seed)

    tmp = tempfile.mkdtemp(prefix="eq-handover-loop-")
    service = TestService(opts.test_service, opts.test_ca)
    env = program_env(tmp, opts.lsan_suppressions, EQ_SERVICE_ORIGIN=service.origin,
                      EQ_TEST_VIDEO_STREAM_TIMEOUT_MS="600000")
    peer_log = os.path.join(tmp, "peers.jsonl")
    peers = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e",
                                                           "desktop_peers.py"), peer_log], env=env)
    copies = Copies(os.path.realpath(opts.program), env, opts.artifacts)
    service.page("/en/view/", PAGE, prefix=True)
    service.cmd(cmd="route", method="GET", path="/api/video/stream/" + VIDEO,
                reply={"ranged": True, "body_size": 5000000})

    lost = []
    slowest = 0.0
    outcomes = collections.defaultdict(collections.Counter)
    running = None
    began = time.monotonic()
    try:
        wait_until(lambda: any(r["kind"] == "ready" for r in read_peer_log(peer_log)), 30)
        for n in range(opts.rounds):
            held = rng.random() < 0.5
            service.cmd(cmd="route", method="HEAD", path="/api/video/stream/" + VIDEO,
                        reply={"hold": True} if held else {"ranged": True, "body_size": 5000000})
            if running is None or running.poll() is not None:
                running = copies.start([], "round%03d-first" % n)
                # The later start meets it at once, once its tray is there, or in between.
                wait = rng.choice(["none", "short", "tray"])
                if wait == "short":
                    time.sleep(rng.uniform(0.05, 1.5))
                elif wait == "tray":
                    wait_until(lambda: any(r["kind"] == "tray" and r["service"].endswith("-%d-1" % running.pid)
                                           for r in read_peer_log(peer_log)), 60)
                kind = "fresh/" + wait
            else:
                kind = "running"
                # A quit of the running copy just before the later start, or while the later
                # start is on its way.
                how = rng.choice(["stay", "tray", "term"])
                when = rng.choice(["before", "during"])
                quitting = running

                def quit_now():
                    if held:
                        service.cmd(cmd="wait_held", count=1, timeout_ms=5000)
                    if how == "tray" and tray_quit(peer_log, quitting.pid):
                        return "tray"
                    quitting.send_signal(signal.SIGTERM)
                    return "term"
                if how != "stay" and when == "before":
                    how = quit_now()
                    time.sleep(rng.choice([0, 0, rng.uniform(0.01, 0.3), rng.uniform(0.3, 3)]))
                    kind = "after-quit/%s/%s" % (how, "held" if held else "idle")
            t = token(n)
            before = time.monotonic()
            later = copies.start(["emberquaint://review/" + t], "round%03d-later" % n)
            if kind == "running" and how != "stay" and when == "during":
                time.sleep(rng.uniform(0, 2.5))
                how = quit_now()
                kind = "quit-during/%s/%s" % (how, "held" if held else "idle")

            # The later start hands over and ends, or, when the copy it met was quitting,
            # becomes the running copy itself and follows the link on its own command line
            # through its launcher page (which a test build sends to the test service).
            def outcome():
                if service.requests(review_path(t)):
                    return "followed"
                if later.poll() is not None and later.returncode != 0:
                    return "refused (%d)" % later.returncode
                return None
            result = wait_until(outcome, opts.bound) or "NOT FOLLOWED"
            took = time.monotonic() - before
            # A start that handed over ends soon after; one that runs as the copy has its tray.
            wait_until(lambda: later.poll() is not None or any(
                r["kind"] == "tray" and r["service"].endswith("-%d-1" % later.pid) for r in read_peer_log(peer_log)), 60)
            how = "handed over" if later.poll() == 0 else "runs as the copy" if later.poll() is None else "ended"
            if result == "followed" and how == "handed over" and kind.startswith("after-quit"):
                # Its page was asked for by the copy that was quitting, which then ended: the
                # user is left with no window and no link.
                result = "followed by the quitting copy, which ended"
            outcomes[kind][result.split(" ")[0] + ", " + how] += 1
            if result == "followed":
                slowest = max(slowest, took)
            else:
                lost.append((n, kind, result))
                if result == "NOT FOLLOWED":
                    capture_lost(n, copies, opts.artifacts)
            print("round %3d %-30s %-12s %6.2f s (the later start %s)" % (n, kind, result, took, how), flush=True)
            if later.poll() is None:
                # The later start is the running copy; the one it met has ended or ends now.
                if running is not None and running is not later and not wait_until(
                        lambda: running.poll() is not None, 60):
                    print("round %3d: the quit copy %d did not end" % (n, running.pid), flush=True)
                running = later
            service.cmd(cmd="release")
    finally:
        copies.stop_all()
        stop_program(peers, grace=0)
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    total = collections.Counter()
    for counts in outcomes.values():
        total.update(counts)
    followed = sum(c for k, c in total.items() if k.startswith("followed"))
    print("rounds %d: %d links followed (%d handed over, %d by a later start that ran as the copy), %d not followed "
          "or refused; slowest follow %.2f s; %.0f s in all"
          % (opts.rounds, followed, total["followed, handed over"], total["followed, runs as the copy"], len(lost),
             slowest, time.monotonic() - began))
    for kind in sorted(outcomes):
        print("  %-30s %s" % (kind, dict(outcomes[kind])))
    for n, kind, result in lost:
        print("  round %d (%s): %s" % (n, kind, result))
    failed_loads = collections.Counter()
    for proc in copies.all:
        with open(os.path.join(opts.artifacts, "%s.txt" % proc.name), errors="replace") as f:
            for line in f:
                if "page load failed" in line:
                    failed_loads[line.rsplit("; ", 1)[-1].strip()] += 1
    print("failed page loads on standard error: %s" % (dict(failed_loads) or "none"))
    return 0 if not lost else 1


if __name__ == "__main__":
    sys.exit(main())
