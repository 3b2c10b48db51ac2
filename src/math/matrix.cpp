/*
 * Builds affine transforms from translation, rotation and scale, applies them to points and
 * directions, and chains them by matrix product.
 */
#include "math/matrix.h"

namespace velto {

Matrix4x4 Matrix4x4::TRS(Vector3 t, Quaternion q, Vector3 s) {
  // Doubling first gives each rotation term with one multiplication. The formulas hold for a unit
  // q, which is not normalised here.
  float x2 = q.x * 2, y2 = q.y * 2, z2 = q.z * 2;
  float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  Matrix4x4 r;
  // Listed column by column: each of the first three groups is a rotated axis times its scale.
  // With q = (0, 1, 0, 0), yy is 2 and the first column is (-s.x, 0, 0, 0).
  r.m = {(1 - (yy + zz)) * s.x,
         (xy + wz) * s.x,
         (xz - wy) * s.x,
         0,
         (xy - wz) * s.y,
         (1 - (xx + zz)) * s.y,
         (yz + wx) * s.y,
         0,
         (xz + wy) * s.z,
         (yz - wx) * s.z,
         (1 - (xx + yy)) * s.z,
         0,
         t.x,
         t.y,
         t.z,
         1};
  return r;
}

Vector3 Matrix4x4::MultiplyPoint(Vector3 p) const {
  const Matrix4x4& a = *this;
  return {a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3),
          a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3),
          a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3)};
}

Vector3 Matrix4x4::MultiplyVector(Vector3 v) const {
  const Matrix4x4& a = *this;
  return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z,
          a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
  // A separate result lets the caller assign back to an operand, as in a = a * b.
  Matrix4x4 r;
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      r(row, c) =
          a(row, 0) * b(0, c) + a(row, 1) * b(1, c) + a(row, 2) * b(2, c) + a(row, 3) * b(3, c);
    }
  }
  return r;
}

}  // namespace velto
