"""The download against curl from one running peer, both timed as whole processes in turns
(see bench/process_timing.py). The download flushes its file to the disk (fsync) before the
rename and curl does not, so the curl side is timed to the end of an fsync of its file: the
same work. The client alone (eq_http_probe, no file) runs in the same turns.
  download_vs_curl.py PEER_NAME ORIGIN CA_FILE WORK BENCH PROBE TOKEN SMALL_TOKEN SIZE RUNS"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import process_timing as pt  # noqa: E402

THROUGHPUT_AIM = 0.95

name, origin, ca, work, bench, probe, token, small_token, size, runs = sys.argv[1:]
size, runs = int(size), int(runs)
out = os.path.join(work, "out")
os.makedirs(out, exist_ok=True)
env = dict(os.environ, EQ_SERVICE_ORIGIN=origin)
curl_file = os.path.join(out, "curl.bin")


def fsync_curl_file():
    fd = os.open(curl_file, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


curl = pt.Side("curl", ["curl", "-sS", "--http1.1", "--cacert", ca, "-X", "POST",
                        "-H", "accept: application/octet-stream", "-H", "authorization: Bearer bench.proof",
                        "--data", "email=bench%40example.com", "-o", curl_file,
                        origin + "/api/viewer-download/" + token],
               timed_after=fsync_curl_file, cleanup=lambda: os.remove(curl_file))
ours = pt.Side("eq_http_bench", [bench, token, out], env=env)
client = pt.Side("eq_http_probe", [probe, token], env=env)
pt.run_in_turns([curl, ours, client], runs)

mb = lambda seconds: size / seconds / 1e6  # noqa: E731
print("== peer: %s (%s), %d MiB, %d rounds in turns after a warm-up round, whole processes"
      % (name, origin, size >> 20, runs))
for label, seconds in (("curl", curl.process_seconds), ("curl then fsync", curl.seconds),
                       ("eq_http_bench", ours.seconds), ("eq_http_probe (client, no file)", client.seconds)):
    fastest, median = pt.figures(seconds)
    print("  %-32s median %6.0f MB/s  best %6.0f MB/s" % (label, mb(median), mb(fastest)))
same_work = pt.paired_ratio(curl.seconds, ours.seconds)
print("  throughput eq_http_bench / curl: %.3f against curl then fsync (same work), %.3f against curl alone"
      % (same_work, pt.paired_ratio(curl.process_seconds, ours.seconds)))
print("  ratio %.3f (aim: ratio >= %.2f, against curl then fsync) %s"
      % (same_work, THROUGHPUT_AIM, "met" if same_work >= THROUGHPUT_AIM else "NOT MET"))

small = pt.Side("eq_http_bench 1 MiB", [bench, small_token, out], env=env)
small.run_once()
big = max(ours.peak_rss_kib)
print("  peak RSS: %d MiB download %d KiB, 1 MiB download %d KiB, growth %d KiB "
      "(aim: the body is streamed, so the peak does not grow with the file)"
      % (size >> 20, big, small.peak_rss_kib[0], big - small.peak_rss_kib[0]))
