// The output of a texture processor.
#include "fx/image/texture_processor_output.h"

#include <cmath>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/graph/component.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"

namespace {
// Joins the class and node names into the record name; class "A" and node "B" give "A/B/Color",
// the name that rebuild gives the published record on every publication.
std::string recordName(const std::string& className, const std::string& nodeName) {
  return className + "/" + nodeName + "/Color";
}
}  // namespace

// Each threshold is a half-open band on the float option value, so a fractional value picks the
// band it falls into: 0.7 gives the source's own type, 2.5 gives rgba16f and 3.0 gives r8.
int textureProcessorImageType(float v, int sourceType) {
  if (v < 1.0f) return sourceType;
  if (v < 2.0f) return IMAGE_TYPE_RGBA8;
  if (v < 3.0f) return IMAGE_TYPE_RGBA16F;
  if (v < 4.0f) return IMAGE_TYPE_R8;
  if (v < 5.0f) return IMAGE_TYPE_R16F;
  if (v < 6.0f) return IMAGE_TYPE_R32F;
  return IMAGE_TYPE_RGBA8;  // past the last option, and NaN
}

// Only the first link is followed; any further links on the same input are ignored.
TextureDesc* textureProcessorLinkedTexture(const InputPin* input) {
  if (!input || input->links.empty()) return nullptr;
  OutputPin* pin = find_output_pin_by_id(input->links.front());
  // The record's type is checked before the cast, so a pin carrying a record of another kind
  // yields null instead of a misread texture.
  if (!pin || !pin->record || pin->record->type != ResourceType_Texture) return nullptr;
  return static_cast<TextureResource*>(pin->record)->texture;
}

// release runs first so that the record's texture is cleared and its map entry removed before the
// record object itself is deleted.
TextureProcessorOutput::~TextureProcessorOutput() {
  release();
  delete ownedRecord;
}

void TextureProcessorOutput::release() {
  // Whoever still holds the record must not reach the texture about to be freed.
  if (ownedRecord) {
    ownedRecord->texture = nullptr;
    // The map entry is erased only when it still points at this record, so a different record
    // published under the same name in the meantime is left in place.
    if (recordManager) {
      auto& map = recordManager->resources;
      auto it = map.find(ownedRecord->name);
      if (it != map.end() && it->second == ownedRecord) map.erase(it);
    }
    recordManager = nullptr;
  }
  record = nullptr;
  if (pin) pin->record = nullptr;
  txtRelease(target);
  target = nullptr;
}

bool TextureProcessorOutput::needsRebuild(const TextureDesc* source, float typeValue, bool exported) const {
  if (!source) return false;
  // No target yet while a source exists always needs one; when "Export" is turned on over a
  // matching target, the record is still null, so the next check asks for a rebuild that publishes
  // it.
  if (!target) return true;
  if (exported != (record != nullptr)) return true;
  if (target->width != source->width || target->height != source->height) return true;
  return target->type != textureProcessorImageType(typeValue, source->type);
}

bool TextureProcessorOutput::rebuild(const std::string& nodeName, const TextureDesc* source, float typeValue,
                                     bool exported, bool notifyWithoutSource) {
  if (!source) {
    release();
    if (notifyWithoutSource && pin) graphNotifyInputChanged(pin->id);
    return false;
  }
  // When the size, type and export state already match, the existing target and record are kept
  // and false is returned.
  if (!needsRebuild(source, typeValue, exported)) return false;
  // Releasing first empties the record's texture and takes it off the map and the pin before the
  // old target is freed; the same record object is then reused below.
  release();
  const std::string targetName = nodeName + ":Output";
  target = txtCreate(targetName.c_str(), TEXTURE_2D, source->width, source->height,
                     textureProcessorImageType(typeValue, source->type));
  // A new image holds whatever the memory held; a feedback merge reads it back as its second
  // source, so it starts from zero.
  if (gfxReady() && target->id) {
    const float zero[4] = {0, 0, 0, 0};
    txtClearColor(target->id, zero);
  }
  if (exported) {
    if (!ownedRecord) ownedRecord = new TextureResource(recordName(className, nodeName));
    // The name is set again on every publication because the node may have been renamed since the
    // record was first made.
    ownedRecord->name = recordName(className, nodeName);
    ownedRecord->texture = target;
    // recordManager is set only when resInsert reports success; otherwise it stays null from
    // release, and a later release does not search that map.
    if (resInsert(currentResources, ownedRecord)) recordManager = currentResources;
    record = ownedRecord;
  }
  // When not exported, record is still null from release, so the pin is left without a record.
  if (pin) pin->record = record;
  return true;
}
