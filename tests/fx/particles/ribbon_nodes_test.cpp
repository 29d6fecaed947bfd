// The ribbon renderer, the accelerator and the geometry attractor as nodes of a project on
// lavapipe: the buffers a ribbon makes for its container, the steps and snapshots an accelerated
// frame runs, and the attractor's buffer sized for the container it feeds.
#include <gtest/gtest.h>

#include <string>

#include "fx/scene/nullcomponent.h"
#include "particle_nodes_fixture.h"
#include "support/gpu/current_renderer.h"
#include "support/log_capture.h"

namespace {

using RibbonNodes = ParticleNodesTest;

TEST_F(RibbonNodes, BuffersFollowTheContainerAndSegments) {
  auto* container = add<particlecontainerfx>("Particles");
  set(container, container->maxParticles, 1000);
  auto* ribbon = add<particlerendererribbonfx>("Ribbon");
  link(ribbon, "particles", container->particlesPin->id);

  ASSERT_NE(ribbon->positionsBuffer, nullptr);
  EXPECT_EQ(ribbon->positionsBuffer->size, 192000u);
  EXPECT_EQ(ribbon->statesBuffer->size, 8000u);
  EXPECT_EQ(ribbon->indexBuffer->size, 5760u * 4u);
  EXPECT_EQ(ribbon->particleTotal, 1000);
  EXPECT_EQ(ribbon->segmentCount, 16);

  // Forced snapshots record one dispatch each; a frame's geometry pass none while the ribbon
  // is driven from outside.
  ribbon->Snapshot(Timestep{1, 0.1f, 0}, true);
  ribbon->Snapshot(Timestep{1, 0.1f, 0}, true);
  gpu_finish();
  EXPECT_EQ(ribbon->snapshotDispatches, 2u);
  EXPECT_EQ(ribbon->clock.counter, 2);

  // One segment or none: no ribbon, no buffers, nothing recorded or drawn.
  for (float segments : {1.0f, 0.0f, -3.0f}) {
    SCOPED_TRACE(segments);
    set(ribbon, ribbon->segments, segments);
    EXPECT_EQ(ribbon->positionsBuffer, nullptr);
    EXPECT_EQ(ribbon->statesBuffer, nullptr);
    EXPECT_EQ(ribbon->indexBuffer, nullptr);
    ribbon->Snapshot(Timestep{2, 0.1f, 0}, true);
    ribbon->Draw(nullptr, nullptr, Renderer::Deferred, frameContextOfGlobals(Timestep{2, 0.1f, 0}));
    EXPECT_EQ(ribbon->snapshotDispatches, 2u);
    EXPECT_EQ(ribbon->draws, 0u);
  }
  // A container of no slots: nothing either.
  set(ribbon, ribbon->segments, 16);
  EXPECT_NE(ribbon->positionsBuffer, nullptr);
  set(container, container->maxParticles, 0);
  ribbon->InputChanged(ribbon->particlesPin->id);
  EXPECT_EQ(ribbon->positionsBuffer, nullptr);
  ribbon->Snapshot(Timestep{3, 0.1f, 0}, true);
  EXPECT_EQ(ribbon->snapshotDispatches, 2u);
}

TEST_F(RibbonNodes, AcceleratorRunsItsStepsAndSnapshots) {
  auto* container = add<particlecontainerfx>("Particles");
  set(container, container->maxParticles, 256);
  auto* ribbon = add<particlerendererribbonfx>("Ribbon");
  link(ribbon, "particles", container->particlesPin->id);
  auto* accelerator = add<particleacceleratorfx>("Accelerator");
  link(accelerator, "particles", container->particlesPin->id);
  link(accelerator, "ribbon renderer", ribbon->entityPin->id);
  accelerator->stepsPerSnapshot.value[0] = 4;
  accelerator->additionalIterations.value[0] = 2;
  accelerator->timeStep.value[0] = 0.1f;

  const uint64_t steps = container->stepsDispatched;
  EXPECT_EQ(accelerator->Run(Timestep{10.0f, 1.0f / 60.0f, 0}), 72);
  gpu_finish();
  EXPECT_EQ(container->stepsDispatched - steps, 72u);
  EXPECT_EQ(ribbon->snapshotDispatches, 18u);
  EXPECT_EQ(ribbon->clock.counter, 18);
  EXPECT_NEAR(container->stepTime.time, 17.1f, 1e-4f);
  EXPECT_FLOAT_EQ(container->stepTime.delta, 0.1f);
  EXPECT_NE(container->updated, 0) << "consumers later in the frame must not step again";

  // A paused frame runs nothing.
  EXPECT_EQ(accelerator->Run(Timestep{11.0f, 0.0f, 0}), 0);
  // Nor does a "ribbon renderer" link to another node's entity output.
  auto* other = add<nullcomponent>("Other");
  ASSERT_NE(other->entityPin, nullptr);
  accelerator->FindInputPin("ribbon renderer")->links = {other->entityPin->id};
  EXPECT_EQ(accelerator->Run(Timestep{12.0f, 1.0f / 60.0f, 0}), 0);
  gpu_finish();
  EXPECT_EQ(container->stepsDispatched - steps, 72u);
  EXPECT_EQ(ribbon->snapshotDispatches, 18u);
}

TEST_F(RibbonNodes, AcceleratorLowersAHugeIterationCountAndKeepsIt) {
  auto* container = add<particlecontainerfx>("Particles");
  set(container, container->maxParticles, 64);
  auto* ribbon = add<particlerendererribbonfx>("Ribbon");
  link(ribbon, "particles", container->particlesPin->id);
  auto* accelerator = add<particleacceleratorfx>("Accelerator");
  link(accelerator, "particles", container->particlesPin->id);
  link(accelerator, "ribbon renderer", ribbon->entityPin->id);
  accelerator->additionalIterations.value[0] = 5000;

  const int expected = 16 + particleacceleratorfx::kMaxAdditionalIterations;
  EXPECT_EQ(accelerator->Run(Timestep{1.0f, 1.0f / 60.0f, 0}), expected);
  gpu_finish();
  EXPECT_EQ(ribbon->snapshotDispatches, uint64_t(expected));
  // The lowered count is what the variable now holds (and what a save writes).
  EXPECT_EQ(accelerator->additionalIterations.value[0], float(particleacceleratorfx::kMaxAdditionalIterations));
  // A negative count settles at 0.
  accelerator->additionalIterations.value[0] = -7;
  EXPECT_EQ(accelerator->Run(Timestep{2.0f, 1.0f / 60.0f, 0}), 16);
  EXPECT_EQ(accelerator->additionalIterations.value[0], 0.0f);
}

TEST_F(RibbonNodes, AttractorSizesItsBufferForTheContainerOnce) {
  auto* container = add<particlecontainerfx>("Particles");
  set(container, container->maxParticles, 30000);
  auto* attractor = add<particlemodifiergeometryattractorfx>("Attract");
  EXPECT_EQ(attractor->params->size, 48u);
  EXPECT_EQ(attractor->SizedFor(), 0);
  link(container, "modifier", attractor->output->id);

  LogCapture log;
  const uint32_t rebuilds = container->rebuildsRun;
  for (int frame = 0; frame < 3; ++frame) {
    attractor->Process(nullptr, nullptr);
    container->ClearUpdated();
    container->UpdateForRendering(false);
  }
  gpu_finish();
  EXPECT_EQ(log.count("Reallocating closest-face buffer for <Attract> : 30000"), 1);
  EXPECT_EQ(attractor->params->size, 120048u);
  EXPECT_EQ(attractor->record->params, attractor->params);
  EXPECT_EQ(attractor->SizedFor(), 30000);
  EXPECT_EQ(container->rebuildsRun - rebuilds, 1u);

  // A new slot count: one more reallocation and rebuild.
  set(container, container->maxParticles, 1000);
  attractor->Process(nullptr, nullptr);
  container->ClearUpdated();
  container->UpdateForRendering(false);
  gpu_finish();
  EXPECT_EQ(attractor->params->size, 48u + 4000u);
  EXPECT_EQ(container->rebuildsRun - rebuilds, 2u);
}

}  // namespace
