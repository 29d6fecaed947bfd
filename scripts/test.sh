#!/usr/bin/env bash
# Sets up, builds and runs every test: GPU tests on lavapipe with the validation layer,
# window tests under Xvfb (kept from resetting between clients, so a test that closes its last
# window and opens a new one never meets a server in the middle of a reset), audio tests
# against a PulseAudio null sink.
#
# With CI=true, or with --sanitize as the first argument, the suite then runs a second time in
# a tree built with DREVLIN_SANITIZE=ON (build-sanitize, or $SANITIZE_BUILD_DIR):
# AddressSanitizer with leak detection, UndefinedBehaviorSanitizer and the float-conversion
# checks (options and suppressions: tests/sanitize/). Other arguments go to ctest, for both runs.
#
# With CI=true the change being tested must also be formatted: scripts/check-format.sh checks the
# lines of .cpp and .h files it adds or modifies (what "the change" is: see that script).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=false
if [ "${CI:-}" = "true" ]; then sanitize=true; fi
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=true
  shift
fi
bash scripts/setup.sh
if [ "${CI:-}" = "true" ]; then bash scripts/check-format.sh; fi
bash scripts/build.sh -DDREVLIN_TESTS=ON
# Every system header the build read must come from the setup's package list, or a fresh machine
# would fail to build; the checker lives beside the project where it is available.
if [ -x ../shared/tools/check-packages ]; then
  # shellcheck disable=SC2046
  ../shared/tools/check-packages "${BUILD_DIR:-build}" $(bash scripts/setup.sh --list)
fi
SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
if $sanitize; then
  BUILD_DIR="$SANITIZE_BUILD_DIR" bash scripts/build.sh -DDREVLIN_TESTS=ON -DDREVLIN_SANITIZE=ON
fi

# Tests at once: one a core ($JOBS when set), but no more than the memory holds at the given
# gigabytes a test (a rendering test on lavapipe takes about 1 GB, about 2 GB under the sanitizers).
jobs_for() {
  local per_test_gb=$1 cores available_gb
  cores=$(nproc)
  available_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
  local by_memory=$((available_gb / per_test_gb))
  [ "$by_memory" -lt 1 ] && by_memory=1
  echo "${JOBS:-$((cores < by_memory ? cores : by_memory))}"
}

# ctest in one build tree under Xvfb and the PulseAudio null sink.
run_suite() {
  local dir=$1 jobs=$2 root=$PWD
  shift 2
  (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$root/scripts/with-pulse.sh" \
    ctest --output-on-failure -j "$jobs" "$@")
}
run_suite "${BUILD_DIR:-build}" "$(jobs_for 2)" "$@"
if $sanitize; then
  echo "test: the suite again under the sanitizers ($SANITIZE_BUILD_DIR)"
  run_suite "$SANITIZE_BUILD_DIR" "$(jobs_for 4)" "$@"
fi
