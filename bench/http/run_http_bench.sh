#!/usr/bin/env bash
# Download throughput and memory of the approved-file download against curl, both fetching
# the same body in the same run, from two peers: the loopback test service (Python) and
# nginx (Debian's nginx-light with the build's test certificate, a POST route to a static
# body), which is fast enough that the peer is not what limits the figures.
#   bench/http/run_http_bench.sh [SIZE_BYTES] [RUNS]
# Builds the "bench" preset (optimised test build), starts both peers (the service on a
# free port the system picks, named to the programs in EQ_SERVICE_ORIGIN; nginx on a free
# port) and runs download_vs_curl.py against each: curl, eq_http_bench, curl to /dev/null
# and eq_http_probe (the client alone, no file) timed alike as whole processes, in turns,
# after a warm-up round of each. The goals are held against nginx.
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
for peer in service nginx; do
  if [ "$peer" = service ]; then origin="$service_origin" held=0; else origin="$nginx_origin" held=1; fi
  python3 "$here/bench/http/download_vs_curl.py" "$peer" "$origin" "$ca/ca.pem" "$work" \
    "$build/bench/http/eq_http_bench" "$build/bench/http/eq_http_probe" "$token" "$small_token" "$size" "$runs" \
    "$held"
done
