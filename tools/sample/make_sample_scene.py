#!/usr/bin/env python3
"""Writes the bundled sample show's scene: our own meshes, the graph that shows them and its timeline.

    python3 tools/sample/make_sample_scene.py [assets folder, default: assets]

Writes into <assets>/projects/sample:
  scene.gltf, scene.bin  a floor plane (mesh 0 "Floor") and a cube (mesh 1 "Cube"), both with
                         normals, each with a material of its own
  sky.hdr                the sky: a small panorama (deep blue overhead, a warm horizon, a dim
                         ground) that lights the scene and fills the mirror floor's reflections
  resources.json         the glTF file as a scene resource loaded at start-up, so its meshes are
                         the object resources "scene.gltf/mesh/0/Floor" and "scene.gltf/mesh/1/Cube",
                         and the sky as the environment "sample sky"
  graph.json             a scene player fed by a camera, a shadow-casting spot light, a rectangle
                         area light, a mirror floor under the ray tracer, the painted cubes, a
                         torus twisted by a vertex modifier and painted by a custom texture
                         generator, a grid of replicated cubes tinted by a noise factor, a glowing
                         orb, rising sparks (emitter, velocity modifier, blended renderer), a swarm
                         drawn as trails (ribbon renderer) and shards (instanced renderer), a copy
                         of the cube made by the geometry mirror node, a ray-marched sphere, a
                         shadow-map capture looking down on the cube, along whose mask's edge a
                         light-instancing node lays glowing beads (a primitive drawn at each place)
                         that ring the cube's top, and the voxelizer; shown
                         through an image output node whose post chain is glow (its strength from
                         a value node that pulses on the beat), depth of field (focused where the
                         camera looks), aberration, displace, tonemap and the "titles" layer laid
                         over last
  sequencer.json         the show's timeline: 96 seconds in six sections of 16 (intro, two parts,
                         break, drop, outro) at 120 beats a minute; the camera's keyed flight
                         (cubic position, spherical rotation), the lights' keyed colour and
                         intensity, the beat pulse, the twist, the voxel light and fog of the
                         break, the ray-marched sphere's growth, the swarm's emission and the post
                         chain's keyed strengths and focus; the titles' ranges come from
                         make_titles.py

Python 3 standard library only; the output is the same on every run.
"""
import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_titles  # noqa: E402  (the titles project's generator: its overlay step and its ranges)

# ---- meshes -------------------------------------------------------------------------------------


def floor_mesh(half):
    """A square in the y = 0 plane, facing up (+y)."""
    positions = [(-half, 0.0, -half), (half, 0.0, -half), (half, 0.0, half), (-half, 0.0, half)]
    normals = [(0.0, 1.0, 0.0)] * 4
    # Counter-clockwise seen from above (+y), as glTF's front faces are.
    indices = [0, 2, 1, 0, 3, 2]
    return positions, normals, indices


def cube_mesh(half):
    """An axis-aligned cube centred on the origin: four vertices per face so each face keeps its
    own normal."""
    positions, normals, indices = [], [], []
    # (normal, the two axes spanning the face, chosen so that u x v points along the normal)
    faces = [
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    for n, u, v in faces:
        base = len(positions)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            positions.append(tuple(half * (n[i] + su * u[i] + sv * v[i]) for i in range(3)))
            normals.append(tuple(float(c) for c in n))
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, indices


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def check_winding(positions, normals, indices):
    """Every triangle turns counter-clockwise around its normal (right-handed, as glTF wants)."""
    for t in range(0, len(indices), 3):
        a, b, c = (positions[i] for i in indices[t:t + 3])
        face = cross(tuple(b[i] - a[i] for i in range(3)), tuple(c[i] - a[i] for i in range(3)))
        n = normals[indices[t]]
        assert sum(face[i] * n[i] for i in range(3)) > 0.0, "triangle %d winds the wrong way" % (t // 3)


def build_gltf(meshes):
    """meshes: list of (name, material name, colour, positions, normals, indices)."""
    blob = bytearray()
    views, accessors, gltf_meshes, materials, nodes = [], [], [], [], []

    def add_view(data, target):
        while len(blob) % 4:
            blob.append(0)
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data), "target": target})
        blob.extend(data)
        return len(views) - 1

    for name, material, colour, positions, normals, indices in meshes:
        check_winding(positions, normals, indices)
        pos_view = add_view(b"".join(struct.pack("<3f", *p) for p in positions), 34962)
        nrm_view = add_view(b"".join(struct.pack("<3f", *n) for n in normals), 34962)
        idx_view = add_view(struct.pack("<%dH" % len(indices), *indices), 34963)
        lo = [min(p[i] for p in positions) for i in range(3)]
        hi = [max(p[i] for p in positions) for i in range(3)]
        accessors.append({"bufferView": pos_view, "componentType": 5126, "count": len(positions), "type": "VEC3",
                          "min": lo, "max": hi})
        accessors.append({"bufferView": nrm_view, "componentType": 5126, "count": len(normals), "type": "VEC3"})
        accessors.append({"bufferView": idx_view, "componentType": 5123, "count": len(indices), "type": "SCALAR"})
        first = len(accessors) - 3
        materials.append({"name": material, "pbrMetallicRoughness": {"baseColorFactor": list(colour) + [1.0],
                                                                     "metallicFactor": 0.0, "roughnessFactor": 0.6}})
        gltf_meshes.append({"name": name, "primitives": [{
            "attributes": {"POSITION": first, "NORMAL": first + 1}, "indices": first + 2,
            "material": len(materials) - 1, "mode": 4}]})
        nodes.append({"name": name, "mesh": len(gltf_meshes) - 1})

    gltf = {
        "asset": {"version": "2.0", "generator": "tools/sample/make_sample_scene.py"},
        "scene": 0,
        "scenes": [{"name": "sample", "nodes": list(range(len(nodes)))}],
        "nodes": nodes,
        "meshes": gltf_meshes,
        "materials": materials,
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob), "uri": "scene.bin"}],
    }
    return gltf, bytes(blob)


# ---- project files --------------------------------------------------------------------------------
# The variables format: one branch object per component, variables typed by their CvarType.


def f(name, v):
    return {"name": name, "type": 0, "value": {"v": float(v)}}


def enum(name, v):
    return {"name": name, "type": 6, "value": {"v": float(v)}}


def boolean(name, v):
    return {"name": name, "type": 9, "value": {"v": 1.0 if v else 0.0}}


def f2(name, x, y):
    return {"name": name, "type": 11, "value": {"x": float(x), "y": float(y)}}


def f3(name, x, y, z):
    return {"name": name, "type": 5, "value": {"x": float(x), "y": float(y), "z": float(z)}}


def colour(name, r, g, b, a=1.0):
    return {"name": name, "type": 4, "value": {"r": float(r), "g": float(g), "b": float(b), "a": float(a)}}


def resource(name, resource_name, resource_type):
    return {"name": name, "type": 10, "value": {"resource_name": resource_name, "resource_type": resource_type}}


def branch(name, variables, children=()):
    out = {"branch_name": name, "color": "#000000ff", "open": True, "variables": variables}
    if children:
        out["children"] = list(children)
    return out


def look_at_degrees(eye, target):
    """Euler degrees (x, y, 0) that turn the forward axis (+z) from `eye` towards `target`:
    rotations compose as Ry * Rx, so forward = (sin y cos x, -sin x, cos y cos x)."""
    d = [target[i] - eye[i] for i in range(3)]
    length = math.sqrt(sum(c * c for c in d))
    d = [c / length for c in d]
    return (round(math.degrees(math.asin(-d[1])), 3), round(math.degrees(math.atan2(d[0], d[2])), 3), 0.0)


# ---- the show's plan -------------------------------------------------------------------------------
# 96 seconds at 100 timeline frames a second, 120 beats a minute (a beat every 50 frames), six
# sections of 16 seconds. Each section's picture is framed by a camera key at its middle.
FPS = 100
BEAT = 50
SECTION = 1600
SHOW_END = 6 * SECTION
INTRO, PART_A, PART_B, BREAK, DROP, OUTRO = (i * SECTION for i in range(6))


def seconds(s):
    return int(round(s * FPS))


# Where things stand (world units; y up, the camera looks along +z when unturned).
CUBE_AT = (0.0, 1.0, 0.0)
GRID_AT = (3.4, 0.25, 3.6)
GRID_STEP, GRID_COUNT, GRID_CUBE = 1.1, 5, 0.25  # spacing, copies per side, half the copies' side
TORUS_AT = (-0.6, 1.8, 4.6)
ORB_AT = (-3.4, 1.2, -2.6)
EMITTER_AT = (-1.35, 0.3, -2.8)  # the sparks rise beside the orb, not in front of it
PANEL_AT = (0.0, 4.0, 2.5)
SWARM_AT = (1.6, 0.4, -2.6)  # the drop's second particle system (trails and shards)
MARCHER_AT, MARCHER_SIZE = (3.3, 0.9, -3.6), 1.8  # the ray-marched sphere on its block
MIRROR_PLANE_Y = 1.0  # the mirror node's plane: the cube's copy is lifted above it
MIRRORED_AT, MIRRORED_SCALE = (-2.4, -0.3, -0.6), 0.4
# The capture looks straight down on the cube: its cone takes in the cube's whole top, and its far
# plane reaches down to 1.5, so nothing else stands above it (the small cubes, the torus and the
# floor lie beyond it or outside the cone) and its mask is the top's outline. A coarse map: the
# beads laid along that outline keep to its texels' spacing.
CAPTURE_AT, CAPTURE_FAR, CAPTURE_FOV, CAPTURE_RESOLUTION = (0.0, 6.0, 0.0), 4.5, 50.0, 64
BEAD_RADIUS = 0.06
FAR = 100.0  # the camera's far plane: the depth of field's focus is a fraction of it

# Unique identifiers of the components and of their keyed or bound variables: the timeline file
# finds its tracks by them, so they are fixed here rather than drawn at load.
def uuid_of(component_id, variable=0):
    return 7100000000 + component_id * 100 + variable


def keyed(variable, component_id, index):
    """The variable given the identifier the timeline's track names."""
    out = dict(variable)
    out["uuid"] = uuid_of(component_id, index)
    return out


def component(type_name, cid, name, x, y, outputs, variables=None, inputs=None):
    out = {"type": type_name, "id": cid, "name": name, "parent_id": 0, "uuid": uuid_of(cid),
           "visual": {"position": {"x": float(x), "y": float(y)}},
           "outputs": [{"id": o} for o in outputs]}
    if inputs:
        out["inputs"] = [dict({"name": pin, "outputs": links}, **extra) for pin, links, *rest in inputs
                         for extra in [rest[0] if rest else {}]]
    if variables is not None:
        out["variables"] = variables
    return out


def tagged(out, *tags):
    """The component `out` with the given tags (a light's "excluded tags" leaves what has one of
    them out of its shadow map)."""
    out["tags"] = [{"tag": t} for t in tags]
    return out


# The particle renderers' tag.
PARTICLES_TAG = "particles"


def text(name, value):
    return {"name": name, "type": 12, "value": {"text": value}}


def integer(name, v):
    return {"name": name, "type": 1, "value": {"v": float(v)}}


def mesh_renderer(cid, name, x, y, entity, obj, position, rotation, scale, slot0, extra=(), inputs=None):
    return component("Meshrenderer", cid, name, x, y, [entity], branch(name, [
        f3("scale", *scale), f3("rotation", *rotation), f3("position", *position),
        boolean("shadow cast", True), boolean("shadow receive", True),
        resource("object", obj, 5),
    ] + list(extra), [branch("materials", [], [branch("Material 0", slot0)])]), inputs)


def primitive(cid, name, x, y, variables, slot0, inputs=None):
    return component("Primitive", cid, name, x, y, [cid * 100 + 1, cid * 100 + 2],
                     branch(name, variables, [branch("materials", [], [branch("Material 0", slot0)])]), inputs)


# The custom texture generator's program: warm stripes on a cool ground, bent by a wave, so the
# torus it paints reads as patterned from any side.
PATTERN_PROGRAM = (
    "#include <shaders/materials/commons.glsl>\n"
    "struct TexGenCustomParams { vec2 resolution; vec2 resolutionInv; float param1; float param2; float _pad0; "
    "float _pad1; };\n"
    "layout(location = 0) out vec4 outColor;\n"
    "layout(std140, row_major) uniform TexGenCustomParamsBuffer { TexGenCustomParams params; };\n"
    "void main() {\n"
    "  vec2 uv = gl_FragCoord.xy * params.resolutionInv;\n"
    "  float s = 0.5 + 0.5 * sin(uv.x * 50.0 + 3.0 * sin(uv.y * 12.0) + params.param1);\n"
    "  outColor = vec4(mix(vec3(0.05, 0.25, 0.9), vec3(1.0, 0.75, 0.1), smoothstep(0.35, 0.65, s)), 1.0);\n"
    "}\n")


def build_graph():
    eye, target = (5.5, 4.5, -7.5), (0.0, 0.8, 0.0)
    light_at, light_target = (-3.5, 8.0, -2.5), (0.5, 0.0, 0.5)
    # Output ids: a node's pins in creation order, numbered id * 100 + 1, 2, ...; the scene player
    # has five outputs then its entity pin.
    player, camera, light = [101, 102, 103, 104, 105, 106], [201, 202], [301, 302]
    floor, cube, small, material, output = [401], [501], [601], [701], [801]
    # The chain's order: glow, depth of field, aberration, displace, tonemap, then the titles layer's picture
    # added over the result.
    post = [2601, 2701, 2801, 3201, 2901, 3001]
    # The primitives, the sparks and the placed particle nodes take part as children of a group
    # (mesh renderers and lights may hang on the player directly).
    drawn = [light[0], floor[0], cube[0], small[0], 1601, 2401, 3101, 4001]
    grid_extent = GRID_STEP * (GRID_COUNT - 1) / 2.0
    components = [
        component("Sceneplayer", 1, "Sceneplayer", 0, 0, player, branch("Sceneplayer", [
            # Camera 0 is the player's own; 1 is the first linked camera node.
            f("camera_idx", 1.0), f("far", FAR),
            # The sky lights the scene and is what the mirror floor shows where nothing stands.
            resource("envmap", SKY_NAME, 2), f("envmap intensity", 0.6),
            # Stored dim; the timeline lifts them for the show.
            keyed(colour("ambient", 0.08, 0.08, 0.1), 1, 3), keyed(colour("fill", 0.03, 0.03, 0.04), 1, 4),
            boolean("Screen Space Ambient Occlusion", True), f("SSAO Intensity", 1.5), f("SSAO Radius", 0.6),
            keyed(f("VX Illumination Strength", 0.0), 1, 1),
            f("VX Occlusion Strength", 0.1),
        ], [
            # The player's camera controller follows the linked camera instead of flying free.
            branch("controller", [boolean("detached", False)]),
            # Eight march steps a ray: the fog's detail traded for speed (the march logs the cap).
            branch("Volumetric Fog", [keyed(f("Strength", 0.0), 1, 2), f("Intensity", 0.4), f("Max Steps", 8.0)]),
        ]), [("fx", drawn), ("cmr", [camera[0]])]),
        component("Camera", 2, "Camera", -300, -150, camera, branch("Camera", [
            f("FOV", 50.0), f("Near", 0.1), f("Far", FAR),
            keyed(f3("Position", *eye), 2, 1), keyed(f3("Rotation", *look_at_degrees(eye, target)), 2, 2),
        ])),
        component("Light", 3, "Spot", -300, -50, light, branch("Spot", [
            enum("type", 1), enum("shadowmap resolution", 1), boolean("shadowcasting", True),
            f3("position", *light_at), f3("rotation", *look_at_degrees(light_at, light_target)),
            keyed(colour("color", 1.0, 0.92, 0.8, 0.0), 3, 1), keyed(f("intensity", 100.0), 3, 2),
            f("range", 40.0), f("range near", 0.5), f("fov", 60.0),
        ])),
        # The floor: a plain matte floor as stored, made a mirror under the ray tracer by the
        # timeline (its roughness and metalness keyed); the cubes it reflects are marked "reflect".
        mesh_renderer(4, "Floor", -300, 50, floor[0], "scene.gltf/mesh/0/Floor", (0, 0, 0), (0, 0, 0), (1, 1, 1),
                      [colour("diffuse", 0.7, 0.72, 0.75), keyed(f("roughness", 0.8), 4, 1),
                       keyed(f("metalness", 0.0), 4, 2), boolean("reflective", True)],
                      [boolean("voxelize", True)]),
        mesh_renderer(5, "Cube", -300, 150, cube[0], "scene.gltf/mesh/1/Cube", CUBE_AT, (0, 20, 0), (1, 1, 1),
                      [resource("Material Override", "Material Nodes/Painted", 17)],
                      [boolean("reflect", True), boolean("voxelize", True)]),
        mesh_renderer(6, "Cube Small", -300, 250, small[0], "scene.gltf/mesh/1/Cube", (2.2, 0.5, -1.6), (0, -35, 0),
                      (0.5, 0.5, 0.5), [colour("diffuse", 0.25, 0.55, 0.9), f("roughness", 0.35)],
                      [boolean("reflect", True), boolean("voxelize", True)]),
        component("Material", 7, "Painted", -600, 150, material, branch("Painted", [
            colour("diffuse", 0.95, 0.45, 0.12), f("roughness", 0.4), f("metalness", 0.0),
        ])),
        component("OutputBuffer", 8, "Output", 300, 0, output, branch("Output", []),
                  [("img", [player[0]]), ("post", post)]),
        # Two bounces: the mirror floor shows what stands on it, and nothing mirrors it back.
        component("Raytracer", 9, "Raytracer", 0, 300, [], branch("Raytracer", [
            resource("envmap", SKY_NAME, 2), integer("max bounces", 2),
        ])),
        component("Voxelizer", 10, "Voxelizer", 0, 400, [], branch("Voxelizer", [])),
        # A torus twisted about its own axis by a keyed angle, painted by the custom texture.
        primitive(11, "Torus", -600, 300, [
            enum("type", 0), f("radius 1", 1.3), f("radius 2", 0.45), integer("subdivisions 1", 48),
            integer("subdivisions 2", 16), f3("position", *TORUS_AT), f3("rotation", 70, 30, 0),
            boolean("reflect", True), boolean("voxelize", True),
        ], [colour("diffuse", 1, 1, 1), f("roughness", 0.3),
            resource("albedo texture", "texgencustomfx/Pattern/Color", 15)], [("vm", [1201])]),
        component("VertexModifierTwist", 12, "Twist", -900, 300, [1201, 1202], branch("Twist", [
            # Turning about the ring's own x axis bends the ring's two ends opposite ways; the box
            # reaches well past the ring, so the falloff keeps most of the angle.
            f3("Radius", 6.0, 6.0, 6.0), f3("Twist Axis", 1.0, 0.0, 0.0), keyed(f("Angle", 0.0), 12, 1),
        ])),
        # Five by five cubes on the floor, tinted by a noise factor.
        component("Replicator", 13, "Grid", -600, 450, [1301], branch("Grid", [
            enum("type", 0), f3("instance position", GRID_STEP, 0.0, GRID_STEP),
            f3("instance scale", GRID_CUBE, GRID_CUBE, GRID_CUBE), f3("replicas", GRID_COUNT, 1, GRID_COUNT),
        ]), [("im", [1401, 1501])]),
        component("ModifierFactorNoise", 14, "Noise", -900, 450, [1401, 1402], branch("Noise", [
            f3("Noise Domain Scale", 0.9, 0.9, 0.9), f("Noise Value Scale", 1.0),
        ])),
        component("InstanceModifierFactorToColor", 15, "Tint", -900, 550, [1501, 1502], branch("Tint", [
            colour("Color", 0.1, 0.9, 0.45), enum("Mixing Mode", 0),
        ])),
        mesh_renderer(16, "Grid Cubes", -300, 450, 1601, "scene.gltf/mesh/1/Cube",
                      (GRID_AT[0], GRID_AT[1], GRID_AT[2]), (0, 0, 0), (1, 1, 1),
                      [colour("diffuse", 0.9, 0.9, 0.9), f("roughness", 0.5)], [boolean("voxelize", True)],
                      [("inst", [1301])]),
        # A glowing orb whose emission pulses with the beat value.
        primitive(17, "Orb", -600, 650, [
            enum("type", 9), f("radius 1", 0.35), integer("subdivisions 1", 3), f3("position", *ORB_AT),
            boolean("reflect", True),
        ], [resource("Material Override", "Material Nodes/Glow", 17)]),
        component("Material", 18, "Glow", -900, 650, [1801], branch("Glow", [
            colour("diffuse", 0.1, 0.1, 0.1), colour("emmisive", 0.3, 0.8, 1.0),
            f("emissive factor", 4.0),
        ])),
        component("ValueManual", 19, "Beat", -1200, 650, [1901], branch("Beat", [
            keyed(f("value 1", 0.5), 19, 1), f3("value 3", 0, 0, 0),
        ])),
        # Sparks rising from below the orb, drawn as blended quads.
        component("ParticleContainer", 20, "Particles", -600, 800, [2001], branch("Particles", [
            integer("max particles", 2048), f("max lifetime", 4.0),
        ]), [("modifier", [2101, 2201])]),
        component("ParticleEmitterPrimitive", 21, "Emitter", -900, 800, [2101, 2102], branch("Emitter", [
            f3("radius", 1.2, 0.2, 1.2), f3("position", *EMITTER_AT), keyed(f("emission rate", 0.0), 21, 1),
            f("lifetime", 2.5), f("lifetime randomness", 0.3), colour("color", 1.0, 0.6, 0.2),
        ])),
        component("ParticleModifierVelocity", 22, "Rise", -900, 900, [2201, 2202], branch("Rise", [
            f3("Position", *EMITTER_AT), f3("Radius", 20, 20, 20), f3("Velocity", 0.0, 1.2, 0.0),
        ])),
        # The particle renderers keep their one material slot directly in "materials".
        # Small and few enough that the stream of single sparks shows; their light adds up.
        tagged(component("ParticleRendererBlended", 23, "Sparks", -300, 800, [2301], branch("Sparks", [f("size", 0.07)], [
            branch("materials", [colour("emmisive", 1.0, 0.55, 0.15), colour("diffuse", 1.0, 0.55, 0.15)]),
        ]), [("particles", [2001])]), PARTICLES_TAG),
        # A rectangle light above the middle, lit in the break and the drop.
        component("Light", 24, "Panel", -300, 950, [2401, 2402], branch("Panel", [
            enum("type", 0), boolean("shadowcasting", False), boolean("area", True),
            f3("position", *PANEL_AT), f3("rotation", 90, 0, 0), f3("dimensions", 3.0, 0.6, 1.0),
            colour("color", 0.5, 0.7, 1.0, 0.0), keyed(f("intensity", 0.0), 24, 1), f("range", 30.0),
            boolean("volumetric", True),
        ])),
        component("TextureGeneratorCustom", 25, "Pattern", -900, 1050, [2501], branch("Pattern", [
            enum("Type", 0), integer("Width", 256), integer("Height", 256), keyed(f("Param1", 0.0), 25, 1),
            text("Program", PATTERN_PROGRAM),
        ])),
        component("SceneGroup", 31, "Show Group", -300, 700, [3101], branch("Show Group", []),
                  [("child", [1102, 1702, 2301, 2102, 2202, 3402, 3501, 3601, 3801, 3901, 4202])]),
        # The post chain, each strength keyed by the timeline.
        component("PostGlow", 26, "Glow Post", 300, 150, [2601], branch("Glow Post", [
            dict(keyed(f("Intensity", 0.6), 26, 1), graph_exposed=True), f("Passes", 6.0),
            colour("Threshold", 0.8, 0.8, 0.8, 1.0),
        ]), [("Intensity", [1901], {"cvar_uuid": uuid_of(26, 1)})]),
        # The focus follows the distance to what the camera looks at; 0 "Focus Scale" blurs nothing.
        component("PostDepthOfField", 27, "Depth Of Field", 300, 250, [2701], branch("Depth Of Field", [
            keyed(f("Focus Point", focus_point(*CAMERA_STOPS[0][1:])), 27, 2), keyed(f("Focus Scale", 0.0), 27, 1),
        ])),
        component("PostAberration", 28, "Aberration", 300, 350, [2801], branch("Aberration", [
            keyed(f("Strength", 0.0), 28, 1), f("Spread", 1.0),
        ])),
        component("PostTonemap", 29, "Tonemap", 300, 450, [2901], branch("Tonemap", [
            enum("Type", 1), keyed(f("Exposure", 1.0), 29, 1), f("Saturation", 1.1),
        ])),
        # The "titles" project plays first: its picture (the title card on transparent black) is
        # laid over the scene, last in the chain, by the step its own generator describes.
        make_titles.overlay_component(30, "Title Card", 300, 550, 3001),
        # The drop's pulse: the whole picture zooms a little on every beat.
        component("PostDisplace", 32, "Displace", 300, 400, [3201], branch("Displace", [
            keyed(f2("Radial Strength", 1.0, 1.0), 32, 1), keyed(f("Color Separation", 0.0), 32, 2),
        ])),
        # The drop's swarm: a second particle system near the cube, its particles drawn twice, as
        # trails (ribbon renderer) and as small opaque shards (instanced renderer).
        component("ParticleContainer", 33, "Swarm", -600, 1200, [3301], branch("Swarm", [
            integer("max particles", 1024), f("max lifetime", 3.0),
        ]), [("modifier", [3401, 2201])]),
        component("ParticleEmitterPrimitive", 34, "Swarm Emitter", -900, 1200, [3401, 3402], branch("Swarm Emitter", [
            f3("radius", 1.0, 0.1, 1.0), f3("position", *SWARM_AT), keyed(f("emission rate", 0.0), 34, 1),
            # White particles: each renderer shows its own material's colour (cyan trails, pink shards).
            f("lifetime", 2.0), f("lifetime randomness", 0.2), colour("color", 1.0, 1.0, 1.0),
        ])),
        tagged(component("ParticleRendererRibbon", 35, "Trails", -300, 1200, [3501], branch("Trails", [
            integer("segments", 16), f("thickness", 0.08),
        ], [
            branch("materials", [colour("diffuse", 0.3, 0.85, 1.0), colour("emmisive", 0.15, 0.5, 0.7)]),
        ]), [("particles", [3301])]), PARTICLES_TAG),
        tagged(component("ParticleRendererInstanced", 36, "Shards", -300, 1300, [3601], branch("Shards", [f("size", 1.5)], [
            branch("materials", [colour("diffuse", 1.0, 0.2, 0.55), f("roughness", 0.4)]),
        ]), [("particles", [3301])]), PARTICLES_TAG),
        # The cube's mesh mirrored at a level plane above it: the copy, drawn small, floats in the
        # break beside the cube.
        component("GeometryMirror", 37, "Mirror", -900, 1400, [3701, 3702], branch("Mirror", [
            f3("Position", 0.0, MIRROR_PLANE_Y, 0.0), f3("Rotation", 0.0, 0.0, 0.0),
            resource("Object", "scene.gltf/mesh/1/Cube", 5),
        ])),
        component("Meshrenderer", 38, "Mirrored Cube", -600, 1400, [3801], branch("Mirrored Cube", [
            f3("scale", MIRRORED_SCALE, MIRRORED_SCALE, MIRRORED_SCALE), f3("rotation", 0, 30, 0),
            f3("position", *MIRRORED_AT), boolean("shadow cast", True), boolean("shadow receive", True),
            resource("object", "geometrymirrorfx/Mirror/Object", 5),
        ], [branch("materials", [], [branch("Material 0", [colour("diffuse", 0.85, 0.2, 0.8),
                                                          f("roughness", 0.35)])])]), [("obj", [3701])]),
        # A ray-marched sphere on a block of ground, growing through the break.
        component("RaymarchProcedural", 39, "Marcher", -600, 1500, [3901], branch("Marcher", [
            f3("Position", *MARCHER_AT), f3("Rotation", 0, -25, 0), f3("Scale", MARCHER_SIZE, MARCHER_SIZE, MARCHER_SIZE),
            keyed(f("Param1", 0.0), 39, 1),
        ], [branch("materials", [], [branch("Material 0", [colour("diffuse", 0.95, 0.85, 0.2),
                                                          f("roughness", 0.3)])])])),
        # A shadow map taken from above the cube, read by the light-instancing node: it lays beads of
        # light along the edge of the capture's mask, so they ring the cube's top. The particles are
        # left out of the map ("excluded tags"): they would scatter beads wherever they pass.
        component("ShadowmapCapture", 40, "Capture", -600, 1600, [4001, 4002, 4003, 4004], branch("Capture", [
            enum("type", 0), integer("resolution", CAPTURE_RESOLUTION), f3("position", *CAPTURE_AT),
            f3("rotation", 90, 0, 0), f("near", 0.5), f("far", CAPTURE_FAR), f("fov", CAPTURE_FOV),
            text("excluded tags", PARTICLES_TAG),
        ])),
        component("InstancingLight", 41, "Rim", -900, 1600, [4101], branch("Rim", [
            integer("replicas", 192), f("surface distance", 0.0), f("seed", 50.0),
            boolean("modulate size by mask", True), boolean("only on mask edge", True),
        ]), [("fx_ent", [4001])]),
        # The beads: small spheres that glow lime green, one at each place the rim node lays out.
        primitive(42, "Beads", -600, 1700, [
            enum("type", 9), f("radius 1", BEAD_RADIUS), integer("subdivisions 1", 1), f3("position", 0, 0, 0),
            boolean("shadow cast", False),
        ], [colour("diffuse", 0.45, 1.0, 0.25), colour("emmisive", 0.45, 1.0, 0.25), f("emissive factor", 1.5),
            f("roughness", 0.4)], [("inst", [4101])]),
    ]
    assert grid_extent > 0
    return {"components": components}


# ---- the timeline ---------------------------------------------------------------------------------


def track(cid, index, keys, spherical=False, linear=False, interpolated=True):
    """keys: (frame, value) pairs; a value is a number or up to four numbers."""
    out = []
    for frame, value in keys:
        v = list(value) if isinstance(value, (list, tuple)) else [value]
        v = [float(c) for c in v] + [0.0] * (4 - len(v))
        out.append({"frame": int(frame), "v0": v[0], "v1": v[1], "v2": v[2], "v3": v[3]})
    return {"active": True, "interpolated": interpolated, "keyframes": out, "linear": linear,
            "spherical": spherical, "uuid": uuid_of(cid, index)}


# The camera's stops: (frame, eye, what it looks at). Each section's middle is framed exactly
# (a cubic track passes through its keys); the keys between make the flight.
CAMERA_STOPS = [
    (0, (7.0, 5.5, -10.0), (0.0, 0.8, 0.0)),
    (seconds(8), (4.2, 2.6, -6.2), (0.0, 0.7, 0.3)),
    (seconds(16), (5.8, 4.5, -3.0), (2.0, 0.5, 2.0)),
    (seconds(24), (GRID_AT[0] - 0.8, 6.8, GRID_AT[2] - 4.2), (GRID_AT[0] - 1.4, 0.3, GRID_AT[2] + 0.4)),
    (seconds(32), (1.0, 3.5, -5.0), (-2.0, 1.0, -1.0)),
    (seconds(40), (-0.6, 2.4, -6.8), (ORB_AT[0], 1.4, ORB_AT[2])),
    (seconds(48), (3.0, 3.0, -7.5), (0.0, 1.5, 1.0)),
    (seconds(56), (4.5, 2.2, -7.0), (0.0, 1.6, 1.5)),
    (seconds(64), (6.5, 5.0, -6.0), (0.0, 1.0, 0.5)),
    (seconds(72), (0.0, 6.5, -9.5), (0.0, 0.8, 0.5)),
    (seconds(80), (-6.0, 4.0, -7.0), (0.0, 1.0, 0.5)),
    (seconds(88), (-3.0, 6.0, -11.0), (0.0, 1.2, 1.0)),
    (SHOW_END, (0.0, 9.0, -14.0), (0.0, 1.0, 1.0)),
]


def focus_point(eye, at):
    """The depth of field's "Focus Point" that keeps `at` sharp seen from `eye` (it lies on the
    view axis, so its depth is its distance)."""
    return round(math.dist(eye, at) / FAR, 5)


def section_keys(levels, ramp=100):
    """A level per section (six numbers), changing over `ramp` frames at each section's start."""
    keys = [(0, levels[0])]
    for i in range(1, 6):
        if levels[i] != levels[i - 1]:
            keys += [(i * SECTION - ramp, levels[i - 1]), (i * SECTION, levels[i])]
    keys.append((SHOW_END, levels[5]))
    return keys


def beat_pulse(spans, high, low, calm):
    """`calm` outside `spans` ((first, last) frame pairs); inside them `high` on every beat, falling
    to `low` 20 frames on."""
    keys = [(0, calm)]
    for first, last in spans:
        keys.append((first - 1, calm))
        for frame in range(first, last, BEAT):
            keys += [(frame, high), (frame + 20, low)]
        keys.append((last, calm))
    keys.append((SHOW_END, calm))
    return keys


def build_sample_tracks():
    eyes = [(frame, eye) for frame, eye, _ in CAMERA_STOPS]
    turns = [(frame, look_at_degrees(eye, at)) for frame, eye, at in CAMERA_STOPS]
    step = lambda keys: [(k, v) for k, v in keys]  # noqa: E731
    return [
        {"uuid": uuid_of(1), "cvars": [
            # Voxel light and fog in the break.
            track(1, 1, section_keys([0.0, 0.0, 0.0, 1.0, 0.3, 0.0]), linear=True),
            track(1, 2, section_keys([0.0, 0.0, 0.0, 0.8, 0.0, 0.0]), linear=True),
            track(1, 3, [(0, (0.22, 0.22, 0.26, 1.0))]),
            track(1, 4, [(0, (0.08, 0.08, 0.1, 1.0))]),
        ]},
        {"uuid": uuid_of(2), "cvars": [track(2, 1, eyes), track(2, 2, turns, spherical=True)]},
        {"uuid": uuid_of(4), "cvars": [track(4, 1, [(0, 0.06)]), track(4, 2, [(0, 0.85)])]},
        {"uuid": uuid_of(3), "cvars": [
            track(3, 1, [(0, (1.0, 0.92, 0.8, 0.0)), (PART_A, (1.0, 0.85, 0.7, 0.0)), (PART_B, (0.8, 0.7, 1.0, 0.0)),
                         (BREAK, (0.4, 0.5, 0.9, 0.0)), (DROP, (1.0, 0.6, 0.4, 0.0)), (OUTRO, (1.0, 0.92, 0.8, 0.0)),
                         (SHOW_END, (0.6, 0.6, 0.7, 0.0))]),
            track(3, 2, step(section_keys([100.0, 120.0, 90.0, 30.0, 140.0, 80.0])), linear=True),
        ]},
        # The twist (degrees a unit along the ring): sweeping in the first part, back and forth later.
        {"uuid": uuid_of(12), "cvars": [track(12, 1, [(0, 0.0), (PART_A, 3.0), (PART_A + SECTION // 2, 10.0),
                                                      (PART_B, 5.0), (BREAK, -10.0), (DROP, 8.0), (OUTRO, -6.0),
                                                      (SHOW_END, 0.0)], linear=True)]},
        # The glow's strength: calm in the intro, the first part, the break and the outro; a pulse
        # on every beat in the second part and the drop.
        {"uuid": uuid_of(19), "cvars": [track(19, 1, beat_pulse([(PART_B, BREAK), (DROP, OUTRO)], 2.5, 0.9, 0.5),
                                              linear=True)]},
        {"uuid": uuid_of(21), "cvars": [
            track(21, 1, section_keys([0.0, 0.0, 300.0, 0.0, 350.0, 0.0], ramp=1), linear=True)]},
        {"uuid": uuid_of(24), "cvars": [
            track(24, 1, section_keys([0.0, 0.0, 0.0, 60.0, 40.0, 0.0]), linear=True)]},
        {"uuid": uuid_of(25), "cvars": [track(25, 1, [(0, 0.0), (SHOW_END, 60.0)], linear=True)]},
        {"uuid": uuid_of(27), "cvars": [
            # In the drop the far background softens; what stands near the focus stays sharp. The
            # circle of confusion is a thin lens's: "Focus Scale" x far x |1 / focus - 1 / depth|,
            # 0.6 of the largest blur on the sky and a fifth of it on the floor's far edge.
            track(27, 1, section_keys([0.0, 0.0, 0.0, 0.0, 0.06, 0.0]), linear=True),
            track(27, 2, [(frame, focus_point(eye, at)) for frame, eye, at in CAMERA_STOPS])]},
        # The drop's beat: a zoom on every beat; the colours stay together.
        {"uuid": uuid_of(32), "cvars": [
            track(32, 1, beat_pulse([(DROP, OUTRO)], (1.15, 1.15), (1.05, 1.05), (1.0, 1.0)), linear=True),
            track(32, 2, section_keys([0.0, 0.0, 0.0, 0.0, 0.0, 0.0]), linear=True)]},
        {"uuid": uuid_of(34), "cvars": [
            track(34, 1, section_keys([0.0, 0.0, 0.0, 0.0, 400.0, 0.0], ramp=1), linear=True)]},
        # The ray-marched sphere grows through the break.
        {"uuid": uuid_of(39), "cvars": [
            track(39, 1, [(0, 0.0), (BREAK, 0.0), (DROP, 3.0), (SHOW_END, 3.0)], linear=True)]},
        {"uuid": uuid_of(28), "cvars": [
            track(28, 1, section_keys([0.0, 0.0, 0.5, 0.0, 0.0, 0.0]), linear=True)]},
        {"uuid": uuid_of(29), "cvars": [
            track(29, 1, section_keys([1.0, 1.1, 1.0, 1.4, 1.2, 0.9]), linear=True)]},
    ]


def sequencer_file(components):
    """The sample's timeline file (the titles keep their own, written by make_titles.py)."""
    return make_titles.timeline_file(components)


# ---- the sky -------------------------------------------------------------------------------------
SKY_NAME, SKY_FILE = "sample sky", "projects/sample/sky.hdr"


def sky_colour(elevation):
    """Linear RGB of the sky panorama at an elevation in degrees: a deep blue overhead, a warm
    bright horizon and a dim brown ground below it."""
    zenith, horizon, ground = (0.18, 0.32, 0.75), (1.0, 0.78, 0.55), (0.22, 0.18, 0.15)
    if elevation >= 0.0:
        t = min(elevation / 60.0, 1.0) ** 0.6
        return tuple(horizon[i] + (zenith[i] - horizon[i]) * t for i in range(3))
    t = min(-elevation / 10.0, 1.0)
    return tuple(horizon[i] + (ground[i] - horizon[i]) * t for i in range(3))


def rgbe(colour):
    v = max(colour)
    if v < 1e-32:
        return bytes(4)
    m, e = math.frexp(v)
    scale = m * 256.0 / v
    return bytes([int(c * scale) for c in colour] + [e + 128])


def sky_hdr(width=64, height=32):
    """The sky as a Radiance picture (an equirectangular panorama, flat scanlines)."""
    header = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (height, width)
    rows = []
    for y in range(height):
        elevation = 90.0 - 180.0 * (y + 0.5) / height
        rows.append(rgbe(sky_colour(elevation)) * width)
    return header + b"".join(rows)


def build_resources():
    return {"scene_uri_resources": [
        {"load_on_startup": True, "name": "sample scene", "path": "projects/sample/scene.gltf"}],
        "envmap_resources": [{"name": SKY_NAME, "path": SKY_FILE}]}


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    assets = sys.argv[1] if len(sys.argv) > 1 else "assets"
    folder = os.path.join(assets, "projects", "sample")
    os.makedirs(folder, exist_ok=True)
    gltf, blob = build_gltf([
        ("Floor", "floor", (0.7, 0.72, 0.75), *floor_mesh(8.0)),
        ("Cube", "cube", (0.9, 0.9, 0.9), *cube_mesh(1.0)),
    ])
    write(os.path.join(folder, "scene.gltf"), json.dumps(gltf, indent=2, sort_keys=True) + "\n")
    with open(os.path.join(folder, "scene.bin"), "wb") as out:
        out.write(blob)
    with open(os.path.join(folder, "sky.hdr"), "wb") as out:
        out.write(sky_hdr())
    write(os.path.join(folder, "resources.json"), json.dumps(build_resources(), indent=4, sort_keys=True))
    write(os.path.join(folder, "graph.json"), json.dumps(build_graph(), indent=2, sort_keys=True))
    write(os.path.join(folder, "sequencer.json"),
          json.dumps(sequencer_file(build_sample_tracks()), indent=2, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
