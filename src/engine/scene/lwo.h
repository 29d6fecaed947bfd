#pragma once
// LightWave objects (and any other mesh file assimp reads) as one Object with one Geometry.
struct Object;

// The file (relative to the asset base) imported through assimp: one surface per imported mesh,
// "VTXNormals", "VTXCoords" and, when any mesh has colours, "VTXAlbedo". Normals are computed
// when no mesh has them; faces of fewer than three indices (points, lines) are skipped. Null
// when the file cannot be read, assimp does not import it or the geometry cannot be made.
Object* entLoadLWO(const char* path);
