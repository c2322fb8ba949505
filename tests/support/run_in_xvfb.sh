#!/usr/bin/env bash
# Runs a command on an Xvfb server of its own. The server picks a free display number
# itself (-displayfd) and takes its lock atomically, so several of these can start at the
# same moment without choosing the same display (xvfb-run -a can).
#   run_in_xvfb.sh [-s "SERVER ARGUMENTS"] COMMAND [ARGUMENT...]
set -euo pipefail
server_args="-screen 0 1920x1080x24"
if [ "${1:-}" = "-s" ]; then
  server_args="$2"
  shift 2
fi
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
# The server writes its display number once it accepts connections.
if ! read -r display <"$work/display" || [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
