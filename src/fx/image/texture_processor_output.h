#pragma once
// The output of a texture processor: a node whose target texture follows the texture linked to its
// first input (same size; the format its "Type" selects) and which publishes that target, while its
// "Export" is on, as the texture record "{class}/{node}/Color" in the current project's resources
// and as the record of its output pin. The merge processor uses it, and so will every processor
// that derives its target from a source texture.
//
//   type ............... textureProcessorImageType ("Type" value to ImageType)
//   source ............. textureProcessorLinkedTexture (the texture on an input's first link)
//   rebuild ............ TextureProcessorOutput::rebuild, ::release, the destructor
//
// Holders of the record (consumers that looked it up, the editor's preview) may keep it across a
// rebuild: the record object therefore lives as long as the output. Taking the target away first
// clears the record's texture, then takes the record out of the map and off the pin; publishing
// again reuses the same record. Main thread only.
#include <string>

struct InputPin;
struct OutputPin;
struct ResourceManager;
struct TextureDesc;
struct TextureResource;

// The option texts of "Type", by value: the source's own type, then five fixed formats.
inline constexpr int kTextureProcessorTypeOptions = 6;

// The ImageType that "Type" selects: below 1 `sourceType` ("Inherit"), below 2 rgba8, below 3
// rgba16f, below 4 r8, below 5 r16f, below 6 r32f, otherwise rgba8 (NaN too).
int textureProcessorImageType(float typeValue, int sourceType);

// The texture of the record on the output pin linked first to `input` (searched in the current
// project's components), or null: no link, no such pin, a record of another type, or no texture.
TextureDesc* textureProcessorLinkedTexture(const InputPin* input);

struct TextureProcessorOutput {
  // The class name, first part of the record's name.
  std::string className;
  // The output pin whose record is the published record (null while not exported).
  OutputPin* pin = nullptr;
  // "{node}:Output", 2D, the source's size; null until a source is known.
  TextureDesc* target = nullptr;
  // The published record: `ownedRecord` while "Export" is on and a target exists, else null.
  TextureResource* record = nullptr;

  TextureProcessorOutput() = default;
  TextureProcessorOutput(const TextureProcessorOutput&) = delete;
  TextureProcessorOutput& operator=(const TextureProcessorOutput&) = delete;
  // Releases the target and frees the record (out of the map it was entered in first).
  ~TextureProcessorOutput();

  // The output rule for a source texture (null: none).
  // - None: the target goes (the record's texture cleared first), the record leaves the map and
  //   the pin, and, with `notifyWithoutSource`, the consumers of the pin are told.
  // - A source: the target is made anew when there is none, when "Export" and the record's
  //   presence disagree, or when the target's size or ImageType differs from what the source and
  //   `typeValue` give; otherwise nothing changes. A new target is cleared to zero, and is published
  //   under "{class}/{node}/Color" when `exported`. Consumers are not told: they read the pin's
  //   record whenever they look it up.
  // True when a target was made (the caller rebuilds what depends on its format).
  bool rebuild(const std::string& nodeName, const TextureDesc* source, float typeValue, bool exported,
               bool notifyWithoutSource);
  // The target and the record's entry go, as for no source, without telling anyone.
  void release();
  // True when rebuild() with these arguments would make a new target.
  bool needsRebuild(const TextureDesc* source, float typeValue, bool exported) const;

 private:
  TextureResource* ownedRecord = nullptr;    // made on the first publication, freed with the output
  ResourceManager* recordManager = nullptr;  // the manager the record was last entered in
};
