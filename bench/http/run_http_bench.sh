#!/usr/bin/env bash
# Download throughput and memory of the approved-file download against curl, both fetching
# the same body from the loopback test service in the same run.
#   bench/http/run_http_bench.sh [SIZE_BYTES] [RUNS]
# Builds the "bench" preset (optimised test build), starts the service detached on a free
# port (named to the program in EQ_SERVICE_ORIGIN), runs curl and eq_http_bench alternately,
# and prints the figures. The download
# flushes its file to the disk (fsync) before the rename; curl does not, so the script also
# times curl followed by an fsync of its file. eq_http_probe (the client alone) can be run
# by hand against the same service.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
size="${1:-1073741824}"
runs="${2:-3}"
build="$here/build/bench"
cd "$here"
cmake --preset bench > /dev/null
cmake --build --preset bench --target eq_http_bench eq_http_probe -j "$(nproc)" > /dev/null

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

token="0123456789abcdef0123456789abcdef0123456789abcdef"
small_token="abcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdef"
cat > "$work/routes.json" <<JSON
[{"cmd": "route", "method": "POST", "path": "/api/viewer-download/$token",
  "reply": {"body_size": $size, "headers": [["content-disposition", "attachment; filename=big.bin"]]}},
 {"cmd": "route", "method": "POST", "path": "/api/viewer-download/$small_token",
  "reply": {"body_size": 1048576, "headers": [["content-disposition", "attachment; filename=small.bin"]]}}]
JSON
mkfifo "$work/ready"
python3 tests/test_service/test_service.py --cert "$build/test-ca/server.pem" --key "$build/test-ca/server.key" \
  --routes "$work/routes.json" --detached > "$work/ready" &
service_pid=$!
read -r line < "$work/ready"
echo "service: $line"
port="$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["port"])' "$line")"
export EQ_SERVICE_ORIGIN="https://localhost:$port"
mkdir -p "$work/out"

# curl's time, and curl's time plus an fsync of its file: the download flushes its file to
# the disk before renaming it, which curl does not do.
curl_once() {
  python3 - "$build/test-ca/ca.pem" "$work/out/curl.bin" "$EQ_SERVICE_ORIGIN/api/viewer-download/$token" <<'PY'
import os, subprocess, sys, time
ca, out, url = sys.argv[1:]
start = time.monotonic()
subprocess.run(["curl", "-sS", "--http1.1", "--cacert", ca, "-X", "POST", "-H", "accept: application/octet-stream",
                "-H", "authorization: Bearer bench.proof", "--data", "email=bench%40example.com", "-o", out, url],
               check=True)
fetched = time.monotonic()
fd = os.open(out, os.O_RDONLY)
os.fsync(fd)
os.close(fd)
synced = time.monotonic()
os.remove(out)
print("%.3f %.3f" % (fetched - start, synced - start))
PY
}
ours_once() {
  "$build/bench/http/eq_http_bench" "$1" "$work/out" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'
}

results=()
for i in $(seq 1 "$runs"); do
  read -r c cs <<< "$(curl_once)"; o="$(ours_once "$token")"
  echo "run $i: curl ${c}s (with fsync ${cs}s)  eq_http_bench ${o}s"
  results+=("$c,$cs,$o")
done
python3 - "$size" "${results[@]}" <<'PY'
import statistics, sys
size = int(sys.argv[1])
runs = [tuple(map(float, r.split(","))) for r in sys.argv[2:]]
c, cs, o = (statistics.median(x) for x in zip(*runs))
mb = lambda t: size / t / 1e6
print("median of runs: curl %.0f MB/s, curl+fsync %.0f MB/s, eq_http_bench %.0f MB/s" % (mb(c), mb(cs), mb(o)))
print("throughput ratio vs curl+fsync (same work) %.3f, vs curl alone %.3f (target >= 0.95)" % (cs / o, c / o))
PY

rss() { /usr/bin/time -v "$build/bench/http/eq_http_bench" "$1" "$work/out" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
big="$(rss "$token")"; small="$(rss "$small_token")"
echo "peak RSS (/usr/bin/time -v): $((size / 1048576)) MiB download ${big} KiB, 1 MiB download ${small} KiB, growth $((big - small)) KiB"
