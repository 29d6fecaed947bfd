// Keyframe tracks: keying, evaluation (step, linear, cubic, rotations through quaternions), the
// conversion of a rotation matrix back to Euler angles, and the per-frame writing of the tracks
// into the variables of every project.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"

tsl::robin_map<Cvar*, KeyframeTrack> keyframeTracks;
bool export_variables = false;

namespace {

constexpr double kRadToDeg = 57.29577951308232;

const KeyframeTrack* findTrack(Cvar* cvar) {
  auto it = keyframeTracks.find(cvar);
  return it == keyframeTracks.end() ? nullptr : &it->second;
}

// The component whose tree holds the variable, among the loaded projects; null when none does.
EngineComponent* findOwner(Cvar* cvar) {
  for (Project* project : projectList) {
    if (!project->components) continue;
    for (EngineComponent* c : *project->components)
      if (CvarTreeAnyOf(c->GetCvarTree(), [&](Cvar* v) { return v == cvar; })) return c;
  }
  return nullptr;
}

void storeKey(Cvar* cvar, int frame, const float (&value)[4]) {
  sequencerGet();  // the timeline exists (and hears of deleted components) once keys do
  if (cvar->uuid == 0) cvar->uuid = uuidNext();
  KeyframeTrack& track = Sequencer::GetTrack(cvar);
  if (!track.owner) track.owner = findOwner(cvar);
  auto it = std::find_if(track.keys.begin(), track.keys.end(), [&](const Keyframe& k) { return k.frame == frame; });
  if (it != track.keys.end()) {
    std::copy(value, value + 4, it->value);
  } else {
    Keyframe key;
    std::copy(value, value + 4, key.value);
    key.frame = frame;
    track.keys.push_back(key);
  }
  std::stable_sort(track.keys.begin(), track.keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
}

Quaternion keyRotation(const Keyframe& key) {
  Quaternion q;
  QuaternionFromEulerDegrees(&q, key.value[0], key.value[1], key.value[2]);
  return q;
}

Quaternion normalise(const Quaternion& q) {
  float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

Quaternion slerp(const Quaternion& a, const Quaternion& b, float t) {
  Quaternion out;
  QuaternionSlerp(&out, t, a, b);
  return out;
}

Quaternion add(const Quaternion& a, const Quaternion& b, float s) {
  return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s, a.w + b.w * s};
}

Quaternion sub(const Quaternion& a, const Quaternion& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

void rotationResult(const Quaternion& q, float (&out)[4]) {
  Matrix m;
  MatrixFromQuaternion(&m, q);
  float e[3];
  Sequencer::MatrixToEulerDegrees(m, e);
  out[0] = e[0];
  out[1] = e[1];
  out[2] = e[2];
  out[3] = 0.0f;
}

void copyValue(const float (&from)[4], float (&out)[4]) { std::copy(from, from + 4, out); }

// The last key at or before frame x (-1 when x is before the first key). The key the previous
// lookup found and the one after it are tried first; a jump (a seek, a loop) searches.
int keyAtOrBefore(const KeyframeTrack& track, float x) {
  const std::vector<Keyframe>& k = track.keys;
  const int n = int(k.size());
  if (std::isnan(x)) return -1;
  const auto holds = [&](int a) {
    return a >= 0 && a < n && float(k[a].frame) <= x && (a + 1 == n || float(k[a + 1].frame) > x);
  };
  int a = track.lastKey;
  if (!holds(a)) {
    if (holds(a + 1)) {
      a = a + 1;
    } else {
      const auto after = std::upper_bound(k.begin(), k.end(), x,
                                          [](float value, const Keyframe& key) { return value < float(key.frame); });
      a = int(after - k.begin()) - 1;
    }
  }
  if (a >= 0) track.lastKey = a;
  return a;
}

}  // namespace

KeyframeTrack& Sequencer::GetTrack(Cvar* cvar) { return keyframeTracks[cvar]; }

bool Sequencer::HasKeyframes(Cvar* cvar) {
  const KeyframeTrack* track = findTrack(cvar);
  return track && !track->keys.empty();
}

bool Sequencer::HasActiveTrack(Cvar* cvar) {
  const KeyframeTrack* track = findTrack(cvar);
  return track && !track->keys.empty() && track->active;
}

void Sequencer::SetKeyframe(Cvar* cvar, int frame) { storeKey(cvar, frame, cvar->value); }

void Sequencer::SetKeyframeValue(Cvar* cvar, int frame, const float (&value)[4]) { storeKey(cvar, frame, value); }

void Sequencer::EvaluateCvar(Cvar* cvar, float x, float (&out)[4]) {
  const KeyframeTrack* track = findTrack(cvar);
  if (!track || track->keys.empty()) return copyValue(cvar->value, out);
  const std::vector<Keyframe>& k = track->keys;
  const int n = int(k.size());
  if (n == 1) return copyValue(k[0].value, out);
  const int a = keyAtOrBefore(*track, x);
  if (a == -1) return copyValue(k[0].value, out);
  if (!track->interpolated && !track->linear) return copyValue(k[a].value, out);
  if (a == n - 1) return copyValue(k[n - 1].value, out);

  const int i0 = std::max(a - 1, 0), i1 = a, i2 = a + 1, i3 = std::min(a + 2, n - 1);
  // The gap in double: two keys far apart are further apart than an int can count.
  const float t = (x - float(k[i1].frame)) / float(double(k[i2].frame) - double(k[i1].frame));
  const bool cubic = track->interpolated && !track->linear && n > 2;
  if (cubic && !track->spherical) {
    for (int c = 0; c < 4; ++c) {
      const float p0 = k[i0].value[c], p1 = k[i1].value[c], p2 = k[i2].value[c], p3 = k[i3].value[c];
      const float A = p3 - p2 - p0 + p1, B = p0 - p1 - A, C = p2 - p0, D = p1;
      out[c] = A * t * t * t + B * t * t + C * t + D;
    }
    return;
  }
  if (cubic) {
    const Quaternion q0 = keyRotation(k[i0]), q1 = keyRotation(k[i1]), q2 = keyRotation(k[i2]),
                     q3 = keyRotation(k[i3]);
    const Quaternion c1 = normalise(add(q1, sub(q2, q0), 1.0f / 6.0f));
    const Quaternion c2 = normalise(add(q2, sub(q3, q1), -1.0f / 6.0f));
    const Quaternion s01 = normalise(slerp(q1, c1, t));
    const Quaternion s12 = normalise(slerp(c1, c2, t));
    const Quaternion s23 = normalise(slerp(c2, q2, t));
    const Quaternion u = slerp(s01, s12, t), w = slerp(s12, s23, t);
    return rotationResult(normalise(slerp(u, w, t)), out);
  }
  if (!track->spherical) {
    for (int c = 0; c < 4; ++c) out[c] = k[i1].value[c] + (k[i2].value[c] - k[i1].value[c]) * t;
    return;
  }
  rotationResult(normalise(slerp(keyRotation(k[i1]), keyRotation(k[i2]), t)), out);
}

void Sequencer::MatrixToEulerDegrees(const Matrix& m, float (&out)[3]) {
  float length[3];
  for (int c = 0; c < 3; ++c) length[c] = std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]);
  auto n = [&](int row, int col) { return m[row * 4 + col] / length[col]; };
  const float s = n(1, 2);
  if (s > 1.0f) std::printf("error pos\n");
  if (s < -1.0f) std::printf("error neg\n");
  const float clamped = std::clamp(s, -1.0f, 1.0f);
  out[0] = float(std::asin(-clamped) * kRadToDeg);
  if (std::fabs(s) < 0.99999f) {
    out[1] = float(std::atan2(n(0, 2), n(2, 2)) * kRadToDeg);
    out[2] = float(std::atan2(n(1, 0), n(1, 1)) * kRadToDeg);
  } else {
    // At x = +-90 degrees only y - z (x up) or y + z (x down) is defined; all of it goes to y,
    // read from the first column: (cos y', 0, -sin y').
    out[1] = float(std::atan2(-n(2, 0), n(0, 0)) * kRadToDeg);
    out[2] = 0.0f;
  }
}

namespace {

void applyBranch(CvarTreeNode* branch, double frame, bool notify) {
  for (Cvar* cvar : branch->cvars) Sequencer::ApplyTrackToCvar(cvar, branch, frame, notify);
  for (CvarTreeNode* child : branch->children) applyBranch(child, frame, notify);
}

}  // namespace

void Sequencer::ApplyTrackToCvar(Cvar* cvar, CvarTreeNode* branch, double frame, bool notify) {
  auto it = keyframeTracks.find(cvar);
  if (it == keyframeTracks.end()) return;
  const KeyframeTrack& track = it->second;
  if (track.keys.empty() || !track.active) return;
  // Beyond the int range every cursor reads the same: held there so it stays a float.
  const double held = std::clamp(frame, -4294967296.0, 4294967296.0);
  const float x = float(track.interpolated ? held : std::trunc(held));
  float value[4];
  EvaluateCvar(cvar, x, value);
  if (!export_variables) return;
  copyValue(value, cvar->value);
  if (!notify) return;
  if (EngineComponent* owner = CvarTreeFindOwner(branch)) owner->VariableChanged(cvar);
}

void Sequencer::ApplyToProjects(double frame) {
  Project* remembered = currentProject;
  const std::vector<Project*> projects = projectList;
  for (Project* project : projects) {
    projectMakeCurrent(project);
    if (!project->components) continue;
    for (EngineComponent* c : *project->components)
      if (CvarTreeNode* tree = c->GetCvarTree()) applyBranch(tree, frame, project == remembered);
  }
  if (remembered) projectMakeCurrent(remembered);
}
