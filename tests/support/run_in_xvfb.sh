#!/usr/bin/env bash
# Runs a command on an Xvfb server of its own, on a display number that this script claims
# first with an exclusive lock file. Several of these can start at the same moment, also
# from separate network namespaces (whose abstract X sockets do not see each other, so a
# server cannot tell there that a display number is taken).
#   run_in_xvfb.sh [-s "SERVER ARGUMENTS"] COMMAND [ARGUMENT...]
set -euo pipefail
server_args="-screen 0 1920x1080x24"
if [ "${1:-}" = "-s" ]; then
  server_args="$2"
  shift 2
fi
work="$(mktemp -d)"
xvfb_pid=""
lock=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  [ -z "$lock" ] || rm -f "$lock"
  rm -rf "$work"
}
trap cleanup EXIT
# Display numbers from 200 up: below are those of desktops and of xvfb-run.
display=200
while :; do
  candidate="/tmp/.X$display-lock"
  if (set -o noclobber; printf '%10d\n' "$$" >"$candidate") 2>/dev/null; then
    lock="$candidate"
    break
  fi
  # A lock left by a process that is gone is taken over on the next pass.
  holder="$(tr -d ' \n' <"$candidate" 2>/dev/null || true)"
  if [ -n "$holder" ] && ! kill -0 "$holder" 2>/dev/null; then
    rm -f "$candidate"
    continue
  fi
  display=$((display + 1))
done
mkfifo "$work/ready"
# -nolock: the lock above is this server's; -displayfd: the number is written once the
# server accepts connections; -noreset: a server resets when its last client leaves, and a
# client that connects during the reset is dropped with the others (the accessibility
# bridge reads the bus address from the root window over a connection of its own and closes
# it as the toolkit opens its display).
# shellcheck disable=SC2086
Xvfb ":$display" -nolock -noreset -displayfd 3 -nolisten tcp $server_args 3>"$work/ready" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! read -r ready <"$work/ready" || [ "$ready" != "$display" ]; then
  echo "Xvfb did not start on :$display:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
