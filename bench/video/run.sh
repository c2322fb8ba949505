#!/usr/bin/env bash
# Builds the optimised benchmark configuration and runs the three video benchmarks once.
# The stream benchmark reads from the loopback test service and from nginx (Debian's
# nginx-light with the build's test certificate), which this script starts on a free port
# (or NGINX_PORT) and stops again. Each benchmark prints the goal it is held to and whether it
# was met.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target eq_bench_video_display_path eq_bench_video_stream_read \
  eq_bench_video_frame_latency eq_native_video_runtime
b=build/bench/bench/video
ca="$PWD/build/bench/test-ca"

nginx_dir="$(mktemp -d /tmp/eq-bench-nginx-XXXXXX)"
source bench/nginx_peer.sh
stop_nginx() {
  nginx_peer_stop
  rm -rf "$nginx_dir"
}
trap stop_nginx EXIT
nginx_peer_start "$nginx_dir" "$ca" "${NGINX_PORT:-}"

"$b/eq_bench_video_display_path" "${DISPLAY_FRAMES:-400}"
EQ_BENCH_NGINX_ORIGIN="$NGINX_PEER_ORIGIN" EQ_BENCH_NGINX_ROOT="$nginx_dir/www" \
  "$b/eq_bench_video_stream_read" "${STREAM_MIB:-128}" "${STREAM_ROUNDS:-5}"
"$b/eq_bench_video_frame_latency" "${LATENCY_SECONDS:-15}" 2>/dev/null | grep -v '^ALSA'
