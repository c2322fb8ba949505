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
  stop_server
  [ -z "$lock" ] || rm -f "$lock"
  rm -rf "$work"
}
# A server that does not end on TERM within ten seconds is killed: a test never outlives it.
stop_server() {
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}
trap cleanup EXIT
# Claims the first free display number from `display` up with its lock file.
claim() {
  while :; do
    candidate="/tmp/.X$display-lock"
    if (set -o noclobber; printf '%10d\n' "$$" >"$candidate") 2>/dev/null; then
      lock="$candidate"
      return
    fi
    # A lock left by a process that is gone is taken over on the next pass.
    holder="$(tr -d ' \n' <"$candidate" 2>/dev/null || true)"
    if [ -n "$holder" ] && ! kill -0 "$holder" 2>/dev/null; then
      rm -f "$candidate"
      continue
    fi
    display=$((display + 1))
  done
}
# Display numbers from 200 up: below are those of desktops and of xvfb-run.
display=200
mkfifo "$work/ready"
for attempt in $(seq 1 20); do
  claim
  # -nolock: the lock above is this server's; -displayfd: the number is written once the
  # server accepts connections; -noreset: a server resets when its last client leaves, and a
  # client that connects during the reset is dropped with the others (the accessibility
  # bridge reads the bus address from the root window over a connection of its own and
  # closes it as the toolkit opens its display); -r: no auto-repeat, since on a busy machine
  # xdotool can lose the processor between a key's press and its release for longer than
  # the repeat delay, and the server would type the key again.
  # shellcheck disable=SC2086
  Xvfb ":$display" -nolock -noreset -r -displayfd 3 -nolisten tcp $server_args 3>"$work/ready" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  if read -r ready <"$work/ready" && [ "$ready" = "$display" ]; then
    break
  fi
  # A server whose own script was killed may still hold the number without a lock: the
  # next number is tried.
  stop_server
  rm -f "$lock"
  lock=""
  if [ "$attempt" = 20 ]; then
    echo "Xvfb did not start on :$display:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  display=$((display + 1))
done
export DISPLAY=":$display"
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
