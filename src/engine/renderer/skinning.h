#pragma once
// Skinning: poses an animated node tree at a time on the CPU and deforms a geometry's vertices
// on the GPU with the joints' skinning matrices (shaders/materials/geom_apply_skinning.comp).
//
// The animation records (node tree, clips, skins) belong to the scene's glTF loader; the CPU
// steps are templates over them so this layer needs only their field names:
//   animation: roots, nodes, animations, skins (vectors of pointers), jointMatrices (Matrix list)
//   node:      children (node pointers), local (the working matrix), rest (the rest local matrix)
//   skin:      joints (node pointers), inverseBindMatrices (one Matrix per joint)
// and a sampler `sample(clip, t)` that writes the animated nodes' working matrices.
//
// Matrices are the engine's (row by row, column vectors). Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/math.h"

struct Geometry;
struct Object;
struct ShaderProgram;

// Joints the "ApplySkinningParamsBuffer" block holds (16 + 1024 x 64 bytes).
inline constexpr uint32_t kSkinningMaxJoints = 1024;
inline constexpr uint32_t kSkinningParamsSize = 16 + kSkinningMaxJoints * 64;

// The skinning program is RendererProgram::Skinning (renderer_programs.h), built at the first dispatch.
// Each child's working matrix becomes parent working x child working, depth first.
template <class Node>
void nodeUpdateWorldMatrices(Node* node) {
  for (Node* child : node->children) {
    Matrix world;
    MatrixMultiply(child->local, &world, node->local);  // node x child
    child->local = world;
    nodeUpdateWorldMatrices(child);
  }
}

// True (and one warning per skin) when the skin has more joints than the block holds.
bool skinningTooManyJoints(const void* skin, size_t jointCount);

// Deforms copy `copyIndex` (clamped to the geometry's last copy) with `jointCount` skinning
// matrices: builds the program on first use (again after a failed build), uploads the block and
// dispatches ceil(vertexCount / 32) groups of 32; the dispatch counts as a write of each of the
// geometry's attribute buffers (GpuBuffer::writes). False when nothing was recorded (no geometry,
// too many joints, program failed).
bool skinningDispatch(Geometry* geometry, uint32_t copyIndex, const Matrix* joints, uint32_t jointCount);

// The work groups a geometry of `vertexCount` vertices takes.
inline uint32_t skinningGroups(uint32_t vertexCount) { return (vertexCount + 31) / 32; }

// Poses `animation` at `seconds` with its first clip and skins `geometry` with its first skin.
// Nothing happens without a skin or without a clip. A skin of more joints than the block holds
// is posed on the CPU but its geometry is left alone (warned once).
template <class Animation, class Sampler>
void apply_skinning(Animation* animation, Geometry* geometry, uint32_t copyIndex, float seconds, Sampler sample) {
  if (!animation || animation->skins.empty() || animation->animations.empty()) return;
  for (auto* node : animation->nodes) node->local = node->rest;
  sample(animation->animations.front(), seconds);
  for (auto* root : animation->roots) nodeUpdateWorldMatrices(root);
  auto* skin = animation->skins.front();
  const size_t n = skin->joints.size();
  animation->jointMatrices.resize(n);
  std::vector<Matrix> skinning(n);
  for (size_t i = 0; i < n; ++i) {
    auto* joint = skin->joints[i];
    animation->jointMatrices[i] = joint->local;
    Matrix inverseBind;
    MatrixIdentity(&inverseBind);
    if (i < skin->inverseBindMatrices.size()) inverseBind = skin->inverseBindMatrices[i];
    MatrixMultiply(inverseBind, &joint->local, animation->jointMatrices[i]);  // joint x inverse bind
    skinning[i] = joint->local;
  }
  if (skinningTooManyJoints(skin, n)) return;
  skinningDispatch(geometry, copyIndex, skinning.data(), (uint32_t)n);
}

// The skinning step of a loaded object: its glTF animation (Object::animation) posed at `time`
// (hundredths of a second, as the loader's sampler takes it) and its geometry's copy `copyIndex`
// deformed. Nothing happens for an object without animation or geometry.
void apply_skinning(Object* object, uint32_t copyIndex, float time);
// Whether apply_skinning moves the object's vertices (its animation has a skin and a clip); an
// object it leaves alone keeps within its bounds.
bool objectSkinned(const Object* object);
