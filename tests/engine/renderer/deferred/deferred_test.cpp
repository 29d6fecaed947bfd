// The renderer's processing passes: one count for the whole process, so a project that a
// different layer's renderer draws from one frame to the next is processed in every pass.
#include <gtest/gtest.h>

#include "engine/graph/graph_fixtures.h"
#include "engine/renderer/deferred/deferred.h"
#include "support/gpu/current_renderer.h"

namespace {
using namespace fake;

class DeferredPassTest : public GraphTest {};

TEST_F(DeferredPassTest, AProjectMovingBetweenLayerPositionsIsProcessedEveryPass) {
  add<FakeRenderer>("root");
  // The renderers of layer positions 0 and 1; processing needs no render targets.
  DeferredRenderer position0, position1;
  DeferredRenderer* frames[] = {&position0, &position1, &position1, &position0, &position1, &position0};
  int previousPass = 0;
  ScopedCurrentRenderer current;
  for (DeferredRenderer* renderer : frames) {
    SCOPED_TRACE(renderer == &position0 ? "position 0" : "position 1");
    trace.clear();
    current.set(renderer);
    deferredRenderBegin(Timestep{1.0f, 0.0f, 0});
    EXPECT_EQ(trace.processed, std::vector<std::string>{"root"});
    EXPECT_GT(renderer->processingPass, previousPass);
    previousPass = renderer->processingPass;
  }
}

}  // namespace
