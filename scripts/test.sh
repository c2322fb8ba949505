#!/usr/bin/env bash
# Sets up a fresh machine, builds the test configuration and runs every test, each once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
# The tests run in folders of their own (tests/support/home_sandbox.*): the user's home folder
# must end the run as it began. Its files are recorded now, after the set-up (which fills npm's
# cache there), and compared at the end. Left out, as the builds write them and no test does:
# the clone itself, when it lies in the home folder, and a compiler cache that the user's
# environment puts in front of the compiler.
not_tests=(--exclude "$here")
if command -v ccache >/dev/null; then
  for key in cache_dir temporary_dir; do not_tests+=(--exclude "$(ccache -k "$key")"); done
fi
home_record="$(mktemp)"
trap 'rm -f "$home_record"' EXIT
# A run without a home folder of its own (HOME unset, or the root of the file system, as some
# service accounts have) has no user's files to keep; the whole file system is not recorded.
user_home="${HOME:-/}"
if [ "$user_home" = "/" ]; then
  echo "no home folder to check: HOME is ${HOME:-unset}"
  user_home=""
else
  python3 scripts/home_check.py record "$home_record" --home "$user_home" "${not_tests[@]}"
fi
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
if [ -n "$user_home" ]; then python3 scripts/home_check.py compare "$home_record" || status=1; fi
exit $status
