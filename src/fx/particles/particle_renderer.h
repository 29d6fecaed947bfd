#pragma once
// What the instanced and blended particle renderers share: a built-in mesh of 128 copies of one
// small shape, a material derived from a built-in root with its slot under "materials", the
// material-table entry of the frame, and the draw of every linked container's particles, 128 per
// draw instance (the vertex stage picks particle i x 128 + copy, shaders/materials/
// particle_placement.glsl).
//
// Process collects the slot into the frame's material table (the bounded materialTableAppend: a
// full table leaves the node without an entry and it draws nothing that frame, reporting
// status 1) and pushes one pass registration (identity matrix, kind 1) whose callback is Draw.
// Draw, in the passes the class allows: for each "particles" link in order, the container behind
// it is stepped (UpdateForRendering(false)) and its slots drawn in one indexed draw of
// ceil(slots / 128) instances; the vertex stage leaves out slots past the container's buffers
// and particles that are not alive, so every live particle is drawn. Main thread only.
#include <cstdint>
#include <string>

#include "engine/api/render_context.h"
#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/render_registry.h"

struct Camera;
struct Geometry;
struct Material;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

class ParticleRendererNode : public EngineComponent {
 public:
  // Copies of the shape in the mesh, and particles per draw instance.
  static constexpr uint32_t kCopies = 128;
  // Status code of a frame whose material table had no room for the node.
  static constexpr int kStatusNoMaterialEntry = 1;

  // "InstancedMeshParamsBuffer", 12 bytes.
  struct MeshBlock {
    float size = 1.0f;
    int32_t copies = int32_t(kCopies);
    int32_t verticesPerCopy = 0;
  };
  static_assert(sizeof(MeshBlock) == 12, "the mesh block is 12 bytes");

  ~ParticleRendererNode() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  // The "child" and "entity" pins, no gizmo.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = r = s = nullptr;
    return true;
  }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int) override {}
  void InputChanged(int inputPinId) override;
  void RebuildDependencies() override {}
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // The registration's callback, drawing into the frame's `target` (nothing without one).
  void Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, GFXAPI::Framebuffer* target);
  // Steps the linked containers (each once a frame), when the G-buffer draw would draw them.
  void UpdateContainers();
  // Whether the class draws in `pass`.
  virtual bool DrawsIn(Renderer::Pass pass) const = 0;
  // The class's render state on top of the current one.
  virtual RenderState State() const = 0;
  // The class's name, as the timing scopes give it.
  virtual const char* ClassName() const = 0;

  // The mesh: `shape` cloned into 128 copies, uploaded. Takes `shape` over.
  static Geometry* BuildCopies(Geometry* shape);
  // The block for the mesh and the current "size".
  MeshBlock Block() const;

  Cvar size;  // "size"
  MaterialSlot slot;
  CvarTreeNode* tree = nullptr;
  CvarTreeNode* materialsBranch = nullptr;
  InputPin* objPin = nullptr;        // "obj": accepted, not drawn
  InputPin* particlesPin = nullptr;  // "particles"
  Geometry* mesh = nullptr;          // 128 copies of the shape
  Material* material = nullptr;      // derived from the class's root
  int materialIndex = 0;             // this frame's entry; 0 when the table had no room
  uint32_t drawsRecorded = 0;        // indexed draws recorded so far (for tests and tools)

 protected:
  // Builds the node: "size" (animatable when asked), the "materials" branch with the slot (reset
  // with `slotFlags`), the pins, the material derived from `rootMaterial`, and the mesh.
  ParticleRendererNode(int typeIndex, const std::string& name, const char* rootMaterial, Geometry* shape,
                       bool sizeAnimatable, int slotFlags);
};

// The built-in tetrahedron (apex at y = 1.333 x 0.15), with normals and white vertex colours.
Geometry* particleRendererTetrahedron();
