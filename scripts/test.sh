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

# ctest's -j is a count of cores ($JOBS when set): a GPU test counts as two (the driver's two
# threads, cmake/Engine.cmake), every other test as one. The memory a GPU test takes is a
# resource: the file written here offers the gigabytes the machine has free (never fewer than one
# test needs), so no more GPU tests run at once than the cores allow nor than the memory holds.
jobs_for() {
  echo "${JOBS:-$(nproc)}"
}
resource_file_for() {
  local dir=$1 available_gb
  available_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
  [ "$available_gb" -lt 4 ] && available_gb=4
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"memory_gb": [{"id": "0", "slots": %d}]}]}\n' \
    "$available_gb" >"$dir/test_resources.json"
  echo "$(cd "$dir" && pwd)/test_resources.json"
}

# ctest in one build tree under Xvfb and the PulseAudio null sink.
run_suite() {
  local dir=$1 root=$PWD resources
  shift
  resources=$(resource_file_for "$dir")
  (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$root/scripts/with-pulse.sh" \
    ctest --output-on-failure -j "$(jobs_for)" --resource-spec-file "$resources" "$@")
}
run_suite "${BUILD_DIR:-build}" "$@"
if $sanitize; then
  # A CI machine's disk may not hold both trees: the first goes once its suite has passed.
  if [ "${CI:-}" = "true" ]; then rm -rf "${BUILD_DIR:-build}"; fi
  BUILD_DIR="$SANITIZE_BUILD_DIR" bash scripts/build.sh -DDREVLIN_TESTS=ON -DDREVLIN_SANITIZE=ON
  echo "test: the suite again under the sanitizers ($SANITIZE_BUILD_DIR)"
  run_suite "$SANITIZE_BUILD_DIR" "$@"
fi
