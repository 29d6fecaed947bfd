#pragma once
// Helper meshes: small line lists that outline things without a surface of their own (the
// wireframe pass draws one per debug-draw entry). Each is a new, uploaded Geometry owned by the
// caller, with one copy, one empty surface and the attributes "VTXCoords", "VTXAlbedo" (RGB
// floats); vertices 2k and 2k + 1 are the ends of segment k.

struct Geometry;

// The twelve edges of the cube (-0.5, -0.5, -0.5) to (0.5, 0.5, 0.5): the square at z = -0.5,
// the square at z = 0.5, then the four edges between them; 24 white vertices.
Geometry* helperMeshCreateBox();
// A pyramid with its apex at the origin and a square base of side 1 at z = 1: the base square,
// then the four corners to the apex; 16 white vertices.
Geometry* helperMeshCreateFrustum();
// A cone in ten steps: base circle of radius 0.5 at z = 1 (green), tip circle of radius 0.0005 at
// z = 0 (white) and one side line per step; 60 vertices.
Geometry* helperMeshCreateCircles();
// Three circles of radius 0.5 about the origin, 64 segments each: xz plane (green), xy plane
// (blue), yz plane (red). 768 vertices, of which the last 384 stay at the origin.
Geometry* helperMeshCreateRings();
