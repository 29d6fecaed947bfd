#pragma once
// Brings an image buffer of the project's resource map into the graph: "img" publishes the record
// "Image Buffer" names (not owned), "txt color" and "txt depth" two texture records of the node's
// own (not in the map) carrying that buffer's colour and depth images. Looked up when the
// variables are loaded and when "Image Buffer" changes, and checked again each processed frame,
// so a buffer that was deleted, or whose producer moved it to other images, never leaves a pin
// naming a freed texture; only the pins whose record changed tell their consumers. Main thread
// only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"

struct ImageBufferResource;
struct TextureResource;
struct TextureDesc;

class resourceimagebufferfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 87;

  static EngineComponent* Create(const std::string& name);
  ~resourceimagebufferfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariablesLoaded() override;
  void VariableChanged(Cvar* variable) override;
  bool IsProcessedOnDemand() override { return true; }
  // Re-resolves the three pins (telling the consumers of those that changed, in pin order) and
  // pushes an empty Function registration.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  Cvar imageBuffer;  // "Image Buffer": resource reference to an image buffer (type 14)
  CvarTreeNode* cvarBranch = nullptr;
  TextureResource* colorRecord = nullptr;  // "{buffer}/txt/color", owned
  TextureResource* depthRecord = nullptr;  // "{buffer}/txt/depth", owned
  OutputPin* imgOutput = nullptr;          // "img"
  OutputPin* colorOutput = nullptr;        // "txt color"
  OutputPin* depthOutput = nullptr;        // "txt depth"

 protected:
  explicit resourceimagebufferfx(const std::string& name);

 private:
  // What a consumer of an own record sees of it, taken when the record is set: a producer that
  // releases an image and makes another may get the same address back, so the image's id and
  // shape count too (and the released image is never read).
  struct RecordLook {
    std::string name;
    const TextureDesc* texture = nullptr;
    uint32_t id = 0, width = 0, height = 0;
    int type = 0;
    RecordLook() = default;
    explicit RecordLook(const TextureResource* record);
    bool operator==(const RecordLook&) const = default;
  };

  // Points the own records at the buffer's images; a missing image leaves its record's name
  // and clears its texture.
  void takeImages(ImageBufferResource* buffer);
  RecordLook colorLook, depthLook;
};

void install_resourceimagebufferfx();
