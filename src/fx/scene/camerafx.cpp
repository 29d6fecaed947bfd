// The camera node.
#include "fx/scene/camerafx.h"

#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"

namespace {
const char* kTypeOptions[] = {"Perspective", nullptr};
}

float camerafxAspect() {
  // The deferred targets are rendered at the reference size whatever the window's, so the
  // picture keeps its proportions through that aspect.
  if (referenceWidth <= 0 || referenceHeight <= 0) return 1.0f;
  return (float)referenceWidth / (float)referenceHeight;
}

camerafx::camerafx(const std::string& name_) : EngineComponent(kTypeIndex, name_) {
  tree = new CvarTreeNode(name_, nullptr);
  cvarTreeCurrent = tree;

  camera = entCreateCamera(45.0f);
  camera->owner = this;
  camera->aspect = camerafxAspect();
  // Its "controller" branch lands in this node's branch.
  controller = new CameraController("Controller", camerafxAspect());
  controller->linkedCamera = camera;
  if (currentProject) currentProject->cameraController = controller;

  CvarTreeRegisterEnum(&cameraType, "Type", kTypeOptions, 0);
  CvarTreeRegisterFloat(&fov, "FOV", 45.0f, 5.0f, 120.0f);
  CvarTreeRegisterFloat(&nearPlane, "Near", 0.01f, 0.01f, 10.0f);
  CvarTreeRegisterFloat(&farPlane, "Far", 100.0f, 1.0f, 5000.0f);
  TransformVariables::Registration placement;
  placement.capitalised = placement.keyable = true;
  transform.Register(placement);
  fov.animatable = true;
  CvarTreePopBranch();
  tree->owner = this;

  resource = new CameraResource("camerafx/Camera");
  resource->camera = camera;
  AddOutputPin("cmr", ResourceType_Camera)->record = resource;
}

camerafx::~camerafx() {
  // A project must never drive a controller that is gone.
  for (Project* project : projectList)
    if (project && project->cameraController == controller) project->cameraController = nullptr;
  if (globalProject && globalProject->cameraController == controller) globalProject->cameraController = nullptr;
  if (currentProject && currentProject->cameraController == controller) currentProject->cameraController = nullptr;
  delete controller;  // before the branch that holds its settings
  delete camera;
  delete resource;
  delete tree;
}

EngineComponent* camerafx::Create(const std::string& name) { return new camerafx(name); }

void install_camerafx() { component_registry_install(camerafx::kTypeIndex, &camerafx::Create); }

void camerafx::VariablesLoaded() {
  // Loading writes the values without telling the node; a camera left at the origin would
  // render from there until the first edit.
  VariableChanged(&position);
}

void camerafx::VariableChanged(Cvar* variable) {
  if (variable != &position && variable != &rotation) return;
  camera->rotation = {rotation.value[0], rotation.value[1], rotation.value[2]};
  camera->position = {position.value[0], position.value[1], position.value[2]};
}

Matrix camerafx::GetLocalMatrix() const { return transform.LocalMatrix(); }

void camerafx::Process(RenderRegistry* registry, const FrameContext*) {
  camera->name = name;
  camera->fov = fov.value[0];
  camera->aspect = camerafxAspect();
  camera->nearPlane = nearPlane.value[0];
  camera->farPlane = farPlane.value[0];
  if (!registry) return;
  PassRegistration& placed = registry->passes.emplace_back(
      [this](Camera* c, Matrix const* world, Renderer::Pass, const FrameContext&) { DrawDebugShape(c, world); }, this,
      GetLocalMatrix());
  // Its callback draws nothing in any pass (the editor's outline is drawn from what it registers):
  // a camera that flies is no shadow caster whose move makes the lights' maps be drawn again.
  placed.placesOnly = true;
}

void camerafx::DrawDebugShape(Camera*, const Matrix* world) {
  if (!world) return;
  debugDrawRegister(this, nullptr, GetLocalMatrix(), *world, nullptr, DebugDrawShape_Camera);
}
