#!/usr/bin/env bash
# Wall time of tests on this machine as it is, then with every core kept busy beside them (one
# spinning shell a core, as other work on a shared machine would): the tests that judge timing
# must pass in both, and the two times show what a busy machine costs. The first run is the
# reference for the second.
#
# Usage: bench/suite_under_load.sh [ctest arguments]   (default: the whole suite)
# Runs in $BUILD_DIR (build) under Xvfb and the PulseAudio null sink, as scripts/test.sh does.
# Example: bench/suite_under_load.sh -R 'format_check_test|sequencer_player_test'
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${BUILD_DIR:-build}
spinners=${LOAD:-$(nproc)}

run() {
  local start end rc
  start=$(date +%s.%N)
  (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$root/scripts/with-pulse.sh" \
    ctest --output-on-failure "$@") >"$log" 2>&1
  rc=$?
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
  return $rc
}

log=$(mktemp)
pids=()
stop_load() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  pids=()
}
trap 'stop_load; rm -f "$log"' EXIT

idle=$(run "$@")
idle_rc=$?
grep -E "tests passed|tests failed|\*\*\*Failed|Failure" "$log"
for _ in $(seq "$spinners"); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
loaded=$(run "$@")
loaded_rc=$?
grep -E "tests passed|tests failed|\*\*\*Failed|Failure" "$log"
stop_load
echo "as the machine is: ${idle} s (exit ${idle_rc}); with ${spinners} busy processes beside: ${loaded} s (exit ${loaded_rc})"
