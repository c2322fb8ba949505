#!/usr/bin/env bash
# Builds the optimised benchmark configuration and runs the three video benchmarks once.
# The stream benchmark reads from the loopback test service and from nginx (Debian's
# nginx-light with the build's test certificate), which this script starts on a port of
# its own and stops again.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target eq_bench_video_display_path eq_bench_video_stream_read \
  eq_bench_video_frame_latency eq_native_video_runtime
b=build/bench/bench/video
ca="$PWD/build/bench/test-ca"

nginx_port="${NGINX_PORT:-47481}"
nginx_dir="$(mktemp -d /tmp/eq-bench-nginx-XXXXXX)"
mkdir -p "$nginx_dir/www"
cat >"$nginx_dir/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
daemon off;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $ca/server.pem;
    ssl_certificate_key $ca/server.key;
    root $nginx_dir/www;
  }
}
CONF
nginx -c "$nginx_dir/nginx.conf" -p "$nginx_dir" &
nginx_pid=$!
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$nginx_dir"
}
trap stop_nginx EXIT
# Ready when it answers (a 404 for the root is an answer).
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$ca/ca.pem" "https://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done

"$b/eq_bench_video_display_path" "${DISPLAY_FRAMES:-400}"
EQ_BENCH_NGINX_ORIGIN="https://127.0.0.1:$nginx_port" EQ_BENCH_NGINX_ROOT="$nginx_dir/www" \
  "$b/eq_bench_video_stream_read" "${STREAM_MIB:-128}" "${STREAM_ROUNDS:-3}"
"$b/eq_bench_video_frame_latency" "${LATENCY_SECONDS:-8}" 2>/dev/null | grep -v '^ALSA'
