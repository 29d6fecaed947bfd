// The geometry attractor. Sections: the class; creation; notifications; processing.
#include "fx/particles/particlemodifiergeometryattractorfx.h"

#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "fx/particles/particlecontainerfx.h"

// Puts Create under type index 27 so the graph can build this node from its type.
void install_particlemodifiergeometryattractorfx() {
  component_registry_install(particlemodifiergeometryattractorfx::kTypeIndex,
                             &particlemodifiergeometryattractorfx::Create);
}

// ---- the class -------------------------------------------------------------------------------

namespace {

// Built once. blockSize is only the 48-byte header, because the per-slot tail grows with the
// container (see Process). The snippet reads the particle's remembered face, lets the attractor
// update it and stores it back, skipping ids at or past nearest_face_buffer_size.
const ParticleFamilyClass& geometryAttractorClass() {
  static const ParticleFamilyClass cls = [] {
    ParticleFamilyClass c;
    c.className = particlemodifiergeometryattractorfx::kClassName;
    c.typeIndex = particlemodifiergeometryattractorfx::kTypeIndex;
    c.emitter = false;
    c.blockSize = particlemodifiergeometryattractorfx::kHeaderBytes;
    c.code =
        "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t\n\t\t// just to be on the safe side\n\t\tif (id < "
        "{Name}_params.nearest_face_buffer_size)\n\t\t{\n\t\t\tuint closest_face_idx = "
        "{Name}_closest_face_idx[id];\n\t\t\tparticle_modifier_geometry_attractor({Name}_params, lifecycle_params, "
        "modifier_factor, p, id, closest_face_idx);\n\t\t\t{Name}_closest_face_idx[id] = "
        "closest_face_idx;\n\t\t}\n\t}\n}\n\n";
    // The params struct and the unsized uint array share one std430 buffer, so the header and the
    // per-slot faces live in a single allocation.
    c.declarations =
        "\n\n#include <shaders/geometry_partitioning/raytrace_buffers.glsl>\n#include "
        "<shaders/geometry_partitioning/raytrace_commons.glsl>\n#include "
        "<shaders/particles/modifiers/geometry_attractor_inl.comp>\n\nlayout (std430, row_major) buffer "
        "{Name}\n{\n\tParticleModifierGeometryAttractorParams {Name}_params;\n\tuint  "
        "{Name}_closest_face_idx[];\t\t\t\t\t// 0 == unknown\n};\n\n";
    return c;
  }();
  return cls;
}

}  // namespace

// ---- creation --------------------------------------------------------------------------------

EngineComponent* particlemodifiergeometryattractorfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifiergeometryattractorfx>(name);
}

particlemodifiergeometryattractorfx::particlemodifiergeometryattractorfx(const std::string& name)
    : particlemodifierfx(geometryAttractorClass(), name) {}

void particlemodifiergeometryattractorfx::RegisterVariables() {
  CvarTreeRegisterFloat(&strength, "Strength", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&strengthFactor, "Strength Modifier Factor", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&minDistance, "Min Distance", 10.0f, 1.0f, 1000.0f);
  CvarTreeRegisterFloat(&minDistanceFactor, "Min Distance Modifier Factor", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&searchDistance, "Search Distance", 500.0f, 1.0f, 1000.0f);
  // All five variables can be animated.
  for (Cvar* c : {&strength, &strengthFactor, &minDistance, &minDistanceFactor, &searchDistance}) c->animatable = true;
}

void particlemodifiergeometryattractorfx::AddInputs() {
  sourcePin = AddInputPin("fx_ent", {ResourceType_Entity}, false);
}

// ---- notifications ---------------------------------------------------------------------------

void particlemodifiergeometryattractorfx::InputChanged(int inputPinId) {
  // A new source: the remembered faces belong to the old one.
  if (sourcePin && inputPinId == sourcePin->id && params) gpubufferFill(params);
  // Runs for any pin, so consumers of the output rebuild against the new inputs.
  if (output) graphNotifyInputChanged(output->id);
}

// ---- processing ------------------------------------------------------------------------------

int particlemodifiergeometryattractorfx::SizedFor() const {
  // Without a buffer, a host copy or a full header, this reports 0 slots. Process then compares
  // that value against the container's count.
  if (!params || !params->hostCopy || params->size < kHeaderBytes) return 0;
  int32_t n = 0;
  // memcpy reads the int from the byte copy without relying on its alignment.
  std::memcpy(&n, params->hostCopy + kSlotCountOffset, sizeof n);
  return n;
}

uint64_t particlemodifiergeometryattractorfx::BufferBytes(int slots) {
  // Negative counts clamp to zero. For example, 1000 slots gives 48 + 4000 = 4048 bytes.
  return uint64_t(kHeaderBytes) + 4u * uint64_t(slots > 0 ? slots : 0);
}

void particlemodifiergeometryattractorfx::WriteHeader(const Timestep& timestep) {
  PutFloat(0, strength.value[0]);
  PutFloat(4, strengthFactor.value[0]);
  PutFloat(8, minDistance.value[0]);
  PutFloat(12, minDistanceFactor.value[0]);
  PutFloat(16, searchDistance.value[0]);
  // first = -1 and count = 0 stand for no source. Only the first link and the first object id are
  // used, together with the id count.
  int32_t first = -1, count = 0;
  if (sourcePin && !sourcePin->links.empty()) {
    if (EngineComponent* source = find_component_by_pin_id(sourcePin->links.front())) {
      const std::vector<int> ids = source->GetObjectIds();
      if (!ids.empty()) {
        first = ids.front();
        count = int32_t(ids.size());
      }
    }
  }
  PutInt(20, first);
  PutInt(24, count);
  // The time is scaled by 100 and truncated; for example, 1.234 s becomes 123.
  PutInt(28, int32_t(timestep.time * 100.0f));
}

void particlemodifiergeometryattractorfx::Process(RenderRegistry* registry, const FrameContext*) {
  // The containers this node feeds directly, in component-list order.
  const std::vector<EngineComponent*> containers =
      output ? graphFindConsumers(particlecontainerfx::kTypeIndex, output->id) : std::vector<EngineComponent*>{};
  // Sized for the first one's slots.
  if (!containers.empty()) {
    auto* first = dynamic_cast<particlecontainerfx*>(containers.front());
    const int n = first ? first->Buffers().count : 0;
    // Reallocates only when the first container's slot count differs from the count stored at
    // offset 44. For example, going from 512 to 1024 slots makes a new 4144-byte buffer.
    if (first && n != SizedFor()) {
      LOG_INFO_AS("particlemodifiergeometryattractorfx::Process", "Reallocating closest-face buffer for <%s> : %d",
                  name.c_str(), n);
      // The header's variables are written again by the next callback; the faces start unknown.
      const std::string bufferName = std::string(kClassName) + "/" + name;
      gpubufferDestroy(params);
      params = gpubufferCreate(bufferName.c_str(), BufferBytes(n));
      // Storing n in the new header makes SizedFor match on later frames, so each change
      // reallocates once.
      PutInt(kSlotCountOffset, n);
      // The record must point at the new buffer, or containers would keep the one just destroyed.
      if (record) record->params = params;
      ++reallocations;
      // Tells the containers to rebuild their programs against the resized buffer.
      if (output) graphNotifyInputChanged(output->id);
    }
  }
  // Republish.
  Republish();
  // The header, written where the frame's time step is known; the faces stay the GPU's.
  if (!registry) return;
  Matrix identity;
  MatrixIdentity(&identity);
  PassRegistration registration(
      [this](Camera*, Matrix const*, Renderer::Pass, const FrameContext& frame) {
        WriteHeader(frame.timestep);
        // Uploads only the first 48 bytes, so the face indices written by the GPU after the header
        // are not overwritten by the host copy.
        if (params && params->hostCopy) gpubufferUpdate(params, 0, kHeaderBytes, params->hostCopy);
        Republish();
      },
      this, identity);
  registration.kind = kPassKindDefault;
  registry->passes.push_back(std::move(registration));
}
