// The mask-from-tags texture generator: the tag bit and block packer, create, Generate, install.
#include "fx/image/texgenmaskfromtagsfx.h"

#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "fx/image/post_effects_pass.h"

uint32_t texgenTagMask(const std::string& tag) {
  // The same lookup as the post effects' tag masks, unknown names entered alike.
  return postEffectTagMask(tag);
}

MaskFromTagsParamsGPU texgenPackMaskFromTagsParams(uint32_t width, uint32_t height, const std::string& tag) {
  MaskFromTagsParamsGPU p;
  p.size[0] = float(width);
  p.size[1] = float(height);
  p.invSize[0] = width ? 1.0f / float(width) : 0.0f;
  p.invSize[1] = height ? 1.0f / float(height) : 0.0f;
  p.tagMask = texgenTagMask(tag);
  return p;
}

texgenmaskfromtagsfx::texgenmaskfromtagsfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {}

ShaderProgram* texgenmaskfromtagsfx::Program() { return texgenClassProgram(kShaderFile); }

EngineComponent* texgenmaskfromtagsfx::Create(const std::string& componentName) {
  texgenClassProgram(kShaderFile);  // the class program, built by the first node
  auto* node = new texgenmaskfromtagsfx(componentName);
  node->BuildFrame("txt color", ReferenceShape(IMAGE_TYPE_R8), [node] {
    CvarTreeRegisterText(&node->tags, "Tags", "");
    CvarTreeRegisterResource(&node->tagsTexture, "Tags Texture", "", ResourceType_Texture);
  });
  return node;
}

void texgenmaskfromtagsfx::Generate(const FrameContext& frame) {
  TexgenPass pass;
  pass.node = this;
  pass.program = Program();
  pass.renderer = frame.renderer;
  texgenAddGBufferImages(pass.images, frame.renderer, true);
  const uint32_t w = target ? target->width : 0, h = target ? target->height : 0;
  const MaskFromTagsParamsGPU params = texgenPackMaskFromTagsParams(w, h, tags.text);
  pass.fillBuffers = [&params](ResourceSet& buffers) {
    buffers["MaskFromTagsParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  };
  // The dispatch's own barrier covers the written image.
  pass.barrierTarget = false;
  texgenDispatch(pass);
}

void install_texgenmaskfromtagsfx() {
  component_registry_install(texgenmaskfromtagsfx::kTypeIndex, &texgenmaskfromtagsfx::Create);
}
