// The from-normal texture generator: the block packer, create, the normals' source, Generate,
// install.
#include "fx/image/texgenfromnormalfx.h"

#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/core/log.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"

// Packs the shader's constant block. A zero side gives an inverse of 0 rather than infinity; for
// example, width 1920 gives invSize[0] = 1/1920 ≈ 0.000521.
FromNormalParamsGPU texgenPackFromNormalParams(uint32_t width, uint32_t height, float worldspaceNormal) {
  FromNormalParamsGPU p;
  p.size[0] = float(width);
  p.size[1] = float(height);
  p.invSize[0] = width ? 1.0f / float(width) : 0.0f;
  p.invSize[1] = height ? 1.0f / float(height) : 0.0f;
  // The "Worldspace Normal" value is a float and is converted to the block's 32-bit integer flag.
  p.worldspace = CvarValueToInt(worldspaceNormal);
  return p;
}

texgenfromnormalfx::texgenfromnormalfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {}

ShaderProgram* texgenfromnormalfx::Program() { return texgenClassProgram(kShaderFile); }

EngineComponent* texgenfromnormalfx::Create(const std::string& componentName) {
  texgenClassProgram(kShaderFile);  // the class program, built by the first node
  auto* node = new texgenfromnormalfx(componentName);
  // The rgba8 output matches the decoded normals written as n * 0.5 + 0.5. The lambda registers
  // the node's two cvars while BuildFrame sets up the frame.
  node->BuildFrame("txt normal", ReferenceShape(IMAGE_TYPE_RGBA8), [node] {
    CvarTreeRegisterResource(&node->packedNormals, "Packed Normals", "", ResourceType_Texture);
    CvarTreeRegisterBool(&node->worldspaceNormal, "Worldspace Normal", 0.0f);
  });
  return node;
}

TextureDesc* texgenfromnormalfx::PackedNormals(const DeferredRenderer* r) {
  // The name is looked up on every call, so an empty or unknown name gives null and the G-buffer
  // normals are used instead.
  auto* record = static_cast<TextureResource*>(get_by_name_type(packedNormals.text, ResourceType_Texture));
  if (record && record->texture && record->texture->id) {
    // The shader declares the image r32ui, the G-buffer's packing; any other format would be
    // read as garbage (or refused by the device), so the G-buffer's normals stand in.
    if (record->texture->type == IMAGE_TYPE_R32UI) return record->texture;
    // Only the last name warned about is remembered. Naming A, then B, then A again (all of the
    // wrong format) warns three times, but a name held steady warns once.
    if (warnedFormatOf != packedNormals.text) {
      warnedFormatOf = packedNormals.text;
      LOG_WARN("%s: \"Packed Normals\" <%s> is not an r32ui texture of packed normals; the G-buffer normals are used",
               name.c_str(), packedNormals.text.c_str());
    }
  }
  // The fallback needs a renderer whose normal attribute has a GPU image (nonzero id); otherwise
  // null.
  return r && r->normalAttribute && r->normalAttribute->id ? r->normalAttribute : nullptr;
}

void texgenfromnormalfx::Generate(const FrameContext& frame) {
  TexgenPass pass;
  pass.node = this;
  pass.renderer = frame.renderer;
  pass.program = Program();
  // With no normals found, "imNormalMaterial" is left unbound and the pass still goes out.
  if (TextureDesc* normals = PackedNormals(frame.renderer))
    pass.images["imNormalMaterial"] = ImageBinding::fromTextureMip0(normals, SAMPLER_NEAREST_CLAMP);
  // With no target, the block holds zero sizes and zero inverses.
  const uint32_t w = target ? target->width : 0, h = target ? target->height : 0;
  const FromNormalParamsGPU params = texgenPackFromNormalParams(w, h, worldspaceNormal.value[0]);
  // The lambda captures params by reference; params lives on this stack frame, so the lambda must
  // not outlive this call.
  pass.fillBuffers = [&params](ResourceSet& buffers) {
    buffers["FromNormalParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  };
  texgenDispatch(pass);
}

// Makes Create the factory for type index 71.
void install_texgenfromnormalfx() {
  component_registry_install(texgenfromnormalfx::kTypeIndex, &texgenfromnormalfx::Create);
}
