#!/usr/bin/env bash
# Runs the shell benchmarks on a private X server and session bus.
#   bench/shell/run.sh            (after: cmake --preset bench && cmake --build --preset bench)
# 1. Raw-bytes command reply (100 KiB) against a fetch of the same bytes from the local
#    scheme in the same page: prints both medians and their ratio (aim: 1.2 or less).
# 2. Cold start to the launcher page's first load against a bare WebKitGTK window showing the
#    same page: timed as whole processes by hyperfine (aim: 1.3 or less).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$here/build/bench/bench/shell"
export HOME="$(mktemp -d)"
Xvfb :91 -screen 0 1400x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
export DISPLAY=:91
dbus-run-session -- bash -c "
  '$bin/eq_shell_bench' reply 100
  hyperfine --warmup 2 --runs 15 '$bin/eq_bare_webkit' '$bin/eq_shell_bench startup'
"
