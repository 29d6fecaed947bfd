#pragma once
// The blended particle renderer ("ParticleRendererBlended", shown as "Particle Renderer:
// Blended"): a camera-facing unit quad per live particle of the linked containers, drawn with
// "flat_quad_instancing" in the Deferred pass only, added onto what is there (blending one, one,
// add; no culling; depth tested, not written), so particles brighten the picture where they are
// and hide nothing. "size" (animatable) scales the quads. The shared behaviour is
// ParticleRendererNode's (particle_renderer.h). Main thread only.
#include <string>

#include "fx/particles/particle_renderer.h"

// Puts the class's create function into the component registry.
void install_particlerendererblendedfx();

class particlerendererblendedfx : public ParticleRendererNode {
 public:
  static constexpr int kTypeIndex = 17;

  static EngineComponent* Create(const std::string& name);
  explicit particlerendererblendedfx(const std::string& name);

  bool DrawsIn(Renderer::Pass pass) const override { return pass == Renderer::Deferred; }
  RenderState State() const override;
  const char* ClassName() const override { return "particlerendererblendedfx"; }
};
