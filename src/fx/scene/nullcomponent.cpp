// The null node.
#include "fx/scene/nullcomponent.h"

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"

nullcomponent::nullcomponent(const std::string& name_) : EngineComponent(kTypeIndex, name_) {
  tree = new CvarTreeNode(name_, nullptr);
  // The transform variables are registered while the node's own branch is current; the branch is
  // popped straight after, so later registrations do not land below it.
  cvarTreeCurrent = tree;
  TransformVariables::Registration placement;
  placement.keyable = true;
  transform.Register(placement);
  CvarTreePopBranch();
  tree->owner = this;
  // The object takes the node's name and lives as long as the node; the destructor deletes it
  // before the tree.
  object = new Object();
  object->name = name_;
}

nullcomponent::~nullcomponent() {
  delete object;
  delete tree;
}

EngineComponent* nullcomponent::Create(const std::string& name) { return new nullcomponent(name); }

void install_nullcomponent() { component_registry_install(nullcomponent::kTypeIndex, &nullcomponent::Create); }

void nullcomponent::copyTransform() {
  object->position = {position.value[0], position.value[1], position.value[2]};
  object->rotation = {rotation.value[0], rotation.value[1], rotation.value[2]};
  object->scale = {scale.value[0], scale.value[1], scale.value[2]};
}

void nullcomponent::VariablesLoaded() {
  // Loading writes the values without telling the node.
  copyTransform();
}

void nullcomponent::VariableChanged(Cvar*) {
  copyTransform();
  // Consumers are told through the first listed output, falling back to the entity pin; with
  // neither, the copy still happens but nobody is notified.
  OutputPin* first = !allOutputs.empty() ? allOutputs[0] : entityPin;
  if (first) graphNotifyInputChanged(first->id);
}

Matrix nullcomponent::GetLocalMatrix() const { return transform.LocalMatrix(); }

void nullcomponent::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  // The registration carries the local matrix as of this frame, and the callback ignores the pass,
  // so the marker is registered in every pass that runs it.
  registry->passes.emplace_back([this](Camera* camera, Matrix const* world, Renderer::Pass,
                                       const FrameContext&) { DrawDebugShape(camera, world); },
                                this, GetLocalMatrix());
}

void nullcomponent::DrawDebugShape(Camera* camera, const Matrix* world) {
  // Without a world matrix no marker is drawn.
  if (!world) return;
  debugDrawRegister(this, camera, GetLocalMatrix(), *world, nullptr, DebugDrawShape_Box);
}
