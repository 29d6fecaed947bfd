#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake's configure.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
WERROR=OFF
COMPACT_DEBUG=OFF
# CI: warnings are errors, and debug info is line tables only so both trees fit a small disk.
if [ "${CI:-}" = "true" ]; then
  WERROR=ON
  COMPACT_DEBUG=ON
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DDREVLIN_WERROR=$WERROR -DDREVLIN_COMPACT_DEBUG=$COMPACT_DEBUG "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
