#pragma once
// Entity transforms: world matrices, projections, views and shadow cascades.
//
// Entity space is left-handed (x right, y up, z forward); cameras look along +z. Every
// projection maps depth from the near plane to 0 and the far plane to 1 (Vulkan's clip volume);
// shaders that linearise depth use the same convention.

#include "engine/scene/entity.h"

// Rebuilds `world` = R(rotation) * diag(scale) with the position as translation; for cameras
// and lights also `projection`. A perspective lens with an aspect of exactly 0 logs
// "Camera aspect ratio invalid" and goes on with it.
void entSetupTransformation(Entity* entity);

// World matrices of every object, light and camera (in that order), then the view (rigid
// inverse of the world) of every camera and light. The child lights of a light follow it
// (entPlaceChildLights).
void sceneUpdateTransforms(Scene* scene);

// The child lights of a shadowed point light follow it: each at the light's world placement
// (without its scale) turned by its own face rotation, with its view, and lighting with the
// light's colour, intensity, roughness modifier, shadow culling and excluded tags. Their clip
// planes follow through entSetLightNearFar. Nothing for a light without children.
void entPlaceChildLights(Light* light);

// The cropped orthographic projection of cascade `index` of `count` of a directional light as
// seen by `camera`, and that cascade's far distance. Uses the light's view and projection and the
// camera's world and lens as rebuilt this frame. An axis along which the cascade has no extent
// is left uncropped, so the result stays finite.
void entComputeShadowCascade(const Light* light, const Camera* camera, int index, int count, Matrix* outProjection,
                             float* outFar);

// Split distance of cascade boundary k of `count`: a blend (weight `blend`) of the logarithmic
// and the linear split between near and far.
float entCascadeSplit(float nearPlane, float farPlane, float blend, int k, int count);

// The rigid inverse of a world matrix: transposed 3x3, translation -(R^T t). Does not undo scale.
void entRigidInverse(const Matrix& world, Matrix* out);
