#pragma once
// The geometry mirror node ("GeometryMirror", shown as "Geometry: Mirror"): publishes on "obj" a
// new object holding its source object's geometry reflected at a plane. The plane passes through
// the node's position; its normal is the node's rotated Y axis (the second column of the world
// matrix, not normalised).
//
// The output geometry is allocated on the CPU with room to spare ("Geometry Overprovisioning")
// at every refresh; its vertices, triangles and information block are written on the GPU by
// "shaders/geometry/geometry_mirror.comp" in the Geometry pass of a frame in which the node is
// processed and what they are made from changed since they were written: the plane, the output,
// the source's counts, or any of its buffers (each buffer's identity and recorded writes, which
// uploads, fills and skinning count). Capacities bound what the program writes; the actual counts
// live only in the output's information block (GeometryUpdate never writes it). Main thread only.
#include <cstdint>
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/common/transform_variables.h"

struct Geometry;
struct Object;
struct ObjectResource;
struct ResourceSet;
struct ShaderProgram;

// Puts the class's create function into the component registry.
void install_geometrymirrorfx();

// The 32-byte block bound inline as "GeometryMirrorParamsBuffer".
struct GeometryMirrorParams {
  float normal[3] = {};          // second column of the world matrix
  float offset = 0.0f;           // dot(normal, translation)
  uint32_t surfaceCapacity = 0;  // triangles output surface `surfaceIndex` holds
  uint32_t vertexCapacity = 0;   // vertices the output holds
  uint32_t surfaceCount = 0;     // source surfaces
  uint32_t surfaceIndex = 0;
};
static_assert(sizeof(GeometryMirrorParams) == 32, "GeometryMirrorParams is a 32-byte block");

// The block for surface `surface` of `output` mirrored at the plane of `world`.
GeometryMirrorParams geometryMirrorParams(const Matrix& world, const Geometry* source, const Geometry* output,
                                          uint32_t surface);
// The binding set of one surface's dispatch: the source under "In" names, the output under "Out"
// names (the shared dummy buffer under the optional built-in names either lacks), the two index
// buffers and the block.
void geometryMirrorBindSurface(const Geometry* source, const Geometry* output, uint32_t surface,
                               const GeometryMirrorParams* params, ResourceSet* set);

class geometrymirrorfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 82;
  // Work groups per source surface, whatever its size (the program strides over the triangles).
  static constexpr uint32_t kDispatchGroups = 128;
  static const char* const kMirroringTypeOptions[3];     // null-terminated
  static const char* const kOverprovisioningOptions[5];  // null-terminated

  static EngineComponent* Create(const std::string& name);
  explicit geometrymirrorfx(const std::string& name);
  ~geometrymirrorfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int) override { Refresh(); }
  void InputDisconnected(int) override { Refresh(); }
  void VariablesLoaded() override { Refresh(); }
  void InputChanged(int) override { Refresh(); }
  // Refreshes for "Object" and "Geometry Overprovisioning" only.
  void VariableChanged(Cvar* variable) override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // The mirrored copy follows the plane (the node's matrix and variables) and the source, which
  // stays while no skinning moves it (a linked source answers for itself).
  bool PublishesFromVariables() override;
  void NameChanged() override;
  // An exported node is processed every frame.
  bool IsProcessedOnDemand() override { return !(exportOutput.value[0] > 0.5f); }

  // The linked record's object (first link of "obj"), else the object resource "Object" names.
  Object* ResolveSourceObject();
  // Replaces the output geometry and object with ones sized for `source` (null: none) and tells
  // the consumers of "obj".
  void AllocateOutput(Geometry* source);
  // AllocateOutput of the resolved object's geometry, then the record is published on "obj".
  void Refresh();
  // "Rotation" (Euler degrees) with "Position" as translation, no scale.
  Matrix ComputeLocalMatrix() const { return transform.LocalMatrix(); }
  // The registration's callback: the dispatches, in the Geometry pass only, when the output is
  // not already what they would write.
  void Generate(Matrix const* world, Renderer::Pass pass);
  // What the dispatches for `surfaces` surfaces of `source` at the plane of `world` are made from
  // (never 0).
  uint64_t GenerationKey(const Matrix& world, const Geometry* source, uint32_t surfaces) const;

  // 1.25, 2, 3 or 5 for the options in order (1 for anything else).
  static float OverprovisioningFactor(float value);
  // The vertices an output for `source` holds at `factor`.
  static uint32_t OutputVertexCount(const Geometry* source, float factor);
  // The triangles output surface `surface` is reserved for.
  static uint32_t OutputSurfaceTriangles(const Geometry* source, uint32_t surface, float factor);
  // The shared program, from the program library (never null).
  static ShaderProgram* Program();

  // Variables, in registration order below the node's branch.
  Cvar mirroringType, exportOutput, overprovisioning, position, rotation, objectName;
  TransformVariables transform{&position, &rotation, nullptr};

  Geometry* outputGeometry = nullptr;  // owned
  Object* outputObject = nullptr;      // owned; around outputGeometry
  ObjectResource* record = nullptr;    // "geometrymirrorfx/{name}/Object" on "obj"
  CvarTreeNode* tree = nullptr;
  OutputPin* objOut = nullptr;
  InputPin* objIn = nullptr;
  uint32_t dispatchedSurfaces = 0;  // surfaces dispatched by the last Generate (0: output kept)
  uint64_t generatedKey = 0;        // GenerationKey of the output's contents; 0: none written
  uint32_t outputGeneration = 0;    // outputs allocated so far

 private:
  void releaseOutput();
  // The mirrored bounds and the editor's shapes (every Generate of the Geometry pass).
  void registerDebugShapes(Matrix const* world, const Object* sourceObject);
  std::string recordName() const;
};
