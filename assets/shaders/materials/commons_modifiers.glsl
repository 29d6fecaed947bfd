// The contract between the modifier snippets and the programs they are spliced into (the surface
// materials, and the instancing, particle and geometry programs). A snippet's call reads and
// writes the variables the consumer declares around its "#inline" lines, of these types:
//
//   vtx_input        VertexInput: the vertex being shaded, in the consumer's local space
//   modifier_factor  ModifierFactor: where the factor is evaluated and its running value
//   cs_transforms    ModifierTransforms: the consumer's object matrix (the instance placement
//                    within the consumer; identity without instances) and its world matrix
//   instance, id     InstanceRecord: the instance being placed (rows m0..m2 of a 3 x 4 matrix,
//                    translation in .w) and its index
//   p, id            Particle: the particle being stepped (.pos, .state) and its slot
//   lifecycle_params ParticleLifecycleParams of the block "ParticleLifecycleParamsBuffer"
//                    (declared here when MODIFIERS_PARTICLE_LIFECYCLE is defined)
//
// and the helpers every factor uses: modifier_function_apply ("Modifier Function") and
// modifier_scope_position ("Influence Scope").

#ifndef MATERIALS_COMMONS_MODIFIERS_GLSL
#define MATERIALS_COMMONS_MODIFIERS_GLSL

struct VertexInput {
  vec4 pos;     // local position, w = 1
  vec3 normal;  // local normal
  vec3 albedo;  // vertex colour, white without the attribute
  vec2 uv0;
};

struct ModifierFactor {
  vec3 position;  // where the factor is evaluated (the consumer's local space)
  float factor;   // 1 unless a factor snippet changes it
};

struct ModifierTransforms {
  mat4 object;  // the instance's placement within the consumer; identity without instances
  mat4 world;   // the consumer's world matrix
};

struct InstanceRecord {
  vec4 m0;  // rows of a 3 x 4 matrix; the translation is (m0.w, m1.w, m2.w)
  vec4 m1;
  vec4 m2;
};

mat4 instance_matrix(InstanceRecord r) { return transpose(mat4(r.m0, r.m1, r.m2, vec4(0.0, 0.0, 0.0, 1.0))); }
vec3 instance_position(InstanceRecord r) { return vec3(r.m0.w, r.m1.w, r.m2.w); }

// A particle slot. state: x age in seconds, y life span in seconds, z a per-particle random
// value in 0..1, w 1 while the particle lives; a state of all zero has never lived.
struct Particle {
  vec3 pos;
  vec4 state;
};

bool prt_is_alive(vec4 state) { return state.w > 0.5; }

struct ParticleLifecycleParams {
  float time_step;     // the step's delta in seconds
  float max_lifetime;  // seconds
  uint reset;          // 1 on the step that restarts the system
  uint count;          // particle slots; invocations at or past it step nothing
};

// The part of the step a particle lived through, over which a modifier moves it: the whole step,
// or for one born during it (emitter_birth_moment) its age. A slot that never lived takes the
// whole step, as before it is ever born.
float prt_step_time(ParticleLifecycleParams lifecycle, Particle p) {
  return prt_is_alive(p.state) ? clamp(p.state.x, 0.0, lifecycle.time_step) : lifecycle.time_step;
}

#ifdef MODIFIERS_PARTICLE_LIFECYCLE
layout(std140) uniform ParticleLifecycleParamsBuffer {
  ParticleLifecycleParams lifecycle_params;
};
#endif

// "Modifier Function" option indices.
#define MODIFIER_FUNCTION_KEEP 0
#define MODIFIER_FUNCTION_OVERRIDE 1
#define MODIFIER_FUNCTION_ADD 2
#define MODIFIER_FUNCTION_SUBTRACT 3
#define MODIFIER_FUNCTION_MULTIPLY 4

// "Influence Scope" option indices.
#define INFLUENCE_SCOPE_PER_INSTANCE 0
#define INFLUENCE_SCOPE_GLOBAL 1

// Combines a node's value with the incoming factor. "Keep" hands on the node's value as it is
// (as "Override"); an unknown option keeps the incoming factor.
float modifier_function_apply(int function, float incoming, float value) {
  if (function == MODIFIER_FUNCTION_KEEP || function == MODIFIER_FUNCTION_OVERRIDE) return value;
  if (function == MODIFIER_FUNCTION_ADD) return incoming + value;
  if (function == MODIFIER_FUNCTION_SUBTRACT) return incoming - value;
  if (function == MODIFIER_FUNCTION_MULTIPLY) return incoming * value;
  return incoming;
}

// Where a spatial factor is evaluated: "Per Instance" at the position as given (every instance
// sees the field in its own space), "Global" at that position placed within the consumer.
vec3 modifier_scope_position(int scope, vec3 position, ModifierTransforms transforms) {
  if (scope == INFLUENCE_SCOPE_GLOBAL) return (transforms.object * vec4(position, 1.0)).xyz;
  return position;
}

#endif  // MATERIALS_COMMONS_MODIFIERS_GLSL
