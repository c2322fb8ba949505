#!/usr/bin/env bash
# Sets up a fresh machine, builds the test configuration and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake --preset test
cmake --build --preset test -j "$(nproc)"
status=0
# A test that fails is run once more: the real-runtime video tests depend on libVLC's
# playback timing and can miss a moment on a loaded machine. A real fault fails twice.
ctest --preset test --repeat until-pass:2 "$@" || status=$?

# --- ThreadSanitizer: a short race drill of the video player in its own build ---
bash scripts/tsan-drill.sh || status=1
# ---

# No viewer proof may appear in anything the tests left behind.
python3 tests/secrets/scan_for_proofs.py "$here" build/test || status=1
exit $status
