#pragma once
// The instanced particle renderer ("ParticleRendererInstanced", shown as "Particle Renderer:
// Instanced"): an opaque tetrahedron 0.2 tall per live particle of the linked containers, drawn
// with "flat_cube_instancing" into the G-buffer and into every shadow map, so particles cast
// shadows. "size" scales the tetrahedra. The shared behaviour is ParticleRendererNode's
// (particle_renderer.h). Main thread only.
#include <string>

#include "fx/particles/particle_renderer.h"

// Puts the class's create function into the component registry.
void install_particlerendererinstancedfx();

class particlerendererinstancedfx : public ParticleRendererNode {
 public:
  static constexpr int kTypeIndex = 16;

  static EngineComponent* Create(const std::string& name);
  explicit particlerendererinstancedfx(const std::string& name);

  bool DrawsIn(Renderer::Pass pass) const override { return pass == Renderer::Deferred || pass == Renderer::Shadowmap; }
  // Depth written and tested.
  RenderState State() const override;
  const char* ClassName() const override { return "particlerendererinstancedfx"; }
};
