// The scene group node.
#include "fx/scene/scenegroupfx.h"

#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/debug_draw.h"

Matrix sceneTransformFromVariables(const Cvar& position, const Cvar& rotation, const Cvar& scale) {
  Matrix m;
  MatrixFromEulerDegrees(&m, rotation.value[0], rotation.value[1], rotation.value[2]);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[row * 4 + col] *= scale.value[col];
  m[3] = position.value[0];
  m[7] = position.value[1];
  m[11] = position.value[2];
  return m;
}

scenegroupfx::scenegroupfx(const std::string& name_) : EngineComponent(kTypeIndex, name_) {
  tree = new CvarTreeNode(name_, nullptr);
  cvarTreeCurrent = tree;
  const float zero[3] = {0.0f, 0.0f, 0.0f}, one[3] = {1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat3(&scale, "scale", one);
  CvarTreeRegisterFloat3(&rotation, "rotation", zero);
  CvarTreeRegisterFloat3(&position, "position", zero);
  scale.animatable = rotation.animatable = position.animatable = true;
  CvarTreePopBranch();
  tree->owner = this;
}

scenegroupfx::~scenegroupfx() { delete tree; }

EngineComponent* scenegroupfx::Create(const std::string& name) { return new scenegroupfx(name); }

void install_scenegroupfx() { component_registry_install(scenegroupfx::kTypeIndex, &scenegroupfx::Create); }

bool scenegroupfx::GetTransformVariables(Cvar*& positionOut, Cvar*& rotationOut, Cvar*& scaleOut) {
  positionOut = &position;
  rotationOut = &rotation;
  scaleOut = &scale;
  return true;
}

Matrix scenegroupfx::GetLocalMatrix() const { return sceneTransformFromVariables(position, rotation, scale); }

void scenegroupfx::Process(RenderRegistry* registry, const Timestep*) {
  if (!registry) return;
  registry->passes.emplace_back(
      [this](Camera* camera, Matrix const* world, Renderer::Pass, Timestep) { DrawDebugShape(camera, world); }, this,
      GetLocalMatrix());
}

void scenegroupfx::DrawDebugShape(Camera*, const Matrix* world) {
  if (!world) return;
  debugDrawRegister(this, nullptr, GetLocalMatrix(), *world, nullptr, DebugDrawShape_Rings);
}
