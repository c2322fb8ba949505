"""The download against curl from one running peer, all timed as whole processes in turns
(see bench/process_timing.py). The download flushes its file to the disk (fsync) before the
rename and curl does not, so the curl side is timed to the end of an fsync of its file: the
same work. Each side's file is removed after its run, untimed. The client alone
(eq_http_probe, no file) is held to curl writing to /dev/null, in the same turns. The goals
are held against nginx (HELD=1); against the Python service, which limits both sides, the
figures are printed for information.
  download_vs_curl.py PEER_NAME ORIGIN CA_FILE WORK BENCH PROBE TOKEN SMALL_TOKEN SIZE RUNS HELD"""
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import process_timing as pt  # noqa: E402

DOWNLOAD_GOAL = 1.0  # throughput, download / curl then fsync
CLIENT_GOAL = 0.95  # throughput, the client alone / curl to /dev/null
GROWTH_GOAL_KIB = 2048  # peak memory, a SIZE download over a 1 MiB one

name, origin, ca, work, bench, probe, token, small_token, size, runs, held = sys.argv[1:]
size, runs, held = int(size), int(runs), held == "1"
env = dict(os.environ, EQ_SERVICE_ORIGIN=origin)


def folder(side):
    path = os.path.join(work, "out", side)
    os.makedirs(path, exist_ok=True)
    return path


def emptied(path):
    """A clean-up that empties `path`, outside the timed run."""
    def empty():
        shutil.rmtree(path)
        os.makedirs(path)
    return empty


curl_file = os.path.join(folder("curl"), "curl.bin")


def fsync_curl_file():
    fd = os.open(curl_file, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def curl_argv(output):
    return ["curl", "-sS", "--http1.1", "--cacert", ca, "-X", "POST",
            "-H", "accept: application/octet-stream", "-H", "authorization: Bearer bench.proof",
            "--data", "email=bench%40example.com", "-o", output, origin + "/api/viewer-download/" + token]


curl = pt.Side("curl", curl_argv(curl_file), timed_after=fsync_curl_file, cleanup=emptied(folder("curl")))
ours = pt.Side("eq_http_bench", [bench, token, folder("eq")], env=env, cleanup=emptied(folder("eq")))
curl_null = pt.Side("curl to /dev/null", curl_argv("/dev/null"))
client = pt.Side("eq_http_probe", [probe, token], env=env)
pt.run_in_turns([curl, ours, curl_null, client], runs)


def verdict(ok):
    if not held:
        return "(for information: the goals are held against nginx)"
    return "met" if ok else "NOT MET"


mb = lambda seconds: size / seconds / 1e6  # noqa: E731
print("== peer: %s (%s), %d MiB, %d rounds in turns after a warm-up round, whole processes"
      % (name, origin, size >> 20, runs))
for label, seconds in (("curl", curl.process_seconds), ("curl then fsync", curl.seconds),
                       ("eq_http_bench", ours.seconds), ("curl to /dev/null", curl_null.seconds),
                       ("eq_http_probe (client, no file)", client.seconds)):
    fastest, median = pt.figures(seconds)
    print("  %-32s median %6.0f MB/s  best %6.0f MB/s" % (label, mb(median), mb(fastest)))
same_work = pt.paired_ratio(curl.seconds, ours.seconds)
print("  throughput eq_http_bench / curl alone: %.3f (for information)"
      % pt.paired_ratio(curl.process_seconds, ours.seconds))
print("  throughput eq_http_bench / curl then fsync: %.3f (goal: >= %.2f) %s"
      % (same_work, DOWNLOAD_GOAL, verdict(same_work >= DOWNLOAD_GOAL)))
client_ratio = pt.paired_ratio(curl_null.seconds, client.seconds)
print("  throughput eq_http_probe / curl to /dev/null: %.3f (goal: >= %.2f) %s"
      % (client_ratio, CLIENT_GOAL, verdict(client_ratio >= CLIENT_GOAL)))

small = pt.Side("eq_http_bench 1 MiB", [bench, small_token, folder("eq")], env=env, cleanup=emptied(folder("eq")))
for _ in range(runs):
    small.run_once()
big_kib, small_kib = statistics.median(ours.peak_rss_kib), statistics.median(small.peak_rss_kib)
growth = big_kib - small_kib
print("  peak RSS (median): %d MiB download %d KiB, 1 MiB download %d KiB; growth %d KiB (goal: <= %d KiB) %s"
      % (size >> 20, big_kib, small_kib, growth, GROWTH_GOAL_KIB, verdict(growth <= GROWTH_GOAL_KIB)))
