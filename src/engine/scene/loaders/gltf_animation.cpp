// glTF node hierarchy, skins and animations, and the sampling of a clip. Needs no GPU.
#include "engine/scene/loaders/gltf_animation.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/scene/loaders/gltf_adapter.h"

namespace {

// Name given to nodes and clips whose glTF name is empty.
const char* const kUnnamed = "<unnamed>";

std::string nameOr(const std::string& name) { return name.empty() ? std::string(kUnnamed) : name; }

// Rebuilds the local matrix from translation, the rotation matrix and scale, reading element 4*r+c
// as row r, column c: each rotation column c is multiplied by scale component c (R * S), the
// translation goes in the fourth column and the bottom row becomes 0 0 0 1. Whatever local held
// before is overwritten.
void composeLocal(AnimationNode* node) {
  Matrix& l = node->local;
  const float s[3] = {node->scale.x, node->scale.y, node->scale.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) l[4 * r + c] = node->rotation[4 * r + c] * s[c];
  l[3] = node->translation.x;
  l[7] = node->translation.y;
  l[11] = node->translation.z;
  l[12] = l[13] = l[14] = 0.0f;
  l[15] = 1.0f;
}

// Divides by the length; a zero quaternion, or one whose length is NaN, is returned unchanged.
Quaternion normalized(Quaternion q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (len > 0.0f) q = {q.x / len, q.y / len, q.z / len, q.w / len};
  return q;
}

}  // namespace

// Allocates one node per glTF node with new, in glTF order, so nodes[i] is glTF node i, and hands
// them to the caller; a missing translation, scale or rotation leaves that field as constructed.
std::vector<AnimationNode*> cgltf_load_nodes(const GltfFile& file) {
  const tinygltf::Model& m = file.model;
  std::vector<AnimationNode*> nodes;
  nodes.reserve(m.nodes.size());
  for (const tinygltf::Node& n : m.nodes) {
    auto* node = new AnimationNode();
    node->name = nameOr(n.name);
    if (n.translation.size() == 3) node->translation = {gltfFloat(n.translation[0]), gltfFloat(n.translation[1]), gltfFloat(n.translation[2])};
    if (n.scale.size() == 3) node->scale = {gltfFloat(n.scale[0]), gltfFloat(n.scale[1]), gltfFloat(n.scale[2])};
    MatrixIdentity(&node->rotation);
    // glTF matrices are column-major: element (r, c) is matrix[4*c + r], transposed here into
    // local[4*r + c], and the rotation stays identity.
    if (n.matrix.size() == 16) {
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) node->local[4 * r + c] = gltfFloat(n.matrix[size_t(4 * c + r)]);
    } else {
      if (n.rotation.size() == 4)
        MatrixFromQuaternion(&node->rotation, Quaternion(gltfFloat(n.rotation[0]), gltfFloat(n.rotation[1]),
                                                         gltfFloat(n.rotation[2]), gltfFloat(n.rotation[3])));
      composeLocal(node);
    }
    // A copy of the local as loaded, which sampling does not change.
    node->rest = node->local;
    nodes.push_back(node);
  }
  // Linked only after every node exists, since a child may come later in the list; gltfValidate
  // keeps child indices in range and the hierarchy a forest, so each node gets at most one parent.
  for (size_t i = 0; i < m.nodes.size(); ++i)
    for (int c : m.nodes[i].children) {
      nodes[size_t(c)]->parent = nodes[i];
      nodes[i]->children.push_back(nodes[size_t(c)]);
    }
  return nodes;
}

// Allocates one skin per glTF skin, its joints resolved to the nodes made by cgltf_load_nodes,
// indexed by glTF node number.
std::vector<AnimationSkin*> cgltf_load_skin(const GltfFile& file, const std::vector<AnimationNode*>& nodes) {
  const tinygltf::Model& m = file.model;
  std::vector<AnimationSkin*> skins;
  for (const tinygltf::Skin& s : m.skins) {
    auto* skin = new AnimationSkin();
    skin->name = s.name.empty() ? std::string(" <unnamned>") : s.name;
    skin->joints.resize(s.joints.size());
    skin->inverseBindMatrices.resize(s.joints.size());
    for (size_t j = 0; j < s.joints.size(); ++j) {
      AnimationNode* joint = nodes[size_t(s.joints[j])];
      LOG_INFO("  Loading joint:%s", joint->name.c_str());
      Matrix& out = skin->inverseBindMatrices[j];
      MatrixIdentity(&out);
      float values[16];
      // Element j of the inverse bind accessor is one column-major MAT4, transposed like node
      // matrices; with no accessor or a failed read the joint keeps the identity.
      if (s.inverseBindMatrices >= 0 &&
          gltfAccessorReadFloat(file, m.accessors[size_t(s.inverseBindMatrices)], j, values, 16))
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) out[4 * r + c] = values[4 * c + r];
      skin->joints[j] = joint;
    }
    skins.push_back(skin);
  }
  return skins;
}

// Allocates one clip per glTF animation; keys are unpacked to floats here so sampling needs no
// access to the file.
std::vector<AnimationClip*> cgltf_load_animations(const GltfFile& file, const std::vector<AnimationNode*>& nodes) {
  const tinygltf::Model& m = file.model;
  std::vector<AnimationClip*> clips;
  for (const tinygltf::Animation& anim : m.animations) {
    auto* clip = new AnimationClip();
    clip->name = nameOr(anim.name);
    for (const tinygltf::AnimationChannel& ch : anim.channels) {
      const tinygltf::AnimationSampler& sampler = anim.samplers[size_t(ch.sampler)];
      const tinygltf::Accessor& input = m.accessors[size_t(sampler.input)];
      const tinygltf::Accessor& output = m.accessors[size_t(sampler.output)];
      // Duration is the largest input maxValues[0] over all channels, taken before the checks
      // below, so channels that are then skipped (no target node, or another path such as weights)
      // still count.
      if (!input.maxValues.empty() && std::isfinite(input.maxValues[0]))
        clip->duration = std::max(clip->duration, gltfFloat(input.maxValues[0]));
      if (ch.target_node < 0) continue;
      AnimationChannel channel;
      if (ch.target_path == "translation") channel.path = AnimationTranslation;
      else if (ch.target_path == "rotation") channel.path = AnimationRotation;
      else if (ch.target_path == "scale") channel.path = AnimationScale;
      else continue;
      channel.node = nodes[size_t(ch.target_node)];
      // Rotation keys are quaternions x, y, z, w; translation and scale keys are three floats.
      channel.componentsPerKey = channel.path == AnimationRotation ? 4 : 3;
      // Any interpolation other than STEP or CUBICSPLINE is sampled as linear.
      channel.interpolation = sampler.interpolation == "STEP"          ? AnimationStep
                              : sampler.interpolation == "CUBICSPLINE" ? AnimationCubicSpline
                                                                       : AnimationLinear;
      channel.times.resize(input.count);
      gltfAccessorUnpackFloats(file, input, channel.times.data(), input.count, 1);
      // A cubic-spline output holds three elements per key (in-tangent, value, out-tangent), so
      // values then has 3 * componentsPerKey floats per key; the unpack results are not checked
      // here, and the sampler skips a channel whose values are too short.
      channel.values.resize(output.count * size_t(channel.componentsPerKey));
      gltfAccessorUnpackFloats(file, output, channel.values.data(), output.count, channel.componentsPerKey);
      // Sampling recomposes the local of each node recorded here after all channels have run.
      clip->animatedNodes.insert(channel.node);
      clip->channels.push_back(std::move(channel));
    }
    clips.push_back(clip);
  }
  return clips;
}

KeyframeSpan cgltf_find_keyframe(const AnimationChannel& channel, float x, int k) {
  KeyframeSpan span;
  const int n = int(channel.times.size());
  int lo = 0, hi = n - 1, mid = 0;
  bool found = false;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    if (x == channel.times[size_t(mid)]) {
      found = true;
      break;
    }
    if (x < channel.times[size_t(mid)]) hi = mid - 1;
    else lo = mid + 1;
  }
  if (!found) mid = hi;
  const int a = std::max(mid, 0);
  const int b = std::min(n - 1, mid + 1);
  span.timeA = channel.times[size_t(a)];
  span.timeB = channel.times[size_t(b)];
  span.factor = a == b ? 0.0f : (x - span.timeA) / (span.timeB - span.timeA);
  if (!std::isfinite(span.factor)) span.factor = 0.0f;  // two keys at one time
  // k is 3 for cubic-spline keys, which store three elements each, so offsets step k *
  // componentsPerKey floats per key.
  span.offsetA = size_t(a) * size_t(channel.componentsPerKey) * size_t(k);
  span.offsetB = size_t(b) * size_t(channel.componentsPerKey) * size_t(k);
  return span;
}

// Poses the clip's nodes at time t: t * 0.01 wraps at ten times the duration, e.g. duration 2 and
// t = 2500 give fmod(25, 20) = 5, past the last key, which then holds. A null clip is ignored.
void cgltf_sample_animation(AnimationClip* clip, float t) {
  if (!clip) return;
  const float period = clip->duration * 10.0f;
  // A clip of no duration (or a broken one) stands at its start.
  const float local = period > 0.0f && std::isfinite(period) ? std::fmod(t * 0.01f, period) : 0.0f;
  for (const AnimationChannel& ch : clip->channels) {
    if (ch.times.empty()) continue;
    const int comps = ch.componentsPerKey;
    const int k = ch.interpolation == AnimationCubicSpline ? 3 : 1;
    const KeyframeSpan span = cgltf_find_keyframe(ch, local, k);
    const float f = span.factor;
    float result[4] = {};
    const float* va = ch.values.data() + span.offsetA;
    const float* vb = ch.values.data() + span.offsetB;
    // Skips a channel whose value array is too short for either key, e.g. an output with fewer
    // elements than its input has times.
    if (span.offsetA + size_t(comps * k) > ch.values.size() || span.offsetB + size_t(comps * k) > ch.values.size())
      continue;
    if (ch.interpolation == AnimationStep) {
      std::copy(va, va + comps, result);
    } else if (ch.interpolation == AnimationLinear) {
      if (ch.path == AnimationRotation) {
        Quaternion q;
        QuaternionSlerp(&q, f, Quaternion(va[0], va[1], va[2], va[3]), Quaternion(vb[0], vb[1], vb[2], vb[3]));
        // The slerp result is renormalized before it becomes a rotation matrix.
        q = normalized(q);
        result[0] = q.x, result[1] = q.y, result[2] = q.z, result[3] = q.w;
      } else {
        for (int c = 0; c < comps; ++c) result[c] = (1.0f - f) * va[c] + f * vb[c];
      }
    } else {
      const float f2 = f * f, f3 = f2 * f;
      // Cubic Hermite basis on factor f: the values are the middle element of each key triplet,
      // with a's out-tangent at va[2 * comps] and b's in-tangent at vb[0], both scaled by the key
      // interval.
      const float h00 = 2 * f3 - 3 * f2 + 1, h10 = f3 - 2 * f2 + f, h01 = 3 * f2 - 2 * f3, h11 = f3 - f2;
      const float delta = span.timeB - span.timeA;
      for (int c = 0; c < comps; ++c)
        result[c] = h00 * va[comps + c] + h10 * delta * va[2 * comps + c] + h01 * vb[comps + c] + h11 * delta * vb[c];
      if (ch.path == AnimationRotation) {
        const Quaternion q = normalized(Quaternion(result[0], result[1], result[2], result[3]));
        result[0] = q.x, result[1] = q.y, result[2] = q.z, result[3] = q.w;
      }
    }
    AnimationNode* node = ch.node;
    if (ch.path == AnimationTranslation) node->translation = {result[0], result[1], result[2]};
    else if (ch.path == AnimationScale) node->scale = {result[0], result[1], result[2]};
    else MatrixFromQuaternion(&node->rotation, Quaternion(result[0], result[1], result[2], result[3]));
  }
  // Composed once per node after all channels, so a node with translation, rotation and scale
  // channels gets all three updates.
  for (AnimationNode* node : clip->animatedNodes) composeLocal(node);
}

