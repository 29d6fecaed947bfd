#!/usr/bin/env bash
# Regenerates the lookup data kept in assets/internal with the generators of tools/lookup:
# the split-sum GGX table and the 16 blue-noise images. The output is committed; run this only
# after changing a generator. Usage: scripts/lookup_tables.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target brdf_table blue_noise
"$build/tools/lookup/brdf_table" "$root/assets/internal/brdf_256_256_halffloat.raw" 2048
mkdir -p "$root/assets/internal/textures/bluenoise/128"
"$build/tools/lookup/blue_noise" "$root/assets/internal/textures/bluenoise/128" 16
