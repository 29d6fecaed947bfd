#pragma once
// The separate node ("GeometrySeparate", shown as "Geometry: Separate"): copies an object's
// geometry so that every triangle stands alone with three vertices of its own, and gives every
// triangle a face value: its distance in steps over shared edges from the nearest seed triangle
// (triangle 0 and the triangles with a bright vertex colour), and the edge it was reached through.
// The value is stored per vertex in "VTXTweenIdx" and colours the triangles. Three modifier
// records unfold the separated triangles ring by ring in the renderers that link them: a vertex
// modifier on "vm" and two modifier factors (face distance on "mf1", per-face unwrap progress on
// "mf2"), all three from "shaders/vertex_modifiers/face_unwrap_modifier.glsl".
//
//   face values ...... geometrySeparateFaceValues: adjacency, seeds, the ring search
//   colours .......... geometrySeparateColorMap, geometrySeparateFaceColor
//   output ........... geometrySeparateBuild: the unwelded copy with "VTXTweenIdx"
//   the node ......... geometryseparatefx
//
// Main thread only; a rebuild runs inside the notification or variable change that asks for it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"

struct Geometry;
struct GpuBuffer;
struct ModifierResource;
struct Object;
struct ObjectResource;

// ---- face values ---------------------------------------------------------------------------------

// A face value: the distance in bits 2 and up, the entry edge in bits 0 and 1 (0: vertex 0 to 1,
// 1: vertex 1 to 2, 2: vertex 2 to 0; seeds carry 2).
inline constexpr uint32_t kSeparateSeedValue = 2;
inline constexpr uint32_t faceValueDistance(uint32_t value) { return value >> 2; }
inline constexpr uint32_t faceValueEdge(uint32_t value) { return value & 3u; }
// The largest distance a face value holds; piece start distances beyond it are cut to it.
inline constexpr uint32_t kSeparateMaxDistance = 0x3fffffffu;

// The face value of each of `triangleCount` triangles (three indices each). Triangles share an
// edge only when they share both vertex indices. Seeds: triangle 0, and with `albedo` (three
// floats a vertex, `albedoVertices` readable) every triangle with a vertex colour longer than
// 0.95. Each step reaches the unvalued neighbours of the frontier; a triangle's parent is its
// valued neighbour of least distance (edges 0, 1, 2 in order, the lowest triangle index first on
// an edge, the first found winning ties). When a piece is done, the lowest unvalued triangle
// starts the next at distance k x `separation` (k = 1, 2, ...; a negative separation counts as 0).
std::vector<uint32_t> geometrySeparateFaceValues(const uint32_t* indices, uint32_t triangleCount, const float* albedo,
                                                 uint32_t albedoVertices, int separation);

// ---- colours -------------------------------------------------------------------------------------

// The Turbo colour map (polynomial approximation), x clamped to 0..1.
void geometrySeparateColorMap(float x, float rgb[3]);
// The map's coordinate of a face value: fract(distance x 0.0731).
float geometrySeparateColorCoordinate(uint32_t faceValue);

// ---- output --------------------------------------------------------------------------------------

// The separated copy of `source`, owned by the caller and not yet uploaded: three fresh vertices a
// triangle over all surfaces ("VTXCoords", "VTXNormals" computed from the faces, "VTXAlbedo" the
// colour of the face value, "VTXTweenIdx" the face value), one output surface per source surface.
// Face values come from the first surface; triangle k of a later surface takes the value of the
// first surface's triangle k (0 past its end). `faceValues`, when given, receives the first
// surface's values. Null for a null source.
Geometry* geometrySeparateBuild(const Geometry* source, int separation, std::vector<uint32_t>* faceValues = nullptr);

// ---- the node ------------------------------------------------------------------------------------

// Puts the class's create function into the component registry.
void install_geometryseparatefx();

class geometryseparatefx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 83;
  // Bytes of the three parameter blocks as written. Each buffer is rounded up to 16 bytes, the
  // smallest std140 block that holds the parameter struct.
  static constexpr uint32_t kVmBlockSize = 16;   // 0 unwrap factor, 4 face stretching, 8 unwrap spacing
  static constexpr uint32_t kMf1BlockSize = 4;   // 0 "Modifier Function" (int)
  static constexpr uint32_t kMf2BlockSize = 12;  // 0 "Modifier Function" (int), 4 unwrap factor, 8 unwrap spacing
  static constexpr const char* kClassName = "geometryseparatefx";

  static EngineComponent* Create(const std::string& name);
  explicit geometryseparatefx(const std::string& name);
  ~geometryseparatefx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  void InputConnected(int) override { Refresh(); }
  void InputDisconnected(int) override { Refresh(); }
  void InputChanged(int) override { Refresh(); }
  // Republishes the three modifier records, then refreshes.
  void VariablesLoaded() override;
  // Writes and uploads the three parameter blocks and republishes; no draw item.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // Refreshes for "Object" and "Mesh Piece Separation (%%)" only.
  void VariableChanged(Cvar* variable) override;
  // Refreshes for "Object"; always true.
  bool VariableResourceReplaced(Cvar* variable, Resource* previous, Resource* replacement) override;
  // An exported "obj" record follows the new name; the consumers of "obj" are told.
  void NameChanged() override;
  // False while "Export" is on: the node is then processed every frame.
  bool IsProcessedOnDemand() override;

  // The object of the first link of the "obj" input, else of the resource "Object" names.
  Object* ResolveSourceObject();
  // Replaces the output geometry and object with the separated copy of `source` (none: releases
  // them and withdraws the record), registers or withdraws the export, tells the consumers.
  void Rebuild(Object* source);
  // Resolve, rebuild, and put the "obj" record on its pin. A refresh that the consumers' answers
  // lead back into (a cycle through this node) does nothing.
  void Refresh();
  // The three blocks from the variables, into the buffers' host copies.
  void WriteBlocks();
  // Params and both snippets of each modifier record again.
  void Republish();
  // "{class}/{name}/Object" for the current node name.
  std::string ObjectRecordName() const;

  // Variables by branch: "Object", "Unwrap Modifier", "FaceIdx Modifier Factor (mf1)",
  // "Unwrap Factor Modifier Factor (mf2)".
  Cvar exportObject, objectName, pieceSeparation;
  Cvar unwrapFactor, faceStretching, unwrapSpacing;
  Cvar faceIdxFunction;
  Cvar unwrapFactorFunction;

  ObjectResource* objRecord = nullptr;  // "{class}/{name}/Object"; on "obj" from the first refresh
  ModifierResource* vmRecord = nullptr;
  ModifierResource* mf1Record = nullptr;
  ModifierResource* mf2Record = nullptr;
  GpuBuffer* vmParams = nullptr;
  GpuBuffer* mf1Params = nullptr;
  GpuBuffer* mf2Params = nullptr;
  OutputPin* objOut = nullptr;
  OutputPin* vmOut = nullptr;
  OutputPin* mf1Out = nullptr;
  OutputPin* mf2Out = nullptr;
  InputPin* objIn = nullptr;
  Geometry* geometry = nullptr;      // the separated copy; owned
  Object* object = nullptr;          // around it; owned
  std::vector<uint32_t> faceValues;  // of the last rebuild, first surface
  int rebuilds = 0;                  // how many rebuilds made a geometry (tests)
  CvarTreeNode* tree = nullptr;

 private:
  bool refreshing = false;
};
