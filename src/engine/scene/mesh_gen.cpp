// The procedural mesh generators and the shared random state.
#include "engine/scene/mesh_gen.h"

#include "engine/scene/geometry.h"

SharedRandomState sharedRandomState;

uint32_t sharedRandomNext() {
  SharedRandomState& s = sharedRandomState;
  uint32_t t = s.x ^ (s.x << 16);
  t ^= t >> 5;
  t ^= t << 1;
  s.x = s.y;
  s.y = s.z;
  s.z = t ^ s.x ^ s.y;
  return s.z;
}

Geometry* meshGenTorus(float, float, int, int) { return nullptr; }
Geometry* meshGenCube(float, int) { return nullptr; }
Geometry* meshGenCubeSplitFaces(float, int) { return nullptr; }
Geometry* meshGenCubeBevel(float, float, int) { return nullptr; }
Geometry* meshGenCubeZSeparate(float, int, int) { return nullptr; }
Geometry* meshGenPlane(float, int, bool, int) { return nullptr; }
Geometry* meshGenInfinitePlane(float) { return nullptr; }
Geometry* meshGenTriangleCloud(float, float, int, int) { return nullptr; }
