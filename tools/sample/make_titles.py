#!/usr/bin/env python3
"""Writes the bundled "titles" project: the show's title card, drawn by the engine itself.

    python3 tools/sample/make_titles.py [assets folder, default: assets]

Writes into <assets>/projects/titles:
  graph.json      a custom texture generator "Card" drawing the word DREVLIN in glowing strokes
                  between two rules (transparent elsewhere), and an image output node whose post
                  chain first clears the picture to transparent black ("Clear", a custom post
                  effect) and then adds the card, placed in the middle and weighted by a keyed
                  alpha ("Card Over", a simple image 2D step)
  sequencer.json  the titles' two ranges, 0-16 s and 80-96 s, and the card's alpha keyed to fade
                  in and out in each

The project drawn after the titles (the sample) lays their layer over its own picture with the
simple image step that `overlay_component` returns: "Add" with the titles layer's colour as both
colour and alpha texture, alpha scale -1 and base 1. The titles layer's alpha is 0 everywhere, so
its weight is 1 and the card is added as it is; when the titles layer is not drawn (outside its
ranges, or when the sample plays alone) a missing texture reads as opaque white, the weight is
1 - 1 = 0 and the picture is left untouched.

Python 3 standard library only; the output is the same on every run.
"""
import json
import os
import sys

# The timeline runs at 100 frames a second; the show is 96 seconds long.
FRAMES_PER_SECOND = 100
SHOW_END = 96 * FRAMES_PER_SECOND
# The titles' ranges: the intro and the outro.
TITLES_RANGES = [(0, 16 * FRAMES_PER_SECOND), (80 * FRAMES_PER_SECOND, SHOW_END)]
# The card's alpha, linear between keys: in over 2 seconds, held, out over 3 (intro); in over 2,
# held, out over the last 6 seconds with the music (outro).
CARD_ALPHA_KEYS = [(0, 0.0), (200, 1.0), (1300, 1.0), (1600, 0.0),
                   (8000, 0.0), (8200, 1.0), (9000, 1.0), (9600, 0.0)]

# The layer record the sample's overlay reads: the titles layer's colour image.
TITLES_LAYER_TEXTURE = "layer/titles/color"

# Fixed identifiers, so the timeline's track finds the card's alpha.
CARD_NODE_UUID = 0x7469746C65000003
CARD_ALPHA_UUID = 0x7469746C65030001

# The card texture: 4 to 1, like the band it fills on screen.
CARD_WIDTH, CARD_HEIGHT = 768, 192
# The card's height on screen as a share of the picture's (its width is then 0.9 of a 16:9 one).
CARD_SCREEN_HEIGHT = 0.4

# ---- the card's program -----------------------------------------------------------------------
# Strokes of the letters in a cell 0.85 wide and 1.4 high (y up), one cell every 1.25 units.
LETTERS = {
    "D": [(0, 0, 0, 1.4), (0, 1.4, 0.55, 1.4), (0.55, 1.4, 0.85, 1.1), (0.85, 1.1, 0.85, 0.3),
          (0.85, 0.3, 0.55, 0), (0.55, 0, 0, 0)],
    "R": [(0, 0, 0, 1.4), (0, 1.4, 0.85, 1.4), (0.85, 1.4, 0.85, 0.75), (0.85, 0.75, 0, 0.75),
          (0.35, 0.75, 0.85, 0)],
    "E": [(0, 0, 0, 1.4), (0, 1.4, 0.85, 1.4), (0, 0.72, 0.65, 0.72), (0, 0, 0.85, 0)],
    "V": [(0, 1.4, 0.425, 0), (0.425, 0, 0.85, 1.4)],
    "L": [(0, 1.4, 0, 0), (0, 0, 0.85, 0)],
    "I": [(0.425, 0, 0.425, 1.4), (0.15, 1.4, 0.7, 1.4), (0.15, 0, 0.7, 0)],
    "N": [(0, 0, 0, 1.4), (0, 1.4, 0.85, 0), (0.85, 0, 0.85, 1.4)],
}
TITLE = "DREVLIN"


def card_segments():
    """The title's strokes in card units: x across 0..4, y up 0..1, the word centred."""
    advance, cell_height, height = 1.25, 1.4, 0.46
    scale = height / cell_height
    width = (len(TITLE) - 1) * advance + 0.85
    x0, y0 = 2.0 - width * scale / 2.0, 0.5 - height / 2.0
    segments = []
    for i, letter in enumerate(TITLE):
        for ax, ay, bx, by in LETTERS[letter]:
            segments.append(tuple(round(v, 5) for v in (
                x0 + (i * advance + ax) * scale, y0 + ay * scale, x0 + (i * advance + bx) * scale, y0 + by * scale)))
    return segments


def card_program():
    segments = card_segments()
    rows = ",\n".join("  vec4(%g, %g, %g, %g)" % s for s in segments)
    return """#include <shaders/materials/commons.glsl>
// The title card: the word in glowing strokes between two rules, on transparent black.
// Card units: x across 0..4, y up 0..1.
struct TexGenCustomParams { vec2 resolution; vec2 resolutionInv; float param1; float param2; float _pad0; float _pad1; };
layout(location = 0) out vec4 outColor;
layout(std140, row_major) uniform TexGenCustomParamsBuffer { TexGenCustomParams params; };

const int kStrokes = %d;
const vec4 kStroke[kStrokes] = vec4[](
%s);

float segmentDistance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float h = clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-8), 0.0, 1.0);
  return length(p - a - ab * h);
}

void main() {
  vec2 uv = gl_FragCoord.xy * params.resolutionInv;
  vec2 p = vec2(uv.x * 4.0, 1.0 - uv.y);
  float d = 1e9;
  for (int i = 0; i < kStrokes; ++i) d = min(d, segmentDistance(p, kStroke[i].xy, kStroke[i].zw));
  float pixel = 4.0 * params.resolutionInv.x;
  float core = 1.0 - smoothstep(0.018 - pixel, 0.018 + pixel, d);
  float glow = 0.45 * exp(-d * 28.0);
  // Two thin rules above and below the word, fading towards their ends.
  float ruleEnds = smoothstep(0.25, 0.9, p.x) * smoothstep(3.75, 3.1, p.x);
  float rules = ruleEnds * (1.0 - smoothstep(0.0, 0.006 + pixel, min(abs(p.y - 0.14), abs(p.y - 0.86))));
  float light = clamp(max(core, rules * 0.8) + glow * (1.0 - core), 0.0, 1.0);
  vec3 tint = mix(vec3(1.0, 0.78, 0.5), vec3(0.55, 0.82, 1.0), smoothstep(0.4, 3.6, p.x));
  outColor = vec4(tint * light, light);
}
""" % (len(segments), rows)


# ---- project files ----------------------------------------------------------------------------


def value(name, type_id, v, uuid=None):
    out = {"name": name, "type": type_id, "value": v}
    if uuid is not None:
        out["uuid"] = uuid
    return out


def f(name, v, uuid=None):
    return value(name, 0, {"v": float(v)}, uuid)


def integer(name, v):
    return value(name, 1, {"v": float(v)})


def enum(name, v):
    return value(name, 6, {"v": float(v)})


def f2(name, x, y):
    return value(name, 11, {"x": float(x), "y": float(y)})


def texture(name, resource_name):
    return value(name, 10, {"resource_name": resource_name, "resource_type": 15})


def branch(name, variables, children=()):
    out = {"branch_name": name, "color": "#000000ff", "open": True, "variables": variables}
    if children:
        out["children"] = list(children)
    return out


def component(type_name, cid, name, x, y, outputs, variables, inputs=None, uuid=None):
    out = {"type": type_name, "id": cid, "name": name, "parent_id": 0,
           "visual": {"position": {"x": float(x), "y": float(y)}},
           "outputs": [{"id": o} for o in outputs], "variables": variables}
    if inputs:
        out["inputs"] = [{"name": pin, "outputs": links} for pin, links in inputs]
    if uuid is not None:
        out["uuid"] = uuid
    return out


OPERATION_ADD = 1


def simple_image(cid, name, x, y, output, operation, colour_texture, alpha_texture="", alpha_scale=1.0,
                 alpha_base=0.0, alpha_uuid=None, placement=None, uuid=None):
    variables = [enum("Operation", operation), texture("Color Texture", colour_texture)]
    if alpha_texture:
        variables.append(texture("Alpha Texture", alpha_texture))
    variables += [f("Alpha Scale", alpha_scale, alpha_uuid), f("Alpha Base", alpha_base)]
    children = [branch("Transform", [f2("Color Scale", *placement)])] if placement else ()
    return component("PostSimpleImage2D", cid, name, x, y, [output], branch(name, variables, children), uuid=uuid)


def overlay_component(cid, name, x, y, output):
    """The sample's post step that lays the titles layer over its picture (see the module's text).
    Link its output `output` into the sample's image output node's "post" input, last in the
    chain, so the card keeps its own colours."""
    return simple_image(cid, name, x, y, output, OPERATION_ADD, TITLES_LAYER_TEXTURE,
                        alpha_texture=TITLES_LAYER_TEXTURE, alpha_scale=-1.0, alpha_base=1.0)


def titles_timeline_entry():
    """The titles' entry of a timeline file's "projects" list."""
    return {"name": "titles", "ranges": [{"frame_end": end, "frame_start": start} for start, end in TITLES_RANGES]}


def build_graph():
    card = component("TextureGeneratorCustom", 901, "Card", 0, 0, [90101], branch("Card", [
        enum("Type", 0), integer("Width", CARD_WIDTH), integer("Height", CARD_HEIGHT),
        value("Program", 12, {"text": card_program()}),
    ]))
    # Transparent black: the chain's source is the output node's own stand-in image, never drawn.
    clear = component("PostCustom", 902, "Clear", 0, 150, [90201], branch("Clear", [
        value("program", 12, {"text": "\n{\n    outColor = vec4(0.0);\n}\n"}),
    ]))
    over = simple_image(903, "Card Over", 0, 300, 90301, OPERATION_ADD, "texgencustomfx/Card/Color",
                        alpha_scale=1.0, alpha_uuid=CARD_ALPHA_UUID,
                        placement=(CARD_SCREEN_HEIGHT, CARD_SCREEN_HEIGHT), uuid=CARD_NODE_UUID)
    output = component("OutputBuffer", 904, "Output", 300, 150, [90401], branch("Output", []),
                       inputs=[("post", [90201, 90301])])
    return {"components": [card, clear, over, output]}


def timeline_file(components):
    """A timeline file of the show with the given keyed tracks: the music, the show's length, the
    keyed tracks playing into their variables, the title card over the intro and the outro and the
    scene throughout. Each project writes its own with its own tracks."""
    return {
        "components": components,
        "global": {
            "audio_track_name": "projects/sample/music.flac",
            "auto_keyframe_enabled": True,
            "export_time_to_global": False,
            "export_variables": True,
            "frame_current": 0,
            "frame_end": SHOW_END,
            "frame_start": 0,
            "loop_enabled": False,
            "loop_end": 0,
            "loop_start": 0,
            "preview_selected_layer": False,
            "view_frame_range": 0.30000001192092896,
            "view_frame_start": 0,
        },
        "projects": [titles_timeline_entry(),
                     {"name": "sample", "ranges": [{"frame_end": SHOW_END, "frame_start": 0}]}],
    }


def build_timeline():
    keys = [{"frame": frame, "v0": v, "v1": 0.0, "v2": 0.0, "v3": 0.0} for frame, v in CARD_ALPHA_KEYS]
    return timeline_file([{"uuid": CARD_NODE_UUID, "cvars": [{
        "active": True, "interpolated": True, "keyframes": keys, "linear": True, "spherical": False,
        "uuid": CARD_ALPHA_UUID}]}])


def write(path, data):
    text = json.dumps(data, indent=2, sort_keys=True) + "\n"
    with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def main():
    assets = sys.argv[1] if len(sys.argv) > 1 else "assets"
    folder = os.path.join(assets, "projects", "titles")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "graph.json"), build_graph())
    write(os.path.join(folder, "sequencer.json"), build_timeline())


if __name__ == "__main__":
    main()
