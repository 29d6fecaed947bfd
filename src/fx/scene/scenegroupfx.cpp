// The scene group node.
#include "fx/scene/scenegroupfx.h"

#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/debug_draw.h"

// The tree is made current before the transform variables register, so they land under this node's
// branch, which is then popped.
scenegroupfx::scenegroupfx(const std::string& name_) : EngineComponent(kTypeIndex, name_) {
  tree = new CvarTreeNode(name_, nullptr);
  cvarTreeCurrent = tree;
  TransformVariables::Registration placement;
  // Scale is applied before the rotation, and the variables can be keyed.
  placement.scaleFirst = placement.keyable = true;
  transform.Register(placement);
  CvarTreePopBranch();
  tree->owner = this;
}

scenegroupfx::~scenegroupfx() { delete tree; }

EngineComponent* scenegroupfx::Create(const std::string& name) { return new scenegroupfx(name); }

void install_scenegroupfx() { component_registry_install(scenegroupfx::kTypeIndex, &scenegroupfx::Create); }

Matrix scenegroupfx::GetLocalMatrix() const { return transform.LocalMatrix(); }

// Each frame pushes one pass carrying the local matrix; its body only draws the debug marker with
// the world matrix the pass is given. A null registry registers nothing.
void scenegroupfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  registry->passes.emplace_back([this](Camera* camera, Matrix const* world, Renderer::Pass,
                                       const FrameContext&) { DrawDebugShape(camera, world); },
                                this, GetLocalMatrix());
}

void scenegroupfx::DrawDebugShape(Camera*, const Matrix* world) {
  // Without a world matrix no marker is registered.
  if (!world) return;
  debugDrawRegister(this, nullptr, GetLocalMatrix(), *world, nullptr, DebugDrawShape_Rings);
}
