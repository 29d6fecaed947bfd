// Inputs of the built-in surface materials, shared by their vertex and fragment stages.
// Include after <shaders/materials/commons.glsl> and <shaders/materials/commons_deferred.glsl>.
//
//   "TransformParamsBuffer"       528 bytes, std140, row_major: one EntityTransformParams of the
//                                 drawing node and the pass camera.
//   "VTXCoords", "VTXNormals", "VTXAlbedo", "VTXUV0"   the geometry's attributes (flat floats)
//   "GeometryInformationBuffer"   counts and the attribute mask of the geometry
//   "InstanceParamsBuffer"        16 bytes: requested count, 3, 0, placed count
//   "InstanceTransformBuffer"     48 bytes per instance: rows m0, m1, m2 of a 3 x 4 matrix
//   "InstanceColorBuffer"         8 bytes per instance: four halves, rgba
//
// The types of what the modifier snippets read and write (`vtx_input`, `modifier_factor`,
// `cs_transforms`) come from <shaders/materials/commons_modifiers.glsl>, included here.

#ifndef MATERIALS_MATERIAL_INPUTS_GLSL
#define MATERIALS_MATERIAL_INPUTS_GLSL

#include <shaders/materials/commons_modifiers.glsl>

// MATERIAL_INSTANCE_ID_VARYING: the vertex stage hands the drawn instance on to the fragment
// stage (`v_instance_id`, location 10), whose modifier factors read it as `id`. Only programs that
// splice fragment factors have it, since other fragment stages sharing the vertex stage would
// leave it unconsumed.
#if defined(INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK) && !defined(GEOMETRY_PASS)
#define MATERIAL_INSTANCE_ID_VARYING 1
#endif

// MATERIAL_PROPERTIES_BINDING 2: the material-table index comes from the vertex stage (per
// instance or particle) instead of the draw's BaseMaterialPropertiesBuffer.
#if defined(MATERIAL_PROPERTIES_BINDING)
#if MATERIAL_PROPERTIES_BINDING == 2
#define MATERIAL_INDEX_FROM_VERTEX 1
#endif
#endif

// EntityTransformParams (528 bytes) is declared in <shaders/materials/commons.glsl>.
layout(std140, row_major) uniform TransformParamsBuffer {
  EntityTransformParams transform;
};

#define GEOMETRY_ATTRIBUTE_NORMALS 2u
#define GEOMETRY_ATTRIBUTE_ALBEDO 4u
#define GEOMETRY_ATTRIBUTE_UV0 8u

// The six material hooks a material override may define (each behind its MATERIAL_OVERRIDE_*
// define); the fragment stage calls those that exist.

#endif  // MATERIALS_MATERIAL_INPUTS_GLSL
