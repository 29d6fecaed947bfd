#version 460
// The instance modifier program of the generators that place their instances on the CPU: one
// invocation per instance, 64 per work group. Each reads its record, runs the spliced modifier
// snippets and writes the record back; invocations at or past the count do nothing.
//
// Inputs: "ProcessInstanceModifiersParamsBuffer" (the instance count), the instance set
// (instance_commons.glsl), the modifier records' parameter blocks ("VM0", "VM1", ...).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/instance_modifiers/instance_commons.glsl>

layout(std140) uniform ProcessInstanceModifiersParamsBuffer { uint instance_count; } process_params;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= process_params.instance_count) return;
  instance_load(i);
  instance_modifier_begin();
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
  instance_store(i);
}
