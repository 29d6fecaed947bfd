#pragma once
// The node hierarchy, skins and animations of a parsed, validated glTF file (the records are in
// engine/scene/loaders/gltf_loader.h, with the sampling of a clip). No GPU work: the fuzz target and the
// loaders share these.
#include <vector>

#include "engine/scene/loaders/gltf_loader.h"

struct GltfFile;

// One AnimationNode per glTF node, parents and children set; locals T * R * S or the node matrix.
std::vector<AnimationNode*> cgltf_load_nodes(const GltfFile& file);
// One AnimationSkin per skin: joints and transposed inverse bind matrices (identity when absent).
std::vector<AnimationSkin*> cgltf_load_skin(const GltfFile& file, const std::vector<AnimationNode*>& nodes);
// One AnimationClip per animation with its translation, rotation and scale channels.
std::vector<AnimationClip*> cgltf_load_animations(const GltfFile& file, const std::vector<AnimationNode*>& nodes);
