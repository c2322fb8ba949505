#!/usr/bin/env bash
# Sets up a fresh machine, builds the test configuration and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake --preset test
cmake --build --preset test -j "$(nproc)"
status=0
ctest --preset test "$@" || status=$?
# No viewer proof may appear in anything the tests left behind.
python3 tests/secrets/scan_for_proofs.py "$here" build/test || status=1
exit $status
