#!/usr/bin/env bash
# Download throughput and memory of the approved-file download against curl, both fetching
# the same body in the same run, from two peers: the loopback test service (Python) and
# nginx (Debian's nginx-light with the build's test certificate, a POST route to a static
# body), which is fast enough that the peer is not what limits the figures.
#   bench/http/run_http_bench.sh [SIZE_BYTES] [RUNS]
# Builds the "bench" preset (optimised test build), starts both peers (the service on a
# free port the system picks, named to the programs in EQ_SERVICE_ORIGIN; nginx on a free
# port), runs curl and eq_http_bench alternately against each, and prints the figures.
# The download flushes its file to the disk (fsync) before the rename; curl does not, so the
# script also times curl followed by an fsync of its file. eq_http_probe (the client alone,
# no file) runs against each peer too.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
size="${1:-1073741824}"
runs="${2:-3}"
build="$here/build/bench"
ca="$build/test-ca"
cd "$here"
cmake --preset bench > /dev/null
cmake --build --preset bench --target eq_http_bench eq_http_probe -j "$(nproc)" > /dev/null

work="$(mktemp -d /tmp/eq-http-bench-XXXXXX)"
service_pid=""
source "$here/bench/nginx_peer.sh"
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  nginx_peer_stop
  rm -rf "$work"
}
trap cleanup EXIT

token="0123456789abcdef0123456789abcdef0123456789abcdef"
small_token="abcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdef"

# ---- peer 1: the loopback test service
cat > "$work/routes.json" <<JSON
[{"cmd": "route", "method": "POST", "path": "/api/viewer-download/$token",
  "reply": {"body_size": $size, "headers": [["content-disposition", "attachment; filename=big.bin"]]}},
 {"cmd": "route", "method": "POST", "path": "/api/viewer-download/$small_token",
  "reply": {"body_size": 1048576, "headers": [["content-disposition", "attachment; filename=small.bin"]]}}]
JSON
mkfifo "$work/ready"
python3 tests/test_service/test_service.py --cert "$ca/server.pem" --key "$ca/server.key" \
  --routes "$work/routes.json" --detached > "$work/ready" &
service_pid=$!
read -r line < "$work/ready"
echo "service: $line"
port="$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["port"])' "$line")"
service_origin="https://localhost:$port"

# ---- peer 2: nginx on a free port. nginx answers POST to a static file with 405; the
# download route turns that into the file itself.
mkdir -p "$work/nginx/www/api/viewer-download"
truncate -s "$size" "$work/nginx/www/api/viewer-download/$token"
truncate -s 1048576 "$work/nginx/www/api/viewer-download/$small_token"
nginx_peer_start "$work/nginx" "$ca" "" 'location /api/viewer-download/ {
      default_type application/octet-stream;
      add_header content-disposition "attachment; filename=big.bin" always;
      error_page 405 =200 $uri;
    }'
nginx_origin="$NGINX_PEER_ORIGIN"
echo "nginx: $nginx_origin"
mkdir -p "$work/out"

# curl's time, and curl's time plus an fsync of its file: the download flushes its file to
# the disk before renaming it, which curl does not do.
curl_once() {
  python3 - "$ca/ca.pem" "$work/out/curl.bin" "$1/api/viewer-download/$token" <<'PY'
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
  EQ_SERVICE_ORIGIN="$1" "$build/bench/http/eq_http_bench" "$2" "$work/out" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'
}
probe_once() {
  EQ_SERVICE_ORIGIN="$1" "$build/bench/http/eq_http_probe" "$token" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'
}

for peer in service nginx; do
  if [ "$peer" = service ]; then origin="$service_origin"; else origin="$nginx_origin"; fi
  echo "== peer: $peer ($origin)"
  results=()
  for i in $(seq 1 "$runs"); do
    read -r c cs <<< "$(curl_once "$origin")"
    o="$(ours_once "$origin" "$token")"
    p="$(probe_once "$origin")"
    echo "run $i: curl ${c}s (with fsync ${cs}s)  eq_http_bench ${o}s  eq_http_probe ${p}s"
    results+=("$c,$cs,$o,$p")
  done
  python3 - "$size" "${results[@]}" <<'PY'
import statistics, sys
size = int(sys.argv[1])
runs = [tuple(map(float, r.split(","))) for r in sys.argv[2:]]
c, cs, o, p = (statistics.median(x) for x in zip(*runs))
mb = lambda t: size / t / 1e6
print("median of runs: curl %.0f MB/s, curl+fsync %.0f MB/s, eq_http_bench %.0f MB/s, eq_http_probe %.0f MB/s"
      % (mb(c), mb(cs), mb(o), mb(p)))
print("throughput ratio vs curl+fsync (same work) %.3f, vs curl alone %.3f (target >= 0.95)" % (cs / o, c / o))
PY
  rss() {
    EQ_SERVICE_ORIGIN="$origin" /usr/bin/time -v "$build/bench/http/eq_http_bench" "$1" "$work/out" 2>&1 >/dev/null |
      sed -n 's/.*Maximum resident set size (kbytes): //p'
  }
  big="$(rss "$token")"; small="$(rss "$small_token")"
  echo "peak RSS (/usr/bin/time -v): $((size / 1048576)) MiB download ${big} KiB, 1 MiB download ${small} KiB, growth $((big - small)) KiB"
done
