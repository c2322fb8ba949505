#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a fixed number of runs over its seed
# corpus (a copy, so the repository's seeds stay as they are).
#   run_fuzzers.sh SOURCE_DIR RUNS [TARGET...]
set -euo pipefail
src="$1"; runs="$2"; shift 2
cd "$src"
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "$(nproc)" > /dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  name="${t%_fuzz}"
  mkdir -p "$work/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/$name/"; fi
  echo "== $t: $runs runs"
  (cd "$work" && "$src/build/fuzz/fuzz/$t" -runs="$runs" -max_len=4096 -timeout=10 "$work/$name" 2>&1 | tail -n 2)
done
