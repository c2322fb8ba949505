# A real web server peer for the benchmarks: Debian's nginx-light over TLS with the build's
# test certificate, serving a folder. Sourced by the benchmark scripts.
#   nginx_peer_start WORK CA_DIR PORT [EXTRA_SERVER_CONFIG]
# WORK holds the configuration, its temporary folders and www/ (the root); an empty PORT
# takes a free one. Sets NGINX_PEER_PID and NGINX_PEER_ORIGIN; nginx_peer_stop ends it.
nginx_peer_start() {
  local work="$1" ca="$2" port="$3" extra="${4:-}"
  if [ -z "$port" ]; then
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  fi
  mkdir -p "$work/www"
  cat > "$work/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $ca/server.pem;
    ssl_certificate_key $ca/server.key;
    root $work/www;
    $extra
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  NGINX_PEER_PID=$!
  NGINX_PEER_ORIGIN="https://localhost:$port"
  # Ready when it answers (a 404 for the root is an answer).
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$ca/ca.pem" "$NGINX_PEER_ORIGIN/" && return 0
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$work/nginx-error.log" >&2
  return 1
}

nginx_peer_stop() {
  if [ -n "${NGINX_PEER_PID:-}" ]; then
    kill "$NGINX_PEER_PID" 2>/dev/null || true
    wait "$NGINX_PEER_PID" 2>/dev/null || true
    NGINX_PEER_PID=""
  fi
}
