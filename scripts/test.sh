#!/usr/bin/env bash
# Sets up a fresh machine, builds the test configuration and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake --preset test
cmake --build --preset test -j "$(nproc)"
ctest --preset test "$@"
