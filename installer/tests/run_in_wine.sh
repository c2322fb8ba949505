#!/usr/bin/env bash
# Runs a Windows test program under wine64 on its own Xvfb screen.
# usage: run_in_wine.sh PREFIX SCREEN(WxH) PROGRAM [ARGUMENTS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine_env.sh"
if [[ "${1:-}" == "--on-display" ]]; then
  shift
  status=0
  "$EQ_WINE" "$@" || status=$?
  # Nothing of this run may outlive its display.
  "$EQ_WINESERVER" -k >/dev/null 2>&1 || true
  "$EQ_WINESERVER" -w >/dev/null 2>&1 || true
  exit "$status"
fi
prefix="$1"
screen="$2"
shift 2
eq_wine_prefix "$prefix"
exec xvfb-run -a -n 140 -s "-screen 0 ${screen}x24 -nolisten tcp" "$here/run_in_wine.sh" --on-display "$@"
