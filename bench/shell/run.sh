#!/usr/bin/env bash
# Runs the shell benchmarks on an X server of their own (on a free display, see
# tests/support/run_in_xvfb.sh) and a private session bus. Each prints the goal it is held
# to and whether it was met.
#   bench/shell/run.sh [REPLY_ROUNDS] [STARTUP_RUNS]
# 1. Raw-bytes command reply (100 KiB) against a fetch of the same bytes from the local
#    scheme in the same page (eq_shell_bench reply).
# 2. Start to the launcher page's first load, the program against a bare WebKitGTK window
#    showing the same page, cold and warm, timed as whole processes (startup_vs_bare.py).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$here"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target eq_shell_bench eq_startup_probe eq_bare_webkit >/dev/null
bin="$here/build/bench/bench/shell"
work="$(mktemp -d /tmp/eq-shell-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/reply-home"
# No accessibility bridge or desktop portal: neither is part of what is measured.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
HOME="$work/reply-home" "$here/tests/support/run_in_xvfb.sh" -s "-screen 0 1400x1000x24" \
  dbus-run-session -- bash -c '
    set -e
    echo "== raw-bytes command reply against the local scheme (display $DISPLAY)"
    "$1/eq_shell_bench" reply "$3"
    echo "== start-up"
    python3 "$2/bench/shell/startup_vs_bare.py" "$1/eq_startup_probe" "$1/eq_bare_webkit" "$4" "$5"
  ' bench "$bin" "$here" "${1:-100}" "$work" "${2:-10}"
