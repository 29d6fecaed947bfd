#include "editor/widgets/manipulator.h"

namespace Manipulator {

void BeginFrame() {}
void SetDrawlist(ImDrawList*) {}
void SetRect(float, float, float, float) {}
void DrawGrid(const Matrix&, const Matrix&, const Matrix&, float) {}
bool Manipulate(const Matrix&, const Matrix&, unsigned, Mode, Matrix&, Matrix* delta) {
  if (delta) MatrixIdentity(delta);
  return false;
}
bool IsUsing() { return false; }
bool IsOver() { return false; }
bool HandleScreenPoint(unsigned, float*, float*) { return false; }
bool WorldToScreen(const Matrix&, const Matrix&, const Vector&, float*, float*) { return false; }

}  // namespace Manipulator
