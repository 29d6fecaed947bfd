#!/usr/bin/env bash
# Two commits side by side, measured in one run: the whole test suite's wall time and the
# player's frame time on the bundled sample show. Made for the reshaping of the code that
# changes no behaviour: BEFORE is the commit it started from, AFTER is main as it is now.
#
# Usage: bash bench/house_before_after.sh [BEFORE [AFTER]]   (defaults: 06b0141 and main)
# Settings (environment): ROUNDS=2 (each round measures both trees, the order alternating, so a
# load that comes and goes on the shared machine falls on both), JOBS=3 (build jobs),
# CTEST_JOBS=4 (as CI runs the suite), PLAYER_SECONDS=60 (how long the player runs after its
# first frame), BENCH_ROOT=/work/wt (where the two throwaway worktrees go).
#
# How:
# - Each commit is checked out in a throwaway worktree ($BENCH_ROOT/bench-before, bench-after),
#   given its derived assets (scripts/setup.sh), configured and built as the README builds it
#   (tests on, compact debug info so both trees fit the disk, ccache with CCACHE_BASEDIR=/work);
#   both worktrees are removed at the end, also when the run fails.
# - The suite: `ctest -j$CTEST_JOBS` under xvfb-run and scripts/with-pulse.sh, as CI runs it;
#   the figure is its wall time (and how many tests it ran).
# - The player: build/src/app/drevlin with scripts/play.sh's projects ("-project titles -project
#   sample"), in a window ("-win") under xvfb-run, on frame-number time ("-record": no sound
#   device, the same frames for both), over a fresh copy of the commit's assets/. The player
#   reports no frame times itself, so Mesa's overlay layer (VK_LAYER_MESA_overlay, installed with
#   lavapipe) writes a line per sampling period of at least a second (frames per second over the
#   period, and the period's length in microseconds) to a file, without drawing anything. The
#   player renders at its fixed reference size (1920 x 1080; -width/-height size only the
#   window), so on lavapipe a frame takes about a second. The first two lines (start-up and the
#   first frames) are left out; the figure is the mean frame time of the rest: their time over
#   the frames presented in it. The player is then stopped (SIGTERM: a job started in the
#   background of a script ignores SIGINT).
# Output: one line per measurement, then the medians per side (lower is faster).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-06b0141}
after=${2:-main}
rounds=${ROUNDS:-2}
jobs=${JOBS:-3}
ctest_jobs=${CTEST_JOBS:-4}
player_seconds=${PLAYER_SECONDS:-60}
root=${BENCH_ROOT:-/work/wt}
export CCACHE_BASEDIR=/work
lvp=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
work=$(mktemp -d)
results=$work/results.txt
: >"$results"

before_commit=$(git -C "$repo" rev-parse --verify "$before^{commit}")
after_commit=$(git -C "$repo" rev-parse --verify "$after^{commit}")
declare -A tree=([before]="$root/bench-before" [after]="$root/bench-after")
declare -A commit=([before]="$before_commit" [after]="$after_commit")

cleanup() {
  for side in before after; do
    if [ -d "${tree[$side]}" ]; then git -C "$repo" worktree remove --force "${tree[$side]}" || true; fi
  done
  git -C "$repo" worktree prune || true
  rm -rf "$work"
}
trap cleanup EXIT

for side in before after; do
  dir=${tree[$side]}
  if [ -d "$dir" ]; then git -C "$repo" worktree remove --force "$dir"; fi
  git -C "$repo" worktree add -q --detach "$dir" "${commit[$side]}"
  echo "== building $side (${commit[$side]:0:9}) in $dir"
  bash "$dir/scripts/setup.sh" >"$work/setup-$side.log"
  # A commit older than the compact-debug option gets its flags by hand, so both sides build alike.
  compact=(-DDREVLIN_COMPACT_DEBUG=ON)
  if ! grep -q DREVLIN_COMPACT_DEBUG "$dir/CMakeLists.txt"; then
    compact=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g -DNDEBUG -g1 -gz"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g -DNDEBUG -g1 -gz" -DCMAKE_EXE_LINKER_FLAGS=-gz)
  fi
  cmake -S "$dir" -B "$dir/build" -G Ninja -DDREVLIN_TESTS=ON -DDREVLIN_WERROR=OFF "${compact[@]}" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >"$work/configure-$side.log"
  cmake --build "$dir/build" -j "$jobs" >"$work/build-$side.log" || {
    tail -30 "$work/build-$side.log"
    exit 1
  }
done

# The suite's wall time in seconds; the count of tests goes to the results as well.
suite() {
  local side=$1 dir=${tree[$1]} log="$work/suite-$1.log" start end
  start=$(date +%s.%N)
  (cd "$dir/build" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash ../scripts/with-pulse.sh \
    ctest -j "$ctest_jobs" >"$log" 2>&1) || true
  end=$(date +%s.%N)
  local summary
  summary=$(grep -E "tests passed|tests failed" "$log" | tail -1)
  echo "suite $side $(echo "$end - $start" | bc) $summary" | tee -a "$results"
}

# The player's mean frame time in milliseconds over $player_seconds after its first frame.
player() {
  local side=$1 dir=${tree[$1]} assets="$work/assets-$1" csv="$work/overlay-$1.csv"
  rm -rf "$assets" "$csv"
  cp -r "$dir/assets" "$assets"
  (cd "$assets" &&
    VK_ICD_FILENAMES=$lvp VK_INSTANCE_LAYERS=VK_LAYER_MESA_overlay \
      VK_LAYER_MESA_OVERLAY_CONFIG="output_file=$csv,no_display,fps,frame_timing,fps_sampling_period=1000" \
      xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
        "$1" -assets "$2/" -project titles -project sample -record -win >"$2/player.out" 2>&1 &
        pid=$!
        # Start-up (shader builds, prewarm) ends when the first sample arrives.
        for _ in $(seq 600); do [ -s "$3" ] && [ "$(wc -l <"$3")" -ge 2 ] && break; sleep 1; done
        sleep "$4"
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true' _ "$dir/build/src/app/drevlin" "$assets" "$csv" "$player_seconds") || true
  # Lines after the header: "device, format, fps, frame_timing(us)" (frame_timing is the length of
  # the sampling period); the first two are start-up.
  local figure
  figure=$(awk -F', *' 'NR > 3 && $4 > 0 { n++; us += $4; frames += $3 * $4 / 1e6 } END { if (frames > 0) printf "%.0f %d", us / 1000 / frames, n }' "$csv" 2>/dev/null || true)
  if [ -z "$figure" ]; then figure="none 0"; fi
  set -- $figure
  echo "player $side $1 ms/frame (mean of $2 samples)" | tee -a "$results"
}

for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
  echo "== round $round ($order)"
  for side in $order; do suite "$side"; done
  for side in $order; do player "$side"; done
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "none"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "== medians over $rounds round(s): before ${before_commit:0:9}, after ${after_commit:0:9}"
for side in before after; do
  s=$(awk -v s="$side" '$1 == "suite" && $2 == s { print $3 }' "$results" | median)
  p=$(awk -v s="$side" '$1 == "player" && $2 == s && $3 != "none" { print $3 }' "$results" | median)
  echo "$side: suite ${s} s wall, player ${p} ms/frame"
done
echo "(one shared, noisy machine: compare the two sides of one run, not figures of different runs)"
