// How the frame driver groups the instances of a frame into GPU timing scopes named as their
// passes, without a device: one scope a function instance (consecutive ones of one pass share
// it), one a run of draw instances, named by the passes it holds in the order they come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/deferred/deferred.h"

namespace {
using Renderer::Pass;

struct Step {
  bool function;
  Pass pass;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> scopes;
};

const Case kCases[] = {
    {"nothing", {}, {}},
    {"the scene player's shadow section",
     {{true, Renderer::RenderBegin},
      {false, Renderer::Geometry},
      {false, Renderer::Shadowmap},
      {false, Renderer::Geometry},
      {false, Renderer::Shadowmap},
      {true, Renderer::ShadowmapFinalize}},
     {"RenderBegin", "Geometry+Shadowmap", "ShadowmapFinalize"}},
    {"the ray tracer's G-buffer pass after picking",
     {{false, Renderer::Deferred},
      {false, Renderer::Deferred},
      {true, Renderer::ComponentPicking},
      {false, Renderer::Deferred}},
     {"Deferred", "ComponentPicking", "Deferred"}},
    {"appended functions share one scope, the next pass has its own",
     {{true, Renderer::Composite}, {true, Renderer::Function}, {true, Renderer::Function}, {true, Renderer::Function}},
     {"Composite", "Function"}},
    {"a lone draw instance", {{false, Renderer::Shadowmap}}, {"Shadowmap"}},
};

TEST(PassTimingScopes, OneScopeAPassNamedAsThePass) {
  FunctionRegistration function;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<PassInstance> instances(c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      instances[i].pass = c.steps[i].pass;
      instances[i].function = c.steps[i].function ? &function : nullptr;
    }
    std::vector<std::string> scopes;
    for (size_t i = 0; i < instances.size();) {
      const size_t end = renderPassRunEnd(instances, i);
      ASSERT_GT(end, i);
      scopes.push_back(renderPassRunName(instances, i, end));
      i = end;
    }
    EXPECT_EQ(scopes, c.scopes);
  }
  EXPECT_EQ(renderPassRunEnd({}, 0), 0u);
}

}  // namespace
