// Look at: turns the instance so that its "Axis" (X, Y or Z) points at "Position" (away from it
// with "Look Away"), keeping each axis's length. The incoming factor blends from the axis's
// present direction (0) to the target direction (1). An instance at the target is left alone.
// The other two axes follow from world up (Y), or from Z when the axis is parallel to Y.

#ifndef INSTANCE_MODIFIERS_LOOK_AT_INL
#define INSTANCE_MODIFIERS_LOOK_AT_INL

#include <shaders/instance_modifiers/instance_modifier_commons.glsl>

struct InstanceModifierLookAt_Params {
  vec3 position;  //  0
  int look_away;  // 12
  int axis;       // 16 0 X, 1 Y, 2 Z
};

void instance_modifier_look_at(InstanceModifierLookAt_Params params, ModifierFactor mf, inout InstanceRecord instance,
                               uint index) {
  vec3 to = params.position - instance_position(instance);
  if (dot(to, to) < 1e-20) return;
  int a = clamp(params.axis, 0, 2);
  vec3 dir = normalize(params.look_away != 0 ? -to : to);
  mat3 basis = instance_basis(instance);
  vec3 current = instance_unit_axis(basis, a);
  vec3 blended = mix(current, dir, clamp(mf.factor, 0.0, 1.0));
  if (dot(blended, blended) < 1e-12) blended = dir;
  dir = normalize(blended);

  // A right-handed frame with axis a along dir: (b, c) the next two axes in cyclic order.
  vec3 ref = abs(dir.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
  int b = (a + 1) % 3;
  int c = (a + 2) % 3;
  vec3 frame[3];
  frame[a] = dir;
  if (a == 0) {
    // X along dir, Y as close to up as possible.
    frame[c] = normalize(cross(dir, ref));
    frame[b] = cross(frame[c], dir);
  } else if (a == 1) {
    // Y along dir, Z as close to the reference as possible (Z, or X when dir is along Z).
    vec3 r = abs(dir.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    frame[c] = normalize(cross(dir, r));
    frame[b] = cross(frame[c], dir);
  } else {
    // Z along dir, Y as close to up as possible.
    frame[b] = normalize(cross(ref, dir));
    frame[c] = cross(dir, frame[b]);
  }
  for (int k = 0; k < 3; ++k) basis[k] = frame[k] * length(basis[k]);
  instance_set_basis(instance, basis);
}

#endif  // INSTANCE_MODIFIERS_LOOK_AT_INL
