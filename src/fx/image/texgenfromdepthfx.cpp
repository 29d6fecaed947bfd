// The from-depth texture generator: create, Generate, install.
#include "fx/image/texgenfromdepthfx.h"

#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"

// A zero side gives a reciprocal of 0 instead of a division by zero. For example, width 512 gives
// 1/512, and width 0 gives 0.
FromDepthParamsGPU texgenPackFromDepthParams(uint32_t width, uint32_t height, float depthMin, float depthMax) {
  FromDepthParamsGPU p;
  p.size[0] = float(width);
  p.size[1] = float(height);
  p.invSize[0] = width ? 1.0f / float(width) : 0.0f;
  p.invSize[1] = height ? 1.0f / float(height) : 0.0f;
  p.depthMin = depthMin;
  p.depthMax = depthMax;
  return p;
}

texgenfromdepthfx::texgenfromdepthfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {}

// Every node of this class gets the same program from texgenClassProgram with kShaderFile.
ShaderProgram* texgenfromdepthfx::Program() { return texgenClassProgram(kShaderFile); }

EngineComponent* texgenfromdepthfx::Create(const std::string& componentName) {
  texgenClassProgram(kShaderFile);  // the class program, built by the first node
  auto* node = new texgenfromdepthfx(componentName);
  // The target is r16f, with its shape taken from ReferenceShape.
  node->BuildFrame("txt color", ReferenceShape(IMAGE_TYPE_R16F), [node] {
    CvarTreeRegisterResource(&node->depthImage, "Depth Image", "", ResourceType_ImageBuffer);
    // "Depth Min" defaults to 0 and "Depth Max" to 1, both within 0..1000. Nothing here keeps Min
    // below Max.
    CvarTreeRegisterFloat(&node->depthMin, "Depth Min", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&node->depthMax, "Depth Max", 1.0f, 0.0f, 1000.0f);
  });
  return node;
}

void texgenfromdepthfx::Generate(const FrameContext& frame) {
  // The image buffer, its depth and the camera that made it; else nothing at all.
  ImageBufferResource* buffer = texgenDepthImageBuffer(depthImage);
  if (!buffer) return;
  TexgenPass pass;
  pass.node = this;
  pass.program = Program();
  pass.renderer = frame.renderer;
  // "sTextureDepth" is assigned after the G-buffer images, so this binding is the one under that
  // name.
  texgenAddGBufferImages(pass.images, frame.renderer, false);
  pass.images["sTextureDepth"] = ImageBinding::fromTextureMip0(buffer->depth, SAMPLER_NEAREST_CLAMP);
  // Without a target both sides are 0, and the packed reciprocals are then 0 too.
  const uint32_t w = target ? target->width : 0, h = target ? target->height : 0;
  const FromDepthParamsGPU params = texgenPackFromDepthParams(w, h, depthMin.value[0], depthMax.value[0]);
  // params is captured by reference, so fillBuffers may only be called while Generate is still
  // running.
  pass.fillBuffers = [&params](ResourceSet& buffers) {
    buffers["FromDepthParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  };
  // The pass uses the camera stored with the image buffer, not one from the frame.
  pass.camera = buffer->activeCamera;
  texgenDispatch(pass);
}

void install_texgenfromdepthfx() {
  component_registry_install(texgenfromdepthfx::kTypeIndex, &texgenfromdepthfx::Create);
}
