// The blended particle renderer.
#include "fx/particles/particlerendererblendedfx.h"

#include "engine/graph/registry.h"
#include "engine/scene/geometry.h"

void install_particlerendererblendedfx() {
  component_registry_install(particlerendererblendedfx::kTypeIndex, &particlerendererblendedfx::Create);
}

EngineComponent* particlerendererblendedfx::Create(const std::string& name) {
  return new particlerendererblendedfx(name);
}

particlerendererblendedfx::particlerendererblendedfx(const std::string& name)
    : ParticleRendererNode(kTypeIndex, name, "flat_quad_instancing", GeometryCreateQuad(1, 1), true, 0) {}

// Starts from the current render state and overrides only these fields. cull 2 disables culling,
// and blending is one, one, add. Depth is tested, so opaque geometry still hides particles, but
// never written, so the additive quads never hide one another.
RenderState particlerendererblendedfx::State() const {
  RenderState state = currentRenderState();
  state.cull = 2;
  state.srcBlend = 1;
  state.dstBlend = 1;
  state.blendOp = 1;
  state.depthWrite = 0;
  state.depthTest = 1;
  return state;
}
