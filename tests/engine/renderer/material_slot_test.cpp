// Material slots: defaults, registration, the override groups and the texture lookups of
// MaterialSlotCollect.
// Sections: the fixture; defaults, registration and loaded values; visibility; override groups;
// texture lookups and uuids; shader-code countdowns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/material_table.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"

namespace {
using namespace fake;

class MaterialSlotTest : public GraphTest {
 protected:
  // A slot with its defaults, registered into a branch of its own.
  void makeSlot(MaterialSlot& slot, CvarTreeNode& branch, int flags = 1) {
    MaterialSlotSetDefaults(&slot, flags);
    // Registration writes into whatever branch cvarTreeCurrent points at. So the caller's branch
    // is swapped in only for this call, and the previous branch is restored so that later
    // registrations land where they did before. A cvar already in that branch under the same name
    // keeps its value over the default (see AValueLoadedUnderTheSameNameWinsOverTheDefault).
    CvarTreeNode* saved = cvarTreeCurrent;
    cvarTreeCurrent = &branch;
    MaterialSlotRegisterCvars(&slot);
    cvarTreeCurrent = saved;
  }
  void publishTexture(const std::string& name, TextureDesc* texture) {
    // The record wraps a TextureDesc that the caller owns. The fixture later deletes only this
    // record, never the descriptor.
    auto* record = new TextureResource(name);
    record->texture = texture;
    ASSERT_TRUE(resInsert(currentResources, record));
    // The record is kept only after the insert succeeded, so TearDown erases and deletes only
    // records that are in currentResources.
    owned.push_back(record);
  }
  void TearDown() override {
    for (Resource* r : owned) {
      // The entry is erased by name first, while the record is still alive to supply that name,
      // and only then freed.
      currentResources->resources.erase(r->name);
      delete r;
    }
    GraphTest::TearDown();
  }
  std::vector<Resource*> owned;
};

TEST_F(MaterialSlotTest, DefaultsAreCollected) {
  MaterialSlot slot;
  CvarTreeNode branch("Material 0", nullptr);
  makeSlot(slot, branch);
  SurfaceMaterial out;
  out.voxelize = 1;  // the renderer's own fields stay as the caller set them
  out.spare = 3.0f;
  out.shadowCast = 0;
  // The owner value is wider than 32 bits, so the check on out.owner also shows the id is stored
  // without being narrowed.
  MaterialSlotCollect(0x1234567890ull, &slot, &out);
  EXPECT_EQ(out.owner, 0x1234567890ull);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(out.diffuse[i], 1.0f);
    EXPECT_FLOAT_EQ(out.emissive[i], 0.0f);
    EXPECT_FLOAT_EQ(out.triplanarScale[i], 1.0f);
  }
  EXPECT_FLOAT_EQ(out.transparency, 0.0f);
  EXPECT_FLOAT_EQ(out.roughness, 0.5f);
  EXPECT_FLOAT_EQ(out.metalness, 0.0f);
  EXPECT_FLOAT_EQ(out.normalFactor, 1.0f);
  EXPECT_FLOAT_EQ(out.emissiveFactor, 1.0f);
  EXPECT_FLOAT_EQ(out.temporalFactor, 1.0f);
  EXPECT_FLOAT_EQ(out.shadowmapBias, 0.0f);
  EXPECT_EQ(out.mappingMode, 0);
  EXPECT_EQ(out.visible, 1);
  EXPECT_EQ(out.specularVX, 1);
  EXPECT_EQ(out.diffuseVX, 1);
  EXPECT_EQ(out.reproject, 1);
  // Summing the five flags checks that all are off in one expectation; as uint8_t fields they
  // cannot cancel one another.
  EXPECT_EQ(out.reflective + out.ssr + out.doublesided + out.flat + out.terminateRaytracing, 0);
  EXPECT_EQ(out.albedoTexture, nullptr);
  EXPECT_EQ(out.voxelize, 1);
  EXPECT_FLOAT_EQ(out.spare, 3.0f);
  EXPECT_EQ(out.shadowCast, 0);
}

TEST_F(MaterialSlotTest, RegistrationOrderLabelsAndFlags) {
  MaterialSlot slot;
  CvarTreeNode branch("Material 0", nullptr);
  makeSlot(slot, branch);
  std::vector<std::string> names;
  // The branch lists its cvars in the order they were registered, which the expected list below
  // pins down.
  for (Cvar* c : branch.cvars) names.push_back(c->name);
  const std::vector<std::string> order = {
      "Material Override", "texture mapping mode", "diffuse", "emmisive", "transparency", "roughness", "metalness",
      "normal factor", "emissive factor", "temporal accumulation factor", "triplanar mapping scale",
      "shadowmap bias", "flat", "doublesided", "reflective", "ssr", "terminate raytracing", "Specular VX Lighting",
      "Diffuse VX Lighting", "Reproject Lighting", "visible", "material", "albedo texture", "emissive texture",
      "metalic roughness texture", "normal texture", "shader"};
  EXPECT_EQ(names, order);
  // Storage order is the table's.
  for (int i = 0; i < MATERIAL_SLOT_CVAR_COUNT; ++i) EXPECT_EQ(slot.cvars[i].name, kMaterialSlotCvarNames[i]);
  EXPECT_EQ(slot[MATERIAL_SLOT_OVERRIDE].resource_type, 17);
  EXPECT_EQ(slot[MATERIAL_SLOT_ALBEDO_TEXTURE].resource_type, 15);
  EXPECT_EQ(slot[MATERIAL_SLOT_SHADER].text, kMaterialSlotHookTemplate);
  // Six disabled blocks, each "\n\n#if 0\n#define <hook>\n<signature>\n{\n\t<body>\n}\n#endif",
  // then two newlines.
  const std::string hooks = kMaterialSlotHookTemplate;
  // The template's exact length is pinned, so any edit to the hook text fails here before the
  // finer checks run.
  EXPECT_EQ(hooks.size(), 1245u);
  // rfind with start position 0 can only match at index 0, so this is a prefix test on the
  // template.
  EXPECT_EQ(hooks.rfind("\n\n#if 0\n#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, ", 0), 0u);
  EXPECT_NE(hooks.find("localNormal)\n{\n\treturn false;\n}\n#endif\n\n"), std::string::npos);
  // The last 8 characters are the closing "#endif" (6) plus the two trailing newlines.
  EXPECT_EQ(hooks.substr(hooks.size() - 8), "#endif\n\n");
  size_t blocks = 0;
  // Each search restarts one character past the previous hit, so every "#if 0" line is counted
  // once.
  for (size_t at = hooks.find("#if 0\n"); at != std::string::npos; at = hooks.find("#if 0\n", at + 1)) ++blocks;
  EXPECT_EQ(blocks, 6u);
  EXPECT_FALSE(slot[MATERIAL_SLOT_DIFFUSE].has_alpha);
  EXPECT_FALSE(slot[MATERIAL_SLOT_EMISSIVE].has_alpha);
  EXPECT_EQ(slot[MATERIAL_SLOT_FLAT].label, "Flat");
  EXPECT_EQ(slot[MATERIAL_SLOT_REFLECTIVE].label, "Reflective");
  EXPECT_EQ(slot[MATERIAL_SLOT_DOUBLESIDED].label, "Doublesided");
  EXPECT_EQ(slot[MATERIAL_SLOT_VISIBLE].label, "Visible");
  EXPECT_EQ(slot[MATERIAL_SLOT_TERMINATE_RAYTRACING].label, "Terminate Raytracing");
  EXPECT_TRUE(slot[MATERIAL_SLOT_TRIPLANAR_SCALE].fine_step);
  EXPECT_FLOAT_EQ(slot[MATERIAL_SLOT_EMISSIVE_FACTOR].max, 100.0f);
  EXPECT_FLOAT_EQ(slot[MATERIAL_SLOT_SHADOWMAP_BIAS].min, -0.01f);
  std::vector<std::string> keyable;
  for (const Cvar& c : slot.cvars)
    if (c.animatable) keyable.push_back(c.name);
  EXPECT_EQ(keyable, (std::vector<std::string>{"diffuse", "emmisive", "transparency", "roughness", "metalness",
                                               "normal factor", "emissive factor", "reflective"}));
}

TEST_F(MaterialSlotTest, AValueLoadedUnderTheSameNameWinsOverTheDefault) {
  CvarTreeNode branch("Material 0", nullptr);
  Cvar loaded;
  CvarTreeNode* saved = cvarTreeCurrent;
  cvarTreeCurrent = &branch;
  // A 0.9 roughness already sits in the branch before the slot registers. Registering the slot
  // then picks it up instead of the 0.5 default that DefaultsAreCollected shows.
  CvarTreeRegisterFloat(&loaded, "roughness", 0.9f, 0, 1);
  cvarTreeCurrent = saved;
  MaterialSlot slot;
  makeSlot(slot, branch);
  EXPECT_FLOAT_EQ(slot[MATERIAL_SLOT_ROUGHNESS].value[0], 0.9f);
}

TEST_F(MaterialSlotTest, VisibilityRules) {
  MaterialSlot renderer, ribbon;
  CvarTreeNode a("Material 0", nullptr), b("Material 1", nullptr);
  makeSlot(renderer, a, 1);
  // The only difference between the two slots is the flags argument to MaterialSlotSetDefaults: 1
  // for renderer, 0 for ribbon.
  makeSlot(ribbon, b, 0);
  using V = CvarVisibilityCondition;
  EXPECT_EQ(renderer[MATERIAL_SLOT_TERMINATE_RAYTRACING].visibility.Evaluate(), V::Shown);
  EXPECT_EQ(ribbon[MATERIAL_SLOT_TERMINATE_RAYTRACING].visibility.Evaluate(), V::Hidden);
  EXPECT_EQ(renderer[MATERIAL_SLOT_SSR].visibility.Evaluate(), V::Hidden);
  EXPECT_EQ(ribbon[MATERIAL_SLOT_SSR].visibility.Evaluate(), V::Hidden);
  // The triplanar scale is shown disabled while the mapping mode is planar.
  Cvar& scale = renderer[MATERIAL_SLOT_TRIPLANAR_SCALE];
  EXPECT_EQ(scale.visibility.Evaluate(), V::Disabled);
  // Evaluate is called again after each change to the mode, so the result follows the current
  // value. Mode 1 shows the scale, and back at 0 it is disabled again.
  renderer[MATERIAL_SLOT_MAPPING_MODE].value[0] = 1.0f;
  EXPECT_EQ(scale.visibility.Evaluate(), V::Shown);
  renderer[MATERIAL_SLOT_MAPPING_MODE].value[0] = 0.0f;
  EXPECT_EQ(scale.visibility.Evaluate(), V::Disabled);
}

// One row per override group: with only that flag set on the material resource, exactly that
// group's fields come from the override's slot.
TEST_F(MaterialSlotTest, OverrideGroups) {
  MaterialSlot own, other;
  CvarTreeNode a("own", nullptr), b("other", nullptr);
  makeSlot(own, a);
  makeSlot(other, b);
  TextureDesc ownTexture, otherTexture;
  publishTexture("own.png", &ownTexture);
  publishTexture("other.png", &otherTexture);
  // Every collected field of a slot is filled from v. Floats take v, flags take 1 only when v >
  // 0.5, and textures take the given name. With 0.25 for own and 0.75 for other, every output
  // field reveals which slot it came from.
  auto set = [](MaterialSlot& s, float v, const char* texture) {
    for (int i = 0; i < 3; ++i) {
      s[MATERIAL_SLOT_DIFFUSE].value[i] = v;
      s[MATERIAL_SLOT_EMISSIVE].value[i] = v;
      s[MATERIAL_SLOT_TRIPLANAR_SCALE].value[i] = v;
    }
    for (MaterialSlotCvar f : {MATERIAL_SLOT_TRANSPARENCY, MATERIAL_SLOT_ROUGHNESS, MATERIAL_SLOT_METALNESS,
                               MATERIAL_SLOT_EMISSIVE_FACTOR, MATERIAL_SLOT_NORMAL_FACTOR,
                               MATERIAL_SLOT_TEMPORAL_FACTOR, MATERIAL_SLOT_SHADOWMAP_BIAS})
      s[f].value[0] = v;
    const float flag = v > 0.5f ? 1.0f : 0.0f;
    for (MaterialSlotCvar f : {MATERIAL_SLOT_REFLECTIVE, MATERIAL_SLOT_SSR, MATERIAL_SLOT_DOUBLESIDED, MATERIAL_SLOT_FLAT,
                               MATERIAL_SLOT_MAPPING_MODE, MATERIAL_SLOT_VISIBLE, MATERIAL_SLOT_TERMINATE_RAYTRACING,
                               MATERIAL_SLOT_SPECULAR_VX, MATERIAL_SLOT_DIFFUSE_VX, MATERIAL_SLOT_REPROJECT})
      s[f].value[0] = flag;
    for (MaterialSlotCvar t : {MATERIAL_SLOT_ALBEDO_TEXTURE, MATERIAL_SLOT_EMISSIVE_TEXTURE, MATERIAL_SLOT_NORMAL_TEXTURE,
                               MATERIAL_SLOT_METALIC_ROUGHNESS_TEXTURE})
      s[t].text = texture;
  };
  set(own, 0.25f, "own.png");
  set(other, 0.75f, "other.png");
  auto* resource = new MaterialResource("Material Nodes/shiny");
  resource->slot = &other;
  ASSERT_TRUE(resInsert(currentResources, resource));
  owned.push_back(resource);
  // The override cvar names the resource by its full name. Collect finds other through the
  // resource's slot pointer, not through any cvar branch.
  own[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/shiny";

  struct Row {
    const char* group;
    // A pointer to member lets each row switch on exactly one flag of the shared resource.
    uint8_t MaterialResource::*flag;
    bool colour, properties, mapping, textures;
  };
  const Row rows[] = {
      {"none", nullptr, false, false, false, false},
      {"colour", &MaterialResource::overrideColor, true, false, false, false},
      {"properties", &MaterialResource::overrideProperties, false, true, false, false},
      {"texture mapping", &MaterialResource::overrideTextureMapping, false, false, true, false},
      {"textures", &MaterialResource::overrideTextures, false, false, false, true},
      {"shader (not a collected group)", &MaterialResource::overrideShader, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.group);
    // All five flags are cleared on every row, so each row sees only its own flag, and the "none"
    // row sees none.
    resource->overrideColor = resource->overrideProperties = resource->overrideTextureMapping =
        resource->overrideTextures = resource->overrideShader = 0;
    if (row.flag) resource->*row.flag = 1;
    SurfaceMaterial out;
    MaterialSlotCollect(7, &own, &out);
    // Expected values follow set(): 0.75 or flag 1 come from other, and 0.25 or flag 0 come from
    // own.
    auto value = [](bool fromOverride) { return fromOverride ? 0.75f : 0.25f; };
    auto flag = [](bool fromOverride) { return (uint8_t)(fromOverride ? 1 : 0); };
    EXPECT_FLOAT_EQ(out.diffuse[1], value(row.colour));
    EXPECT_FLOAT_EQ(out.emissive[2], value(row.colour));
    EXPECT_FLOAT_EQ(out.transparency, value(row.properties));
    EXPECT_FLOAT_EQ(out.roughness, value(row.properties));
    EXPECT_FLOAT_EQ(out.metalness, value(row.properties));
    EXPECT_FLOAT_EQ(out.emissiveFactor, value(row.properties));
    EXPECT_EQ(out.reflective, flag(row.properties));
    EXPECT_EQ(out.ssr, flag(row.properties));
    EXPECT_EQ(out.doublesided, flag(row.properties));
    EXPECT_EQ(out.flat, flag(row.properties));
    // The normal factor follows the texture-mapping group, not the properties group.
    EXPECT_FLOAT_EQ(out.normalFactor, value(row.mapping));
    // Other's mapping mode is 1 because 0.75 > 0.5, so mode 1 appears only when the mapping group
    // is taken.
    EXPECT_EQ(out.mappingMode, row.mapping ? 1 : 0);
    EXPECT_FLOAT_EQ(out.triplanarScale[0], value(row.mapping));
    TextureDesc* texture = row.textures ? &otherTexture : &ownTexture;
    EXPECT_EQ(out.albedoTexture, texture);
    EXPECT_EQ(out.emissiveTexture, texture);
    EXPECT_EQ(out.normalTexture, texture);
    EXPECT_EQ(out.metallicRoughnessTexture, texture);
    // Always the node's own slot.
    EXPECT_FLOAT_EQ(out.temporalFactor, 0.25f);
    EXPECT_FLOAT_EQ(out.shadowmapBias, 0.25f);
    // Own's copies of these flags are all 0 (0.25 ≤ 0.5). A zero sum on every row shows they are
    // never taken from other.
    EXPECT_EQ(out.visible + out.terminateRaytracing + out.specularVX + out.diffuseVX + out.reproject, 0);
  }

  // An override resource without a slot, or a name of no resource, is ignored.
  resource->overrideColor = 1;
  // overrideColor stays set while the resource loses its slot, so the diffuse value of 0.25 can
  // only come from own.
  resource->slot = nullptr;
  SurfaceMaterial out;
  MaterialSlotCollect(7, &own, &out);
  EXPECT_FLOAT_EQ(out.diffuse[0], 0.25f);
  // The name now matches no resource, so the lookup itself fails and own's values are used.
  own[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/missing";
  MaterialSlotCollect(7, &own, &out);
  EXPECT_FLOAT_EQ(out.diffuse[0], 0.25f);
}

TEST_F(MaterialSlotTest, AMissingTextureLeavesItsFieldEmpty) {
  MaterialSlot slot;
  CvarTreeNode branch("Material 0", nullptr);
  makeSlot(slot, branch);
  TextureDesc albedo;
  publishTexture("albedo.png", &albedo);
  auto* broken = new TextureResource("broken.png");  // a file that could not be decoded
  ASSERT_TRUE(resInsert(currentResources, broken));
  owned.push_back(broken);
  slot[MATERIAL_SLOT_ALBEDO_TEXTURE].text = "albedo.png";
  slot[MATERIAL_SLOT_NORMAL_TEXTURE].text = "gone.png";
  // Three failing cases are set up: a name with no resource ("gone.png"), a resource inserted
  // without its texture set ("broken.png"), and metallic roughness left at its default text.
  slot[MATERIAL_SLOT_EMISSIVE_TEXTURE].text = "broken.png";
  SurfaceMaterial out;
  TextureDesc stale;
  // Stale pointers are placed in the output first, so the null checks prove that Collect
  // overwrites each texture field rather than skipping it.
  out.normalTexture = &stale;  // held a texture before
  out.emissiveTexture = &stale;
  out.metallicRoughnessTexture = &stale;
  MaterialSlotCollect(1, &slot, &out);
  EXPECT_EQ(out.albedoTexture, &albedo);
  EXPECT_EQ(out.normalTexture, nullptr);
  EXPECT_EQ(out.emissiveTexture, nullptr);
  EXPECT_EQ(out.metallicRoughnessTexture, nullptr);
}

TEST_F(MaterialSlotTest, TheComponentOverloadTakesItsUuid) {
  MaterialSlot slot;
  CvarTreeNode branch("Material 0", nullptr);
  makeSlot(slot, branch);
  FakeRenderer* node = add<FakeRenderer>("mesh");
  // The uuid set here is the value MaterialSlotCollect must copy into out.owner.
  node->uuid = 0xabcdefull;
  SurfaceMaterial out;
  MaterialSlotCollect(node, &slot, &out);
  EXPECT_EQ(out.owner, 0xabcdefull);
  // The cast selects the component overload with a null pointer, and that case writes owner 0.
  MaterialSlotCollect(static_cast<const EngineComponent*>(nullptr), &slot, &out);
  EXPECT_EQ(out.owner, 0u);
}

}  // namespace

// A first text is taken up at once, later edits settle for 50 frames, the same text changes nothing.
TEST(MaterialSlotShaderCode, CountdownsFollowTheStoredText) {
  struct Step {
    const char* text;
    int countdown;  // after the call, starting from 0
  };
  // Trace: the first "a" is a first text (1); repeating "a" changes nothing (0); "b" and then ""
  // are edits (50 each); and "c" after the empty text counts as a first text again (1).
  const Step steps[] = {{"a", 1}, {"a", 0}, {"b", 50}, {"", 50}, {"c", 1}};
  Material material("flat", MaterialKindSurface, nullptr, nullptr);
  for (const Step& step : steps) {
    // The countdown is reset before each call, so 0 afterwards means this call left it untouched.
    material.rebuildCountdown = 0;
    MaterialSlotSetShaderCode(&material, step.text);
    EXPECT_EQ(material.rebuildCountdown, step.countdown) << step.text;
    // The text is stored on every call, including the repeat that leaves the countdown alone.
    EXPECT_EQ(material.overrideText, step.text);
  }
  // There is no expectation for the null material; the call only has to return.
  MaterialSlotSetShaderCode(nullptr, "x");
}
