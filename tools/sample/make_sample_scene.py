#!/usr/bin/env python3
"""Writes the bundled sample show's scene: our own meshes and the project files that show them.

    python3 tools/sample/make_sample_scene.py [assets folder, default: assets]

Writes into <assets>/projects/sample:
  scene.gltf, scene.bin  a floor plane (mesh 0 "Floor") and a cube (mesh 1 "Cube"), both with
                         normals, each with a material of its own
  resources.json         the glTF file as a scene resource loaded at start-up, so its meshes are
                         the object resources "scene.gltf/mesh/0/Floor" and "scene.gltf/mesh/1/Cube"
  graph.json             a scene player fed by a camera, a shadow-casting spot light and three
                         mesh renderers (the floor and two cubes, the larger one painted by a
                         material node), shown through an image output node

The timeline (sequencer.json) already gives the sample one range over the whole show. Python 3
standard library only; the output is the same on every run.
"""
import json
import math
import os
import struct
import sys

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


def component(type_name, cid, name, x, y, outputs, variables=None, inputs=None):
    out = {"type": type_name, "id": cid, "name": name, "parent_id": 0,
           "visual": {"position": {"x": float(x), "y": float(y)}},
           "outputs": [{"id": o} for o in outputs]}
    if inputs:
        out["inputs"] = [{"name": pin, "outputs": links} for pin, links in inputs]
    if variables is not None:
        out["variables"] = variables
    return out


def mesh_renderer(cid, name, x, y, entity, obj, position, rotation, scale, slot0):
    return component("Meshrenderer", cid, name, x, y, [entity], branch(name, [
        f3("scale", *scale), f3("rotation", *rotation), f3("position", *position),
        boolean("shadow cast", True), boolean("shadow receive", True),
        resource("object", obj, 5),
    ], [branch("materials", [], [branch("Material 0", slot0)])]))


def build_graph():
    eye, target = (5.5, 4.5, -7.5), (0.0, 0.8, 0.0)
    light_at, light_target = (-3.5, 8.0, -2.5), (0.5, 0.0, 0.5)
    # Output ids: the scene player's five outputs then its entity pin; a light's, camera's and
    # output node's own pin then the entity pin where the node has a transform.
    player, camera, light = [101, 102, 103, 104, 105, 106], [201, 202], [301, 302]
    floor, cube, small, material, output = [401], [501], [601], [701], [801]
    components = [
        component("Sceneplayer", 1, "Sceneplayer", 0, 0, player, branch("Sceneplayer", [
            # Camera 0 is the player's own; 1 is the first linked camera node.
            f("camera_idx", 1.0), f("far", 100.0),
            colour("ambient", 0.08, 0.08, 0.1), colour("fill", 0.03, 0.03, 0.04),
        ], [
            # The player's camera controller follows the linked camera instead of flying free.
            branch("controller", [boolean("detached", False)]),
        ]), [("fx", [light[0], floor[0], cube[0], small[0]]), ("cmr", [camera[0]])]),
        component("Camera", 2, "Camera", -300, -150, camera, branch("Camera", [
            f("FOV", 50.0), f("Near", 0.1), f("Far", 100.0),
            f3("Position", *eye), f3("Rotation", *look_at_degrees(eye, target)),
        ])),
        component("Light", 3, "Spot", -300, -50, light, branch("Spot", [
            enum("type", 1), enum("shadowmap resolution", 1), boolean("shadowcasting", True),
            f3("position", *light_at), f3("rotation", *look_at_degrees(light_at, light_target)),
            colour("color", 1.0, 0.92, 0.8, 0.0), f("intensity", 100.0), f("range", 40.0), f("range near", 0.5),
            f("fov", 60.0),
        ])),
        mesh_renderer(4, "Floor", -300, 50, floor[0], "scene.gltf/mesh/0/Floor", (0, 0, 0), (0, 0, 0), (1, 1, 1),
                      [colour("diffuse", 0.7, 0.72, 0.75), f("roughness", 0.8)]),
        mesh_renderer(5, "Cube", -300, 150, cube[0], "scene.gltf/mesh/1/Cube", (0, 1, 0), (0, 20, 0), (1, 1, 1),
                      [resource("Material Override", "Material Nodes/Painted", 17)]),
        mesh_renderer(6, "Cube Small", -300, 250, small[0], "scene.gltf/mesh/1/Cube", (2.2, 0.5, -1.6), (0, -35, 0),
                      (0.5, 0.5, 0.5), [colour("diffuse", 0.25, 0.55, 0.9), f("roughness", 0.35)]),
        component("Material", 7, "Painted", -600, 150, material, branch("Painted", [
            colour("diffuse", 0.95, 0.45, 0.12), f("roughness", 0.4), f("metalness", 0.0),
        ])),
        component("OutputBuffer", 8, "Output", 300, 0, output, branch("Output", []), [("img", [player[0]])]),
    ]
    return {"components": components}


def build_resources():
    return {"scene_uri_resources": [
        {"load_on_startup": True, "name": "sample scene", "path": "projects/sample/scene.gltf"}]}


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
    write(os.path.join(folder, "resources.json"), json.dumps(build_resources(), indent=4, sort_keys=True))
    write(os.path.join(folder, "graph.json"), json.dumps(build_graph(), indent=2, sort_keys=True))


if __name__ == "__main__":
    main()
