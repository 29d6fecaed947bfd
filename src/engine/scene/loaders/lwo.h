#pragma once
// LightWave objects (and any other mesh file assimp reads) as one Object with one Geometry.
struct Object;

// The file (relative to the asset base) imported through assimp: one surface per imported mesh,
// "VTXNormals", "VTXCoords" and, when any mesh has colours, "VTXAlbedo". Normals are computed
// when no mesh has them; faces of fewer than three indices (points, lines) are skipped.
//
// Null, with the path and the reason logged, when the file cannot be read (missing, a folder, a
// FIFO), is empty, holds no triangle, assimp does not import it, the imported scene is unsound (no root node, no
// mesh, faces naming vertices that are not there, positions that are not finite), assimp crashes
// or hangs on it, or the geometry cannot be made. The import runs in a child process, so what
// assimp does with a hostile file never ends this one.
Object* entLoadLWO(const char* path);
// Starts the file's import ahead on the current prefetch (engine/scene/loaders/asset_prefetch.h)
// for an entLoadLWO of the same path that follows: read and child process started on the main
// thread when its turn comes, the answer collected on a worker. Nothing without a current
// prefetch.
void entPrefetchLWO(const char* path);

// Seconds an import may take before its process is ended and the file refused (tests lower it).
extern int lwoImportTimeoutSeconds;
