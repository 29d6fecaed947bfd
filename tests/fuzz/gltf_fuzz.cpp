// Fuzz target of the glTF reader: parse (JSON or GLB), validate, and on a valid file every read
// the loaders make (attributes, indices, joints and weights, nodes, skins, animations and their
// sampling), none of which needs the GPU.
#include <cstdint>
#include <vector>

#include "engine/core/log.h"
#include "engine/scene/loaders/gltf_adapter.h"
#include "engine/scene/loaders/gltf_animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  consoleLogging = false;
  GltfFile file;
  std::string error;
  if (gltfParseMemory(data, size, std::string(), file, error) != GltfSuccess) return 0;
  if (gltfValidate(file, error) != GltfSuccess) return 0;
  const tinygltf::Model& m = file.model;
  std::vector<float> floats;
  for (const tinygltf::Accessor& a : m.accessors) {
    const int components = gltfComponentsOf(a);
    floats.assign(a.count * size_t(components), 0.0f);
    gltfAccessorUnpackFloats(file, a, floats.data(), a.count, components);
  }
  for (const tinygltf::Mesh& mesh : m.meshes)
    for (const tinygltf::Primitive& prim : mesh.primitives) {
      if (prim.indices >= 0) {
        const tinygltf::Accessor& a = m.accessors[size_t(prim.indices)];
        for (size_t k = 0; k < a.count; ++k) gltfAccessorReadIndex(file, a, k);
      }
      for (const auto& [name, index] : prim.attributes) {
        const tinygltf::Accessor& a = m.accessors[size_t(index)];
        float f[4];
        uint32_t u[4];
        for (size_t v = 0; v < a.count; ++v) {
          gltfAccessorReadFloat(file, a, v, f, 4);
          gltfAccessorReadUint(file, a, v, u, 4);
        }
      }
    }
  std::vector<AnimationNode*> nodes = cgltf_load_nodes(file);
  std::vector<AnimationSkin*> skins = cgltf_load_skin(file, nodes);
  std::vector<AnimationClip*> clips = cgltf_load_animations(file, nodes);
  for (AnimationClip* clip : clips)
    for (float t : {-5.0f, 0.0f, 2.0f, 50.0f, 1e4f, 1e30f}) cgltf_sample_animation(clip, t);
  for (AnimationClip* clip : clips) delete clip;
  for (AnimationSkin* skin : skins) delete skin;
  for (AnimationNode* node : nodes) delete node;
  return 0;
}
