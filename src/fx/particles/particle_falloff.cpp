// The "Falloff" options.
#include "fx/particles/particle_falloff.h"

const char* kParticleFalloffOptions[4] = {"Linear", "Quadratic", "Smoothstep", nullptr};
