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

# ctest in one build tree under Xvfb and the PulseAudio null sink.
run_suite() {
  local dir=$1 root=$PWD
  shift
  (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$root/scripts/with-pulse.sh" \
    ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@")
}
run_suite "${BUILD_DIR:-build}" "$@"
if $sanitize; then
  echo "test: the suite again under the sanitizers ($SANITIZE_BUILD_DIR)"
  run_suite "$SANITIZE_BUILD_DIR" "$@"
fi
