#!/usr/bin/env bash
# Sets up a fresh machine, builds the test configuration and runs every test, each once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc)"
cmake --preset test
cmake --build --preset test -j "$jobs"
# The fuzz targets need clang and build in a configuration of their own; built here, with
# every core, rather than inside the test that runs them.
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "$jobs"
status=0
ctest --preset test -j "$jobs" "$@" || status=$?
# What the video race drill examined: frames checked per run, for the report.
grep -h '^drill: ' build/test/Testing/Temporary/LastTest.log 2>/dev/null | sed 's/^drill: /video race drill (asan): /' || true

# ThreadSanitizer: a short race drill of the video player in a build of its own.
bash scripts/tsan-drill.sh || status=1
# No viewer proof may appear in anything the tests left behind.
python3 tests/secrets/scan_for_proofs.py "$here" build/test || status=1
exit $status
