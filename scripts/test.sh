#!/usr/bin/env bash
# Sets up, builds and runs every test: GPU tests on lavapipe with the validation layer,
# window tests under Xvfb (kept from resetting between clients, so a test that closes its last
# window and opens a new one never meets a server in the middle of a reset), audio tests
# against a PulseAudio null sink.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DDREVLIN_TESTS=ON
# Every system header the build read must come from the setup's package list, or a fresh machine
# would fail to build; the checker lives beside the project where it is available.
if [ -x ../shared/tools/check-packages ]; then
  # shellcheck disable=SC2046
  ../shared/tools/check-packages "${BUILD_DIR:-build}" $(bash scripts/setup.sh --list)
fi
cd "${BUILD_DIR:-build}"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash ../scripts/with-pulse.sh \
  ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
