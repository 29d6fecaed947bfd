// The drawn copy of one depth image into another of the same size, for images that take no
// transfer copy: one full-target triangle whose fragments write the depth of the same texel of
// "sTextureDepth", tested "always" by the caller's state.
#pragma once

struct ShaderProgram;

// The copy's program (built once by the program library; check its error before drawing).
ShaderProgram* drawnDepthCopyProgram();
