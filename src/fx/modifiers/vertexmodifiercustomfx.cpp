// The custom vertex modifier.
#include "fx/modifiers/vertexmodifiercustomfx.h"

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"

namespace {
// The program a new node starts with.
constexpr const char* kDefaultProgram = "\n\n";
}  // namespace

const ModifierClass& vertexmodifiercustomfx::Class() {
  // Built by hand rather than through vertexModifierClass because the declarations are the node's
  // own struct and uniform block instead of a shader include.
  static const ModifierClass c = [] {
    ModifierClass d;
    d.className = "vertexmodifiercustomfx";
    d.typeIndex = kTypeIndex;
    d.resourceType = ResourceType_VertexModifier;
    d.pinName = "vm";
    d.blockSize = kBlockSize;
    // The code is the node's program (Publish); this is only the default program's text.
    d.code = kDefaultProgram;
    // Each of the three vec3 fields is followed by a float pad, so each takes 16 bytes and their
    // offsets match kParam0, kParam1 and kParam2 (0, 16, 32).
    d.declarations =
        "\n\nstruct {Name}Params\n{\n\tvec3 param0;\n\tfloat _pad0;\n\tvec3 param1;\n\tfloat _pad1;\n\tvec3 "
        "param2;\n\tfloat _pad2;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
        "{Name}_params;\n};\n\n";
    return d;
  }();
  return c;
}

EngineComponent* vertexmodifiercustomfx::Create(const std::string& name) {
  auto* node = static_cast<vertexmodifiercustomfx*>(modifierCreate<vertexmodifiercustomfx>(name));
  // The record holds the program from the start, like every record its snippets.
  node->Publish();
  return node;
}

void vertexmodifiercustomfx::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&param0, "Param 0", zero);
  CvarTreeRegisterFloat3(&param1, "Param 1", zero);
  CvarTreeRegisterFloat3(&param2, "Param 2", zero);
  // Starts with the same text as the class's code, so an unedited node publishes the class
  // default.
  CvarTreeRegisterText(&program, "program", kDefaultProgram);
  for (Cvar* c : {&param0, &param1, &param2}) c->animatable = true;
  program.animatable = false;
}

void vertexmodifiercustomfx::Publish() {
  // Without a record there is nothing to point at, so nothing is written.
  if (!record) return;
  record->params = params;
  record->code = program.text;
  record->declarations = modifierClass.declarations;
}

void vertexmodifiercustomfx::Process(RenderRegistry*, const FrameContext*) {
  PutVec3(kParam0, param0.value);
  PutVec3(kParam1, param1.value);
  PutVec3(kParam2, param2.value);
  // The params are uploaded on every processed frame, whatever the countdown holds.
  UploadBlock();
  if (countdown < 1) return;
  // For example, an edit sets the countdown to 50. Frames 1 to 49 bring it down to 1, and frame 50
  // sees 1, drops it to 0, publishes and notifies. Later frames stop at the check above, and
  // another edit during the wait starts again at 50.
  if (countdown-- == 1) {
    Publish();
    graphNotifyInputChanged(output->id);
  }
}

void vertexmodifiercustomfx::VariableChanged(Cvar* variable) {
  // Only edits to the program restart the countdown; parameter edits reach the block through the
  // per-frame upload.
  if (variable == &program) countdown = kSettleFrames;
}

void install_vertexmodifiercustomfx() {
  component_registry_install(vertexmodifiercustomfx::kTypeIndex, &vertexmodifiercustomfx::Create);
}
