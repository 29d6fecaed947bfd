#!/usr/bin/env bash
# Sets up, builds and plays the bundled sample show. Extra arguments go to the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DDREVLIN_TESTS=OFF
exec ./build/src/app/drevlin -assets assets/ "$@"
