#!/usr/bin/env bash
# Sets up, builds and plays the bundled sample show. Extra arguments go to the player
# (for example -win for a window, -ui for the editor).
# The show's time follows the music when an audio server answers; without one the player runs
# on frame-number time ("-record"), which needs no sound device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DDREVLIN_TESTS=OFF
# Two layers: the titles come in over the first 16 seconds and the last 16, the sample throughout.
args=(-assets assets/ -project titles -project sample)
if ! pactl info >/dev/null 2>&1; then
  echo "play: no audio server answers; playing on frame-number time (-record)"
  args+=(-record)
fi
exec ./build/src/app/drevlin "${args[@]}" "$@"
