"""Whole-process timing for the benchmarks: every side of a comparison is started and timed
the same way, from its start to its end, in turns (the order moves on by one each round, so
that no side is always first after the machine or a peer had a pause), after warm-up runs of
every side that are not counted.

A side is a Side: the command, its environment, a step before each run (not timed: a fresh
home, for example) and a step after it that belongs to the work (timed: the flush of a file
that the other side flushes itself) and a clean-up (not timed)."""
import ctypes
import os
import signal
import statistics
import subprocess
import time

PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes this process the one that inherits what a side leaves running (a web view's
    helper processes outlive a program that ends at once), so that each run can wait for
    them before the next starts rather than share the machine with them."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_leftovers(bound=10.0):
    """Waits, untimed, for processes that a run left behind and this process adopted; ends
    any still there after `bound` seconds."""
    deadline = time.monotonic() + bound
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            if time.monotonic() > deadline:
                for child in adopted_children():
                    os.kill(child, signal.SIGKILL)
                deadline = float("inf")
            time.sleep(0.01)


def adopted_children():
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == me:
            found.append(int(entry))
    return found


class Side:
    def __init__(self, name, argv, env=None, before=None, timed_after=None, cleanup=None):
        self.name = name
        self.argv = argv
        self.env = env
        self.before = before
        self.timed_after = timed_after
        self.cleanup = cleanup
        self.seconds = []  # with the timed step after the process
        self.process_seconds = []  # the process alone
        self.peak_rss_kib = []

    def run_once(self, count=True):
        """Runs the side once, and records its figures when `count`."""
        if self.before:
            self.before()
        start = time.monotonic()
        proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        ended = time.monotonic()
        code = os.waitstatus_to_exitcode(status)
        if self.timed_after and code == 0:
            self.timed_after()
        done = time.monotonic()
        reap_leftovers()
        if self.cleanup:
            self.cleanup()
        if code != 0:
            raise RuntimeError("%s ended with status %d: %s" % (self.name, code, " ".join(self.argv)))
        if count:
            self.seconds.append(done - start)
            self.process_seconds.append(ended - start)
            self.peak_rss_kib.append(usage.ru_maxrss)


def run_in_turns(sides, runs, warmup=1):
    """Warm-up runs of every side, then `runs` counted rounds; fills each side's `seconds`."""
    for i in range(warmup):
        for k in range(len(sides)):
            sides[(i + k) % len(sides)].run_once(count=False)
    for i in range(runs):
        for k in range(len(sides)):
            sides[(i + warmup + k) % len(sides)].run_once()


def figures(seconds):
    """Minimum and median of counted runs."""
    return min(seconds), statistics.median(seconds)


def paired_ratio(a, b):
    """The median of the round-by-round ratios a/b of two lists of counted runs: a slow spell
    of the machine falls on both sides of one round, so each ratio is steadier than a ratio
    of two separate medians."""
    return statistics.median(x / y for x, y in zip(a, b))
