#!/usr/bin/env bash
# Builds the optimised benchmark configuration and runs the three video benchmarks once.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target eq_bench_video_display_path eq_bench_video_stream_read \
  eq_bench_video_frame_latency eq_native_video_runtime
b=build/bench/bench/video
"$b/eq_bench_video_display_path" "${DISPLAY_FRAMES:-400}"
"$b/eq_bench_video_stream_read" "${STREAM_MIB:-128}" "${STREAM_ROUNDS:-3}"
"$b/eq_bench_video_frame_latency" "${LATENCY_SECONDS:-8}" 2>/dev/null | grep -v '^ALSA'
