// Shared by the fixture shaders.
#note common helpers
layout(std140) uniform FrameParams {
  vec4 time;
};

float fixtureScale() { return 1.0 + time.x * 0.0; }
