// GPU time of one merge processor dispatch at the reference size (1920 x 1080): two rgba16f sources
// added into an rgba16f target ("Inherit"), and the feedback mode (the target read back as the
// second source); each beside the plain compute pass of bench/plain_compute.h writing the same
// target, timed in the same iterations. Each recording is submitted and waited for, so on lavapipe
// the wall time is the GPU time. Run from the repository root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/image/texprocessmergefx.h"
#include "gpu_setup.h"
#include "plain_compute.h"

namespace {
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A node publishing one texture on "txt", as a texture generator does.
class Source : public EngineComponent {
 public:
  Source(const std::string& n, TextureDesc* texture) : EngineComponent(67, n), tree(n, nullptr), record(n) {
    tree.owner = this;
    record.texture = texture;
    txt = AddOutputPin("txt", ResourceType_Texture);
    txt->record = &record;
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode tree;
  TextureResource record;
  OutputPin* txt = nullptr;
};

struct Setup {
  texprocessmergefx* merge = nullptr;
  ShaderProgram* plain = nullptr;
  bool ok = false;
};

TextureDesc* gradient(const char* name, float scale) {
  TextureDesc* t = txtCreate(name, TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  CpuImage* image = imgCreate(kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint16_t* p = halves + (size_t(y) * kWidth + x) * 4;
      p[0] = p[1] = p[2] = FloatToHalf(scale * float(x) / float(kWidth));
      p[3] = FloatToHalf(1.0f);
    }
  txtUpdate(t, image);
  imgFree(image);
  return t;
}

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp((std::string("assets/") + texprocessmergefx::kShader).c_str())) return s;
  referenceWidth = int(kWidth);
  referenceHeight = int(kHeight);
  deferredCreateGlobalTargets();
  currentDeferredRenderer = deferredCreateTargets();
  projectMakeCurrent(new Project("bench"));

  auto* a = new Source("A", gradient("bench merge a", 1.0f));
  auto* b = new Source("B", gradient("bench merge b", 0.5f));
  component_list_append(a);
  component_list_append(b);
  s.merge = static_cast<texprocessmergefx*>(texprocessmergefx::Create("Merge"));
  component_list_append(s.merge);
  s.merge->operation.value[0] = 1.0f;  // "Add"
  s.merge->input1->links = {a->txt->id};
  s.merge->input2->links = {b->txt->id};
  s.merge->InputConnected(s.merge->input1->id);
  if (!s.merge->output.target) return s;
  s.plain = plainComputeProgram(s.merge->output.target->type);
  s.merge->Generate();  // builds the merge program
  if (s.plain->error || !s.merge->program || s.merge->program->error || !s.merge->lastDispatched) return s;
  s.ok = true;
  return s;
}

// One submitted and waited-for recording of `pass`, in seconds.
template <class Pass>
double submitted(Pass pass) {
  const auto start = std::chrono::steady_clock::now();
  RenderContext root;
  BeginRender(root);
  pass();
  EndRenderFlush(root);
  const auto end = std::chrono::steady_clock::now();
  gfxAdvanceFrame();
  return std::chrono::duration<double>(end - start).count();
}

// Each iteration times the plain pass and then the merge, so the machine's load of the moment
// weighs on both alike: the iteration time is the merge's; the counters give the plain pass's
// mean time ("plain_ms") and the merge's time over it ("x_plain").
void timeBesidePlain(benchmark::State& state, Setup& s) {
  auto plain = [&] { plainComputeDispatch(s.plain, s.merge->output.target, "bench plain compute"); };
  auto merge = [&] { s.merge->Generate(); };
  submitted(plain);
  submitted(merge);
  double plainTime = 0, mergeTime = 0;
  for (auto _ : state) {
    plainTime += submitted(plain);
    const double t = submitted(merge);
    mergeTime += t;
    state.SetIterationTime(t);
  }
  const double n = double(state.iterations());
  state.counters["plain_ms"] = n > 0 ? 1e3 * plainTime / n : 0.0;
  state.counters["x_plain"] = plainTime > 0 ? mergeTime / plainTime : 0.0;
}

// The argument is "Use Output As Source2": 0 two sampled sources, 1 feedback.
void BM_MergeDispatch(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  s.merge->outputAsSource2.value[0] = float(state.range(0));
  timeBesidePlain(state, s);
}
BENCHMARK(BM_MergeDispatch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
