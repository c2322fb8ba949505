#!/usr/bin/env bash
# Sets up a fresh machine, builds the viewer and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake --preset release
# Only the program and its video runtime folder: the tests are not needed to start it.
cmake --build --preset release -j "$(nproc)" --target emberquaint-secure-viewer eq_native_video_runtime
exec build/release/emberquaint-secure-viewer "$@"
