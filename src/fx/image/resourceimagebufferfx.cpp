// The image-buffer resource node.
#include "fx/image/resourceimagebufferfx.h"

#include <utility>

#include "engine/api/grd_texture.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/resource_records.h"
#include "fx/image/resource_node_lookup.h"

resourceimagebufferfx::resourceimagebufferfx(const std::string& componentName)
    : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* resourceimagebufferfx::Create(const std::string& componentName) {
  auto* node = new resourceimagebufferfx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  node->cvarBranch->owner = node;
  // Registration goes under the node's own branch, and CvarTreePopBranch then leaves it.
  cvarTreeCurrent = node->cvarBranch;
  CvarTreeRegisterResource(&node->imageBuffer, "Image Buffer", "", ResourceType_ImageBuffer);
  CvarTreePopBranch();
  // The own records start with "<empty>" names and no textures until a buffer is taken.
  node->colorRecord = new TextureResource("<empty>/txt/color");
  node->depthRecord = new TextureResource("<empty>/txt/depth");
  // The looks are taken now, so the first Process compares against this empty state.
  node->colorLook = RecordLook(node->colorRecord);
  node->depthLook = RecordLook(node->depthRecord);
  node->imgOutput = node->AddOutputPin("img", ResourceType_ImageBuffer);
  node->colorOutput = node->AddOutputPin("txt color", ResourceType_Texture);
  node->colorOutput->flags = 1 | 2;
  node->colorOutput->record = node->colorRecord;
  node->depthOutput = node->AddOutputPin("txt depth", ResourceType_Texture);
  node->depthOutput->record = node->depthRecord;
  node->UpdatePinLists();
  return node;
}

resourceimagebufferfx::~resourceimagebufferfx() {
  // The pins drop their records before the owned ones are freed. The "img" record belongs to the
  // map and is only unlinked.
  if (imgOutput) imgOutput->record = nullptr;
  if (colorOutput) colorOutput->record = nullptr;
  if (depthOutput) depthOutput->record = nullptr;
  delete colorRecord;
  delete depthRecord;
  delete cvarBranch;
}

void resourceimagebufferfx::takeImages(ImageBufferResource* buffer) {
  // Both textures are cleared first, so a buffer lacking an image leaves that record with no
  // texture but keeps its previous name. Example: buffer "scene" with colour only gives
  // "scene/txt/color" and a depth record with a null texture.
  colorRecord->texture = nullptr;
  depthRecord->texture = nullptr;
  if (buffer && buffer->colour) {
    colorRecord->texture = buffer->colour;
    colorRecord->name = buffer->name + "/txt/color";
  }
  if (buffer && buffer->depth) {
    depthRecord->texture = buffer->depth;
    depthRecord->name = buffer->name + "/txt/depth";
  }
  colorLook = RecordLook(colorRecord);
  depthLook = RecordLook(depthRecord);
}

// Without a texture, the id, size and type stay 0.
resourceimagebufferfx::RecordLook::RecordLook(const TextureResource* r) : name(r->name), texture(r->texture) {
  if (texture) {
    id = texture->id;
    width = texture->width;
    height = texture->height;
    type = texture->type;
  }
}

void resourceimagebufferfx::VariablesLoaded() {
  // The lookup is by name and image-buffer type. The result is cast on that basis.
  auto* buffer = static_cast<ImageBufferResource*>(get_by_name_type(imageBuffer.text, ResourceType_ImageBuffer));
  imgOutput->record = buffer;
  takeImages(buffer);
}

void resourceimagebufferfx::VariableChanged(Cvar* variable) {
  if (variable != &imageBuffer) return;
  VariablesLoaded();
  // Unlike Process, all three pins notify here whether or not their record changed.
  for (OutputPin* pin : {imgOutput, colorOutput, depthOutput}) graphNotifyInputChanged(pin->id);
}

void resourceimagebufferfx::Process(RenderRegistry* registry, const FrameContext*) {
  // The buffer may have been deleted or pointed at other images since the last look: compare
  // what each pin carries now with what it carried, and tell only those consumers.
  Resource* found = resourceNodeResolve(imageBuffer.text, ResourceType_ImageBuffer, imgOutput->record);
  const bool imgChanged = found != imgOutput->record;
  // The old looks are saved before takeImages replaces them. The defaulted == then compares name,
  // pointer, id, size and type.
  const RecordLook oldColor = colorLook, oldDepth = depthLook;
  imgOutput->record = found;
  takeImages(static_cast<ImageBufferResource*>(found));
  const bool colorChanged = !(colorLook == oldColor);
  const bool depthChanged = !(depthLook == oldDepth);
  if (imgChanged) graphNotifyInputChanged(imgOutput->id);
  if (colorChanged) graphNotifyInputChanged(colorOutput->id);
  if (depthChanged) graphNotifyInputChanged(depthOutput->id);
  // Without a registry, only the lookup and the notifications happen.
  if (!registry) return;
  FunctionRegistration f;
  // The callback does nothing, and the registration only names this node as owner.
  f.callback = [](Camera*, const FrameContext&) {};
  f.owner = this;
  registry->functions.push_back(std::move(f));
}

void install_resourceimagebufferfx() {
  component_registry_install(resourceimagebufferfx::kTypeIndex, &resourceimagebufferfx::Create);
}
