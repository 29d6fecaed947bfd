// The replicator.
#include "fx/instancing/replicatorfx.h"

#include <cmath>
#include <numbers>

#include <algorithm>

#include "engine/graph/registry.h"

// Files Create under type index 35, so the graph can build this node by type.
void install_replicatorfx() { component_registry_install(replicatorfx::kTypeIndex, &replicatorfx::Create); }

// Null-terminated for the enum variable; the chosen index becomes settings.type, which
// replicatorLayOut splits at 1 and 2.
const char* const replicatorfx::kTypeOptions[4] = {"grid", "radial", "circular", nullptr};

namespace {
// A replica count of one axis: truncated, at least 1, at most the instance limit.
uint64_t axisCount(float value) { return std::max<uint64_t>(instancingClampCount(value), 1); }

Matrix scaling(float x, float y, float z) {
  Matrix m;
  MatrixIdentity(&m);
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

// `first`, then `second` (second * first).
Matrix then(const Matrix& first, const Matrix& second) {
  Matrix out;
  MatrixMultiplyAliasSafe(first, second, &out);
  return out;
}

Matrix euler(float x, float y, float z) {
  Matrix m;
  MatrixFromEulerDegrees(&m, x, y, z);
  return m;
}

// Replicas are centred on the origin along each axis: offset = step * index - step * (count - 1) /
// 2. With 3 replicas and a position step of 2, the x translations are -2, 0 and 2. Rotation is
// spread the same way, so with an odd count the middle replica keeps zero rotation.
void layOutGrid(const ReplicatorSettings& s, std::vector<ReplicatorInstance>& out) {
  const uint64_t nx = axisCount(s.replicas[0]), ny = axisCount(s.replicas[1]), nz = axisCount(s.replicas[2]);
  const float* p = s.position;
  const float* r = s.rotation;
  const Matrix scale = scaling(s.scale[0], s.scale[1], s.scale[2]);
  // Only sizes the reservation; the check inside the loop enforces the cap itself.
  const uint64_t total = std::min<uint64_t>(nx * ny * nz, kInstancingMaxCount);
  out.reserve(total);
  for (uint64_t i = 0; i < nz; ++i)
    for (uint64_t j = 0; j < ny; ++j)
      for (uint64_t k = 0; k < nx; ++k) {
        if (out.size() >= kInstancingMaxCount) return;
        // Skips cells that lie on no face, that is, cells whose every index is strictly between
        // the first and the last. A 3 x 3 x 3 grid keeps 26 of its 27 cells.
        if (s.exteriorOnly && k > 0 && k + 1 < nx && j > 0 && j + 1 < ny && i > 0 && i + 1 < nz) continue;
        const float fk = float(k), fj = float(j), fi = float(i);
        const float rx = r[0] * fk - (r[0] * float(nx - 1)) / 2;
        const float ry = r[1] * fj - (r[1] * float(ny - 1)) / 2;
        const float rz = r[2] * fi - (r[2] * float(nz - 1)) / 2;
        ReplicatorInstance instance;
        // Scale is applied first, then rotation. The translation is written straight into elements
        // 3, 7 and 11 rather than multiplied in.
        instance.transform = then(scale, euler(rx, ry, rz));
        instance.transform[3] = p[0] * fk - p[0] * float(nx - 1) / 2;
        instance.transform[7] = p[1] * fj - p[1] * float(ny - 1) / 2;
        instance.transform[11] = p[2] * fi - p[2] * float(nz - 1) / 2;
        // The hash is the count placed so far, so hashes stay consecutive from 0 even when
        // exterior-only skips cells.
        instance.hash = uint32_t(out.size());
        out.push_back(instance);
      }
}

// Replica i is scaled by 1 + i * scale per axis and rotated by i * rotation. Only the x angle is
// shifted by half the span, so with 3 replicas and 10 degrees, x runs -10, 0, 10 while y and z run
// 0, r, 2r.
void layOutRadial(const ReplicatorSettings& s, std::vector<ReplicatorInstance>& out) {
  const uint64_t n = axisCount(s.replicas[0]);
  const float* r = s.rotation;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const float fi = float(i);
    ReplicatorInstance instance;
    instance.transform = then(scaling(1 + fi * s.scale[0], 1 + fi * s.scale[1], 1 + fi * s.scale[2]),
                              euler(r[0] * fi - r[0] * float(n - 1) / 2, r[1] * fi, r[2] * fi));
    instance.hash = uint32_t(i);
    out.push_back(instance);
  }
}

void layOutCircle(const ReplicatorSettings& s, std::vector<ReplicatorInstance>& out) {
  const uint64_t n = axisCount(s.replicas[0]);
  // Computed in double and then narrowed. Four replicas give steps of 90 degrees, placing them at
  // 0, 90, 180 and 270.
  const float step = float(360.0 / double(n));
  // Each replica's own scale, rotation and position are applied before it is turned by its angle
  // about z and pushed out along the circle.
  const Matrix local =
      then(then(scaling(s.scale[0], s.scale[1], s.scale[2]), euler(s.rotation[0], s.rotation[1], s.rotation[2])),
           MatrixTranslation(s.position[0], s.position[1], s.position[2]));
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const float a = float(i) * step;
    const float radians = a / 180.0f * std::numbers::pi_v<float>;
    const float x = std::cos(radians) * s.radius, y = std::sin(radians) * s.radius;
    ReplicatorInstance instance;
    instance.transform = then(then(local, euler(0, 0, a)), MatrixTranslation(x, y, 0));
    instance.hash = uint32_t(i);
    out.push_back(instance);
  }
}
}  // namespace

bool replicatorLayOut(const ReplicatorSettings& settings, std::vector<ReplicatorInstance>& out) {
  const float type = settings.type;
  if (!(type < 3.0f)) return false;  // 3 and past, and NaN
  out.clear();
  // A negative type also lands here and lays out a grid.
  if (type < 1.0f) layOutGrid(settings, out);
  else if (type < 2.0f) layOutRadial(settings, out);
  else layOutCircle(settings, out);
  return true;
}

EngineComponent* replicatorfx::Create(const std::string& name) { return new replicatorfx(name); }

replicatorfx::replicatorfx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  OpenVariables();
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  CvarTreeRegisterEnum(&type, "type", const_cast<const char**>(kTypeOptions), 0);
  CvarTreeRegisterFloat3(&instancePosition, "instance position", zero);
  CvarTreeRegisterFloat3(&instanceScale, "instance scale", one);
  CvarTreeRegisterFloat3(&instanceRotation, "instance rotation", zero);
  CvarTreeRegisterFloat3(&replicas, "replicas", one);
  CvarTreeRegisterBool(&exteriorOnly, "exterior only", 0);
  CvarTreeRegisterFloat(&radius, "radius", 0, -1000, 1000);
  CloseVariables();
  AddModifierInput();
  AddInstOutput(instancingClampCount(replicas.value[0]));
  MakeProgram("shaders/instance_modifiers/process_modifiers.comp");
  UpdatePinLists();
}

ReplicatorSettings replicatorfx::Settings() const {
  ReplicatorSettings s;
  s.type = type.value[0];
  for (int i = 0; i < 3; ++i) {
    s.position[i] = instancePosition.value[i];
    s.scale[i] = instanceScale.value[i];
    s.rotation[i] = instanceRotation.value[i];
    s.replicas[i] = replicas.value[i];
  }
  // The bool variable counts as on above 0.5.
  s.exteriorOnly = exteriorOnly.value[0] > 0.5f;
  s.radius = radius.value[0];
  return s;
}

void replicatorfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  FunctionRegistration function;
  function.callback = [this](Camera*, const FrameContext&) { Generate(); };
  function.owner = this;
  registry->functions.push_back(std::move(function));
}

void replicatorfx::Generate() {
  // The flag is cleared before laying out. A type that lays out nothing is therefore not retried
  // until a variable changes, and the buffers keep their previous records.
  if (layout) {
    layout = false;
    if (replicatorLayOut(Settings(), laidOut)) {
      const uint32_t placed = uint32_t(laidOut.size());
      buffers->Reserve(placed);
      // In every layout an instance's hash equals its index in laidOut, so record i carries hash
      // i.
      for (uint32_t i = 0; i < placed; ++i) buffers->WriteRecord(i, laidOut[i].transform, laidOut[i].hash);
      buffers->SetParams(placed, placed);
    }
  }
  // Records go up only when the layout changed them.
  StepModifierText();
  buffers->PrepareRecords(ModifiersRewriteRecords());
  RunModifiers(ResourceSet(), TextureSet());
  ReportModifierStatus();
}
