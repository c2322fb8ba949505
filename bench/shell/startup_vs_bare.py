"""Start to the launcher page's first load: the program (eq_startup_probe) beside a bare
WebKitGTK window showing the same page (eq_bare_webkit), both timed as whole processes in
turns (see bench/process_timing.py), cold and warm:
- cold: the first start for a user, in an empty home (no web view data or cache, no desktop
  entry yet); with EQ_BENCH_DROP_CACHES=1 (root) the system's file cache is also dropped
  before each cold start, which slows everything else on the machine, so it is not the
  default;
- warm: a later start in the home that earlier starts filled.
With EQ_BENCH_START_TRACE=N, N more untimed rounds of each side then run with the start
trace switched on (EQ_TEST_START_TRACE, test and benchmark builds only), and the medians of
each step's begin and end, in ms after the process was started, are printed as a table.
Runs on the display and session bus it is given (run.sh provides both).
  startup_vs_bare.py PROGRAM BARE WORK RUNS"""
import collections
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import process_timing as pt  # noqa: E402

RATIO_GOAL = 1.0

program, bare, work, runs = sys.argv[1:]
runs = int(runs)
drop_caches = os.environ.get("EQ_BENCH_DROP_CACHES") == "1"


def home_env(root):
    """The environment of a start in the home below `root`, and a step that empties it."""
    env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
               XDG_DATA_HOME=os.path.join(root, "home/.local/share"),
               XDG_CONFIG_HOME=os.path.join(root, "home/.config"), XDG_CACHE_HOME=os.path.join(root, "home/.cache"),
               NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")

    def fresh():
        shutil.rmtree(root, ignore_errors=True)
        for folder in (env["HOME"], env["XDG_RUNTIME_DIR"]):
            os.makedirs(folder, mode=0o700)
    return env, fresh


def cold_side(name, argv):
    env, fresh = home_env(os.path.join(work, "cold-" + name))

    def before():
        fresh()
        if drop_caches:
            os.sync()
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
    return pt.Side(name + " cold", argv, env=env, before=before)


def warm_side(name, argv):
    env, fresh = home_env(os.path.join(work, "warm-" + name))
    fresh()
    return pt.Side(name + " warm", argv, env=env)


def traced_run(side, trace_file):
    """One untimed run of `side` with the start trace on: {(step, thread): [begin ms, end ms]}
    after the process was started, and the process's end."""
    if side.before:
        side.before()
    if os.path.exists(trace_file):
        os.remove(trace_file)
    env = dict(side.env or os.environ, EQ_TEST_START_TRACE=trace_file)
    start = time.monotonic_ns()
    proc = subprocess.Popen(side.argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    proc.wait()
    ended = time.monotonic_ns()
    pt.reap_leftovers()
    steps = {}
    threads = {}
    with open(trace_file) as f:
        for line in f:
            ns, tid, name, kind, step = line.rstrip("\n").split(" ", 4)
            # The first thread to mark is the main thread; others go by their names.
            thread = threads.setdefault(tid, "main" if not threads else name)
            at = (int(ns) - start) / 1e6
            span = steps.setdefault((step, thread), [None, None])
            if kind in ("begin", "at"):
                span[0] = at
            if kind in ("end", "at"):
                span[1] = at
    steps[("process ended", "main")] = [(ended - start) / 1e6] * 2
    return steps


def print_trace(sides, rounds):
    for side in sides:
        seen = collections.defaultdict(list)
        for i in range(rounds):
            for key, span in traced_run(side, os.path.join(work, "start-trace.txt")).items():
                seen[key].append(span)
        print("start trace of %s, medians of %d rounds, ms after the process was started" % (side.name, rounds))
        print("  %-34s %-16s %8s %8s %8s" % ("step", "thread", "begin", "end", "length"))

        def median(values):
            values = [v for v in values if v is not None]
            return statistics.median(values) if values else float("nan")
        rows = [(median(b for b, _ in spans), median(e for _, e in spans), key) for key, spans in seen.items()]
        for begin, end, (step, thread) in sorted(rows, key=lambda r: (r[0], r[1])):
            print("  %-34s %-16s %8.1f %8.1f %8.1f" % (step, thread, begin, end, end - begin))


pt.adopt_orphans()
sides = [cold_side("program", [program]), cold_side("bare window", [bare]),
         warm_side("program", [program]), warm_side("bare window", [bare])]
pt.run_in_turns(sides, runs)

print("start to the launcher's first load, %d rounds in turns after a warm-up round, whole processes%s"
      % (runs, "; file cache dropped before each cold start" if drop_caches else ""))
for side in sides:
    fastest, median = pt.figures(side.seconds)
    print("  %-19s median %7.1f ms  best %7.1f ms" % (side.name, median * 1e3, fastest * 1e3))
for kind, ours, theirs in (("cold", sides[0], sides[1]), ("warm", sides[2], sides[3])):
    ratio = pt.paired_ratio(ours.seconds, theirs.seconds)
    print("  %s: program / bare window %.3f (median of rounds), %.3f (best) (goal: <= %.2f) %s"
          % (kind, ratio, min(ours.seconds) / min(theirs.seconds), RATIO_GOAL,
             "met" if ratio <= RATIO_GOAL else "NOT MET"))

trace_rounds = int(os.environ.get("EQ_BENCH_START_TRACE", "0"))
if trace_rounds > 0:
    print_trace(sides, trace_rounds)
