// The trace-bounces geometry node: variables, pins and record, no work of its own.
#include "fx/geometry/geometrytracebouncesfx.h"

#include "engine/core/math.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"

void install_geometrytracebouncesfx() {
  component_registry_install(geometrytracebouncesfx::kTypeIndex, &geometrytracebouncesfx::Create);
}

EngineComponent* geometrytracebouncesfx::Create(const std::string& name) { return new geometrytracebouncesfx(name); }

geometrytracebouncesfx::geometrytracebouncesfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  CvarTreeRegisterBool(&exportObject, "Export", 0.0f);
  CvarTreeRegisterResource(&sourceInstances, "Source Instances", "", ResourceType_Instancing);
  CvarTreeRegisterInt(&bounces, "Bounces", 4);
  CvarTreeRegisterFloat(&maxDistance, "Max Distance", 500.0f, 1.0f, 1000.0f);
  bounces.animatable = true;
  maxDistance.animatable = true;
  tree->owner = this;
  CvarTreePopBranch();  // back to the root

  objOut = AddOutputPin("obj", ResourceType_Object);
  instIn = AddInputPin("inst", {ResourceType_Instancing}, false);
  UpdatePinLists();
  record = new ObjectResource(ObjectRecordName());
}

geometrytracebouncesfx::~geometrytracebouncesfx() {
  delete record;
  delete tree;  // the registered variables are members; the branch only points at them
}

std::string geometrytracebouncesfx::ObjectRecordName() const {
  return std::string(kClassName) + "/" + name + "/Object";
}

void geometrytracebouncesfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  Matrix identity;
  MatrixIdentity(&identity);
  PassRegistration item([](Camera*, Matrix const*, Renderer::Pass, const FrameContext&) {}, this, identity);
  item.kind = kPassKindDefault;
  registry->passes.push_back(std::move(item));
}

void geometrytracebouncesfx::NameChanged() {
  // The record is in no resource map, so it takes the new name itself.
  record->name = ObjectRecordName();
  graphNotifyInputChanged(objOut->id);
}

bool geometrytracebouncesfx::IsProcessedOnDemand() { return !(exportObject.value[0] > 0.5f); }
