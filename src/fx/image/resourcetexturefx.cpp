// The texture resource node.
#include "fx/image/resourcetexturefx.h"

#include <utility>

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/resource_node_lookup.h"

resourcetexturefx::resourcetexturefx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* resourcetexturefx::Create(const std::string& componentName) {
  auto* node = new resourcetexturefx(componentName);
  // The branch is made current before the register call so that "Texture" lands under this node,
  // and it is popped right after. Registering anything between these steps would attach it to this
  // node too.
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  node->cvarBranch->owner = node;
  cvarTreeCurrent = node->cvarBranch;
  CvarTreeRegisterResource(&node->texture, "Texture", "", ResourceType_Texture);
  CvarTreePopBranch();
  node->txtOutput = node->AddOutputPin("txt", ResourceType_Texture);
  node->txtOutput->flags = 1 | 2;
  // Called after the pin is added so the node's pin lists include "txt".
  node->UpdatePinLists();
  return node;
}

resourcetexturefx::~resourcetexturefx() {
  // The record is not owned by this node: the pin's pointer is cleared rather than freed, and then
  // the node's own variable branch is deleted.
  if (txtOutput) txtOutput->record = nullptr;
  delete cvarBranch;
}

void resourcetexturefx::VariablesLoaded() {
  // The record is looked up by the text of "Texture" and the texture type, and it replaces
  // whatever the pin held before.
  if (txtOutput) txtOutput->record = get_by_name_type(texture.text, ResourceType_Texture);
}

void resourcetexturefx::VariableChanged(Cvar* variable) {
  // Changes to other variables are ignored, and so is any change while the pin is missing.
  if (variable != &texture || !txtOutput) return;
  VariablesLoaded();
  // Consumers are told after the new lookup, so they see the new record.
  graphNotifyInputChanged(txtOutput->id);
}

void resourcetexturefx::Process(RenderRegistry* registry, const FrameContext*) {
  if (txtOutput) {
    Resource* found = resourceNodeResolve(texture.text, ResourceType_Texture, txtOutput->record);
    // Consumers are told only when the resolved record differs from the current one. A record that
    // stays the same raises no notice frame after frame.
    if (found != txtOutput->record) {
      txtOutput->record = found;
      graphNotifyInputChanged(txtOutput->id);
    }
  }
  // With no registry the pin is still re-resolved; only the registration is skipped.
  if (!registry) return;
  FunctionRegistration f;
  // The callback does nothing; the registration carries only the owner.
  f.callback = [](Camera*, const FrameContext&) {};
  f.owner = this;
  registry->functions.push_back(std::move(f));
}

void install_resourcetexturefx() {
  component_registry_install(resourcetexturefx::kTypeIndex, &resourcetexturefx::Create);
}
