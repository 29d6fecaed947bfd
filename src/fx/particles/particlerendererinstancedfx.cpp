// The instanced particle renderer.
#include "fx/particles/particlerendererinstancedfx.h"

#include "engine/graph/registry.h"
#include "engine/renderer/material_slot.h"

void install_particlerendererinstancedfx() {
  component_registry_install(particlerendererinstancedfx::kTypeIndex, &particlerendererinstancedfx::Create);
}

EngineComponent* particlerendererinstancedfx::Create(const std::string& name) {
  return new particlerendererinstancedfx(name);
}

// The tetrahedron geometry is drawn by the "flat_cube_instancing" program, one instance per live
// particle.
particlerendererinstancedfx::particlerendererinstancedfx(const std::string& name)
    : ParticleRendererNode(kTypeIndex, name, "flat_cube_instancing", particleRendererTetrahedron(), false,
                           kMaterialSlotShowTerminateRaytracing) {}

// Only depth is changed here; culling and blending stay as currentRenderState() leaves them.
// Writing depth lets these opaque tetrahedra hide what lies behind them and record occlusion in
// the shadow maps.
RenderState particlerendererinstancedfx::State() const {
  RenderState state = currentRenderState();
  state.depthWrite = 1;
  state.depthTest = 1;
  return state;
}
