#!/usr/bin/env bash
# What the sample show's features cost on this machine: bench/show (the whole show at 1280 x 720,
# one time in each of its six sections, beside a plain full-screen pass of the same run) on the
# sample as shipped and on two copies of it with features taken out, run one after another.
#
#   bash bench/show_variants.sh [build folder]     (default: build; needs -DDREVLIN_BENCH=ON)
#
# Settings (environment): DREVLIN_BENCH_FRAMES (frames measured at each time, default 12),
# VARIANTS (which of "shipped floor bare" to run, default all three).
#
# The variants (each a copy of assets/ in a temporary folder, the "titles" project unchanged):
# - shipped: the sample as it is.
# - floor: the scene player's ambient occlusion off, its voxel occlusion, voxel illumination and
#   fog at 0 and their keys taken out of the timeline, the ray tracer and the voxelizer taken out of
#   the scene, the output's post chain only the tonemap. What is left is the deferred frame itself:
#   the G-buffer, the shadow maps, the lights, the composite, the temporal resolve, the upscale to
#   the presented size, the particles and the shadow-map capture.
# - bare: the floor without the particle systems and the shadow-map capture.
# Output: per variant, bench/show's figure for each section ("x the plain pass"), then its full
# output in the temporary folder, which is kept (its path is printed last).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$repo/$build ;; esac
bench=$build/bench/bench_show
[ -x "$bench" ] || bench=$(find "$build/bench" -maxdepth 2 -type f -executable -name bench_show 2>/dev/null | head -1 || true)
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "bench_show not found under $build/bench (configure with -DDREVLIN_BENCH=ON)" >&2
  exit 2
fi
[ -f "$repo/assets/projects/sample/graph.json" ] || {
  echo "the sample show is not set up: run bash scripts/setup.sh" >&2
  exit 2
}
export DREVLIN_BENCH_FRAMES=${DREVLIN_BENCH_FRAMES:-12}
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
variants=${VARIANTS:-shipped floor bare}
for variant in $variants; do
  case $variant in shipped | floor | bare) ;; *)
    echo "unknown variant: $variant (shipped, floor or bare)" >&2
    exit 2
    ;;
  esac
done
work=$(mktemp -d /tmp/drevlin-show-variants.XXXXXX)

# Rewrites the sample's graph and timeline in $1/assets/projects/sample for variant $2.
make_variant() {
  python3 - "$1/assets/projects/sample" "$2" <<'EOF'
import json, os, sys

folder, variant = sys.argv[1], sys.argv[2]
graph_path = os.path.join(folder, "graph.json")
timeline_path = os.path.join(folder, "sequencer.json")
graph = json.load(open(graph_path))
timeline = json.load(open(timeline_path))
by_type = {}
for c in graph["components"]:
    by_type.setdefault(c["type"], []).append(c)


def set_value(variables, name, value):
    for v in variables["variables"]:
        if v["name"] == name:
            v["value"]["v"] = value
    for child in variables.get("children", []):
        set_value(child, name, value)


def take_out_of(component, input_name, outputs):
    for i in component.get("inputs", []):
        if i["name"] == input_name:
            i["outputs"] = [o for o in i["outputs"] if o not in outputs]


def outputs_of(types):
    return {o["id"] for t in types for c in by_type.get(t, []) for o in c.get("outputs", [])}


player = by_type["Sceneplayer"][0]
output = by_type["OutputBuffer"][0]
group = by_type["SceneGroup"][0]
if variant in ("floor", "bare"):
    for name in ("Screen Space Ambient Occlusion", "VX Illumination Strength", "VX Occlusion Strength", "Strength"):
        set_value(player["variables"], name, 0.0)
    timeline["components"] = [c for c in timeline["components"] if c["uuid"] != player["uuid"]]
    # The ray tracer and the voxelizer serve the scene they sit in without a link: they go.
    graph["components"] = [c for c in graph["components"] if c["type"] not in ("Raytracer", "Voxelizer")]
    for i in output["inputs"]:
        if i["name"] == "post":
            i["outputs"] = [o for o in i["outputs"] if o in outputs_of(["PostTonemap"])]
if variant == "bare":
    particles = [t for t in by_type if t.startswith("Particle")]
    take_out_of(group, "child", outputs_of(particles))
    take_out_of(player, "fx", outputs_of(particles + ["ShadowmapCapture"]))
    take_out_of(group, "child", outputs_of(["ShadowmapCapture"]))
json.dump(graph, open(graph_path, "w"), indent=1)
json.dump(timeline, open(timeline_path, "w"), indent=1)
EOF
}

for variant in $variants; do
  mkdir -p "$work/$variant"
  cp -r "$repo/assets" "$work/$variant/assets"
  make_variant "$work/$variant" "$variant"
  (cd "$work/$variant" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$repo/scripts/with-pulse.sh" "$bench") \
    >"$work/$variant.txt" 2>&1 || echo "$variant: bench_show failed, see $work/$variant.txt" >&2
  echo "== $variant"
  grep -E "^The show at|x the plain pass" "$work/$variant.txt" | paste - - |
    sed -E 's/^The show at ([0-9]+) s.*GPU frame ([0-9.]+) ms, ([0-9.]+) x the plain pass \(([0-9.]+) ms\).*/  \1 s: frame \2 ms, \3 x the plain pass (\4 ms)/'
done
echo "full output: $work"
