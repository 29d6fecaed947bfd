// The mask-from-depth texture generator: the block packer, create, Generate, install.
#include "fx/image/texgenmaskfromdepthfx.h"

#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"

// Copies the first value of each cvar into the block. A zero side gives an inverse of 0, not
// infinity.
MaskFromDepthParamsGPU texgenPackMaskFromDepthParams(uint32_t width, uint32_t height,
                                                     const texgenmaskfromdepthfx& node) {
  MaskFromDepthParamsGPU p;
  p.size[0] = float(width);
  p.size[1] = float(height);
  p.invSize[0] = width ? 1.0f / float(width) : 0.0f;
  p.invSize[1] = height ? 1.0f / float(height) : 0.0f;
  p.baseDepth = node.baseDepth.value[0];
  p.depthRange = node.depthRange.value[0];
  // Bool cvars become the block's 32-bit integers through CvarValueToInt, as do "Worldspace
  // Depth", "Invert" and "Include Background" below.
  p.repeat = CvarValueToInt(node.repeat.value[0]);
  p.repeatInterval = node.repeatInterval.value[0];
  p.depthMin = node.depthMin.value[0];
  p.depthMax = node.depthMax.value[0];
  p.worldspaceDepth = CvarValueToInt(node.worldspaceDepth.value[0]);
  p.invert = CvarValueToInt(node.invert.value[0]);
  p.includeBackground = CvarValueToInt(node.includeBackground.value[0]);
  return p;
}

texgenmaskfromdepthfx::texgenmaskfromdepthfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {}

ShaderProgram* texgenmaskfromdepthfx::Program() { return texgenClassProgram(kShaderFile); }

EngineComponent* texgenmaskfromdepthfx::Create(const std::string& componentName) {
  texgenClassProgram(kShaderFile);  // the class program, built by the first node
  auto* node = new texgenmaskfromdepthfx(componentName);
  // The r8 output is one mask channel at the reference size. Ranges are as registered; for example
  // "Depth Range" runs from 0.01 to 1000 with a default of 0.1, and the "Intereval" spelling is
  // the name the cvar carries.
  node->BuildFrame("txt color", ReferenceShape(IMAGE_TYPE_R8), [node] {
    CvarTreeRegisterResource(&node->depthImage, "Depth Image", "", ResourceType_ImageBuffer);
    CvarTreeRegisterFloat(&node->baseDepth, "Base Depth", 0.5f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&node->depthRange, "Depth Range", 0.1f, 0.01f, 1000.0f);
    CvarTreeRegisterBool(&node->repeat, "Depth Range Repeat", 0.0f);
    CvarTreeRegisterFloat(&node->repeatInterval, "Depth Range Repeat Intereval", 0.2f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&node->depthMin, "Depth Min", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&node->depthMax, "Depth Max", 1.0f, 0.0f, 1000.0f);
    CvarTreeRegisterBool(&node->worldspaceDepth, "Worldspace Depth", 0.0f);
    CvarTreeRegisterBool(&node->invert, "Invert", 0.0f);
    CvarTreeRegisterBool(&node->includeBackground, "Include Background", 0.0f);
  });
  return node;
}

void texgenmaskfromdepthfx::Generate(const FrameContext& frame) {
  // The image buffer, its depth and the camera that made it; else nothing at all.
  ImageBufferResource* buffer = texgenDepthImageBuffer(depthImage);
  // Returns before any pass is built, so no dispatch happens this frame.
  if (!buffer) return;
  TexgenPass pass;
  pass.node = this;
  pass.program = Program();
  pass.renderer = frame.renderer;
  // The current renderer's G-buffer images join the pass; the flag is false here, while the tags
  // generator passes true.
  texgenAddGBufferImages(pass.images, frame.renderer, false);
  // Nearest sampling makes each pixel read one stored depth rather than a blend across an edge.
  pass.images["sTextureDepth"] = ImageBinding::fromTextureMip0(buffer->depth, SAMPLER_NEAREST_CLAMP);
  // With no target, the block holds zero sizes and zero inverses.
  const uint32_t w = target ? target->width : 0, h = target ? target->height : 0;
  const MaskFromDepthParamsGPU params = texgenPackMaskFromDepthParams(w, h, *this);
  // The lambda captures params by reference, so it must not outlive this call.
  pass.fillBuffers = [&params](ResourceSet& buffers) {
    buffers["MaskFromDepthParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  };
  // The pass uses the camera that rendered the buffer, not the frame's own.
  pass.camera = buffer->activeCamera;
  texgenDispatch(pass);
}

void install_texgenmaskfromdepthfx() {
  // Makes Create the factory for type index 69.
  component_registry_install(texgenmaskfromdepthfx::kTypeIndex, &texgenmaskfromdepthfx::Create);
}
