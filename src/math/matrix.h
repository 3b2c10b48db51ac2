#pragma once

#include <array>

#include "math/quaternion.h"
#include "math/vector.h"

namespace velto {

// 4x4 matrix, column-major: element (row r, column c) is m[c * 4 + r], the
// layout OpenGL takes as is.
struct Matrix4x4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  float operator()(int row, int col) const { return m[col * 4 + row]; }
  float& operator()(int row, int col) { return m[col * 4 + row]; }
  static Matrix4x4 Identity() { return {}; }
  // Translation * rotation * scale.
  static Matrix4x4 TRS(Vector3 t, Quaternion r, Vector3 s);
  Vector3 MultiplyPoint(Vector3 p) const;   // w = 1, no perspective divide
  Vector3 MultiplyVector(Vector3 v) const;  // w = 0
};
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);

}  // namespace velto
