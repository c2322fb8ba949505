"""Start to the launcher page's first load: the program (eq_startup_probe) beside a bare
WebKitGTK window showing the same page (eq_bare_webkit), both timed as whole processes in
turns (see bench/process_timing.py), cold and warm:
- cold: the first start for a user, in an empty home (no web view data or cache, no desktop
  entry yet); with EQ_BENCH_DROP_CACHES=1 (root) the system's file cache is also dropped
  before each cold start, which slows everything else on the machine, so it is not the
  default;
- warm: a later start in the home that earlier starts filled.
Runs on the display and session bus it is given (run.sh provides both).
  startup_vs_bare.py PROGRAM BARE WORK RUNS"""
import os
import shutil
import sys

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
