#!/usr/bin/env bash
# Sets up a fresh machine, builds the viewer and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec build/release/emberquaint-secure-viewer "$@"
