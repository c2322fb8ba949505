#!/usr/bin/env bash
# A short form of the video race drill and the quit drill under ThreadSanitizer. Builds only
# the drills (and the runtime folder the video drill plays from) in the tsan configuration
# and runs one round of each. The drills start the loopback test service on a port the
# system picks.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target eq_video_race_drill eq_native_video_runtime eq_quit_drill
# A data race report fails the drill (ThreadSanitizer's exit code); a failure is not rerun.
status=0
EQ_DRILL_ROUNDS="${EQ_DRILL_ROUNDS:-1}" ctest --preset tsan -R '^drill\.(VideoRaceDrill|QuitWhileBusy)\.' --no-tests=error "$@" ||
  status=$?
# What the video drill examined: frames checked per run, for the report.
grep -h '^drill: ' build/tsan/Testing/Temporary/LastTest.log 2>/dev/null | sed 's/^drill: /video race drill (tsan): /' || true
exit $status
