// The area table of geometry instancing: written once a generation by
// geometry_instancing_areas.comp, read by every invocation of geometry_instancing.comp.
//
// The source's faces are numbered 0 .. faces - 1 across its surfaces (surface s holds the
// partition faces surface_first_face[s] .. + its count, numbered from surface_start[s]). They are
// grouped into `entries` runs of `chunk` consecutive faces (chunk 1 while the faces fit the
// table); cdf[e] is the summed weight (area, or 0 below the minimum face size) of runs 0 .. e,
// and `total` that of all. A placement draws a number in [0, total), finds its run by binary
// search and walks the run's faces.

#ifndef INSTANCING_GEOMETRY_INSTANCING_AREAS_GLSL
#define INSTANCING_GEOMETRY_INSTANCING_AREAS_GLSL

#ifndef GEOMETRY_AREAS_ACCESS
#define GEOMETRY_AREAS_ACCESS readonly
#endif

const uint kGeometryAreaMaxSurfaces = 256u;

layout(std430) GEOMETRY_AREAS_ACCESS buffer GeometryInstancingAreas {
  uint faces;
  uint chunk;
  uint entries;
  uint surface_count;
  float total;
  uint reserved0;
  uint reserved1;
  uint reserved2;
  uint surface_first_face[256];
  uint surface_start[260];
  float cdf[];
} areas;

// The partition face of the source's k-th face (k below `faces`).
uint geometryAreaFace(uint k) {
  uint lo = 0u, hi = areas.surface_count;  // the surface holding k: start[s] <= k < start[s + 1]
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (areas.surface_start[mid] <= k) lo = mid;
    else hi = mid;
  }
  return areas.surface_first_face[lo] + (k - areas.surface_start[lo]);
}

#endif  // INSTANCING_GEOMETRY_INSTANCING_AREAS_GLSL
