#pragma once
// The "Falloff" enum of the spatial emitters and modifiers: how their effect fades from the
// centre of their "Position"/"Radius" ellipsoid to its surface.

// "Linear", "Quadratic", "Smoothstep", then null.
extern const char* kParticleFalloffOptions[4];
