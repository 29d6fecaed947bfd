#pragma once
// The particle instancing node ("InstancingParticles", shown as "Instancing: Particles"): puts an
// instance on live particles of the container linked on "particles"
// ("shaders/instancing/particles_instancing.comp") and publishes them on "inst".
//
// Invocation i of N = "Instances" (clamped to 0 .. 1048576) looks at particle "First Particle" +
// i x "Skip Particle" (a skip below 1 counts as 1); a live particle there places an instance at
// its position, scaled by its fade (rising over the first "Fade InOut Lifetime" seconds of its
// life and falling over the last). Instances are stored compacted and counted into word 3, so
// at most the live particles looked at are placed, never more than N. The container is stepped
// first (UpdateForRendering(false)). Without a container, or with a record of another type,
// status 1 and no dispatch. "Debug" shows "Instances:{n}" with the count placed a few frames
// back (read from the set's readback copy). Once a frame, a function registration without
// dependencies. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/renderer/render_registry.h"
#include "fx/instancing/instancing_generator.h"

// Puts the class's create function into the component registry.
void install_instancingparticlesfx();

class instancingparticlesfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 40;
  static constexpr int kStatusNoContainer = 1;
  static constexpr const char* kNoContainerMessage = "No particle container connected or wrong component type";

  // "InstancingGeneratorParamsBuffer", 20 bytes.
  struct GeneratorBlock {
    int32_t seed = 0;
    int32_t firstParticle = 0;
    int32_t skipParticle = 1;
    int32_t particleCapacity = 0;
    float fadeInOutLifetime = 1.0f;
  };
  static_assert(sizeof(GeneratorBlock) == 20, "the particle generator block is 20 bytes");

  static EngineComponent* Create(const std::string& name);
  explicit instancingparticlesfx(const std::string& name);

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return true; }
  // The instances are those of the live particles: they stay while the particles do.
  bool HoldsWhileTimeStands() override { return true; }
  std::vector<int> GetObjectIds() override { return {}; }

  // The frame's generation; true when the dispatch was recorded.
  bool Generate();
  // The block for a container of `capacity` slots (first and skip as ints, seed truncated).
  GeneratorBlock Block(int capacity) const;

  // Variables, in registration order.
  Cvar instances, firstParticle, skipParticle, fadeInOutLifetime, seed, debug;
  InputPin* particlesPin = nullptr;  // "particles"
  bool dispatched = false;           // the last generation recorded the dispatch
};
